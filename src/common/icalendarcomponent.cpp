/*
 * Finds the first item component by scanning the bytes line by line, without building a calendar
 * tree. Lines between BEGIN and END of a VTIMEZONE are skipped by a flag. The returned view points
 * into the caller's QByteArray, so it holds only while that array lives unchanged.
 */
#include "icalendarcomponent_p.h"

namespace Ostrel {

namespace {

// The value of a "BEGIN:" or "END:" line, else empty.
QByteArrayView markerValue(QByteArrayView line, QByteArrayView marker)
{
    // A bare "BEGIN:" without a name counts as no marker; the size test also keeps first() in
    // range.
    if (line.size() <= marker.size()
        || line.first(marker.size()).compare(marker, Qt::CaseInsensitive) != 0)
        return {};
    // Trimming drops the carriage return of a CRLF line end: "BEGIN:VEVENT\r" gives "VEVENT".
    return line.sliced(marker.size()).trimmed();
}

bool sameName(QByteArrayView a, const char *b)
{
    return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArrayView firstCalendarComponent(const QByteArray &data)
{
    const QByteArrayView all(data);
    // Inside a VTIMEZONE its STANDARD and DAYLIGHT parts are no items either.
    bool inTimeZone = false;
    qsizetype lineStart = 0;
    while (lineStart < all.size()) {
        qsizetype lineEnd = all.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = all.size();
        const QByteArrayView line = all.sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (inTimeZone) {
            inTimeZone = !sameName(markerValue(line, "END:"), "VTIMEZONE");
            continue;
        }
        const QByteArrayView name = markerValue(line, "BEGIN:");
        if (name.isEmpty() || sameName(name, "VCALENDAR"))
            continue;
        if (sameName(name, "VTIMEZONE")) {
            inTimeZone = true;
            continue;
        }
        return name;
    }
    return {};
}

} // namespace Ostrel
