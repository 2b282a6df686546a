#include "davitemfetchjob.h"
#include "davitemfetchjob_p.h"
#include "davjobsteps_p.h"

#include <ferry.h>

namespace Ostrel {

/*!
    \class Ostrel::DavItemFetchJob
    \brief Downloads one item with a GET.

    The item comes back with its data, content type and etag.

    Ends with NoError or ProblemWithRequest (404 for an item that is gone).

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    A job that fetches \a item (only its URL counts), owned by \a parent.
*/
DavItemFetchJob::DavItemFetchJob(const DavItem &item, QObject *parent)
    : DavJobBase(new DavItemFetchJobPrivate, parent)
{
    Q_D(DavItemFetchJob);
    d->item = item;
}

/*!
    Sends the GET; returns at once and reports through result().
*/
void DavItemFetchJob::start()
{
    Q_D(DavItemFetchJob);
    Ferry::StoredTransferJob *job =
            Ferry::storedGet(d->item.url().url(), Ferry::Reload, Ferry::HideProgressInfo);
    JobSteps::addCommonMetaData(job);
    d->own(job);
    job->addMetaData(QStringLiteral("UserAgent"), QStringLiteral("Tovane DAV groupware client"));
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->getFinished(static_cast<Ferry::StoredTransferJob *>(finished));
    });
}

/*!
    The item with its data, content type and etag once the job succeeded.
*/
DavItem DavItemFetchJob::item() const
{
    Q_D(const DavItemFetchJob);
    return d->item;
}

void DavItemFetchJobPrivate::getFinished(Ferry::StoredTransferJob *job)
{
    recordResponseCode(JobSteps::responseCode(job));
    if (job->error()) {
        recordFailure(job, ProblemWithRequest);
    } else {
        item.setData(job->data());
        item.setContentType(job->queryMetaData(QStringLiteral("content-type")));
        item.setEtag(JobSteps::headerValue(job, QLatin1String("etag:")));
    }
    emitResult();
}

} // namespace Ostrel
