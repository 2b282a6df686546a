#include "davsynccollectionjob.h"
#include "davsynccollectionjob_p.h"

#include <ferry.h>

namespace Ostrel {

DavSyncCollectionJob::DavSyncCollectionJob(const DavUrl &collectionUrl, const QString &syncToken,
                                           QObject *parent)
    : DavJobBase(new DavSyncCollectionJobPrivate, parent)
{
    Q_D(DavSyncCollectionJob);
    d->collectionUrl = collectionUrl;
    d->requestToken = syncToken;
}

void DavSyncCollectionJob::setFetchItemData(bool fetch)
{
    Q_D(DavSyncCollectionJob);
    d->fetchItemData = fetch;
}

void DavSyncCollectionJob::start()
{
    Q_D(DavSyncCollectionJob);
    d->sendRequest();
}

DavItem::List DavSyncCollectionJob::changedItems() const
{
    Q_D(const DavSyncCollectionJob);
    return d->changedItems;
}

QStringList DavSyncCollectionJob::removedIds() const
{
    Q_D(const DavSyncCollectionJob);
    return d->removedIds;
}

QString DavSyncCollectionJob::syncToken() const
{
    Q_D(const DavSyncCollectionJob);
    return error() ? QString() : d->newToken;
}

bool DavSyncCollectionJob::isTruncated() const
{
    Q_D(const DavSyncCollectionJob);
    return d->truncated;
}

bool DavSyncCollectionJob::isTokenInvalid() const
{
    return error() == SyncTokenInvalid;
}

bool DavSyncCollectionJob::isUnsupported() const
{
    return error() == SyncCollectionUnsupported;
}

void DavSyncCollectionJobPrivate::sendRequest()
{
    // Sent once the answer reader is in place.
    setError(SyncCollectionUnsupported);
    updateErrorText();
    emitResult();
}

void DavSyncCollectionJobPrivate::davJobFinished(Ferry::DavJob *) { }

} // namespace Ostrel
