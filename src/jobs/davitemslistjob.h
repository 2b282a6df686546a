#pragma once

#include "davitem.h"
#include "davjobbase.h"
#include "davurl.h"
#include "ostrel_export.h"

#include <QStringList>

#include <memory>

namespace Ostrel {

class DavItemsListJobPrivate;
class EtagCache;

// Lists the items of one collection (URL, content type and etag; their data too with
// setFetchItemData) and tells, against the application's ETag cache, which of them are new or
// changed and which cached ids the server no longer lists. The cache is only read. Answers
// are read as they arrive and never held whole.
class OSTREL_EXPORT DavItemsListJob : public DavJobBase
{
    Q_OBJECT
public:
    // A null cache counts as an empty one: every item is changed, nothing is deleted.
    DavItemsListJob(const DavUrl &collectionUrl, std::shared_ptr<EtagCache> cache,
                    QObject *parent = nullptr);

    // Only the queries for these MIME types are sent; empty means all of them.
    void setContentMimeTypes(const QStringList &types);
    // Handed unchanged to the queries that filter by time (CalDAV); an empty string sets no
    // bound.
    void setTimeRange(const QString &start, const QString &end);
    // With true the listed items carry their data too, so that no multiget has to follow:
    // CalDAV asks its queries for calendar-data (one query for every component when neither a
    // MIME-type filter nor a time range restricts the job; each item's content type then comes
    // from the first component of its data), CardDAV sends an addressbook-query REPORT
    // instead of the PROPFIND. GroupDAV has no such query and lists without data. Off by
    // default.
    void setFetchItemData(bool fetch);
    // With false the listed items are only handed on through itemListed(): items() and
    // changedItems() stay empty, so that a caller that stores each item as it comes never has
    // every item's data in memory at once. deletedItems() still works; the job then keeps the
    // listed remote ids, and only where the cache holds ids or several queries are sent. On
    // by default.
    void setKeepItems(bool keep);

    void start() override;

    // Complete once the job has emitted its result.
    DavItem::List items() const;
    DavItem::List changedItems() const;
    QStringList deletedItems() const;

Q_SIGNALS:
    // Once per listed item, before result(): as the answer is read where one query is sent,
    // else once that query's answer is whole. `changed`: new or changed against the cache.
    // Items handed on before an answer fails stay handed on (each one as the server listed
    // it); the job's error then tells that the listing is incomplete. The job must not be
    // deleted from a slot connected to this signal.
    void itemListed(const Ostrel::DavItem &item, bool changed);

private:
    Q_DECLARE_PRIVATE(DavItemsListJob)
};

} // namespace Ostrel
