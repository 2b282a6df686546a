#include "davsynccollectionjob.h"
#include "davsynccollectionjob_p.h"

#include "daverrorparser_p.h"
#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "davjobsteps_p.h"
#include "davprotocolbase_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "logging_p.h"

#include <ferry.h>

#include <tuple>

namespace Ostrel {

namespace {

// A server that keeps cutting its answers short still ends the job.
constexpr int MaxRounds = 64;
// Items whose data a sync answer left out that a multiget fetches; more come with a listing.
constexpr int MaxMultigetForData = 32;

QHash<QString, DavItem> byRemoteId(const DavItem::List &items)
{
    QHash<QString, DavItem> out;
    out.reserve(items.size());
    for (const DavItem &item : items)
        out.insert(item.url().toDisplayString(), item);
    return out;
}

bool mentionsUnsupportedReport(const QString &text)
{
    return text.contains(QLatin1String("unsupported report"), Qt::CaseInsensitive)
            || text.contains(QLatin1String("report not supported"), Qt::CaseInsensitive)
            || text.contains(QLatin1String("supported-report"), Qt::CaseInsensitive);
}

} // namespace

/*!
    \class Ostrel::DavSyncCollectionJob
    \brief Asks a collection what changed since a sync token (RFC 6578).

    One sync-collection REPORT (sync-level 1) gives the members added or changed, the members
    removed, and the token to ask with next time. An empty token asks for every member (the
    initial sync).

    When the server cuts its answer short (507 on the collection inside the multistatus), the
    job asks again with the token of that answer and gathers the changes of all rounds, up to 64
    rounds; isTruncated() tells when it stopped before the server was done.

    Two failures tell the caller what to do next; they are error numbers of their own:
    - SyncTokenInvalid (isTokenInvalid()): the server no longer knows the token (the
      DAV:valid-sync-token precondition, with 403 or 409). Drop the token, list the collection
      in full (DavItemsListJob), then start again with an empty token.
    - SyncCollectionUnsupported (isUnsupported()): the server or collection has no
      sync-collection report (403 with DAV:supported-report, 405, 501, or 400 naming the
      report, or a multistatus without the DAV:sync-token that every answer to the report
      carries). Remember it for the collection and use DavItemsListJob instead.

    Any other failure is ProblemWithRequest, or ItemListFailed when an answer could not be
    used.

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    A job that asks the collection at \a collectionUrl for the changes since \a syncToken (the
    token of the last sync; empty for the initial one), owned by \a parent.
*/
DavSyncCollectionJob::DavSyncCollectionJob(const DavUrl &collectionUrl, const QString &syncToken,
                                           QObject *parent)
    : DavJobBase(new DavSyncCollectionJobPrivate, parent)
{
    Q_D(DavSyncCollectionJob);
    d->collectionUrl = collectionUrl;
    d->requestToken = syncToken;
}

/*!
    With \a fetch true the changed members come with their data (calendar-data, address-data).
    Off by default: they carry URL and etag only. A server that leaves the data out of its
    answer (Xandikos) costs one more request: a multiget for a few members, else a listing of
    the collection with its data.
*/
void DavSyncCollectionJob::setFetchItemData(bool fetch)
{
    Q_D(DavSyncCollectionJob);
    d->fetchItemData = fetch;
}

/*!
    Sends the REPORT; returns at once and reports through result().
*/
void DavSyncCollectionJob::start()
{
    Q_D(DavSyncCollectionJob);
    if (!DavRequestFactory::protocolFor(d->collectionUrl.protocol())) {
        d->refuseUnknownProtocol(ProblemWithRequest, d->collectionUrl.protocol());
        return;
    }
    d->sendRequest();
}

/*!
    The added or changed members, in the order the server reported them; complete once the job
    has emitted its result. Their URLs carry the collection URL's credentials where they are on
    its origin. Members with data carry the content type a DavItemsListJob would give them, the
    others none.
*/
DavItem::List DavSyncCollectionJob::changedItems() const
{
    Q_D(const DavSyncCollectionJob);
    return d->changedItems;
}

/*!
    The remote ids (display form of the URL, without user info) of removed members.
*/
QStringList DavSyncCollectionJob::removedIds() const
{
    Q_D(const DavSyncCollectionJob);
    return d->removedIds;
}

/*!
    The token to store for the next sync; empty when the job failed.
*/
QString DavSyncCollectionJob::syncToken() const
{
    Q_D(const DavSyncCollectionJob);
    return error() ? QString() : d->newToken;
}

/*!
    Whether the job stopped asking while the server still had changes to report; syncToken()
    is valid and a next job goes on from there.
*/
bool DavSyncCollectionJob::isTruncated() const
{
    Q_D(const DavSyncCollectionJob);
    return !error() && d->truncated;
}

/*!
    Whether error() is SyncTokenInvalid.
*/
bool DavSyncCollectionJob::isTokenInvalid() const
{
    return error() == SyncTokenInvalid;
}

/*!
    Whether error() is SyncCollectionUnsupported.
*/
bool DavSyncCollectionJob::isUnsupported() const
{
    return error() == SyncCollectionUnsupported;
}

void DavSyncCollectionJobPrivate::sendRequest()
{
    Q_Q(DavSyncCollectionJob);
    ++rounds;
    const DavProtocolBase *protocol = DavRequestFactory::protocolFor(collectionUrl.protocol());
    const QString document = requestText(
            protocol->syncCollectionQuery(requestToken, fetchItemData)->buildDocument());
    Ferry::DavJob *job = DavRequestFactory::instance()->makeReportJob(collectionUrl.url(), document,
                                                                      QStringLiteral("0"));
    JobSteps::addCommonMetaData(job);
    own(job);
    JobSteps::streamBody(job, q, [this, job](const QByteArray &piece) { bodyArrived(job, piece); });
    QObject::connect(job, &Errand::result, q, [this](Errand *finished) {
        reportFinished(static_cast<Ferry::DavJob *>(finished));
    });
}

SyncCollectionReader &DavSyncCollectionJobPrivate::readerFor(Ferry::DavJob *job)
{
    // Made with the first piece, when the URL the answer came from is final.
    if (!reader) {
        QString dataNamespace;
        QString dataName;
        if (fetchItemData) {
            std::tie(dataNamespace, dataName) =
                    itemDataElement(DavRequestFactory::protocolFor(collectionUrl.protocol()));
        }
        reader = std::make_unique<SyncCollectionReader>(ItemUrlResolver(job->url(), collectionUrl),
                                                        QString(), dataNamespace, dataName);
    }
    return *reader;
}

void DavSyncCollectionJobPrivate::takeFromReader()
{
    // Within one answer the server lists each member once; across rounds the later wins.
    const QList<ListedItem> read = reader->takeChangedItems();
    for (const ListedItem &entry : read)
        noteChanged(entry);
    const QStringList gone = reader->takeRemovedIds();
    for (const QString &id : gone)
        noteRemoved(id);
}

void DavSyncCollectionJobPrivate::bodyArrived(Ferry::DavJob *job, const QByteArray &piece)
{
    readerFor(job).addData(piece);
    takeFromReader();
}

void DavSyncCollectionJobPrivate::noteChanged(const ListedItem &entry)
{
    const auto gone = gatheredRemovedIndex.constFind(entry.remoteId);
    if (gone != gatheredRemovedIndex.constEnd()) {
        gatheredRemoved[*gone].clear();
        gatheredRemovedIndex.erase(gone);
    }
    const auto known = gatheredChangedIndex.constFind(entry.remoteId);
    if (known != gatheredChangedIndex.constEnd()) {
        gatheredChanged[*known] = entry;
        return;
    }
    gatheredChangedIndex.insert(entry.remoteId, gatheredChanged.size());
    gatheredChanged.append(entry);
}

void DavSyncCollectionJobPrivate::noteRemoved(const QString &remoteId)
{
    const auto known = gatheredChangedIndex.constFind(remoteId);
    if (known != gatheredChangedIndex.constEnd()) {
        gatheredChanged[*known].remoteId.clear();
        gatheredChangedIndex.erase(known);
    }
    if (gatheredRemovedIndex.contains(remoteId))
        return;
    gatheredRemovedIndex.insert(remoteId, gatheredRemoved.size());
    gatheredRemoved.append(remoteId);
}

DavSyncCollectionJobPrivate::Outcome
DavSyncCollectionJobPrivate::judgeFailure(const Ferry::DavJob *job) const
{
    const int code = JobSteps::responseCode(job);
    switch (code) {
    case 403:
    case 409: {
        const QStringList conditions = davErrorConditions(job->responseData());
        if (conditions.contains(QLatin1String("valid-sync-token")))
            return Outcome::TokenInvalid;
        if (conditions.contains(QLatin1String("supported-report")))
            return Outcome::Unsupported;
        return Outcome::Failed;
    }
    case 400: {
        const bool unsupported =
                davErrorConditions(job->responseData()).contains(QLatin1String("supported-report"))
                || mentionsUnsupportedReport(job->errorText())
                || mentionsUnsupportedReport(QString::fromUtf8(job->responseData()));
        return unsupported ? Outcome::Unsupported : Outcome::Failed;
    }
    case 405:
    case 501:
        return Outcome::Unsupported;
    default:
        return Outcome::Failed;
    }
}

void DavSyncCollectionJobPrivate::failWith(ErrorNumber number, const Ferry::DavJob *job)
{
    changedItems.clear();
    removedIds.clear();
    recordFailure(job, number);
    emitResult();
}

void DavSyncCollectionJobPrivate::reportFinished(Ferry::DavJob *job)
{
    if (JobSteps::davRequestFailed(job)) {
        reader.reset();
        const int code = JobSteps::responseCode(job);
        const Outcome outcome = judgeFailure(job);
        if (outcome == Outcome::TokenInvalid) {
            failWith(SyncTokenInvalid, job);
        } else if (outcome == Outcome::Unsupported) {
            failWith(SyncCollectionUnsupported, job);
        } else if (code >= 500 && !requestToken.isEmpty() && rounds == 1) {
            // Xandikos answers an unknown token with 500: whether the server can sync at all
            // tells an unknown token from a server fault.
            sendProbe(job);
        } else {
            failWith(ProblemWithRequest, job);
        }
        return;
    }

    SyncCollectionReader &answer = readerFor(job);
    answer.finish();
    takeFromReader();
    if (answer.state() != AnswerReadState::Complete) {
        // Taken for an answer, a broken one would lose changes for good behind its token.
        qCWarning(davLog) << "The sync-collection answer of" << collectionUrl.toDisplayString()
                          << "is no whole multistatus:" << answer.errorString();
        const QString why = answerReadFaultText(answer.state());
        reader.reset();
        changedItems.clear();
        removedIds.clear();
        recordAnswerFault(job, ItemListFailed, why);
        emitResult();
        return;
    }
    const QString token = answer.syncToken();
    const bool more = answer.isTruncated();
    reader.reset();
    if (token.isEmpty()) {
        // Without a token nothing can be asked next time: the server answered as to another
        // report, and the caller lists instead.
        qCDebug(davLog) << "The sync-collection answer of" << collectionUrl.toDisplayString()
                        << "has no sync-token";
        failWith(SyncCollectionUnsupported, job);
        return;
    }

    newToken = token;
    if (more && token != requestToken && rounds < MaxRounds) {
        requestToken = token;
        sendRequest();
        return;
    }
    truncated = more;
    fetchMissingData();
}

void DavSyncCollectionJobPrivate::sendProbe(Ferry::DavJob *failed)
{
    Q_Q(DavSyncCollectionJob);
    const int failedCode = JobSteps::responseCode(failed);
    const int failedError = failed->error();
    const QString failedText = failed->errorText();
    const DavProtocolBase *protocol = DavRequestFactory::protocolFor(collectionUrl.protocol());
    const QString document =
            requestText(protocol->syncCollectionQuery(QString(), false)->buildDocument());
    Ferry::DavJob *probe = DavRequestFactory::instance()->makeReportJob(
            collectionUrl.url(), document, QStringLiteral("0"));
    JobSteps::addCommonMetaData(probe);
    own(probe);
    // Only its outcome counts.
    probe->setKeepBody(false);
    QObject::connect(probe, &Errand::result, q,
                     [this, failedCode, failedError, failedText](Errand *finished) {
                         probeFinished(static_cast<Ferry::DavJob *>(finished), failedCode,
                                       failedError, failedText);
                     });
}

void DavSyncCollectionJobPrivate::probeFinished(Ferry::DavJob *probe, int failedCode,
                                                int failedError, const QString &failedText)
{
    const bool serverSyncs = !JobSteps::davRequestFailed(probe);
    changedItems.clear();
    removedIds.clear();
    recordResponseCode(failedCode);
    setError(serverSyncs ? SyncTokenInvalid : ProblemWithRequest);
    recordTransferErrorText(failedText);
    recordTransferError(failedError);
    updateErrorText();
    emitResult();
}

void DavSyncCollectionJobPrivate::fetchMissingData()
{
    Q_Q(DavSyncCollectionJob);
    QStringList urls;
    if (fetchItemData
        && dynamic_cast<const DavMultigetProtocol *>(
                DavRequestFactory::protocolFor(collectionUrl.protocol()))) {
        for (const ListedItem &entry : std::as_const(gatheredChanged)) {
            if (!entry.remoteId.isEmpty() && entry.item.data().isEmpty())
                urls.append(entry.remoteId);
        }
    }
    if (urls.isEmpty()) {
        finishWithItems();
        return;
    }
    // Xandikos leaves the data out of sync-collection answers. It looks up every href of a
    // multiget by walking its whole store, so beyond a few dozen items one listing of the
    // collection with its data costs it less.
    if (urls.size() > MaxMultigetForData) {
        auto *listing = new DavItemsListJob(collectionUrl, nullptr);
        own(listing);
        listing->setFetchItemData(true);
        QObject::connect(listing, &Errand::result, q, [this](Errand *finished) {
            const auto *job = static_cast<DavItemsListJob *>(finished);
            dataFetched(job, job->error() ? QHash<QString, DavItem>() : byRemoteId(job->items()));
        });
        listing->start();
        return;
    }
    auto *multiget = new DavItemsFetchJob(collectionUrl, urls);
    own(multiget);
    QObject::connect(multiget, &Errand::result, q, [this](Errand *finished) {
        const auto *job = static_cast<DavItemsFetchJob *>(finished);
        dataFetched(job, job->error() ? QHash<QString, DavItem>() : byRemoteId(job->items()));
    });
    multiget->start();
}

void DavSyncCollectionJobPrivate::dataFetched(const DavJobBase *job,
                                              const QHash<QString, DavItem> &fetched)
{
    if (job->error()) {
        gatheredChanged.clear();
        adoptError(job->davError());
        updateErrorText();
        emitResult();
        return;
    }
    for (ListedItem &entry : gatheredChanged) {
        if (entry.remoteId.isEmpty() || !entry.item.data().isEmpty())
            continue;
        const DavItem item = fetched.value(entry.remoteId);
        // A member removed since the report: the next sync reports it removed.
        if (item.data().isEmpty())
            continue;
        entry.item.setData(item.data());
        if (!item.etag().isEmpty())
            entry.item.setEtag(item.etag());
    }
    finishWithItems();
}

void DavSyncCollectionJobPrivate::finishWithItems()
{
    const DavProtocolBase *protocol = DavRequestFactory::protocolFor(collectionUrl.protocol());
    changedItems.reserve(gatheredChangedIndex.size());
    for (ListedItem &entry : gatheredChanged) {
        if (entry.remoteId.isEmpty())
            continue;
        // As a listing would name it; without data nothing tells.
        if (!entry.item.data().isEmpty())
            entry.item.setContentType(protocol->contentTypeOfData(entry.item.data()));
        changedItems.append(entry.item);
    }
    for (const QString &id : std::as_const(gatheredRemoved)) {
        if (!id.isEmpty())
            removedIds.append(id);
    }
    gatheredChanged.clear();
    gatheredChangedIndex.clear();
    gatheredRemoved.clear();
    gatheredRemovedIndex.clear();
    emitResult();
}

} // namespace Ostrel
