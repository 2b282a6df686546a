#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace Ostrel {

// The name of the first component of an iCalendar object (RFC 5545) other than VCALENDAR and
// VTIMEZONE, e.g. "VEVENT", as written (names are case-insensitive); empty when there is
// none. Reads only up to that component's BEGIN line.
QByteArrayView firstCalendarComponent(const QByteArray &data);

} // namespace Ostrel
