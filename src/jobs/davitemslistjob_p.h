#pragma once

#include "davitem.h"
#include "davjobbase_p.h"
#include "davurl.h"
#include "etagcache.h"
#include "itemslistingparser_p.h"
#include "xmlquerybuilder_p.h"

#include <QMultiHash>
#include <QSet>
#include <QStringList>

#include <memory>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavProtocolBase;

// One listing request: its answer is read as it arrives. Beside other requests its items are
// taken into the job's lists only once the answer is complete, as the first to finish wins;
// alone they are taken as they are read, and withdrawn if the answer fails after all, so
// that an answer's items and their ids are never held twice.
struct ListingRequest
{
    QString mimeType;
    // The one query for every component: each item's type comes from its data.
    bool typeFromData = false;
    bool acceptAsRead = false;
    std::unique_ptr<ItemsListingReader> reader;
    QList<ListedItem> items;
    qsizetype acceptedItems = 0;
    // Listed, of no type the job reports: there all the same, once the answer is whole.
    QStringList presentIds;
};

class DavItemsListJobPrivate : public DavJobBasePrivate
{
public:
    void sendQuery(const DavProtocolBase *protocol, const XMLQueryBuilder::Ptr &builder,
                   bool report, bool typeFromData, bool alone);
    ItemsListingReader &readerFor(Ferry::DavJob *job, ListingRequest &request);
    void bodyArrived(Ferry::DavJob *job, ListingRequest &request, const QByteArray &piece);
    void listingFinished(Ferry::DavJob *job, ListingRequest &request);
    void accept(ListingRequest &request);
    void withdraw(ListingRequest &request);
    bool isSeen(const QString &remoteId) const;
    void collectDeletedIds();

    DavUrl collectionUrl;
    std::shared_ptr<EtagCache> etagCache;
    QStringList mimeTypes;
    QString rangeStart;
    QString rangeEnd;
    bool fetchItemData = false;
    bool keepItems = true;
    // Without kept items: the ids listed, where deletions or a second query need them.
    bool trackSeenIds = false;
    QSet<QString> seenIds;
    // The element of a prop that holds an item's data; empty when the data is not asked for.
    QString dataNamespace;
    QString dataName;
    DavItem::List items;
    // Where each accepted item is, by the hash of its remote id: the ids themselves, one
    // string per item kept for the whole job, would cost more than the items' URLs.
    QMultiHash<size_t, qsizetype> seenItems;
    // Ids listed without readable properties: not items, but not deleted either.
    QSet<QString> presentIds;
    DavItem::List changedItems;
    QStringList deletedIds;
    int outstandingRequests = 0;

    Q_DECLARE_PUBLIC(DavItemsListJob)
};

} // namespace Ostrel
