#include "davitemcreatejob.h"
#include "davitemcreatejob_p.h"
#include "davitemwritejob_p.h"
#include "davjobsteps_p.h"
#include "itemwritesteps_p.h"
#include "logging_p.h"

#include <ferry.h>

namespace Ostrel {

namespace {
// Fewer than the transfer layer's own limit: each hop sends the item's data again.
constexpr int maxRedirects = 5;
} // namespace

/*!
    \class Ostrel::DavItemCreateJob
    \brief Stores a new item with a PUT that never overwrites an existing resource.

    The PUT carries <tt>If-None-Match: *</tt>; the job follows redirects itself (repeating the
    PUT with its conditions, credentials only to the origin named), and learns the item's
    final URL and etag.

    \snippet sync/main.cpp create

    Ends with NoError or ItemCreateFailed; a taken URL gives 412 (hasConflict()).

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    A job that creates \a item (its URL, content type and data), owned by \a parent.
*/
DavItemCreateJob::DavItemCreateJob(const DavItem &item, QObject *parent)
    : DavJobBase(new DavItemCreateJobPrivate, parent)
{
    Q_D(DavItemCreateJob);
    d->item = item;
    d->configuredUrl = item.url();
}

/*!
    Sends the PUT; returns at once and reports through result().
*/
void DavItemCreateJob::start()
{
    Q_D(DavItemCreateJob);
    Ferry::StoredTransferJob *job = JobSteps::putItem(d->item, QStringLiteral("If-None-Match: *"));
    d->own(job);
    // A redirect comes back here: the PUT is repeated with its conditions to the new place.
    job->setRedirectionHandlingEnabled(false);
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->putFinished(static_cast<Ferry::StoredTransferJob *>(finished));
    });
}

/*!
    The item as created: its final URL and the etag the server gave (empty when the server sent
    none and it could not be fetched).
*/
DavItem DavItemCreateJob::item() const
{
    Q_D(const DavItemCreateJob);
    return d->item;
}

/*!
    The item's final URL.
*/
QUrl DavItemCreateJob::itemUrl() const
{
    Q_D(const DavItemCreateJob);
    return d->item.url().url();
}

void DavItemCreateJobPrivate::putFinished(Ferry::StoredTransferJob *job)
{
    Q_Q(DavItemCreateJob);
    const int code = JobSteps::responseCode(job);
    if (job->error()) {
        recordFailure(job, ItemCreateFailed);
        emitResult();
        return;
    }

    // Credentials go only to the origin the caller named, also after a redirect elsewhere.
    const DavUrl newUrl = itemUrlAfterWrite(job, configuredUrl);
    if (code == 301 || code == 302 || code == 307 || code == 308) {
        const int refusal =
                Ferry::redirectRefusal(job->url(), newUrl.url(), redirectCount, maxRedirects);
        if (refusal == 0) {
            qCDebug(davLog) << "Item create redirected to" << newUrl.toDisplayString();
            item.setUrl(newUrl);
            ++redirectCount;
            q->start();
        } else if (refusal == Ferry::TooManyRedirects) {
            recordResponseCode(code);
            setError(code + 100);
            emitResult();
        } else {
            // The item's data would leave the encrypted connection (or http altogether).
            recordResponseCode(code);
            setError(ItemCreateFailed);
            recordTransferErrorText(newUrl.toDisplayString());
            recordTransferError(Ferry::InsecureRedirect);
            updateErrorText();
            emitResult();
        }
        return;
    }

    item.setUrl(newUrl);
    adoptWrittenEtag(this, &item, job, FailedEtagFetch::KeepEtag);
}

} // namespace Ostrel
