#include "itemfetcher.h"
#include "cli.h"
#include "jobpool.h"

#include <errand.h>

#include <QHash>

#include <limits>
#include <memory>

namespace OstrelTool {

namespace {

// Servers may write an href in another (but equivalent) percent-encoding than the listing did.
QString pathKey(const QUrl &url)
{
    return url.path(QUrl::FullyDecoded);
}

// The items of an answer, found by the remote id asked for or else by the path.
class ItemsByHref
{
public:
    explicit ItemsByHref(const Ostrel::DavItem::List &items)
    {
        for (const Ostrel::DavItem &item : items) {
            m_byId.insert(item.url().toDisplayString(), item);
            m_byPath.insert(pathKey(item.url().url()), item);
        }
    }
    // Null when the answer does not hold it (`withData`: with its data).
    const Ostrel::DavItem *find(const QUrl &url, const QString &remoteId, bool withData) const
    {
        for (const auto &[items, key] : {std::pair{&m_byId, remoteId}, {&m_byPath, pathKey(url)}}) {
            const auto it = items->constFind(key);
            if (it != items->constEnd() && (!withData || !it->data().isEmpty())) {
                return &*it;
            }
        }
        return nullptr;
    }

private:
    QHash<QString, Ostrel::DavItem> m_byId;
    QHash<QString, Ostrel::DavItem> m_byPath;
};

// The first multiget is this small: on a server whose multiget cost grows with the collection
// (Xandikos, 55 ms per href at 5,000 items) a full batch would cost seconds.
constexpr int ProbeSize = 4;
constexpr int GetProbeSize = 4;
// More requests at a time are kept only when they cut the cost per item by this much.
constexpr double InFlightGain = 0.85;
constexpr int MaxInFlight = 4;

const QString requestKey = QStringLiteral("requestSecs");
const QString listKey = QStringLiteral("listSecs");
const QString listItemsKey = QStringLiteral("listItems");
const QString multigetKey = QStringLiteral("multigetSecsPerItem");
const QString getKey = QStringLiteral("getSecsPerItem");
const QString inFlightKey = QStringLiteral("inFlight");

double hintValue(const QMap<QString, QString> &hints, const QString &key)
{
    bool ok = false;
    const double value = hints.value(key).toDouble(&ok);
    return ok ? value : -1;
}

} // namespace

double FetchCosts::listPerItem() const
{
    if (listSecs < 0 || listItems <= 0) {
        return -1;
    }
    return qMax(0.0, listSecs - qMax(0.0, requestSecs)) / listItems;
}

FetchCosts FetchCosts::fromHints(const QMap<QString, QString> &hints)
{
    FetchCosts costs;
    costs.requestSecs = hintValue(hints, requestKey);
    costs.listSecs = hintValue(hints, listKey);
    costs.listItems = hints.value(listItemsKey).toInt();
    costs.multigetPerItem = hintValue(hints, multigetKey);
    costs.getPerItem = hintValue(hints, getKey);
    costs.inFlight = qBound(0, hints.value(inFlightKey).toInt(), MaxInFlight);
    costs.triedInFlight = qMax(1, costs.inFlight);
    return costs;
}

void FetchCosts::toHints(QMap<QString, QString> *hints) const
{
    auto put = [hints](const QString &key, double value) {
        if (value >= 0) {
            hints->insert(key, QString::number(value, 'g', 4));
        }
    };
    put(requestKey, requestSecs);
    put(listKey, listSecs);
    if (listItems > 0) {
        hints->insert(listItemsKey, QString::number(listItems));
    }
    put(multigetKey, multigetPerItem);
    put(getKey, getPerItem);
    if (inFlight > 0) {
        hints->insert(inFlightKey, QString::number(inFlight));
    }
}

ItemFetcher::ItemFetcher(const Ostrel::DavUrl &collection, QObject *parent)
    : QObject(parent),
      m_collection(collection),
      m_multiget(Ostrel::ProtocolInfo::useMultiget(collection.protocol()))
{ }

ItemFetcher::ItemFetcher(const Ostrel::DavUrl &collection, FetchCosts *costs, int collectionSize,
                         QObject *parent)
    : QObject(parent),
      m_collection(collection),
      m_costs(costs),
      m_collectionSize(collectionSize),
      m_multiget(Ostrel::ProtocolInfo::useMultiget(collection.protocol()))
{ }

// The way to take the next round, by the figures measured so far (wall time; Release build,
// tmpfs, loopback):
//
//                       listing with data     multiget (batch of 100)   GET
//   Radicale  1,000     0.08 s in all         0.12 ms per href          3 ms
//   Radicale  5,000     0.37 s                0.16 ms                   5 ms
//   Xandikos  1,000     0.31 s                11 ms                     13 ms (12 ms 2 at a time)
//   Xandikos  5,000     4-6 s                 55-80 ms                  ~13 ms
//
// So on Radicale a multiget wins until nearly half the collection changed; on Xandikos a
// multiget wins at 1,000 items, GETs at 5,000 until about one item in 40 changed, the listing
// after that. Rather than knowing servers by name, each way is costed as measured: a request's
// own cost (one GET) first, then a multiget of a few items (its cost beyond the request's, per
// item), GETs when such a multiget costs more per item than a GET; every round after takes the
// cheapest way: listing = request + per item × the collection's size, multiget = request per
// batch + per item × the items still to fetch, GETs = per GET × the items still to fetch. The
// figures stay in the collection's hints, so later runs skip the measuring rounds.
ItemFetcher::Method ItemFetcher::choose(int remaining) const
{
    constexpr double unknown = std::numeric_limits<double>::infinity();
    if (!m_multiget) {
        return Method::Get;
    }
    if (m_costs->requestSecs < 0) {
        return Method::Get;
    }
    if (m_costs->multigetPerItem < 0 && remaining > 1) {
        return Method::Multiget;
    }
    const double request = m_costs->requestSecs;
    const double list = m_listingAllowed && m_costs->listPerItem() >= 0
            ? request + m_costs->listPerItem() * m_collectionSize
            : unknown;
    const int batches = (remaining + m_batchSize - 1) / m_batchSize;
    const double multiget = m_costs->multigetPerItem >= 0
            ? batches * request + m_costs->multigetPerItem * remaining
            : unknown;
    const double get = m_costs->getPerItem >= 0 ? m_costs->getPerItem * remaining : unknown;
    if (list < multiget && list < get) {
        return Method::List;
    }
    return get < multiget ? Method::Get : Method::Multiget;
}

void ItemFetcher::fetchAll(const QList<Request> &requests)
{
    if (!m_costs) {
        runRound(m_multiget ? Method::Multiget : Method::Get, requests);
        return;
    }
    QList<Request> pending = requests;
    // Per-item cost at each count of requests in flight while that count is being measured.
    QHash<int, double> trial;
    Method trialMethod = Method::List;
    while (!pending.isEmpty()) {
        const Method method = choose(int(pending.size()));
        m_used.append(method);
        if (method == Method::List) {
            QElapsedTimer clock;
            clock.start();
            runListing(pending);
            m_costs->setListing(clock.nsecsElapsed() / 1e9, m_collectionSize);
            return;
        }

        const bool settled = m_costs->inFlight > 0;
        int inFlight = settled ? m_costs->inFlight : m_costs->triedInFlight;
        bool probe = false;
        int take = 0;
        if (method == Method::Multiget) {
            probe = m_costs->multigetPerItem < 0;
            // A trial of the count in flight compares rounds of full batches only.
            take = probe ? ProbeSize : settled ? int(pending.size()) : m_batchSize * inFlight;
        } else {
            probe = m_costs->requestSecs < 0 || m_costs->getPerItem < 0;
            take = m_costs->requestSecs < 0 ? 1
                    : probe                 ? GetProbeSize
                    : settled               ? int(pending.size())
                                            : GetProbeSize * inFlight;
        }
        if (probe) {
            inFlight = 1;
        }
        take = qMin(take, int(pending.size()));
        const QList<Request> round = pending.mid(0, take);
        pending.remove(0, take);

        m_maxInFlight = inFlight;
        QElapsedTimer clock;
        clock.start();
        runRound(method, round);
        const double seconds = clock.nsecsElapsed() / 1e9;
        const double perItem = seconds / qMax(1, take);
        if (method == Method::Multiget) {
            const int batches = (take + m_batchSize - 1) / m_batchSize;
            const double own = batches * qMax(0.0, m_costs->requestSecs) / inFlight;
            m_costs->multigetPerItem = qMax(0.0, seconds - own) / take;
        } else {
            m_costs->getPerItem = perItem;
            if (m_costs->requestSecs < 0 || take == 1) {
                m_costs->requestSecs = perItem;
            }
        }

        // Whether more requests at a time help this server: 1, then 2, then 4, each kept only
        // if it clearly beats the one before (Radicale serializes on one interpreter lock and
        // is slower with parallel requests; Xandikos gains a little from 2).
        const bool comparable = method == Method::Get ? take == GetProbeSize * inFlight
                                                      : !probe && take == m_batchSize * inFlight;
        if (settled || !comparable) {
            continue;
        }
        if (method != trialMethod) {
            trial.clear();
            trialMethod = method;
        }
        trial.insert(inFlight, perItem);
        if (!trial.contains(inFlight / 2)) {
            m_costs->triedInFlight = inFlight * 2;
        } else if (perItem < InFlightGain * trial.value(inFlight / 2)) {
            if (inFlight >= MaxInFlight) {
                m_costs->inFlight = inFlight;
            } else {
                m_costs->triedInFlight = inFlight * 2;
            }
        } else {
            m_costs->inFlight = inFlight / 2;
            m_costs->triedInFlight = inFlight / 2;
        }
    }
}

void ItemFetcher::runRound(Method method, const QList<Request> &round)
{
    JobPool pool(m_maxInFlight);
    pool.setRetryPolicy(busyServerRetries(
            retryAnnouncer(QStringLiteral("sync"), m_collection.toDisplayString())));
    const int size = method == Method::Multiget ? m_batchSize : 1;
    for (int i = 0; i < round.size(); i += size) {
        enqueue(&pool, round.mid(i, size), false);
    }
    pool.run();
}

void ItemFetcher::runListing(const QList<Request> &round)
{
    std::unique_ptr<Ostrel::DavItemsListJob> job;
    const std::function<Ostrel::DavItemsListJob *()> make = [this] {
        auto *listing = new Ostrel::DavItemsListJob(m_collection, {});
        listing->setFetchItemData(true);
        return listing;
    };
    if (!runJobRetrying(job, make,
                        retryAnnouncer(QStringLiteral("sync"), m_collection.toDisplayString()))) {
        const QString message = errorLine(job.get());
        const int code = job->latestResponseCode();
        // A 404 of the collection says nothing of its items: none is taken for gone.
        for (const Request &request : round) {
            Q_EMIT failed(request.remoteId, message, code == 404 || code == 410 ? 0 : code);
        }
        return;
    }
    const ItemsByHref answered(job->items());
    QList<Request> missing;
    for (const Request &request : round) {
        const Ostrel::DavItem *item = answered.find(request.url, request.remoteId, true);
        if (!item) {
            // Gone since the sync learnt of it, or listed without data: asked for alone.
            missing.append(request);
            continue;
        }
        deliver(request, *item);
    }
    if (!missing.isEmpty()) {
        m_maxInFlight = qMax(1, m_costs->inFlight);
        runRound(Method::Get, missing);
    }
}

void ItemFetcher::enqueue(JobPool *pool, const QList<Request> &batch, bool first)
{
    JobPool::Maker make;
    JobPool::Handler done;
    if (batch.size() == 1) {
        const Request &request = batch.constFirst();
        make = [this, request]() -> Errand * {
            return new Ostrel::DavItemFetchJob(
                    Ostrel::DavItem(Ostrel::DavUrl(request.url, m_collection.protocol()), QString(),
                                    QByteArray(), QString()));
        };
        done = [this, request](Errand *finished) {
            singleFinished(static_cast<Ostrel::DavItemFetchJob *>(finished), request);
        };
    } else {
        make = [this, batch]() -> Errand * {
            QStringList urls;
            urls.reserve(batch.size());
            for (const Request &request : batch) {
                // Only the path goes into the request; user info has no business in a body.
                urls.append(request.url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded));
            }
            return new Ostrel::DavItemsFetchJob(m_collection, urls);
        };
        done = [this, pool, batch](Errand *finished) {
            multigetFinished(pool, static_cast<Ostrel::DavItemsFetchJob *>(finished), batch);
        };
    }
    if (first) {
        pool->addFirst(std::move(make), std::move(done));
    } else {
        pool->add(std::move(make), std::move(done));
    }
}

void ItemFetcher::multigetFinished(JobPool *pool, Ostrel::DavItemsFetchJob *job,
                                   const QList<Request> &batch)
{
    if (job->error()) {
        if (job->latestResponseCode() == 0) {
            // No answer at all: splitting would only repeat the failure many times over.
            const QString message = errorLine(job);
            for (const Request &request : batch) {
                Q_EMIT failed(request.remoteId, message, 0);
            }
            return;
        }
        const int half = batch.size() / 2;
        enqueue(pool, batch.mid(half), true);
        enqueue(pool, batch.mid(0, half), true);
        return;
    }
    const ItemsByHref answered(job->items());
    for (const Request &request : batch) {
        const Ostrel::DavItem *item = answered.find(request.url, request.remoteId, false);
        if (!item) {
            enqueue(pool, {request}, false);
            continue;
        }
        deliver(request, *item);
    }
}

void ItemFetcher::singleFinished(Ostrel::DavItemFetchJob *job, const Request &request)
{
    if (job->error()) {
        Q_EMIT failed(request.remoteId, errorLine(job), job->latestResponseCode());
        return;
    }
    deliver(request, job->item());
}

void ItemFetcher::deliver(const Request &request, Ostrel::DavItem item)
{
    // Keyed and addressed as it was asked for, whatever form the server wrote the href in.
    item.setUrl(Ostrel::DavUrl(request.url, m_collection.protocol()));
    if (item.contentType().isEmpty()) {
        item.setContentType(uploadContentType(item.data(), m_collection.protocol()));
    }
    Q_EMIT fetched(request.remoteId, item);
}

} // namespace OstrelTool
