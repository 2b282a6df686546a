#include "davitemmodifyjob.h"
#include "davitemmodifyjob_p.h"
#include "davjobsteps_p.h"
#include "itemwritesteps_p.h"

#include <ferry.h>

namespace Ostrel {

/*!
    \class Ostrel::DavItemModifyJob
    \brief Replaces an item, but only while the server still has the version the caller knows.

    The PUT carries <tt>If-Match</tt> with the item's etag; an item without a known etag is
    refused without a request. After a conflict (412, hasConflict()) the server's copy is
    fetched for merging: freshItem().

    \snippet sync/main.cpp modify

    Ends with NoError or ItemModifyFailed.

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    A job that writes \a item (URL, content type, data and the etag it replaces), owned by
    \a parent.
*/
DavItemModifyJob::DavItemModifyJob(const DavItem &item, QObject *parent)
    : DavJobBase(new DavItemModifyJobPrivate, parent)
{
    Q_D(DavItemModifyJob);
    d->item = item;
}

/*!
    Sends the PUT; returns at once and reports through result().
*/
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

/*!
    The item as written, with its new etag (empty when the server sent none and it could not be
    fetched).
*/
DavItem DavItemModifyJob::item() const
{
    Q_D(const DavItemModifyJob);
    return d->item;
}

/*!
    The item's URL after the write.
*/
QUrl DavItemModifyJob::itemUrl() const
{
    Q_D(const DavItemModifyJob);
    return d->item.url().url();
}

/*!
    After a conflict: the server's copy of the item.
*/
DavItem DavItemModifyJob::freshItem() const
{
    Q_D(const DavItemModifyJob);
    return d->freshItem;
}

/*!
    After a conflict: the response code of fetching the server's copy; -1 before.
*/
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
