/*
 * Answers questions about a protocol from two sources: some functions ask the object that
 * DavRequestFactory holds for it, the others return fixed texts kept here. Where the factory has
 * no object for the value, the answer is false or a null string.
 */
#include "protocolinfo.h"

#include "davprotocolbase.h"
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
    // Reached for a number that names no enumerator, which the enum's fixed underlying type
    // permits.
    return QString();
}

// Matches, case-sensitively, the texts protocolName() returns, so both must change together. Any
// other name, such as "caldav", is logged and becomes CalDav; the result alone does not show the
// mismatch.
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

} // namespace Ostrel::ProtocolInfo
