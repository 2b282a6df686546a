#include "davitemcreatejob.h"
#include "davitemcreatejob_p.h"
#include "davitemfetchjob.h"
#include "davjobsteps_p.h"
#include "itemwritesteps_p.h"
#include "logging_p.h"

#include <ferry.h>

namespace Ostrel {

namespace {
constexpr int maxRedirects = 5;
}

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
    // A redirect comes back here: the PUT is repeated with its conditions to the new place.
    job->setRedirectionHandlingEnabled(false);
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->davJobFinished(static_cast<Ferry::StoredTransferJob *>(finished));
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

void DavItemCreateJobPrivate::davJobFinished(Ferry::StoredTransferJob *job)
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
        if (!Ferry::isRedirectAllowed(job->url(), newUrl.url())) {
            // The item's data would leave the encrypted connection.
            recordResponseCode(code);
            setError(ItemCreateFailed);
            recordTransferErrorText(newUrl.toDisplayString());
            recordTransferError(Ferry::InsecureRedirect);
            updateErrorText();
            emitResult();
        } else if (redirectCount < maxRedirects) {
            qCDebug(davLog) << "Item create redirected to" << newUrl.toDisplayString();
            item.setUrl(newUrl);
            ++redirectCount;
            q->start();
        } else {
            recordResponseCode(code);
            setError(code + 100);
            emitResult();
        }
        return;
    }

    item.setUrl(newUrl);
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

void DavItemCreateJobPrivate::itemRefreshed(DavItemFetchJob *job)
{
    // The item exists now; a failed look at it does not undo that.
    if (!job->error())
        item.setEtag(job->item().etag());
    emitResult();
}

} // namespace Ostrel
