#include "utf8check_p.h"

#include <QStringDecoder>

namespace Ostrel {

namespace {

// An XML declaration is short; one longer than this is no declaration QXmlStreamReader takes.
constexpr qsizetype maxDeclaration = 256;

bool namesUtf8(const QByteArray &declaration)
{
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return true;
    QByteArray rest = declaration.mid(at + 8).trimmed();
    if (!rest.startsWith('='))
        return true;
    rest = rest.mid(1).trimmed();
    if (rest.isEmpty() || (rest.front() != '"' && rest.front() != '\''))
        return true;
    const qsizetype end = rest.indexOf(rest.front(), 1);
    // QXmlStreamReader reads a name it does not know as UTF-8.
    const QByteArray name = rest.mid(1, end < 0 ? -1 : end - 1);
    const QStringDecoder decoder(name.constData());
    return !decoder.isValid() || qstrcmp(decoder.name(), "UTF-8") == 0;
}

} // namespace

// Decides on the answer's first bytes whether it is to be UTF-8; false while undecided.
bool Utf8Check::decide(char c)
{
    static constexpr QByteArrayView opening("<?xml");
    m_head.append(c);
    if (m_head.size() == 1 && (uchar(c) == 0xfe || uchar(c) == 0xff || c == '\0')) {
        m_mode = Mode::Off; // UTF-16 or UTF-32
        return true;
    }
    const qsizetype compared = qMin(m_head.size(), opening.size());
    // "<?xml" and a space begin the declaration; "<?xml-stylesheet" and the like do not.
    const bool noDeclaration = QByteArrayView(m_head).first(compared) != opening.first(compared)
            || (m_head.size() == opening.size() + 1 && !QChar::isSpace(uchar(c)));
    if (noDeclaration || uchar(c) >= 0x80 || m_head.size() > maxDeclaration) {
        m_mode = Mode::Checking;
        return true;
    }
    if (m_head.endsWith("?>")) {
        m_mode = namesUtf8(m_head) ? Mode::Checking : Mode::Off;
        return true;
    }
    return false;
}

qsizetype Utf8Check::validPrefix(QByteArrayView chunk)
{
    const qsizetype valid = firstBadByte(chunk);
    if (valid >= 0 && valid < chunk.size())
        m_badByte = m_consumed + valid;
    m_consumed += chunk.size();
    return valid;
}

qsizetype Utf8Check::firstBadByte(QByteArrayView chunk)
{
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        if (m_mode == Mode::Undecided && !decide(chunk.at(i)))
            continue;
        if (m_mode == Mode::Off)
            return -1;
        const uchar b = uchar(chunk.at(i));
        if (m_needed > 0) {
            if (b < m_low || b > m_high)
                return i;
            --m_needed;
            m_low = 0x80;
            m_high = 0xbf;
            continue;
        }
        if (b < 0x80)
            continue;
        // Unicode's table of well-formed sequences: no overlong forms, no surrogates, nothing
        // above U+10FFFF.
        if (b >= 0xc2 && b <= 0xdf) {
            m_needed = 1;
        } else if (b >= 0xe0 && b <= 0xef) {
            m_needed = 2;
            m_low = b == 0xe0 ? 0xa0 : 0x80;
            m_high = b == 0xed ? 0x9f : 0xbf;
        } else if (b >= 0xf0 && b <= 0xf4) {
            m_needed = 3;
            m_low = b == 0xf0 ? 0x90 : 0x80;
            m_high = b == 0xf4 ? 0x8f : 0xbf;
        } else {
            return i;
        }
    }
    return m_mode == Mode::Off ? -1 : chunk.size();
}

} // namespace Ostrel
