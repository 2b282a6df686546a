#pragma once

#include "enums.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QString>

namespace Ostrel {

// Facts about the DAV dialects. A value that is no Protocol gives false or a null string.
namespace ProtocolInfo {

// Whether many items of the protocol can be fetched in one request.
OSTREL_EXPORT bool useMultiget(Protocol protocol);
// Local name and namespace of the principal property naming the user's home sets; null
// for protocols without principals.
OSTREL_EXPORT QString principalHomeSet(Protocol protocol);
OSTREL_EXPORT QString principalHomeSetNS(Protocol protocol);
// "CalDav", "CardDav" or "GroupDav".
OSTREL_EXPORT QString protocolName(Protocol protocol);
// The inverse of protocolName, letter case included; CalDav (with a critical message) for
// any other text.
OSTREL_EXPORT Protocol protocolByName(const QString &name);
// The MIME type of the protocol's contacts; null for CalDav.
OSTREL_EXPORT QString contactsMimeType(Protocol protocol);

// The MIME type that an item's data has by its first line, without parameters:
// "text/calendar" for iCalendar, for a vCard the protocol's contacts type ("text/vcard" over
// CalDav). Null for data that is neither.
OSTREL_EXPORT QString contentTypeFor(const QByteArray &data, Protocol protocol);

} // namespace ProtocolInfo

} // namespace Ostrel
