/*
 * Uploads a batch of calendar items over HTTP as one blocking call, with at most six PUTs in
 * flight on a local event loop. Each finished reply calls the pump again to fill its slot. A
 * failure stops new requests, but those already sent are still awaited before the call returns.
 */
#include "realcalendar.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace SyncBench {

bool putAll(const RealServer &server, const QList<QPair<QUrl, QByteArray>> &items, QString *whyNot)
{
    QNetworkAccessManager nam;
    const QByteArray authorization = server.user.isEmpty()
            ? QByteArray()
            : "Basic " + (server.user + QLatin1Char(':') + server.password).toUtf8().toBase64();
    int next = 0;
    int running = 0;
    QString failure;
    QEventLoop loop;
    std::function<void()> pump = [&] {
        while (running < 6 && next < items.size() && failure.isEmpty()) {
            QNetworkRequest request(items.at(next).first);
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArray("text/calendar; charset=utf-8"));
            if (!authorization.isEmpty())
                request.setRawHeader("Authorization", authorization);
            QNetworkReply *reply = nam.put(request, items.at(next).second);
            ++next;
            ++running;
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                const int status =
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // A request that got no HTTP answer has no status attribute, so toInt() gives 0
                // and it counts as failed too.
                if (status < 200 || status >= 300) {
                    failure = QStringLiteral("PUT %1 gave %2 %3")
                                      .arg(reply->url().toDisplayString())
                                      .arg(status)
                                      .arg(reply->errorString());
                }
                reply->deleteLater();
                --running;
                pump();
            });
        }
        if (running == 0)
            loop.quit();
    };
    pump();
    // With no items the pump has already called quit(), which does nothing to a loop not yet
    // running; exec() would then never return.
    if (running > 0)
        loop.exec();
    *whyNot = failure;
    return failure.isEmpty();
}

} // namespace SyncBench
