#include "itemfetcher.h"
#include "cli.h"

#include <QEventLoop>
#include <QHash>

#include <limits>

namespace OstrelTool {

namespace {

// Servers may write an href in another (but equivalent) percent-encoding than the listing did.
QString pathKey(const QUrl &url)
{
    return url.path(QUrl::FullyDecoded);
}

// A multiget that costs more per item than this is doing work per href that a GET may not
// (Xandikos), so GETs are measured too.
constexpr double GetWorthTryingSecs = 0.002;
// The first multiget of a run is this small: on a server whose multiget cost grows with the
// collection (Xandikos, 55 ms per href at 5,000 items) a full batch would cost seconds.
constexpr int ProbeSize = 10;
constexpr int GetProbeSize = 4;
// More requests at a time are kept only when they cut the cost per item by this much.
constexpr double InFlightGain = 0.85;
constexpr int MaxInFlight = 4;

const QString listKey = QStringLiteral("listSecsPerItem");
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

FetchCosts FetchCosts::fromHints(const QMap<QString, QString> &hints)
{
    FetchCosts costs;
    costs.listPerItem = hintValue(hints, listKey);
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
    put(listKey, listPerItem);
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

// The way to take the next round, by the figures measured so far (wall time, seconds per item;
// Release build, tmpfs, loopback):
//
//                       listing with data     multiget (batch of 100)   GET
//   Radicale  1,000     0.08 ms per item      0.12 ms per href         3 ms
//   Radicale  5,000     0.07 ms               0.16 ms                  5 ms
//   Xandikos  1,000     0.30 ms               11 ms                    13 ms (12 ms 2 at a time)
//   Xandikos  5,000     ~1 ms                 55-80 ms                 ~13 ms
//
// So on Radicale a multiget wins until nearly half the collection changed; on Xandikos GETs
// win until about one item in 40 changed, the listing after that, and a multiget never. Rather
// than knowing servers by name, each way is costed as measured: an unknown multiget figure is
// measured first with a small batch, an expensive multiget (over 2 ms per item) lets GETs be
// measured, and every round after takes the cheapest known way: listing = per item × the
// collection's size, multiget and GETs = per item × the items still to fetch. The figures stay
// in the collection's hints, so later runs skip the measuring rounds.
ItemFetcher::Method ItemFetcher::choose(int remaining) const
{
    constexpr double unknown = std::numeric_limits<double>::infinity();
    const double list = m_listingAllowed && m_costs->listPerItem >= 0
            ? m_costs->listPerItem * m_collectionSize
            : unknown;
    if (!m_multiget) {
        return Method::Get;
    }
    if (m_costs->multigetPerItem < 0) {
        return Method::Multiget;
    }
    if (m_costs->multigetPerItem > GetWorthTryingSecs && m_costs->getPerItem < 0) {
        return Method::Get;
    }
    const double multiget = m_costs->multigetPerItem * remaining;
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
            if (m_collectionSize > 0) {
                m_costs->listPerItem = clock.nsecsElapsed() / 1e9 / m_collectionSize;
            }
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
            probe = m_costs->getPerItem < 0;
            take = probe ? GetProbeSize : settled ? int(pending.size()) : GetProbeSize * inFlight;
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
        const double perItem = clock.nsecsElapsed() / 1e9 / qMax(1, take);
        (method == Method::Multiget ? m_costs->multigetPerItem : m_costs->getPerItem) = perItem;

        // Whether more requests at a time help this server: 1, then 2, then 4, each kept only
        // if it clearly beats the one before (Radicale serializes on one interpreter lock and
        // is slower with parallel requests; Xandikos gains a little from 2).
        const bool comparable = method == Method::Get || (!probe && take == m_batchSize * inFlight);
        if (settled || !comparable || (probe && method == Method::Multiget)) {
            continue;
        }
        if (method != trialMethod) {
            trial.clear();
            trialMethod = method;
        }
        trial.insert(inFlight, perItem);
        if (inFlight == 1) {
            m_costs->triedInFlight = 2;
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

void ItemFetcher::runRound(Method method, QList<Request> round)
{
    const int size = method == Method::Multiget ? m_batchSize : 1;
    for (int i = 0; i < round.size(); i += size) {
        m_queue.append(round.mid(i, size));
    }
    QEventLoop loop;
    m_loop = &loop;
    pump();
    if (m_inFlight > 0) {
        loop.exec();
    }
    m_loop = nullptr;
}

void ItemFetcher::runListing(const QList<Request> &round)
{
    // Until the library lists with data, a listing round is taken as multiget batches.
    m_maxInFlight = qMax(1, m_costs->inFlight);
    runRound(Method::Multiget, round);
}

void ItemFetcher::pump()
{
    while (m_inFlight < m_maxInFlight && !m_queue.isEmpty()) {
        const QList<Request> batch = m_queue.takeFirst();
        ++m_inFlight;
        if (batch.size() == 1) {
            const Request request = batch.constFirst();
            auto *job = new Ostrel::DavItemFetchJob(
                    Ostrel::DavItem(Ostrel::DavUrl(request.url, m_collection.protocol()), QString(),
                                    QByteArray(), QString()));
            connect(job, &Errand::result, this, [this, job, request]() {
                --m_inFlight;
                singleFinished(job, request);
                pump();
            });
            job->start();
            continue;
        }
        QStringList urls;
        urls.reserve(batch.size());
        for (const Request &request : batch) {
            // Only the path goes into the request; user info has no business in a body.
            urls.append(request.url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded));
        }
        auto *job = new Ostrel::DavItemsFetchJob(m_collection, urls);
        connect(job, &Errand::result, this, [this, job, batch]() {
            --m_inFlight;
            multigetFinished(job, batch);
            pump();
        });
        job->start();
    }
    if (m_inFlight == 0 && m_queue.isEmpty() && m_loop) {
        m_loop->quit();
    }
}

void ItemFetcher::multigetFinished(Ostrel::DavItemsFetchJob *job, const QList<Request> &batch)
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
        m_queue.prepend(batch.mid(half));
        m_queue.prepend(batch.mid(0, half));
        return;
    }
    QHash<QString, Ostrel::DavItem> byId;
    QHash<QString, Ostrel::DavItem> byPath;
    const Ostrel::DavItem::List items = job->items();
    for (const Ostrel::DavItem &item : items) {
        byId.insert(item.url().toDisplayString(), item);
        byPath.insert(pathKey(item.url().url()), item);
    }
    for (const Request &request : batch) {
        auto it = byId.constFind(request.remoteId);
        if (it == byId.constEnd()) {
            it = byPath.constFind(pathKey(request.url));
            if (it == byPath.constEnd()) {
                m_queue.append({request});
                continue;
            }
        }
        deliver(request, *it);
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
