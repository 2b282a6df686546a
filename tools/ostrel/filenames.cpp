/*
 * Translates between names on the server and names on disk, and finds an item's UID in its data. A
 * path's last segment is decoded, then made safe as a file name, then made distinct from names
 * already in use. In the other direction a UID becomes a server name if it is plain enough,
 * otherwise a random one is made. The functions keep no record of the names they give out, so
 * callers must do that.
 */
#include "filenames.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace OstrelTool {

namespace {

// Well below NAME_MAX (255 bytes) so that a digest, a counter and ".conflict" still fit.
constexpr int MaxStemBytes = 120;

// Ten hex digits keep the suffix short, and the same text always gives the same suffix, so a
// derived name does not vary between runs.
QString digestOf(const QString &text)
{
    return QString::fromLatin1(
            QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(10));
}

bool isUnsafeCodePoint(char32_t c)
{
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
        return true;
    }
    // Separators of this and other file systems, and characters shells and Windows refuse.
    switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        break;
    }
    // Lone surrogates and undecodable bytes arrive as U+FFFD.
    if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff) || c == 0xfffd) {
        return true;
    }
    // Format characters (bidirectional overrides, zero-width ones) could disguise a name.
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Format || category == QChar::Other_Control
            || category == QChar::Other_NotAssigned || category == QChar::Other_Surrogate
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

// Works on code points, not UTF-16 units, so a character outside the basic plane is judged as one.
// Each unsafe one becomes an underscore: "a/b:c" gives "a_b_c".
QString cleaned(const QString &name)
{
    QString result;
    const QList<uint> codePoints = name.toUcs4();
    for (uint c : codePoints) {
        if (isUnsafeCodePoint(c)) {
            result += QLatin1Char('_');
        } else {
            const char32_t cp = c;
            result += QString::fromUcs4(&cp, 1);
        }
    }
    return result;
}

// Cuts at a code point boundary so that the UTF-8 form stays within maxBytes.
QString cutToBytes(const QString &text, int maxBytes)
{
    QString result;
    int bytes = 0;
    const QList<uint> codePoints = text.toUcs4();
    for (uint c : codePoints) {
        const char32_t cp = c;
        const QString piece = QString::fromUcs4(&cp, 1);
        const int pieceBytes = piece.toUtf8().size();
        if (bytes + pieceBytes > maxBytes) {
            break;
        }
        bytes += pieceBytes;
        result += piece;
    }
    return result;
}

} // namespace

// Splitting comes before decoding, so an encoded slash stays in the name: "/cal/a%2Fb.ics" gives
// "a/b.ics". The result can therefore hold separators and must pass through safeFileName() before
// use on disk.
QString hrefLeafName(const QString &encodedPath)
{
    const QStringList segments = encodedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty()) {
        return QString();
    }
    return QUrl::fromPercentEncoding(segments.constLast().toUtf8());
}

QString safeFileName(const QString &name, const QString &extension)
{
    QString stem = cleaned(name);
    // The extension is taken off whatever its case and put back as given, so "Party.ICS" with
    // ".ics" becomes "Party.ics", and the trimming and the length limit apply to the stem alone.
    if (!extension.isEmpty() && stem.endsWith(extension, Qt::CaseInsensitive)) {
        stem.chop(extension.size());
    }
    // Leading dots make hidden files (and "." or ".."), a leading dash reads as an option.
    int start = 0;
    while (start < stem.size()
           && (stem.at(start) == QLatin1Char('.') || stem.at(start) == QLatin1Char('-')
               || stem.at(start).isSpace())) {
        ++start;
    }
    stem = stem.mid(start);
    while (!stem.isEmpty()
           && (stem.endsWith(QLatin1Char('.')) || stem.endsWith(QLatin1Char(' '))
               || stem.back().isSpace())) {
        stem.chop(1);
    }
    if (stem.toUtf8().size() > MaxStemBytes) {
        // 109 bytes, a dash and ten digits make 120 at most. The digest is of the uncleaned name,
        // so long names that share a beginning still come out different.
        stem = cutToBytes(stem, MaxStemBytes - 11) + QLatin1Char('-') + digestOf(name);
    }
    // A name such as "..." has nothing left after trimming.
    if (stem.isEmpty()) {
        stem = QStringLiteral("item");
    }
    return stem + extension;
}

// `takenLower` must hold lower-case names, so that "A.ics" and "a.ics" clash as they would on a
// file system that ignores case. The suffix comes from `key`, not from the candidate; a counter
// from 2 follows only if that name is taken too.
QString distinctFileName(const QString &candidate, const QString &extension, const QString &key,
                         const QSet<QString> &takenLower)
{
    if (!takenLower.contains(candidate.toLower())) {
        return candidate;
    }
    QString stem = candidate;
    if (!extension.isEmpty() && stem.endsWith(extension, Qt::CaseInsensitive)) {
        stem.chop(extension.size());
    }
    const QString base = stem + QLatin1Char('-') + digestOf(key);
    QString name = base + extension;
    for (int counter = 2; takenLower.contains(name.toLower()); ++counter) {
        name = base + QLatin1Char('-') + QString::number(counter) + extension;
    }
    return name;
}

// The first character may not be a dot, which rules out ".", ".." and hidden names.
bool isPortableServerName(const QString &name)
{
    static const QRegularExpression portable(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$"));
    return portable.match(name).hasMatch();
}

// The extension counts towards the length: a 97-character UID with ".ics" makes 101 and gets a
// UUID. That name is random, so a second call for the same UID gives another.
QString serverNameForUid(const QString &uid, const QString &extension)
{
    if (isPortableServerName(uid + extension)) {
        return uid + extension;
    }
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + extension;
}

QString itemUid(const QByteArray &data)
{
    // Unfold (RFC 5545 3.1, RFC 6350 3.2): a line break followed by a space or tab continues
    // the line.
    QByteArray text = data;
    // Line ends are unified first; otherwise a fold written as CR LF and a space would leave a
    // stray CR in the value.
    text.replace("\r\n", "\n");
    text.replace("\n ", "");
    text.replace("\n\t", "");
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon < 0) {
            continue;
        }
        // Parameters are cut off and case is ignored, so "uid;VALUE=text:abc" yields "abc". The
        // first UID line in the data wins.
        const QByteArray name = line.left(colon).split(';').constFirst().trimmed().toUpper();
        // vCard allows a group prefix: "item1.UID".
        const QByteArray property = name.mid(name.lastIndexOf('.') + 1);
        if (property == "UID") {
            return QString::fromUtf8(line.mid(colon + 1)).trimmed();
        }
    }
    return QString();
}

} // namespace OstrelTool
