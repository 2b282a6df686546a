/*
 * Replaces characters that could steer a terminal with readable escapes, and returns text without
 * them unchanged.
 */
#include "terminal.h"

namespace OstrelTool {

namespace {

bool isControl(char16_t c)
{
    return (c < 0x20 && c != u'\t' && c != u'\n') || (c >= 0x7f && c <= 0x9f);
}

bool isBidiControl(char16_t c)
{
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString visibleText(const QString &text)
{
    const auto hostile = [](QChar c) {
        return isControl(c.unicode()) || isBidiControl(c.unicode());
    };
    if (std::none_of(text.cbegin(), text.cend(), hostile))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    // Going by single UTF-16 units is enough: surrogates lie outside the tested ranges, so pairs
    // pass through whole. The padding keeps the width fixed, so 0x07 gives "\x07" and not "\x7".
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (isControl(u))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (isBidiControl(u))
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace OstrelTool
