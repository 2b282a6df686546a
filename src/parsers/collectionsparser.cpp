#include "collectionsparser_p.h"

#include "davprotocolbase_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "privilegesetparser_p.h"
#include "urlorigin_p.h"

#include <QColor>

namespace Ostrel {

namespace {

// The colour of a calendar, from the Apple iCal "calendar-color" property; invalid when
// there is none or its text is no colour.
QColor readColor(const QDomElement &prop)
{
    const QDomElement element =
            findChildElement(prop, appleIcalNamespace, QStringLiteral("calendar-color"));
    if (element.isNull())
        return QColor();
    QString text = element.text().trimmed();
    if (!QColor::isValidColorName(text))
        return QColor();
    // Servers write #RRGGBBAA; QColor reads a nine-character text as #AARRGGBB.
    if (text.size() == 9 && text.startsWith(QLatin1Char('#')))
        text = QLatin1Char('#') + text.mid(7, 2) + text.mid(1, 6);
    const QColor color = QColor::fromString(text);
    return color.isValid() ? color : QColor();
}

// The collection a response describes; false when it describes none of the protocol.
bool readCollection(const QDomElement &response, const QUrl &answeredUrl,
                    const DavProtocolBase &dialect, Protocol protocol, DavCollection *collection)
{
    const QDomElement propstat = successfulPropstat(response);
    if (propstat.isNull())
        return false;
    QString href = childHref(response);
    if (href.isNull())
        return false;
    if (!href.endsWith(QLatin1Char('/')))
        href.append(QLatin1Char('/'));

    const QDomElement prop = findChildElement(propstat, davNamespace, QStringLiteral("prop"));
    if (!dialect.isProtocolCollection(prop))
        return false;

    *collection = DavCollection(
            DavUrl(resolveHref(answeredUrl, href), protocol),
            findChildElement(prop, davNamespace, QStringLiteral("displayname")).text(),
            dialect.readContentTypes(propstat));
    collection->setCTag(
            findChildElement(prop, calendarServerNamespace, QStringLiteral("getctag")).text());
    collection->setSyncToken(
            findChildElement(prop, davNamespace, QStringLiteral("sync-token")).text().trimmed());
    const QColor color = readColor(prop);
    if (color.isValid())
        collection->setColor(color);
    const QDomElement privilegeSet =
            findChildElement(prop, davNamespace, QStringLiteral("current-user-privilege-set"));
    // A server that does not say what the user may do is taken to allow everything.
    collection->setPrivileges(privilegeSet.isNull() ? Privileges(All)
                                                    : readPrivilegeSet(privilegeSet));
    return true;
}

} // namespace

CollectionsAnswer parseCollectionsAnswer(const QByteArray &body, const QUrl &requestUrl,
                                         Protocol protocol)
{
    CollectionsAnswer answer;
    const QDomElement root = answerRoot(body, &answer.fault);
    if (answer.fault != AnswerFault::None)
        return answer;
    if (root.localName().compare(QLatin1String("multistatus"), Qt::CaseInsensitive) != 0) {
        answer.fault = AnswerFault::NotMultistatus;
        return answer;
    }
    // A value that is no Protocol has no collections.
    const DavProtocolBase *dialect = DavRequestFactory::protocolFor(protocol);
    if (!dialect)
        return answer;
    const QUrl answeredUrl = requestUrl.adjusted(QUrl::RemoveUserInfo);
    forEachResponse(root, [&](const QDomElement &response) {
        DavCollection collection;
        if (readCollection(response, answeredUrl, *dialect, protocol, &collection))
            answer.collections.append(collection);
    });
    return answer;
}

} // namespace Ostrel
