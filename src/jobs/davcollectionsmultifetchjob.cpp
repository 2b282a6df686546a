#include "davcollectionsmultifetchjob.h"

#include "davcollectionsfetchjob.h"

namespace Ostrel {

class DavCollectionsMultiFetchJobPrivate
{
public:
    DavCollection::List collections;
};

/*!
    \class Ostrel::DavCollectionsMultiFetchJob
    \brief Discovers the collections behind several configured URLs at once.

    One DavCollectionsFetchJob runs per URL, all at the same time; the job reports when every
    one of them has finished. Every discovery runs to its end; the first failure is the one
    reported (its error number and text, see DavCollectionsFetchJob), and the collections of
    the others are kept.

    Like every job it deletes itself after result(), together with the discoveries it owns,
    and lives in the thread that created it (\ref jobs).
*/

/*!
    \fn DavCollectionsMultiFetchJob::collectionDiscovered
    Relayed from the discoveries, also from one that fails later: the collection at
    \a collectionUrl, spoken to with \a protocol, was found from \a configuredUrl.
*/

/*!
    A job that discovers the collections behind each of \a urls, owned by \a parent.
*/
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

/*!
    Destroys the job and the discoveries still running.
*/
DavCollectionsMultiFetchJob::~DavCollectionsMultiFetchJob() = default;

/*!
    As DavCollectionsFetchJob::setFetchSyncToken() with \a fetch, for every discovery; called
    before start().
*/
void DavCollectionsMultiFetchJob::setFetchSyncToken(bool fetch)
{
    const QList<Errand *> jobs = subjobs();
    for (Errand *job : jobs) {
        if (auto *discovery = qobject_cast<DavCollectionsFetchJob *>(job))
            discovery->setFetchSyncToken(fetch);
    }
}

/*!
    Starts every discovery; returns at once and reports through result(). Without URLs the job
    reports success at once.
*/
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

/*!
    The collections of every discovery that succeeded, in the order they finished; a
    collection reached through two URLs is listed twice.
*/
DavCollection::List DavCollectionsMultiFetchJob::collections() const
{
    return d->collections;
}

/*!
    Gathers the collections of the finished discovery \a job, keeps the first failure, and
    reports when the last discovery has finished.
*/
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
