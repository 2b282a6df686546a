#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <memory>

class ScriptedServerPrivate;

/*
 * An HTTP/1.1 server on 127.0.0.1 that answers as a test tells it and records every request,
 * so that tests check what really went over the wire. Connections are kept alive unless the
 * client or a reply asks to close them; pipelined requests are answered in order.
 */
class ScriptedServer : public QObject
{
    Q_OBJECT
public:
    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    struct Reply
    {
        int status = 200;
        QByteArray reason; // empty: the standard phrase of the status
        HeaderList headers; // sent as given; Content-Length is added unless present
        QByteArray body;
        int delayMs = 0;
        bool stall = false; // read the request, never answer, keep the connection open
        bool closeWithoutAnswer = false; // read the request, then close the connection
        bool closeAfter = false; // answer, then close the connection
        bool chunked = false; // send the body with chunked transfer coding
        // With 0 or more, only that many bytes of the body follow the full headers; then the
        // connection closes with closeAfter, or else stays open without another byte (a
        // transfer that stalls halfway).
        int sendBodyBytes = -1;
        // With more than 0, the body (Content-Length framed) goes out in pieces of this many
        // bytes, pieceDelayMs apart, so that the client sees it arrive bit by bit.
        int pieceBytes = 0;
        int pieceDelayMs = 1;
        // With pieceBytes, the body starts over when it is through, for ever: a trickle
        // that never ends (give a Content-Length header that it never reaches).
        bool endless = false;
        // After the body: `repeat` repeatCount times, then `tail`, written as fast as the
        // client reads but never held whole, so that an answer of gigabytes costs the test
        // no memory. Content-Length counts all of it.
        QByteArray repeat;
        qint64 repeatCount = 0;
        QByteArray tail;
    };

    struct Request
    {
        QByteArray method;
        QByteArray path; // the request-target exactly as sent
        QByteArray version; // "HTTP/1.1"
        HeaderList headers; // in the order and spelling sent
        QByteArray body; // decoded when it came chunked
        int connectionId = 0; // 1 for the first connection accepted, 2 for the next, ...

        // The value of a header, its name compared without case; repeated headers are
        // joined with ", ". Empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    explicit ScriptedServer(QObject *parent = nullptr);
    ~ScriptedServer() override;

    // Listens on a free port of 127.0.0.1.
    bool start();
    // As start(), speaking TLS with this configuration's certificate and key on every
    // connection (https).
    bool startTls(const QSslConfiguration &configuration);
    quint16 port() const;
    // http://127.0.0.1:port (https after startTls) followed by path, which is URL text
    // (percent-escapes and a query are kept as written).
    QUrl url(const QString &path = QStringLiteral("/")) const;

    // Answers go out in the order queued, one per request whatever the connection. With the
    // queue empty and no handler, a request gets 500 "no scripted answer".
    void enqueue(const Reply &reply);
    void enqueue(int status, const QByteArray &body = {}, const HeaderList &headers = {});
    int pendingReplyCount() const;
    // A handler answers every request instead of the queue; an empty function removes it.
    void setHandler(std::function<Reply(const Request &)> handler);

    QList<Request> requests() const;
    void clearRequests();
    int connectionCount() const;
    // Connections accepted and not closed yet, by either side.
    int openConnectionCount() const;
    // Runs the event loop until at least count requests have arrived in total.
    bool waitForRequests(int count, int timeoutMs = 5000);

    // 207 with the body as Content-Type application/xml; charset=utf-8.
    static Reply multistatus(const QByteArray &body);
    static Reply redirect(int status, const QByteArray &location);
    // 200 with Content-Encoding: gzip whose body decodes to `decodedBytes` zero bytes, from a
    // few kilobytes of gzip per gigabyte.
    static Reply gzipBomb(qint64 decodedBytes);
    static QByteArray reasonPhrase(int status);

Q_SIGNALS:
    void requestReceived(const ScriptedServer::Request &request);

private:
    friend class ScriptedServerPrivate;
    std::unique_ptr<ScriptedServerPrivate> const d;
};
