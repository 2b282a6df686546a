#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace Ostrel {

// Finds the first byte of an answer, given in chunks, that is not UTF-8. QXmlStreamReader
// reports bad UTF-8 when it decodes a block, before the elements ahead of it in that block,
// and misses a bad sequence split between chunks: the streaming reader stops at the bad byte
// itself, so that it tells the same however the answer was cut.
//
// A document that names another encoding in its XML declaration, or starts with a UTF-16 or
// UTF-32 byte order mark, is left to QXmlStreamReader.
class Utf8Check
{
public:
    // The number of bytes of `chunk` that continue the answer as UTF-8 (all of them where it
    // ends inside a character); -1 once the answer has named another encoding.
    qsizetype validPrefix(QByteArrayView chunk);
    // Where the answer's first bad byte is, counted from its start, once validPrefix() found it.
    qint64 badByteOffset() const { return m_badByte; }

private:
    enum class Mode { Undecided, Checking, Off };
    bool decide(char c);
    qsizetype firstBadByte(QByteArrayView chunk);

    Mode m_mode = Mode::Undecided;
    QByteArray m_head; // the answer's start while the XML declaration may still come
    int m_needed = 0; // continuation bytes still to come in the current character
    uchar m_low = 0x80; // the range of the next continuation byte
    uchar m_high = 0xbf;
    qint64 m_consumed = 0; // bytes of the earlier chunks
    qint64 m_badByte = -1;
};

} // namespace Ostrel
