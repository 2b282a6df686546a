#include "itemfetcher.h"
#include "cli.h"

#include <QEventLoop>
#include <QHash>

namespace OstrelTool {

namespace {

// Servers may write an href in another (but equivalent) percent-encoding than the listing did.
QString pathKey(const QUrl &url)
{
    return url.path(QUrl::FullyDecoded);
}

} // namespace

ItemFetcher::ItemFetcher(const Ostrel::DavUrl &collection, QObject *parent)
    : QObject(parent),
      m_collection(collection),
      m_multiget(Ostrel::ProtocolInfo::useMultiget(collection.protocol()))
{ }

void ItemFetcher::fetchAll(const QList<Request> &requests)
{
    if (requests.isEmpty()) {
        return;
    }
    const int size = m_multiget ? m_batchSize : 1;
    for (int i = 0; i < requests.size(); i += size) {
        m_queue.append(requests.mid(i, size));
    }
    QEventLoop loop;
    m_loop = &loop;
    pump();
    if (m_inFlight > 0) {
        loop.exec();
    }
    m_loop = nullptr;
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
