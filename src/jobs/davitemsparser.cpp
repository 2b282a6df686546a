/*
 * Turns whole multistatus bodies into items: one function lists entries with URL and etag, the
 * other collects items that came with data. Both walk the responses and pass each href to a
 * resolver, which makes it absolute against the request URL and derives the remote id and the
 * item's URL from it. A response that lacks what is needed is skipped on its own, so the others
 * still count.
 */
#include "davitemsparser_p.h"

#include "davnamespaces_p.h"
#include "davxml_p.h"
#include "urlorigin_p.h"

#include <QDomDocument>

namespace Ostrel {

ItemUrlResolver::ItemUrlResolver(const QUrl &requestUrl, const DavUrl &collectionUrl)
    : mBase(requestUrl), mCollection(collectionUrl.url()), mProtocol(collectionUrl.protocol())
{
    // Resolved without credentials, the URL's display form is the remote id as it stands.
    mBase.setUserInfo(QString(), QUrl::TolerantMode);
}

DavUrl ItemUrlResolver::resolve(const QString &href, QString *remoteId) const
{
    const QUrl url = resolveHref(mBase, href);
    *remoteId = url.toDisplayString();
    // Credentials enter only now, after the id was taken, so the collection URL's user info never
    // becomes part of an id.
    return DavUrl(withCredentialsFor(url, mCollection), mProtocol);
}

// False means the body could not be read or its root is no DAV multistatus; nothing has been
// appended then. True with nothing appended is an empty listing, and a caller looking for
// deletions must keep the two apart.
bool parseItemsListing(const QByteArray &body, const ItemUrlResolver &urls,
                       const QString &contentType, QList<ListedItem> *items)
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
        // This return leaves only the lambda: one response is skipped and the walk goes on.
        if (propstat.isNull())
            return;
        const QDomElement properties = findChildElement(propstat, davNamespace, prop);
        const QDomElement type = findChildElement(properties, davNamespace, resourceType);
        // A listing with depth 1 names the collection itself beside its members; it and any nested
        // collection are not items.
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

// Reports no failure: after an unreadable body the map is as it was, and the items asked for are
// simply absent from it.
void parseMultigetAnswer(const QByteArray &body, const ItemUrlResolver &urls,
                         const QString &dataNamespace, const QString &dataName,
                         QMap<QString, DavItem> *items)
{
    QDomDocument document;
    if (!parseDavAnswer(body, document))
        return;

    const QString propstatName = QStringLiteral("propstat");
    const QString prop = QStringLiteral("prop");
    const QString getEtag = QStringLiteral("getetag");
    forEachResponse(document.documentElement(), [&](const QDomElement &response) {
        // Only the first propstat: the one a multiget answer puts its data in.
        const QDomElement propstat = findChildElement(response, davNamespace, propstatName);
        if (propstat.isNull() || !isSuccessfulPropstat(propstat))
            return;
        const QDomElement properties = findChildElement(propstat, davNamespace, prop);
        const QDomElement dataElement = findChildElement(properties, dataNamespace, dataName);
        if (dataElement.isNull())
            return;
        const QByteArray data = characterData(dataElement);
        // An empty data element counts as no data, so every entry added here has content.
        if (data.isEmpty())
            return;
        const QString href = childHref(response);
        if (href.isEmpty())
            return;
        QString remoteId;
        const DavUrl url = urls.resolve(href, &remoteId);
        const QString etag = findChildElement(properties, davNamespace, getEtag).text();
        // A second response with the same id replaces the first, while the listing above would
        // keep both.
        items->insert(remoteId, DavItem(url, QString(), data, etag));
    });
}

// Joins only the direct text children, so text inside nested elements is left out: "AB" followed
// by a CDATA section "CD" gives "ABCD".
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

} // namespace Ostrel
