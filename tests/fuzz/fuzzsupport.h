#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Shared by the libFuzzer targets of tests/fuzz/: each target is one fuzz_<name>.cpp.
namespace Fuzz {

// A copy, not QByteArray::fromRawData: a read past the end of the input is then a read past
// the end of a heap block, which AddressSanitizer reports.
inline QByteArray input(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input cut into pieces of 1 to 256 bytes, the sizes drawn from a generator seeded by the
// input itself, so that a crash reproduces from the input alone. Single bytes come often: they
// split UTF-8 sequences, names and entity references where a network read may split them.
inline QList<QByteArray> pieces(const QByteArray &body)
{
    quint64 state = 0xcbf29ce484222325ull;
    for (char c : body)
        state = (state ^ quint8(c)) * 0x100000001b3ull;
    QList<QByteArray> out;
    qsizetype at = 0;
    while (at < body.size()) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const qsizetype size = qsizetype(1) << (state % 9);
        const qsizetype piece = 1 + qsizetype((state >> 8) % quint64(size));
        out.append(body.mid(at, piece));
        at += piece;
    }
    return out;
}

// Fed whole or in pieces, a streaming reader must tell the same: anything else is a fault of
// the reader, reported as a crash with both accounts.
inline void requireSame(const QStringList &whole, const QStringList &inPieces, const char *what)
{
    if (whole == inPieces)
        return;
    std::fprintf(stderr,
                 "%s: fed in pieces, the reader tells something else.\nwhole:\n%s\n"
                 "in pieces:\n%s\n",
                 what, whole.join(QLatin1Char('\n')).toLocal8Bit().constData(),
                 inPieces.join(QLatin1Char('\n')).toLocal8Bit().constData());
    std::abort();
}

} // namespace Fuzz
