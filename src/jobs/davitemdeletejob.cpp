#include "davitemdeletejob.h"
#include "davitemdeletejob_p.h"
#include "davitemfetchjob.h"
#include "davjobsteps_p.h"
#include "itemwritesteps_p.h"

#include <ferry.h>

namespace Ostrel {

/*!
    \class Ostrel::DavItemDeleteJob
    \brief Removes an item, but only while the server still has the version the caller knows.

    The DELETE carries <tt>If-Match</tt> with the item's etag; an item without a known etag is
    refused without a request. An item already gone (404, 410) counts as deleted. After a
    conflict (412, hasConflict()) the server's copy is fetched: freshItem().

    Ends with NoError or ItemDeleteFailed.

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    A job that deletes \a item (its URL and etag), owned by \a parent.
*/
DavItemDeleteJob::DavItemDeleteJob(const DavItem &item, QObject *parent)
    : DavJobBase(new DavItemDeleteJobPrivate, parent)
{
    Q_D(DavItemDeleteJob);
    d->item = item;
}

/*!
    Sends the DELETE; returns at once and reports through result().
*/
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

/*!
    After a conflict: the server's copy of the item.
*/
DavItem DavItemDeleteJob::freshItem() const
{
    Q_D(const DavItemDeleteJob);
    return d->freshItem;
}

/*!
    After a conflict: the response code of fetching the server's copy; -1 before.
*/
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
