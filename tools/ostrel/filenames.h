#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// Local file names derived from what a server sends (hrefs), and the server names the tool
// gives to items it creates. Pure functions: they touch no file system.
namespace OstrelTool {

// The last non-empty segment of a URL path, percent-decoded. What it holds is outside input:
// it may contain "/", "..", NUL or anything else after decoding.
QString hrefLeafName(const QString &encodedPath);

// Reduces outside text to one safe path component: no "/" or "\", no NUL or other control
// or format characters, no leading dot or dash, never "." or "..", at most a bounded length,
// ending in `extension` (e.g. ".ics") when that is not empty. Long names are cut and keep a
// digest of the whole, so that two long names that differ stay apart.
QString safeFileName(const QString &name, const QString &extension);

// `candidate` (a safe name ending in `extension`) when its lower-case form is not in
// `takenLower`, else a name made distinct by a digest of `key` (and a counter if need be).
// Comparing without case keeps names apart on case-insensitive file systems too.
QString distinctFileName(const QString &candidate, const QString &extension, const QString &key,
                         const QSet<QString> &takenLower);

// Whether `name` can be used as the last segment of a new item's URL as it is: only
// [A-Za-z0-9._-], not starting with a dot, not overlong. Servers encode other characters in
// ways that do not agree with each other.
bool isPortableServerName(const QString &name);

// The server name for a new item: its UID plus `extension` when that is portable, else a
// random UUID plus `extension`.
QString serverNameForUid(const QString &uid, const QString &extension);

// The value of the first UID property of an iCalendar or vCard text (folded lines joined);
// empty when there is none.
QString itemUid(const QByteArray &data);

} // namespace OstrelTool
