#pragma once

#include "davitem.h"
#include "davurl.h"

#include <QByteArray>
#include <QDomElement>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

// Turning the answers of the item listing and multiget requests into items. Kept apart from
// the jobs so that they can be tested and measured on plain bytes.
namespace Ostrel {

// One item of a listing answer and the id the ETag cache knows it by.
struct ListedItem
{
    QString remoteId;
    DavItem item;
};

// The URLs of the items of one answer. The request URL (where the answer came from) resolves
// the hrefs; the collection URL lends its credentials to items of its own origin only.
class ItemUrlResolver
{
public:
    ItemUrlResolver(const QUrl &requestUrl, const DavUrl &collectionUrl);

    // The item URL of an href, with the remote id (its display form without user info).
    DavUrl resolve(const QString &href, QString *remoteId) const;

private:
    QUrl mBase;
    QUrl mCollection;
    Protocol mProtocol;
};

// Reads the answer to one items query (a PROPFIND or REPORT of depth 1) and appends every
// item it lists, in document order, with `contentType`. The collection itself and responses
// without a successful propstat are left out; the remote ids of those that have propstats,
// none of them successful (their properties could not be read, e.g. 403), go to
// `unreadableIds`: such an item exists all the same. False when the body is no DAV
// multistatus at all (empty, not well-formed, or another document): such an answer says
// nothing about which items exist and must not be mistaken for an empty collection.
bool parseItemsListing(const QByteArray &body, const ItemUrlResolver &urls,
                       const QString &contentType, QList<ListedItem> *items,
                       QStringList *unreadableIds = nullptr);

// Reads a multiget answer into `items`, keyed by remote id; a later response for the same id
// replaces the earlier one. Responses whose first propstat failed, or without data, are left
// out. The data element is the child of DAV:prop with this namespace and local name.
void parseMultigetAnswer(const QByteArray &body, const ItemUrlResolver &urls,
                         const QString &dataNamespace, const QString &dataName,
                         QMap<QString, DavItem> *items);

// All character data of `element`: its text and CDATA children in order, as UTF-8. Servers
// may split an item's data into several such nodes.
QByteArray characterData(const QDomElement &element);

} // namespace Ostrel
