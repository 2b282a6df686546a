/*
 * Ends a write job, where needed, with one more fetch: for the server's copy after a conflict, or
 * for the etag after a PUT whose answer had no strong one. The job owns that fetch and emits its
 * result last, once the item fields are set.
 */
#include "davitemfetchjob.h"
#include "davitemwritejob_p.h"
#include "itemwritesteps_p.h"

namespace Ostrel {

void DavItemWriteJobPrivate::fetchServerCopy()
{
    auto *fetch = new DavItemFetchJob(item);
    own(fetch);
    QObject::connect(fetch, &Errand::result, q_ptr, [this](Errand *finished) {
        serverCopyFetched(static_cast<DavItemFetchJob *>(finished));
    });
    fetch->start();
}

void DavItemWriteJobPrivate::serverCopyFetched(DavItemFetchJob *job)
{
    // Recorded before the error is looked at, since the check for a missing item needs the code of
    // a failed fetch.
    freshResponseCode = job->latestResponseCode();
    if (!job->error())
        freshItem = job->item();
    if (goneIsSuccess && (freshResponseCode == 404 || freshResponseCode == 410)) {
        // Codes and texts of the earlier failure are all cleared, so no trace of it remains in the
        // result.
        latestResponseCode = 0;
        transferErrorCode = 0;
        transferErrorText.clear();
        setError(0);
        setErrorText(QString());
    }
    emitResult();
}

void adoptWrittenEtag(DavJobBasePrivate *d, DavItem *item, const Ferry::Job *put,
                      FailedEtagFetch onFailure)
{
    const QString etag = JobSteps::strongEtag(put);
    if (!etag.isNull()) {
        item->setEtag(etag);
        d->emitResult();
        return;
    }
    auto *fetch = new DavItemFetchJob(*item);
    d->own(fetch);
    QObject::connect(fetch, &Errand::result, d->q_ptr, [d, item, onFailure](Errand *finished) {
        const auto *job = static_cast<DavItemFetchJob *>(finished);
        if (!job->error())
            item->setEtag(job->item().etag());
        else if (onFailure == FailedEtagFetch::ForgetEtag)
            item->setEtag(QString());
        d->emitResult();
    });
    fetch->start();
}

} // namespace Ostrel
