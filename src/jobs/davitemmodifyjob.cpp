#include "davitemmodifyjob.h"
#include "davitemfetchjob.h"
#include "davitemmodifyjob_p.h"
#include "davjobsteps_p.h"
#include "itemwritesteps_p.h"

#include <ferry.h>

namespace Ostrel {

DavItemModifyJob::DavItemModifyJob(const DavItem &item, QObject *parent)
    : DavJobBase(new DavItemModifyJobPrivate, parent)
{
    Q_D(DavItemModifyJob);
    d->item = item;
}

void DavItemModifyJob::start()
{
    Q_D(DavItemModifyJob);
    // "If-Match:" with no tag would make the PUT unconditional and overwrite whatever the
    // server holds.
    if (!JobSteps::isKnownEtag(d->item.etag())) {
        JobSteps::refuseUnknownEtag(d, ItemModifyFailed);
        return;
    }
    Ferry::StoredTransferJob *job =
            JobSteps::putItem(d->item, QLatin1String("If-Match: ") + d->item.etag());
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->davJobFinished(static_cast<Ferry::StoredTransferJob *>(finished));
    });
}

DavItem DavItemModifyJob::item() const
{
    Q_D(const DavItemModifyJob);
    return d->item;
}

QUrl DavItemModifyJob::itemUrl() const
{
    Q_D(const DavItemModifyJob);
    return d->item.url().url();
}

DavItem DavItemModifyJob::freshItem() const
{
    Q_D(const DavItemModifyJob);
    return d->freshItem;
}

int DavItemModifyJob::freshResponseCode() const
{
    Q_D(const DavItemModifyJob);
    return d->freshResponseCode;
}

void DavItemModifyJobPrivate::davJobFinished(Ferry::StoredTransferJob *job)
{
    Q_Q(DavItemModifyJob);
    if (job->error()) {
        recordFailure(job, ItemModifyFailed);
        if (!q->hasConflict()) {
            emitResult();
            return;
        }
        fetchServerCopy();
        return;
    }

    item.setUrl(itemUrlAfterWrite(job, item.url()));
    const QString etag = JobSteps::strongEtag(job);
    if (!etag.isNull()) {
        item.setEtag(etag);
        emitResult();
        return;
    }
    auto *fetch = new DavItemFetchJob(item);
    QObject::connect(fetch, &Errand::result, q, [this](Errand *finished) {
        itemRefreshed(static_cast<DavItemFetchJob *>(finished));
    });
    fetch->start();
}

void DavItemModifyJobPrivate::itemRefreshed(DavItemFetchJob *job)
{
    // The old etag names the replaced content: keeping it would set up a false conflict.
    item.setEtag(job->error() ? QString() : job->item().etag());
    emitResult();
}

} // namespace Ostrel
