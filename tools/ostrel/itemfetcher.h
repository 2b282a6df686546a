#pragma once

#include <Ostrel/Ostrel>

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

namespace OstrelTool {

class JobPool;

// What fetching costs on one collection's server, measured by the fetches themselves and kept
// across runs in the collection's hints. Wall time in seconds as the sync sees it; negative:
// not measured yet. A request costs `requestSecs` plus a part per item.
struct FetchCosts
{
    double requestSecs = -1; // a request for one item: a GET
    double listSecs = -1; // the last listing with data took this long
    int listItems = 0; // for this many items
    double multigetPerItem = -1; // per item asked for, beyond the request's own cost
    double getPerItem = -1; // per GET, with `inFlight` of them at a time
    int inFlight = 0; // requests at a time that serve this server best; 0: not measured yet
    int triedInFlight = 1; // the highest count measured so far

    // The listing's cost per item beyond its request.
    double listPerItem() const;
    void setListing(double seconds, int items)
    {
        listSecs = seconds;
        listItems = items;
    }

    static FetchCosts fromHints(const QMap<QString, QString> &hints);
    void toHints(QMap<QString, QString> *hints) const;
};

// Fetches items of one collection, in rounds: each round takes some of the items by the way
// that the figures measured so far say is cheapest (multiget batches, GETs, or one listing of
// the whole collection with data), measures what it cost and lets the next round choose
// again. See choose() for the rule and its figures.
//
// Servers differ in how they answer a multiget naming an item that has just vanished: some
// fail the whole request (404), others leave the item out. So a failed batch is split in
// halves, down to single fetches, and an item asked for but not returned is fetched alone.
class ItemFetcher : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QUrl url; // with credentials
        QString remoteId; // the display form of url
    };
    enum class Method { Multiget, Get, List };

    // Without costs, every item goes in multiget batches (where the protocol has multiget),
    // `setMaxInFlight` at a time.
    explicit ItemFetcher(const Ostrel::DavUrl &collection, QObject *parent = nullptr);
    // Chooses by measuring, see choose(). `collectionSize`: the items the collection holds,
    // which a listing with data costs.
    ItemFetcher(const Ostrel::DavUrl &collection, FetchCosts *costs, int collectionSize,
                QObject *parent = nullptr);

    void setBatchSize(int size) { m_batchSize = qMax(1, size); }
    void setMaxInFlight(int count) { m_maxInFlight = qMax(1, count); }
    // A listing with data may stand in for fetching (the library lists with data).
    void setListingAllowed(bool allowed) { m_listingAllowed = allowed; }

    // Fetches everything and returns when the last request has answered; fetched() and
    // failed() are emitted on the way, once per request.
    void fetchAll(const QList<Request> &requests);

    // The ways the rounds took, in order (for tests through the tool's debug output).
    QList<Method> methodsUsed() const { return m_used; }

Q_SIGNALS:
    void fetched(const QString &remoteId, const Ostrel::DavItem &item);
    // responseCode 0: no HTTP answer at all.
    void failed(const QString &remoteId, const QString &message, int responseCode);

private:
    Method choose(int remaining) const;
    void runRound(Method method, const QList<Request> &round);
    void runListing(const QList<Request> &round);
    // Queues one request for `batch`: a GET for one item, a multiget for more.
    void enqueue(JobPool *pool, const QList<Request> &batch, bool first);
    void multigetFinished(JobPool *pool, Ostrel::DavItemsFetchJob *job,
                          const QList<Request> &batch);
    void singleFinished(Ostrel::DavItemFetchJob *job, const Request &request);
    void deliver(const Request &request, Ostrel::DavItem item);

    Ostrel::DavUrl m_collection;
    FetchCosts *m_costs = nullptr;
    int m_collectionSize = 0;
    int m_batchSize = 100;
    int m_maxInFlight = 1;
    bool m_multiget = false;
    bool m_listingAllowed = false;
    QList<Method> m_used;
};

} // namespace OstrelTool
