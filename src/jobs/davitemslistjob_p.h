#pragma once

#include "davitem.h"
#include "davitemsparser_p.h"
#include "davjobbase_p.h"
#include "davurl.h"
#include "etagcache.h"

#include <QSet>
#include <QStringList>

#include <memory>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavItemsListJobPrivate : public DavJobBasePrivate
{
public:
    void davJobFinished(Ferry::DavJob *job);
    void accept(const QList<ListedItem> &listed);
    void collectDeletedIds();

    DavUrl collectionUrl;
    std::shared_ptr<EtagCache> etagCache;
    QStringList mimeTypes;
    QString rangeStart;
    QString rangeEnd;
    bool fetchItemData = false;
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
