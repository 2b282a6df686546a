#include "davcollectionsmultifetchjob.h"

#include "davcollectionsfetchjob.h"

namespace Ostrel {

class DavCollectionsMultiFetchJobPrivate
{
public:
    DavCollection::List collections;
};

DavCollectionsMultiFetchJob::DavCollectionsMultiFetchJob(const DavUrl::List &urls, QObject *parent)
    : CompositeErrand(parent), d(std::make_unique<DavCollectionsMultiFetchJobPrivate>())
{
    for (const DavUrl &url : urls) {
        auto *job = new DavCollectionsFetchJob(url, this);
        connect(job, &DavCollectionsFetchJob::collectionDiscovered, this,
                &DavCollectionsMultiFetchJob::collectionDiscovered);
        addSubjob(job);
    }
}

DavCollectionsMultiFetchJob::~DavCollectionsMultiFetchJob() = default;

void DavCollectionsMultiFetchJob::setFetchSyncToken(bool fetch)
{
    const QList<Errand *> jobs = subjobs();
    for (Errand *job : jobs) {
        if (auto *discovery = qobject_cast<DavCollectionsFetchJob *>(job))
            discovery->setFetchSyncToken(fetch);
    }
}

void DavCollectionsMultiFetchJob::start()
{
    if (!hasSubjobs()) {
        emitResult();
        return;
    }
    // A sub-job that cannot send reports from within start() and leaves the list.
    const QList<Errand *> jobs = subjobs();
    for (Errand *job : jobs)
        job->start();
}

DavCollection::List DavCollectionsMultiFetchJob::collections() const
{
    return d->collections;
}

void DavCollectionsMultiFetchJob::slotResult(Errand *job)
{
    // Every discovery runs to its end; the first failure is the one reported.
    if (job->error()) {
        if (!error()) {
            setError(job->error());
            setErrorText(job->errorText());
        }
    } else {
        d->collections += static_cast<const DavCollectionsFetchJob *>(job)->collections();
    }
    removeSubjob(job);
    if (!hasSubjobs())
        emitResult();
}

} // namespace Ostrel
