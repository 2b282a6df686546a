#include "davitemdeletejob.h"
#include "davitemdeletejob_p.h"
#include "davitemfetchjob.h"
#include "davjobsteps_p.h"
#include "itemwritesteps_p.h"

#include <ferry.h>

namespace Ostrel {

DavItemDeleteJob::DavItemDeleteJob(const DavItem &item, QObject *parent)
    : DavJobBase(new DavItemDeleteJobPrivate, parent)
{
    Q_D(DavItemDeleteJob);
    d->item = item;
}

void DavItemDeleteJob::start()
{
    Q_D(DavItemDeleteJob);
    // "If-Match:" with no tag would delete whatever version the server holds.
    if (!JobSteps::isKnownEtag(d->item.etag())) {
        JobSteps::refuseUnknownEtag(d, ItemDeleteFailed);
        return;
    }
    Ferry::DeleteJob *job = Ferry::del(d->item.url().url(), Ferry::HideProgressInfo);
    JobSteps::addCommonMetaData(job);
    d->own(job);
    job->addMetaData(QStringLiteral("customHTTPHeader"),
                     QLatin1String("If-Match: ") + d->item.etag());
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->deleteFinished(static_cast<Ferry::DeleteJob *>(finished));
    });
}

DavItem DavItemDeleteJob::freshItem() const
{
    Q_D(const DavItemDeleteJob);
    return d->freshItem;
}

int DavItemDeleteJob::freshResponseCode() const
{
    Q_D(const DavItemDeleteJob);
    return d->freshResponseCode;
}

void DavItemDeleteJobPrivate::deleteFinished(Ferry::DeleteJob *job)
{
    Q_Q(DavItemDeleteJob);
    if (job->error() == 0 || job->error() == Ferry::NoContent) {
        emitResult();
        return;
    }
    const int code = JobSteps::responseCode(job);
    // Already gone is what the caller wanted.
    if (code == 404 || code == 410) {
        emitResult();
        return;
    }
    recordFailure(job, ItemDeleteFailed);
    if (!q->hasConflict()) {
        emitResult();
        return;
    }
    fetchServerCopy();
}

} // namespace Ostrel
