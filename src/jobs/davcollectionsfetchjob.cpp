#include "davcollectionsfetchjob.h"
#include "davcollectionsfetchjob_p.h"

#include "collectionsparser_p.h"
#include "davjobsteps_p.h"
#include "davprincipalhomesetsfetchjob.h"
#include "davprotocolbase_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "logging_p.h"
#include "urlorigin_p.h"

#include <ferry.h>

namespace Ostrel {

/*!
    \class Ostrel::DavCollectionsFetchJob
    \brief Finds the collections a user can reach from one configured URL.

    Discovery goes through the user's principal and home sets where the protocol has them
    (DavPrincipalHomeSetsFetchJob), else looks at the URL itself. Each collection comes with
    its display name, change tag, color, content types and privileges; with
    setFetchSyncToken(true) also its sync token. collectionDiscovered() tells of each one as it
    is found.

    \snippet sync/main.cpp discover

    Ends with NoError; ProblemWithRequest when a request failed (or the URL's protocol is not
    known); CollectionFetchFailed when the answers could not be used.

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    \fn DavCollectionsFetchJob::collectionDiscovered
    Emitted once per collection as soon as it is found: its \a protocol, its URL
    \a collectionUrl and the configured URL \a configuredUrl it was found from, both display
    forms without user name and password.
*/

/*!
    A job that discovers the collections behind \a url, owned by \a parent.
*/
DavCollectionsFetchJob::DavCollectionsFetchJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavCollectionsFetchJobPrivate, parent)
{
    Q_D(DavCollectionsFetchJob);
    d->configuredUrl = url;
    // For queued connections to collectionDiscovered.
    qRegisterMetaType<Ostrel::Protocol>("Ostrel::Protocol");
}

/*!
    With \a fetch true the collections also carry their DAV:sync-token
    (DavCollection::syncToken()) where the server offers one. Off by default: some servers
    (Radicale) work the token out anew for every collection listed, which makes discovery
    markedly slower than reading the change tag alone.
*/
void DavCollectionsFetchJob::setFetchSyncToken(bool fetch)
{
    Q_D(DavCollectionsFetchJob);
    d->fetchSyncToken = fetch;
}

/*!
    Starts discovery; returns at once and reports through result().
*/
void DavCollectionsFetchJob::start()
{
    Q_D(DavCollectionsFetchJob);
    const DavProtocolBase *protocol = d->protocol();
    if (!protocol) {
        d->setError(ProblemWithRequest);
        d->updateErrorText();
        d->emitResult();
        return;
    }
    if (!protocol->supportsPrincipalLookup()) {
        d->sendCollectionsRequest(d->configuredUrl.url());
        return;
    }
    auto *job = new DavPrincipalHomeSetsFetchJob(d->configuredUrl);
    d->own(job);
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->principalFetchFinished(static_cast<DavPrincipalHomeSetsFetchJob *>(finished));
    });
    job->start();
}

/*!
    The collections found; complete once result() has been emitted.
*/
DavCollection::List DavCollectionsFetchJob::collections() const
{
    Q_D(const DavCollectionsFetchJob);
    return d->collections;
}

/*!
    The configured URL, unchanged.
*/
DavUrl DavCollectionsFetchJob::davUrl() const
{
    Q_D(const DavCollectionsFetchJob);
    return d->configuredUrl;
}

const DavProtocolBase *DavCollectionsFetchJobPrivate::protocol() const
{
    return DavRequestFactory::protocolFor(configuredUrl.protocol());
}

bool DavCollectionsFetchJobPrivate::isConfiguredUrl(const QUrl &url) const
{
    return url.adjusted(QUrl::RemoveUserInfo) == configuredUrl.url().adjusted(QUrl::RemoveUserInfo);
}

void DavCollectionsFetchJobPrivate::principalFetchFinished(const DavPrincipalHomeSetsFetchJob *job)
{
    const QUrl configured = configuredUrl.url();
    if (job->error()) {
        if (job->canRetryLater()) {
            qCDebug(davLog) << "Principal lookup failed, listing the configured URL:"
                            << job->errorText();
            sendCollectionsRequest(configured);
            return;
        }
        adoptError(job->davError());
        updateErrorText();
        emitResult();
        return;
    }

    const QStringList homeSets = job->homeSets();
    qCDebug(davLog) << "Found" << homeSets.size() << "homesets";
    qCDebug(davLog) << homeSets;
    if (homeSets.isEmpty()) {
        sendCollectionsRequest(configured);
        return;
    }
    for (const QString &homeSet : homeSets)
        sendCollectionsRequest(withCredentialsFor(resolveHref(configured, homeSet), configured));
}

void DavCollectionsFetchJobPrivate::sendCollectionsRequest(const QUrl &url)
{
    Q_Q(DavCollectionsFetchJob);
    ++outstandingRequests;
    QString document;
    {
        const XMLQueryBuilder::Ptr builder = protocol()->collectionListQuery();
        if (fetchSyncToken)
            builder->setQueryParameter(QStringLiteral("syncToken"), QVariant(true));
        document = requestText(builder->buildDocument());
    }
    Ferry::DavJob *job =
            DavRequestFactory::instance()->makePropFindJob(url, document, QStringLiteral("1"));
    QObject::connect(job, &Errand::result, q, [this, url](Errand *finished) {
        listingFinished(static_cast<Ferry::DavJob *>(finished), url);
    });
    JobSteps::addCommonMetaData(job);
    own(job);
}

void DavCollectionsFetchJobPrivate::listingFinished(const Ferry::DavJob *job, const QUrl &sentUrl)
{
    Q_Q(DavCollectionsFetchJob);
    if (JobSteps::davRequestFailed(job)) {
        // A home set that cannot be listed is replaced by the configured URL, which itself
        // is never replaced, so this happens at most once per home set.
        if (!isConfiguredUrl(sentUrl)) {
            qCDebug(davLog) << "Listing" << sentUrl.adjusted(QUrl::RemoveUserInfo).toDisplayString()
                            << "failed; listing the configured URL instead";
            sendCollectionsRequest(configuredUrl.url());
            --outstandingRequests;
            return;
        }
        recordFailure(job, ProblemWithRequest);
        finishRequest();
        return;
    }

    // Hrefs are relative to the server that answered, which may be another one after a
    // redirect.
    const CollectionsAnswer answer =
            parseCollectionsAnswer(job->responseData(), job->url(), configuredUrl.protocol());
    if (answer.fault != AnswerFault::None) {
        // After an earlier failure the transfer's part of that one stays.
        if (q->error()) {
            setError(CollectionFetchFailed);
            updateErrorText();
        } else {
            recordAnswerFault(job, CollectionFetchFailed, answerFaultText(answer.fault));
        }
        finishRequest();
        return;
    }
    // After a failure the list stays as it was at that moment.
    if (!q->error())
        addCollections(answer.collections);
    finishRequest();
}

void DavCollectionsFetchJobPrivate::addCollections(const DavCollection::List &found)
{
    Q_Q(DavCollectionsFetchJob);
    const QUrl configured = configuredUrl.url();
    const QString configuredDisplay = configuredUrl.toDisplayString();
    for (DavCollection collection : found) {
        const QUrl url = collection.url().url();
        const QString display = url.toDisplayString();
        if (knownDisplayForms.contains(display))
            continue;
        collection.setUrl(DavUrl(withCredentialsFor(url, configured), configuredUrl.protocol()));
        qCDebug(davLog) << display << "PRIVS:" << collection.privileges();
        collections.append(collection);
        knownDisplayForms.insert(collection.url().toDisplayString());
        Q_EMIT q->collectionDiscovered(configuredUrl.protocol(), display, configuredDisplay);
    }
}

void DavCollectionsFetchJobPrivate::finishRequest()
{
    if (--outstandingRequests == 0)
        emitResult();
}

} // namespace Ostrel
