#include "davitemslistjob.h"
#include "davitemslistjob_p.h"

#include "davjobsteps_p.h"
#include "davprotocolbase_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "logging_p.h"

#include <ferry.h>

#include <QVariant>

#include <tuple>

namespace Ostrel {

/*!
    \class Ostrel::DavItemsListJob
    \brief Lists the items of one collection and tells which are new, changed or gone.

    Every item comes with URL, content type and etag (and its data with setFetchItemData()).
    Against the application's EtagCache the job tells which items are new or changed
    (changedItems()) and which cached ids the server no longer lists (deletedItems()). The
    cache is only read. Answers are read as they arrive and never held whole.

    \snippet sync/main.cpp list

    Ends with NoError; ProblemWithRequest when a request failed; ItemListNoMimeType when none
    of the MIME types asked for is listed by the protocol; ItemListFailed when the answer
    could not be used or the protocol is not known.

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    A job that lists the collection at \a collectionUrl against \a cache, owned by \a parent.
    A null cache counts as an empty one: every item is changed, nothing is deleted.
*/
DavItemsListJob::DavItemsListJob(const DavUrl &collectionUrl, std::shared_ptr<EtagCache> cache,
                                 QObject *parent)
    : DavJobBase(new DavItemsListJobPrivate, parent)
{
    Q_D(DavItemsListJob);
    d->collectionUrl = collectionUrl;
    d->etagCache = std::move(cache);
}

/*!
    Sends only the queries for the MIME types \a types; empty means all of them.
*/
void DavItemsListJob::setContentMimeTypes(const QStringList &types)
{
    Q_D(DavItemsListJob);
    d->mimeTypes = types;
}

/*!
    Hands \a start and \a end (iCalendar UTC date-times) unchanged to the queries that filter by
    time (CalDAV); an empty string sets no bound.
*/
void DavItemsListJob::setTimeRange(const QString &start, const QString &end)
{
    Q_D(DavItemsListJob);
    d->rangeStart = start;
    d->rangeEnd = end;
}

/*!
    With \a fetch true the listed items carry their data too, so that no multiget has to
    follow: CalDAV asks its queries for calendar-data (one query for every component when
    neither a MIME-type filter nor a time range restricts the job; each item's content type then
    comes from the first component of its data), CardDAV sends an addressbook-query REPORT
    instead of the PROPFIND. GroupDAV has no such query and lists without data. Off by default.
*/
void DavItemsListJob::setFetchItemData(bool fetch)
{
    Q_D(DavItemsListJob);
    d->fetchItemData = fetch;
}

/*!
    With \a keep false, the listed items are only handed on through itemListed() and not kept
    for items() and changedItems(), so that memory never holds a whole collection's data. The
    ids needed to tell deletions are still kept. True by default.
*/
void DavItemsListJob::setKeepItems(bool keep)
{
    Q_D(DavItemsListJob);
    d->keepItems = keep;
}

/*!
    Sends the listing; returns at once and reports through result().
*/
void DavItemsListJob::start()
{
    Q_D(DavItemsListJob);
    const DavProtocolBase *protocol = DavRequestFactory::protocolFor(d->collectionUrl.protocol());
    if (!protocol) {
        d->refuseUnknownProtocol(ItemListFailed, d->collectionUrl.protocol());
        return;
    }

    const bool withData = d->fetchItemData && !protocol->itemListWithDataQueries().isEmpty();
    const bool restricted =
            !d->mimeTypes.isEmpty() || !d->rangeStart.isEmpty() || !d->rangeEnd.isEmpty();
    const XMLQueryBuilder::Ptr all =
            withData && !restricted ? protocol->itemListAllWithDataQuery() : XMLQueryBuilder::Ptr();
    QList<XMLQueryBuilder::Ptr> selected;
    if (all) {
        // One query costs the servers less than one per component type.
        selected.append(all);
    } else {
        const QList<XMLQueryBuilder::Ptr> queries =
                withData ? protocol->itemListWithDataQueries() : protocol->itemListQueries();
        for (const XMLQueryBuilder::Ptr &builder : queries) {
            if (!d->rangeStart.isEmpty())
                builder->setQueryParameter(QStringLiteral("start"), QVariant(d->rangeStart));
            if (!d->rangeEnd.isEmpty())
                builder->setQueryParameter(QStringLiteral("end"), QVariant(d->rangeEnd));
            if (!d->mimeTypes.isEmpty() && !d->mimeTypes.contains(builder->itemMimeType()))
                continue;
            selected.append(builder);
        }
    }
    d->trackSeenIds = !d->keepItems
            && (selected.size() > 1 || (d->etagCache && !d->etagCache->urls().isEmpty()));
    for (const XMLQueryBuilder::Ptr &builder : std::as_const(selected)) {
        d->sendQuery(protocol, builder, withData || protocol->listsWithReport(), bool(all),
                     selected.size() == 1);
    }

    if (d->outstandingRequests == 0) {
        d->setError(ItemListNoMimeType);
        d->updateErrorText();
        d->emitResult();
    }
}

/*!
    \fn void Ostrel::DavItemsListJob::itemListed(const Ostrel::DavItem &item, bool changed)
    Hands on each \a item as soon as it is read, before result(); \a changed is true when the
    etag cache had no such etag for it. Emitted whether or not items are kept (setKeepItems()).
*/

/*!
    Every item listed; complete once the job has emitted its result.
*/
DavItem::List DavItemsListJob::items() const
{
    Q_D(const DavItemsListJob);
    return d->items;
}

/*!
    The items that are new or whose etag differs from the cache's.
*/
DavItem::List DavItemsListJob::changedItems() const
{
    Q_D(const DavItemsListJob);
    return d->changedItems;
}

/*!
    The cached remote ids the server no longer lists.
*/
QStringList DavItemsListJob::deletedItems() const
{
    Q_D(const DavItemsListJob);
    return d->deletedIds;
}

void DavItemsListJobPrivate::sendQuery(const DavProtocolBase *protocol,
                                       const XMLQueryBuilder::Ptr &builder, bool report,
                                       bool typeFromData, bool alone)
{
    Q_Q(DavItemsListJob);
    auto request = std::make_shared<ListingRequest>();
    request->mimeType = builder->itemMimeType();
    request->typeFromData = typeFromData;
    request->acceptAsRead = alone;
    if (fetchItemData)
        std::tie(dataNamespace, dataName) = itemDataElement(protocol);

    ++outstandingRequests;
    const QUrl url = collectionUrl.url();
    const QString document = requestText(builder->buildDocument());
    DavRequestFactory *factory = DavRequestFactory::instance();
    Ferry::DavJob *job = report ? factory->makeReportJob(url, document, QStringLiteral("1"))
                                : factory->makePropFindJob(url, document, QStringLiteral("1"));
    JobSteps::addCommonMetaData(job);
    own(job);
    job->setProperty("davType",
                     QVariant(report ? QStringLiteral("report") : QStringLiteral("propFind")));
    job->setProperty("itemsMimeType", QVariant(request->mimeType));
    JobSteps::streamBody(job, q, [this, job, request](const QByteArray &piece) {
        bodyArrived(job, *request, piece);
    });
    QObject::connect(job, &Errand::result, q, [this, request](Errand *finished) {
        listingFinished(static_cast<Ferry::DavJob *>(finished), *request);
    });
}

ItemsListingReader &DavItemsListJobPrivate::readerFor(Ferry::DavJob *job, ListingRequest &request)
{
    // Made with the first piece, when the URL the answer came from is final.
    if (!request.reader) {
        request.reader =
                std::make_unique<ItemsListingReader>(ItemUrlResolver(job->url(), collectionUrl),
                                                     request.mimeType, dataNamespace, dataName);
    }
    return *request.reader;
}

void DavItemsListJobPrivate::bodyArrived(Ferry::DavJob *job, ListingRequest &request,
                                         const QByteArray &piece)
{
    ItemsListingReader &reader = readerFor(job, request);
    reader.addData(piece);
    request.items += reader.takeItems();
    if (request.acceptAsRead)
        accept(request);
}

void DavItemsListJobPrivate::listingFinished(Ferry::DavJob *job, ListingRequest &request)
{
    if (JobSteps::davRequestFailed(job)) {
        withdraw(request);
        recordFailure(job, ProblemWithRequest);
    } else {
        ItemsListingReader &reader = readerFor(job, request);
        reader.finish();
        request.items += reader.takeItems();
        if (reader.state() == AnswerReadState::Complete) {
            accept(request);
            // Listed, only its properties withheld: the item is there, so it is not deleted.
            const QStringList unreadable = reader.takeUnreadableIds();
            for (const QString &id : unreadable)
                presentIds.insert(id);
            for (const QString &id : std::as_const(request.presentIds))
                presentIds.insert(id);
        } else {
            withdraw(request);
            // Taken as an empty listing, this would report every cached item as deleted.
            qCWarning(davLog) << "The answer to the items query of"
                              << collectionUrl.toDisplayString()
                              << "is no multistatus:" << reader.errorString();
            recordAnswerFault(job, ItemListFailed, answerReadFaultText(reader.state()));
        }
    }
    request.items.clear();
    request.reader.reset();

    if (--outstandingRequests == 0) {
        collectDeletedIds();
        emitResult();
    }
}

void DavItemsListJobPrivate::accept(ListingRequest &request)
{
    Q_Q(DavItemsListJob);
    const DavProtocolBase *protocol = DavRequestFactory::protocolFor(collectionUrl.protocol());
    // Each entry is taken over and emptied, so that no item is held twice on the way.
    for (ListedItem &listed : request.items) {
        ListedItem entry = std::move(listed);
        if (request.typeFromData) {
            const QString type = protocol->contentTypeOfData(entry.item.data());
            // Of a type no per-component query lists (free/busy, say): not an item, but there.
            if (type.isEmpty()) {
                request.presentIds.append(entry.remoteId);
                continue;
            }
            entry.item.setContentType(type);
        }
        // The first answer to list an id wins, across all queries of the job.
        if (isSeen(entry.remoteId))
            continue;
        const bool changed =
                !etagCache || etagCache->etagChanged(entry.remoteId, entry.item.etag());
        if (keepItems) {
            seenItems.insert(qHash(entry.remoteId), items.size());
            items.append(entry.item);
            if (changed)
                changedItems.append(entry.item);
        } else if (trackSeenIds) {
            seenIds.insert(entry.remoteId);
        }
        ++request.acceptedItems;
        Q_EMIT q->itemListed(entry.item, changed);
    }
    request.items.clear();
}

void DavItemsListJobPrivate::withdraw(ListingRequest &request)
{
    request.items.clear();
    if (request.acceptedItems == 0)
        return;
    // Only a request that runs alone is accepted as it is read, so its items are all there is.
    items.clear();
    changedItems.clear();
    seenItems.clear();
    seenIds.clear();
    request.acceptedItems = 0;
}

bool DavItemsListJobPrivate::isSeen(const QString &remoteId) const
{
    if (!keepItems)
        return seenIds.contains(remoteId);
    const size_t hash = qHash(remoteId);
    for (auto it = seenItems.constFind(hash); it != seenItems.constEnd() && it.key() == hash;
         ++it) {
        // An item's remote id is its URL's display form without user info.
        if (items.at(*it).url().toDisplayString() == remoteId)
            return true;
    }
    return false;
}

void DavItemsListJobPrivate::collectDeletedIds()
{
    deletedIds.clear();
    if (!etagCache)
        return;
    const QStringList cached = etagCache->urls();
    for (const QString &id : cached) {
        if (!isSeen(id) && !presentIds.contains(id))
            deletedIds.append(id);
    }
}

} // namespace Ostrel
