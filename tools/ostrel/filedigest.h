#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>

namespace OstrelTool {

// A SHA-256 digest held in place: every entry has one, and a hex string of its own on the
// heap would cost three times the room (tens of thousands of entries stay in memory). All
// zero bytes stand for none, which no data hashes to in practice.
class FileDigest
{
public:
    static FileDigest of(QByteArrayView data);
    // Empty unless `hex` is 64 hex digits.
    static FileDigest fromHex(QByteArrayView hex);
    QByteArray toHex() const; // empty when empty

    bool isEmpty() const { return m_bytes == std::array<char, 32>{}; }
    void clear() { m_bytes.fill(0); }
    friend bool operator==(const FileDigest &a, const FileDigest &b)
    {
        return a.m_bytes == b.m_bytes;
    }
    friend bool operator!=(const FileDigest &a, const FileDigest &b) { return !(a == b); }

private:
    std::array<char, 32> m_bytes{};
};

} // namespace OstrelTool
