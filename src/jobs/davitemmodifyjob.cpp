#include "davitemmodifyjob.h"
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
    d->own(job);
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->putFinished(static_cast<Ferry::StoredTransferJob *>(finished));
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

void DavItemModifyJobPrivate::putFinished(Ferry::StoredTransferJob *job)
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
    adoptWrittenEtag(this, &item, job, FailedEtagFetch::ForgetEtag);
}

} // namespace Ostrel
