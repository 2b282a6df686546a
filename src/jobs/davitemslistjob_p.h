#pragma once

#include "davitem.h"
#include "davitemsparser_p.h"
#include "davjobbase_p.h"
#include "davurl.h"
#include "etagcache.h"
#include "xmlquerybuilder.h"

#include <QSet>
#include <QStringList>

#include <memory>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavProtocolBase;

// One listing request: its answer is read as it arrives, and its items are taken into the
// job's lists only once the answer is complete.
struct ListingRequest
{
    QString mimeType;
    // The one query for every component: each item's type comes from its data.
    bool typeFromData = false;
    std::unique_ptr<ItemsListingReader> reader;
    QList<ListedItem> items;
};

class DavItemsListJobPrivate : public DavJobBasePrivate
{
public:
    void sendQuery(const DavProtocolBase *protocol, const XMLQueryBuilder::Ptr &builder,
                   bool report, bool typeFromData);
    ItemsListingReader &readerFor(Ferry::DavJob *job, ListingRequest &request);
    void bodyArrived(Ferry::DavJob *job, ListingRequest &request, const QByteArray &piece);
    void davJobFinished(Ferry::DavJob *job, ListingRequest &request);
    void accept(const ListingRequest &request);
    void collectDeletedIds();

    DavUrl collectionUrl;
    std::shared_ptr<EtagCache> etagCache;
    QStringList mimeTypes;
    QString rangeStart;
    QString rangeEnd;
    bool fetchItemData = false;
    // The element of a prop that holds an item's data; empty when the data is not asked for.
    QString dataNamespace;
    QString dataName;
    DavItem::List items;
    QSet<QString> seenIds;
    // Ids listed without readable properties: not items, but not deleted either.
    QSet<QString> presentIds;
    DavItem::List changedItems;
    QStringList deletedIds;
    int outstandingRequests = 0;

    Q_DECLARE_PUBLIC(DavItemsListJob)
};

} // namespace Ostrel
