#include "protocolinfo.h"

#include "davprotocolbase_p.h"
#include "davrequestfactory_p.h"
#include "logging_p.h"

namespace Ostrel::ProtocolInfo {

/*!
    \namespace Ostrel::ProtocolInfo
    \brief Facts about the DAV dialects. A value that is no Protocol gives false or a null
    string.
*/

/*!
    Whether many items of \a protocol can be fetched in one request (DavItemsFetchJob).
*/
bool useMultiget(Protocol protocol)
{
    const DavProtocolBase *p = DavRequestFactory::protocolFor(protocol);
    return p && p->useMultiget();
}

/*!
    The local name of the principal property of \a protocol that names the user's home sets
    (e.g. \c calendar-home-set); null for protocols without principals.
*/
QString principalHomeSet(Protocol protocol)
{
    const DavProtocolBase *p = DavRequestFactory::protocolFor(protocol);
    return p ? p->principalHomeSet() : QString();
}

/*!
    The namespace of principalHomeSet() for \a protocol; null for protocols without principals.
*/
QString principalHomeSetNS(Protocol protocol)
{
    const DavProtocolBase *p = DavRequestFactory::protocolFor(protocol);
    return p ? p->principalHomeSetNS() : QString();
}

/*!
    The name of \a protocol: "CalDav", "CardDav" or "GroupDav".
*/
QString protocolName(Protocol protocol)
{
    switch (protocol) {
    case CalDav:
        return QStringLiteral("CalDav");
    case CardDav:
        return QStringLiteral("CardDav");
    case GroupDav:
        return QStringLiteral("GroupDav");
    }
    return QString();
}

/*!
    The protocol named \a name, the inverse of protocolName() with letter case; CalDav (with a
    critical message logged) for any other text.
*/
Protocol protocolByName(const QString &name)
{
    if (name == QLatin1String("CalDav"))
        return CalDav;
    if (name == QLatin1String("CardDav"))
        return CardDav;
    if (name == QLatin1String("GroupDav"))
        return GroupDav;
    qCCritical(davLog) << "Unexpected protocol name :" << name;
    return CalDav;
}

/*!
    The MIME type of the contacts of \a protocol; null for CalDav.
*/
QString contactsMimeType(Protocol protocol)
{
    switch (protocol) {
    case CardDav:
        return QStringLiteral("text/vcard");
    case GroupDav:
        return QStringLiteral("text/x-vcard");
    case CalDav:
        break;
    }
    return QString();
}

/*!
    The MIME type that \a data has by its first line, without parameters: \c text/calendar for
    iCalendar, for a vCard the contacts type of \a protocol (\c text/vcard over CalDav). Null
    for data that is neither.
*/
QString contentTypeFor(const QByteArray &data, Protocol protocol)
{
    QByteArrayView view(data);
    // Some writers start the file with a UTF-8 byte order mark or a blank line.
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    view = view.trimmed();
    // Property names of both formats are case-insensitive (RFC 5545 3.1, RFC 6350 3.3).
    const auto startsWith = [view](QByteArrayView token) {
        return view.size() >= token.size()
                && view.first(token.size()).compare(token, Qt::CaseInsensitive) == 0;
    };
    if (startsWith("BEGIN:VCALENDAR"))
        return QStringLiteral("text/calendar");
    if (startsWith("BEGIN:VCARD")) {
        const QString contacts = contactsMimeType(protocol);
        return contacts.isEmpty() ? QStringLiteral("text/vcard") : contacts;
    }
    return QString();
}

} // namespace Ostrel::ProtocolInfo
