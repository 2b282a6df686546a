#include "davcollectiondeletejob.h"
#include "davcollectiondeletejob_p.h"
#include "davjobsteps_p.h"
#include "deleteparser_p.h"

#include <ferry.h>

namespace Ostrel {

/*!
    \class Ostrel::DavCollectionDeleteJob
    \brief Deletes one collection with a DELETE of its URL.

    A multistatus answer, with which the server reports members it could not delete, is a
    failure: the collection is still there.

    Ends with NoError or CollectionDeleteFailed (latestResponseCode() tells the status,
    canRetryLater() whether to try again).

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    A job that deletes the collection at \a url, owned by \a parent.
*/
DavCollectionDeleteJob::DavCollectionDeleteJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavCollectionDeleteJobPrivate, parent)
{
    Q_D(DavCollectionDeleteJob);
    d->url = url;
}

/*!
    Sends the DELETE; returns at once and reports through result().
*/
void DavCollectionDeleteJob::start()
{
    Q_D(DavCollectionDeleteJob);
    // A stored request rather than Ferry::del, whose job keeps no body: the multistatus of a
    // partial delete is what tells the user which member is in the way.
    Ferry::StoredTransferJob *job = Ferry::storedHttpRequest(
            QByteArrayLiteral("DELETE"), d->url.url(), QByteArray(), Ferry::HideProgressInfo);
    JobSteps::addCommonMetaData(job);
    d->own(job);
    JobSteps::limitToWholeAnswer(job);
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->deleteFinished(static_cast<Ferry::StoredTransferJob *>(finished));
    });
}

void DavCollectionDeleteJobPrivate::deleteFinished(Ferry::StoredTransferJob *job)
{
    const int transferError = job->error();
    if (transferError != 0 && transferError != Ferry::NoContent) {
        recordFailure(job, CollectionDeleteFailed);
    } else if (JobSteps::responseCode(job) == 207) {
        // RFC 4918 9.6.1: the members listed could not be deleted, so neither could the
        // collection.
        recordResponseCode(207);
        setError(CollectionDeleteFailed);
        recordTransferErrorText(parseDeleteAnswer(job->data()).failure);
        recordTransferError(transferError);
        updateErrorText();
    }
    emitResult();
}

} // namespace Ostrel
