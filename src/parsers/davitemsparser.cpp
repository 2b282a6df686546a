#include "davitemsparser_p.h"

#include "davnamespaces_p.h"
#include "davxml_p.h"
#include "urlorigin_p.h"

#include <QDomDocument>
#include <QHash>
#include <QXmlStreamReader>

#include <optional>

namespace Ostrel {

namespace {

// Where an element starts in the body; the DOM and the stream reader count alike.
using Position = QPair<qint64, qint64>;

Position positionOf(const QDomElement &element)
{
    return {element.lineNumber(), element.columnNumber()};
}

// Whether the DOM holds all of the element's character data: Qt's DOM drops text that is only
// white space, which it cannot tell from indentation, so only lone plain text is whole.
bool isWholeInDom(const QDomElement &element)
{
    const QDomNode child = element.firstChild();
    return child.isNull()
            || (child.nextSibling().isNull() && child.isText() && !child.isCDATASection());
}

// The direct character data of every element with this name, by where it starts, read again
// with a stream reader, which reports every piece.
QHash<Position, QString> streamedCharacterData(const QByteArray &body, const QString &namespaceUri,
                                               const QString &localName)
{
    QHash<Position, QString> texts;
    QXmlStreamReader reader(body);
    QString *text = nullptr;
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (text) {
                ++depth;
            } else if (reader.name() == localName && reader.namespaceUri() == namespaceUri) {
                text = &texts[{reader.lineNumber(), reader.columnNumber()}];
                depth = 0;
            }
            break;
        case QXmlStreamReader::EndElement:
            if (text && depth-- == 0)
                text = nullptr;
            break;
        case QXmlStreamReader::Characters:
            if (text && depth == 0)
                text->append(reader.text());
            break;
        default:
            break;
        }
    }
    return texts;
}

QByteArray characterData(const QDomElement &element);

} // namespace

ItemUrlResolver::ItemUrlResolver(const QUrl &requestUrl, const DavUrl &collectionUrl)
    : mBase(requestUrl), mCollection(collectionUrl.url()), mProtocol(collectionUrl.protocol())
{
    // Resolved without credentials, the URL's display form is the remote id as it stands.
    mBase.setUserInfo(QString(), QUrl::TolerantMode);
    mBaseId = mBase.toDisplayString();
}

bool ItemUrlResolver::isRequestUrl(const QString &remoteId) const
{
    const auto bare = [](QStringView id) {
        return id.endsWith(QLatin1Char('/')) ? id.chopped(1) : id;
    };
    return bare(remoteId) == bare(mBaseId);
}

DavUrl ItemUrlResolver::resolve(const QString &href, QString *remoteId) const
{
    const QUrl url = resolveHref(mBase, href);
    *remoteId = url.toDisplayString();
    return DavUrl(withCredentialsFor(url, mCollection), mProtocol);
}

bool parseItemsListing(const QByteArray &body, const ItemUrlResolver &urls,
                       const QString &contentType, QList<ListedItem> *items,
                       QStringList *unreadableIds)
{
    QDomDocument document;
    if (!parseDavAnswer(body, document))
        return false;
    const QDomElement multistatus = document.documentElement();
    if (multistatus.localName() != QLatin1String("multistatus")
        || multistatus.namespaceURI() != davNamespace)
        return false;

    const QString prop = QStringLiteral("prop");
    const QString resourceType = QStringLiteral("resourcetype");
    const QString collection = QStringLiteral("collection");
    const QString getEtag = QStringLiteral("getetag");
    forEachResponse(multistatus, [&](const QDomElement &response) {
        const QDomElement propstat = successfulPropstat(response);
        if (propstat.isNull()) {
            if (unreadableIds
                && !findChildElement(response, davNamespace, QStringLiteral("propstat")).isNull()) {
                const QString href = childHref(response);
                if (!href.isEmpty()) {
                    QString remoteId;
                    urls.resolve(href, &remoteId);
                    unreadableIds->append(remoteId);
                }
            }
            return;
        }
        const QDomElement properties = findChildElement(propstat, davNamespace, prop);
        const QDomElement type = findChildElement(properties, davNamespace, resourceType);
        if (!findChildElement(type, davNamespace, collection).isNull())
            return;
        const QString href = childHref(response);
        if (href.isEmpty())
            return;
        ListedItem entry;
        const DavUrl url = urls.resolve(href, &entry.remoteId);
        const QString etag = findChildElement(properties, davNamespace, getEtag).text();
        entry.item = DavItem(url, contentType, QByteArray(), etag);
        items->append(std::move(entry));
    });
    return true;
}

bool parseMultigetAnswer(const QByteArray &body, const ItemUrlResolver &urls,
                         const QString &dataNamespace, const QString &dataName,
                         QMap<QString, DavItem> *items)
{
    QDomDocument document;
    if (!parseDavAnswer(body, document))
        return false;

    const QString propstatName = QStringLiteral("propstat");
    const QString prop = QStringLiteral("prop");
    const QString getEtag = QStringLiteral("getetag");
    // Read only when some item's data comes in pieces, once for all of them.
    std::optional<QHash<Position, QString>> streamed;
    forEachResponse(document.documentElement(), [&](const QDomElement &response) {
        // Only the first propstat: the one a multiget answer puts its data in.
        const QDomElement propstat = findChildElement(response, davNamespace, propstatName);
        if (propstat.isNull() || !isSuccessfulPropstat(propstat))
            return;
        const QDomElement properties = findChildElement(propstat, davNamespace, prop);
        const QDomElement dataElement = findChildElement(properties, dataNamespace, dataName);
        if (dataElement.isNull())
            return;
        QByteArray data;
        if (isWholeInDom(dataElement)) {
            data = characterData(dataElement);
        } else {
            if (!streamed)
                streamed = streamedCharacterData(body, dataNamespace, dataName);
            data = streamed->value(positionOf(dataElement)).toUtf8();
        }
        if (data.isEmpty())
            return;
        // Servers write the item's CR LF line ends raw into the XML, and every XML parser turns
        // them into LF; iCalendar and vCard require CR LF, and a GET gives them back. Data that
        // kept a CR (sent as &#13;) is left exactly as it came.
        if (!data.contains('\r') && data.contains('\n'))
            data.replace("\n", "\r\n");
        const QString href = childHref(response);
        if (href.isEmpty())
            return;
        QString remoteId;
        const DavUrl url = urls.resolve(href, &remoteId);
        const QString etag = findChildElement(properties, davNamespace, getEtag).text();
        items->insert(remoteId, DavItem(url, QString(), data, etag));
    });
    return true;
}

namespace {
QByteArray characterData(const QDomElement &element)
{
    // Appending to a null string shares the node's text, so the usual single node is not
    // copied before the one conversion to UTF-8.
    QString text;
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // CDATA sections are text nodes too.
        if (node.isText())
            text += node.toText().data();
    }
    return text.toUtf8();
}

} // namespace

} // namespace Ostrel
