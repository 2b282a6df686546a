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

DavItemCreateJob::DavItemCreateJob(const DavItem &item, QObject *parent)
    : DavJobBase(new DavItemCreateJobPrivate, parent)
{
    Q_D(DavItemCreateJob);
    d->item = item;
    d->configuredUrl = item.url();
}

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

DavItem DavItemCreateJob::item() const
{
    Q_D(const DavItemCreateJob);
    return d->item;
}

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
