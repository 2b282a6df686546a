/*
 * Computes SHA-256 digests and converts them to and from hex. A check made once at start-up picks
 * between a hand-written path using processor instructions and Qt's implementation; both give the
 * same bytes, so stored digests stay comparable between machines. The fast path compresses the
 * whole blocks straight from the input, then a padded tail, with `state` carrying the result from
 * one call to the next.
 */
#include "filedigest.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OSTREL_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

// Every file of a first download is hashed: 5,000 events take Qt's SHA-256 27 ms, as long as
// linking the files. Where the processor has the SHA extensions (x86 since 2016-2019), they
// take a tenth of that; elsewhere Qt's is used.
namespace OstrelTool {

namespace {

#ifdef OSTREL_SHA_EXTENSIONS

// The alignment is required: compress() reads these with an aligned load, four constants a step.
alignas(16) constexpr uint32_t RoundConstants[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};

// SSSE3 and SSE4.1 are checked as well, because compress() also uses byte shuffles, alignr and
// blends from those sets. A processor that lacks either CPUID leaf counts as having no support.
bool hasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) {
        return false;
    }
    const bool ssse3 = c & (1u << 9);
    const bool sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        return false;
    }
    return ssse3 && sse41 && (b & (1u << 29));
}

// The compression of `blocks` 64-byte blocks into `state` (H0..H7), four rounds a step.
__attribute__((target("sha,ssse3,sse4.1"))) void compress(uint32_t state[8],
                                                          const unsigned char *data, size_t blocks)
{
    // Reverses the bytes within each 32-bit word, since SHA-256 reads its message big-endian:
    // bytes 01 02 03 04 become the word 0x01020304.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions keep the working variables as ABEF and CDGH.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    // The variable names list the words from the highest lane to the lowest, so each shuffle can
    // be checked by reading its result's name.
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    // With no blocks the state stays as it was, which is what happens to whole blocks when the
    // input is shorter than 64 bytes.
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i w[4]; // the schedule's last sixteen words, four a vector
        for (size_t step = 0; step < 16; ++step) {
            __m128i words;
            // The first four steps take the block's own sixteen words; the other twelve derive
            // theirs from earlier ones. `w` is a ring: at step 5 the oldest vector is w[1], and it
            // may be overwritten only after `words` has been computed from it.
            if (step < 4) {
                words = _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * step)),
                        byteSwap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16]
                const __m128i &older = w[step % 4]; // W[t-16..t-13]
                const __m128i &old = w[(step + 1) % 4]; // W[t-12..t-9]
                const __m128i &recent = w[(step + 2) % 4]; // W[t-8..t-5]
                const __m128i &last = w[(step + 3) % 4]; // W[t-4..t-1]
                // msg1 supplies W[t-16] + s0(W[t-15]), the alignr picks out W[t-7..t-4], and msg2
                // adds the s1 terms, including those that depend on words produced in this same
                // step.
                __m128i sum = _mm_sha256msg1_epu32(older, old);
                sum = _mm_add_epi32(sum, _mm_alignr_epi8(last, recent, 4));
                words = _mm_sha256msg2_epu32(sum, last);
            }
            w[step % 4] = words;
            __m128i message = _mm_add_epi32(
                    words,
                    _mm_load_si128(reinterpret_cast<const __m128i *>(RoundConstants + 4 * step)));
            // Each instruction does two rounds with the low two words of `message`, hence the
            // shuffle that brings the upper two down. Its result is the new ABEF, while the old
            // ABEF becomes the new CDGH, so the variables swap roles and are back in place after
            // the second call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// `out` must have room for 32 bytes, and the processor must have passed hasShaExtensions().
void sha256WithExtensions(QByteArrayView data, char *out)
{
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    const size_t size = size_t(data.size());
    const size_t whole = size / 64;
    compress(state, bytes, whole);
    // The rest, the 0x80 that ends the message, and its length in bits, big-endian.
    unsigned char tail[128] = {};
    const size_t rest = size - whole * 64;
    if (rest > 0) {
        std::memcpy(tail, bytes + whole * 64, rest);
    }
    tail[rest] = 0x80;
    // The end marker and the length need 9 bytes: a rest of 55 just fills one block (55 + 1 + 8 =
    // 64), while 56 needs a second.
    const size_t tailSize = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i) {
        // Fills from the last byte backwards; a 3-byte message has 24 bits, so the final byte is
        // 24 and the seven before it are 0.
        tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    compress(state, tail, tailSize / 64);
    for (size_t i = 0; i < 8; ++i) {
        out[4 * i] = static_cast<char>(state[i] >> 24);
        out[4 * i + 1] = static_cast<char>(state[i] >> 16);
        out[4 * i + 2] = static_cast<char>(state[i] >> 8);
        out[4 * i + 3] = static_cast<char>(state[i]);
    }
}

// Until this is initialised it reads as false, so a digest taken earlier during static
// initialisation simply goes through Qt.
const bool g_shaExtensions = hasShaExtensions();

#endif

} // namespace

FileDigest FileDigest::of(QByteArrayView data)
{
    FileDigest digest;
#ifdef OSTREL_SHA_EXTENSIONS
    if (g_shaExtensions) {
        sha256WithExtensions(data, digest.m_bytes.data());
        return digest;
    }
#endif
    const QByteArray bytes = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    std::copy(bytes.cbegin(), bytes.cend(), digest.m_bytes.begin());
    return digest;
}

FileDigest FileDigest::fromHex(QByteArrayView hex)
{
    FileDigest digest;
    if (hex.size() != qsizetype(digest.m_bytes.size()) * 2) {
        return digest;
    }
    // One pass, no copy: every run reads one digest per entry.
    const auto nibble = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        // Setting this bit turns 'A' to 'F' into lower case; digits have already returned.
        c = char(c | 0x20);
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (qsizetype i = 0; i < qsizetype(digest.m_bytes.size()); ++i) {
        const int high = nibble(hex[2 * i]);
        const int low = nibble(hex[2 * i + 1]);
        // One bad digit discards the bytes decoded so far, so a caller gets a whole digest or an
        // empty one.
        if (high < 0 || low < 0) {
            return FileDigest();
        }
        digest.m_bytes[size_t(i)] = char(high << 4 | low);
    }
    return digest;
}

// An empty digest gives an empty string, not 64 zeros. The raw-data wrapper copies nothing, but
// toHex() builds a new array, so the result does not depend on this object's lifetime.
QByteArray FileDigest::toHex() const
{
    if (isEmpty()) {
        return QByteArray();
    }
    return QByteArray::fromRawData(m_bytes.data(), m_bytes.size()).toHex();
}

} // namespace OstrelTool
