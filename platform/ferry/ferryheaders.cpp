/*
 * Stateless helpers for HTTP header fields: they parse custom request fields from text, write
 * answer fields back as text, compare names and check a body against its announced length.
 * Malformed input is skipped or counts as no finding; nothing here reports an error.
 */
#include "ferryheaders_p.h"

#include <QByteArrayView>
#include <QStringList>

namespace Ferry {

namespace {

// Accepts the token characters of RFC 9110, so spaces, colons and non-ASCII bytes fail.
bool isHeaderName(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QList<HeaderField> customHeaders(const QString &text)
{
    QList<HeaderField> out;
    const QByteArray raw = text.toUtf8();
    for (QByteArray line : raw.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const int colon = line.indexOf(':');
        // Skips blank lines, lines without a colon and lines that start with one.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        if (!isHeaderName(name) || line.contains('\r'))
            continue;
        // Only the first colon separates, so "X-A: b:c" gives "b:c"; an empty value is kept.
        out.append({name, line.mid(colon + 1).trimmed()});
    }
    return out;
}

bool isField(const QByteArray &name, const char *wanted)
{
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

QString headerLines(const QList<HeaderField> &fields)
{
    QStringList lines;
    lines.reserve(fields.size());
    for (const HeaderField &field : fields)
        lines.append(QString::fromLatin1(field.first) + QLatin1String(": ")
                     + QString::fromUtf8(field.second));
    return lines.join(QLatin1Char('\n'));
}

bool bodyShortOfLength(const QByteArray &method, int status, const QByteArray &contentEncoding,
                       const QByteArray &contentLength, qint64 received)
{
    if (method == "HEAD" || status == 204 || status == 304 || !contentEncoding.isEmpty())
        return false;
    bool ok = false;
    const qint64 length = contentLength.trimmed().toLongLong(&ok);
    // A missing or non-numeric length leaves ok false and is not a shortfall; 99 bytes of 100 are,
    // 101 are not.
    return ok && received < length;
}

const QByteArray &defaultUserAgent()
{
    static const QByteArray ua = QByteArrayLiteral("Ferry/1.0 (Qt ") + QT_VERSION_STR + ')';
    return ua;
}

} // namespace Ferry
