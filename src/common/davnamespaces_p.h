#pragma once

#include <QString>

// The XML namespaces of every request and answer document. Answers are matched against these
// exactly, so they are the URIs the servers use, not ones of our own.
namespace Ostrel {

inline const QString davNamespace = QStringLiteral("DAV:");
inline const QString caldavNamespace = QStringLiteral("urn:ietf:params:xml:ns:caldav");
inline const QString carddavNamespace = QStringLiteral("urn:ietf:params:xml:ns:carddav");
// The collection change tag "getctag".
inline const QString calendarServerNamespace = QStringLiteral("http://calendarserver.org/ns/");
// The collection colour "calendar-color".
inline const QString appleIcalNamespace = QStringLiteral("http://apple.com/ns/ical/");
// The folder markers "vevent-collection", "vtodo-collection" and "vcard-collection".
inline const QString groupdavNamespace = QStringLiteral("http://groupdav.org/");

} // namespace Ostrel
