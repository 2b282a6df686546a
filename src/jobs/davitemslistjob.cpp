#include "davitemslistjob.h"
#include "davitemslistjob_p.h"

#include "davjobsteps_p.h"
#include "davprotocolbase.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "logging_p.h"

#include <ferry.h>
#include <glossstring.h>

#include <QVariant>

namespace Ostrel {

DavItemsListJob::DavItemsListJob(const DavUrl &collectionUrl, std::shared_ptr<EtagCache> cache,
                                 QObject *parent)
    : DavJobBase(new DavItemsListJobPrivate, parent)
{
    Q_D(DavItemsListJob);
    d->collectionUrl = collectionUrl;
    d->etagCache = std::move(cache);
}

void DavItemsListJob::setContentMimeTypes(const QStringList &types)
{
    Q_D(DavItemsListJob);
    d->mimeTypes = types;
}

void DavItemsListJob::setTimeRange(const QString &start, const QString &end)
{
    Q_D(DavItemsListJob);
    d->rangeStart = start;
    d->rangeEnd = end;
}

void DavItemsListJob::setFetchItemData(bool fetch)
{
    Q_D(DavItemsListJob);
    d->fetchItemData = fetch;
}

void DavItemsListJob::start()
{
    Q_D(DavItemsListJob);
    const DavProtocolBase *protocol = DavRequestFactory::protocolFor(d->collectionUrl.protocol());
    if (!protocol) {
        // Nothing can be asked of a server whose dialect is unknown.
        const QString why = glossd("libostrel6", "The collection's protocol (%1) is not known.")
                                    .subs(int(d->collectionUrl.protocol()))
                                    .toString();
        d->setError(ItemListFailed);
        d->recordTransferErrorText(why);
        d->setErrorText(davError().errorText() + QLatin1Char('\n') + why);
        d->emitResult();
        return;
    }

    const QUrl url = d->collectionUrl.url();
    const bool report = protocol->listsWithReport();
    const QList<XMLQueryBuilder::Ptr> queries = protocol->itemListQueries();
    for (const XMLQueryBuilder::Ptr &builder : queries) {
        if (!d->rangeStart.isEmpty())
            builder->setQueryParameter(QStringLiteral("start"), QVariant(d->rangeStart));
        if (!d->rangeEnd.isEmpty())
            builder->setQueryParameter(QStringLiteral("end"), QVariant(d->rangeEnd));
        const QString mimeType = builder->itemMimeType();
        if (!d->mimeTypes.isEmpty() && !d->mimeTypes.contains(mimeType))
            continue;

        ++d->outstandingRequests;
        const QString document = requestText(builder->buildDocument());
        DavRequestFactory *factory = DavRequestFactory::instance();
        Ferry::DavJob *job = report ? factory->makeReportJob(url, document, QStringLiteral("1"))
                                    : factory->makePropFindJob(url, document, QStringLiteral("1"));
        JobSteps::addCommonMetaData(job);
        job->setProperty("davType",
                         QVariant(report ? QStringLiteral("report") : QStringLiteral("propFind")));
        job->setProperty("itemsMimeType", QVariant(mimeType));
        connect(job, &Errand::result, this, [d](Errand *finished) {
            d->davJobFinished(static_cast<Ferry::DavJob *>(finished));
        });
    }

    if (d->outstandingRequests == 0) {
        d->setError(ItemListNoMimeType);
        d->updateErrorText();
        d->emitResult();
    }
}

DavItem::List DavItemsListJob::items() const
{
    Q_D(const DavItemsListJob);
    return d->items;
}

DavItem::List DavItemsListJob::changedItems() const
{
    Q_D(const DavItemsListJob);
    return d->changedItems;
}

QStringList DavItemsListJob::deletedItems() const
{
    Q_D(const DavItemsListJob);
    return d->deletedIds;
}

void DavItemsListJobPrivate::davJobFinished(Ferry::DavJob *job)
{
    if (JobSteps::davRequestFailed(job)) {
        recordFailure(job, ProblemWithRequest);
    } else {
        ItemsListingReader reader(ItemUrlResolver(job->url(), collectionUrl),
                                  job->property("itemsMimeType").toString());
        reader.addData(job->responseData());
        reader.finish();
        if (reader.state() == AnswerReadState::Complete) {
            accept(reader.takeItems());
            // Listed, only its properties withheld: the item is there, so it is not deleted.
            const QStringList unreadable = reader.takeUnreadableIds();
            for (const QString &id : unreadable)
                presentIds.insert(id);
        } else {
            // Taken as an empty listing, this would report every cached item as deleted.
            qCWarning(davLog) << "The answer to the items query of"
                              << collectionUrl.toDisplayString()
                              << "is no multistatus:" << reader.errorString();
            recordFailure(job, ItemListFailed);
        }
    }

    if (--outstandingRequests == 0) {
        collectDeletedIds();
        emitResult();
    }
}

void DavItemsListJobPrivate::accept(const QList<ListedItem> &listed)
{
    items.reserve(items.size() + listed.size());
    for (const ListedItem &entry : listed) {
        // The first answer to list an id wins, across all queries of the job.
        const qsizetype seen = seenIds.size();
        seenIds.insert(entry.remoteId);
        if (seenIds.size() == seen)
            continue;
        items.append(entry.item);
        if (!etagCache || etagCache->etagChanged(entry.remoteId, entry.item.etag()))
            changedItems.append(entry.item);
    }
}

void DavItemsListJobPrivate::collectDeletedIds()
{
    deletedIds.clear();
    if (!etagCache)
        return;
    const QStringList cached = etagCache->urls();
    for (const QString &id : cached) {
        if (!seenIds.contains(id) && !presentIds.contains(id))
            deletedIds.append(id);
    }
}

} // namespace Ostrel
