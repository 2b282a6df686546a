#include "protocolinfo.h"

#include "davprotocolbase_p.h"
#include "davrequestfactory_p.h"
#include "logging_p.h"

namespace Ostrel::ProtocolInfo {

bool useMultiget(Protocol protocol)
{
    const DavProtocolBase *p = DavRequestFactory::protocolFor(protocol);
    return p && p->useMultiget();
}

QString principalHomeSet(Protocol protocol)
{
    const DavProtocolBase *p = DavRequestFactory::protocolFor(protocol);
    return p ? p->principalHomeSet() : QString();
}

QString principalHomeSetNS(Protocol protocol)
{
    const DavProtocolBase *p = DavRequestFactory::protocolFor(protocol);
    return p ? p->principalHomeSetNS() : QString();
}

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
