#pragma once

#include <Ostrel/Ostrel>

#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace OstrelTool {

// Fetches items of one collection: in multiget batches where the protocol has multiget,
// several batches at a time, otherwise one GET per item. Servers differ in how they answer a
// multiget naming an item that has just vanished: some fail the whole request (404), others
// leave the item out. So a failed batch is split in halves, down to single fetches, and an
// item asked for but not returned is fetched alone.
class ItemFetcher : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QUrl url; // with credentials
        QString remoteId; // the display form of url
    };

    ItemFetcher(const Ostrel::DavUrl &collection, QObject *parent = nullptr);

    void setBatchSize(int size) { m_batchSize = qMax(1, size); }
    void setMaxInFlight(int count) { m_maxInFlight = qMax(1, count); }

    // Fetches everything and returns when the last request has answered; fetched() and
    // failed() are emitted on the way, once per request.
    void fetchAll(const QList<Request> &requests);

Q_SIGNALS:
    void fetched(const QString &remoteId, const Ostrel::DavItem &item);
    // responseCode 0: no HTTP answer at all.
    void failed(const QString &remoteId, const QString &message, int responseCode);

private:
    void pump();
    void multigetFinished(Ostrel::DavItemsFetchJob *job, const QList<Request> &batch);
    void singleFinished(Ostrel::DavItemFetchJob *job, const Request &request);
    void deliver(const Request &request, Ostrel::DavItem item);

    Ostrel::DavUrl m_collection;
    int m_batchSize = 50;
    int m_maxInFlight = 4;
    int m_inFlight = 0;
    QList<QList<Request>> m_queue;
    bool m_multiget = false;
    QEventLoop *m_loop = nullptr;
};

} // namespace OstrelTool
