/*
 * Tests the ScriptedServer that the network tests use, over real sockets on 127.0.0.1. RawClient
 * writes request bytes by hand and cuts the answers apart itself, which makes pipelining, framing
 * and closed connections visible, while QNetworkAccessManager plays the ordinary client. A test
 * starts a server of its own, queues the replies before it sends, waits by running the event loop,
 * and then compares the answers with the requests the server recorded.
 */
#include "scriptedserver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using Headers = ScriptedServer::HeaderList;

namespace {

// One parsed answer; status stays 0 if the status line has no number in second place.
struct Response
{
    int status = 0;
    QByteArray reason;
    Headers headers;
    QByteArray body;
    // Names are compared without regard to case and the first match wins. A missing header gives
    // an empty value, just like an empty one.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};

// Reads answers framed by Content-Length off a raw socket, which is what the server sends
// for plain replies; the chunked framing is left to QNetworkAccessManager below.
class RawClient
{
public:
    // A failed connection is not reported here; it shows up as read() returning false, because the
    // socket is then unconnected.
    explicit RawClient(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        socket.waitForConnected(5000);
    }

    // flush() hands the bytes to the system at once where it can, without waiting for the event
    // loop.
    void send(const QByteArray &bytes) { socket.write(bytes), socket.flush(); }

    // Collects answers until out holds count of them in all, so count includes those from earlier
    // calls with the same list: after read(2), read(3) waits for one more. It gives up after five
    // seconds or when the connection is closed.
    bool read(int count, QList<Response> *out)
    {
        (void)QTest::qWaitFor(
                [&] {
                    buffer += socket.readAll();
                    parse(out);
                    return out->size() >= count
                            || socket.state() == QAbstractSocket::UnconnectedState;
                },
                5000);
        // Picks up what came in with the close or just at the timeout, before the answers are
        // counted.
        buffer += socket.readAll();
        parse(out);
        return out->size() >= count;
    }

    // Keeps the bytes that arrive before the close in buffer, unparsed, so that a later read() can
    // still find an answer among them.
    bool waitClosed()
    {
        return QTest::qWaitFor(
                [&] {
                    buffer += socket.readAll();
                    return socket.state() == QAbstractSocket::UnconnectedState;
                },
                5000);
    }

    QTcpSocket socket;
    QByteArray buffer;
    QList<bool> answersToHead; // by answer number: framed without a body

private:
    // Cuts complete answers off the front of buffer and appends them to out. An incomplete one
    // stays in place and is parsed again from its start when more bytes are in.
    void parse(QList<Response> *out)
    {
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Splitting at LF leaves a CR at the end of the lines, which the trimming below takes
            // away.
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            Response r;
            const QByteArray statusLine = lines.first().trimmed();
            const QList<QByteArray> parts = statusLine.split(' ');
            r.status = parts.value(1).toInt();
            // The reason may contain blanks, so it is taken by position. In "HTTP/1.1 404 Not
            // Found" it starts at 8 + 3 + 2 = 13.
            r.reason = statusLine.mid(parts.value(0).size() + parts.value(1).size() + 2);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                r.headers.emplaceBack(line.left(colon), line.mid(colon + 1).trimmed());
            }
            // An answer to HEAD announces a length without sending a body; waiting for one would
            // swallow the next answer. Without Content-Length the length is 0. value() gives false
            // for answers beyond the end of answersToHead.
            const qsizetype length =
                    answersToHead.value(out->size()) ? 0 : r.header("Content-Length").toLongLong();
            // The 4 is the blank line, CR LF CR LF, that ends the headers.
            if (buffer.size() < end + 4 + length)
                return;
            r.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            out->append(r);
        }
    }
};

} // namespace

// Each slot builds its own server, so no queue, handler or connection count carries over from one
// test to the next.
class TestScriptedServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersInQueueOrderAndRecordsTheWire();
    void emptyQueueAnswersServerError();
    void handlerAnswersInsteadOfQueue();
    void replyFraming_data();
    void replyFraming();
    void chunkedReplyReachesClientWhole();
    void keepAliveReusesOneConnection();
    void pipelinedRequestsAnsweredInOrder();
    void requestBodies_data();
    void requestBodies();
    void stallLeavesRequestUnanswered();
    void closing_data();
    void closing();
    void bodyCutShort_data();
    void bodyCutShort();
    void urlKeepsEscapes();
};

// Sends a PROPFIND and a PUT one after the other and checks both directions: the replies come in
// the order queued, and the server has recorded method, path, headers and body as sent. The path
// keeps its %20 and its query, and headers are found whatever the case of the name.
void TestScriptedServer::answersInQueueOrderAndRecordsTheWire()
{
    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(ScriptedServer::multistatus("<multistatus xmlns=\"DAV:\"/>"));
    server.enqueue(201, {}, {{"ETag", "\"e1\""}});

    QNetworkAccessManager nam;
    QNetworkRequest propfind(server.url(QStringLiteral("/cal/a%20b/?x=1")));
    propfind.setRawHeader("Depth", "1");
    propfind.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/xml; charset=utf-8"));
    std::unique_ptr<QNetworkReply> first(
            nam.sendCustomRequest(propfind, "PROPFIND", "<propfind/>"));
    QVERIFY(QTest::qWaitFor([&] { return first->isFinished(); }));
    QNetworkRequest put(server.url(QStringLiteral("/cal/e1.ics")));
    put.setRawHeader("If-None-Match", "*");
    std::unique_ptr<QNetworkReply> second(nam.put(put, QByteArray("BEGIN:VCALENDAR")));
    QVERIFY(QTest::qWaitFor([&] { return second->isFinished(); }));

    QCOMPARE(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 207);
    QCOMPARE(first->rawHeader("Content-Type"), QByteArray("application/xml; charset=utf-8"));
    QCOMPARE(first->readAll(), QByteArray("<multistatus xmlns=\"DAV:\"/>"));
    QCOMPARE(second->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    QCOMPARE(second->rawHeader("ETag"), QByteArray("\"e1\""));
    QCOMPARE(server.pendingReplyCount(), 0);

    const QList<ScriptedServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).method, QByteArray("PROPFIND"));
    QCOMPARE(requests.at(0).path, QByteArray("/cal/a%20b/?x=1"));
    QCOMPARE(requests.at(0).header("depth"), QByteArray("1"));
    QCOMPARE(requests.at(0).header("CONTENT-TYPE"), QByteArray("text/xml; charset=utf-8"));
    QCOMPARE(requests.at(0).body, QByteArray("<propfind/>"));
    QCOMPARE(requests.at(1).method, QByteArray("PUT"));
    QCOMPARE(requests.at(1).path, QByteArray("/cal/e1.ics"));
    QCOMPARE(requests.at(1).header("If-None-Match"), QByteArray("*"));
    QVERIFY(!requests.at(1).hasHeader("Depth"));
    QCOMPARE(requests.at(1).body, QByteArray("BEGIN:VCALENDAR"));

    server.clearRequests();
    QVERIFY(server.requests().isEmpty());
}

void TestScriptedServer::emptyQueueAnswersServerError()
{
    ScriptedServer server;
    QVERIFY(server.start());
    // One reply for two requests, so the second finds the queue empty.
    server.enqueue(204);
    RawClient client(server.port());
    client.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n");
    QList<Response> responses;
    QVERIFY(client.read(2, &responses));
    QCOMPARE(responses.at(0).status, 204);
    QCOMPARE(responses.at(1).status, 500);
    QCOMPARE(responses.at(1).body, QByteArray("no scripted answer"));
}

void TestScriptedServer::handlerAnswersInsteadOfQueue()
{
    ScriptedServer server;
    QVERIFY(server.start());
    // Has to stay in the queue while a handler is set; the last request fetches it.
    server.enqueue(418);
    server.setHandler([](const ScriptedServer::Request &request) {
        ScriptedServer::Reply reply;
        reply.body = request.method + ' ' + request.path;
        return reply;
    });
    RawClient client(server.port());
    client.send("DELETE /x/1 HTTP/1.1\r\nHost: x\r\n\r\nGET /x/2 HTTP/1.1\r\nHost: x\r\n\r\n");
    QList<Response> responses;
    QVERIFY(client.read(2, &responses));
    QCOMPARE(responses.at(0).body, QByteArray("DELETE /x/1"));
    QCOMPARE(responses.at(1).body, QByteArray("GET /x/2"));
    QCOMPARE(server.pendingReplyCount(), 1);

    // An empty handler brings the queue back into use.
    server.setHandler({});
    client.send("GET /x/3 HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(client.read(3, &responses));
    QCOMPARE(responses.at(2).status, 418);
}

void TestScriptedServer::replyFraming_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expectedReason");
    QTest::addColumn<QByteArray>("expectedLength");
    QTest::addColumn<QByteArray>("expectedBody");

    QTest::newRow("default reason, length added")
            << QByteArray("GET") << 404 << QByteArray() << QByteArray("gone away")
            << QByteArray("Not Found") << QByteArray("9") << QByteArray("gone away");
    QTest::newRow("own reason kept")
            << QByteArray("GET") << 200 << QByteArray("Fine Thanks") << QByteArray("x")
            << QByteArray("Fine Thanks") << QByteArray("1") << QByteArray("x");
    // The length is that of the body a GET would have had, 6 for abcdef, although nothing follows
    // the headers.
    QTest::newRow("HEAD announces length, sends no body")
            << QByteArray("HEAD") << 200 << QByteArray() << QByteArray("abcdef") << QByteArray("OK")
            << QByteArray("6") << QByteArray();
    QTest::newRow("207 phrase") << QByteArray("PROPFIND") << 207 << QByteArray() << QByteArray()
                                << QByteArray("Multi-Status") << QByteArray("0") << QByteArray();
}

void TestScriptedServer::replyFraming()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, body);

    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply reply;
    reply.status = status;
    reply.reason = reason;
    reply.body = body;
    server.enqueue(reply);
    server.enqueue(200, "next");

    // A second request behind the first shows the framing left nothing stray on the wire.
    RawClient client(server.port());
    // Only the first request can be a HEAD; the one behind it is a GET.
    client.answersToHead = {method == "HEAD"};
    client.send(method + " / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QList<Response> responses;
    QVERIFY(client.read(2, &responses));
    QCOMPARE(responses.at(0).status, status);
    QTEST(responses.at(0).reason, "expectedReason");
    QTEST(responses.at(0).header("Content-Length"), "expectedLength");
    QTEST(responses.at(0).body, "expectedBody");
    QCOMPARE(responses.at(1).body, QByteArray("next"));
}

// The body contains CR LF itself, the bytes that also delimit chunks. The client has to get it
// back unchanged, without any chunk framing.
void TestScriptedServer::chunkedReplyReachesClientWhole()
{
    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply reply;
    reply.body = "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n";
    reply.chunked = true;
    server.enqueue(reply);
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> r(nam.get(QNetworkRequest(server.url(QStringLiteral("/c")))));
    QVERIFY(QTest::qWaitFor([&] { return r->isFinished(); }));
    QCOMPARE(r->error(), QNetworkReply::NoError);
    QCOMPARE(r->rawHeader("Transfer-Encoding"), QByteArray("chunked"));
    QCOMPARE(r->readAll(), reply.body);
}

// The second request is sent only after the first has finished, so one connection is enough.
// Connections are numbered from 1, and both requests must carry that number.
void TestScriptedServer::keepAliveReusesOneConnection()
{
    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(200, "one");
    server.enqueue(200, "two");
    QNetworkAccessManager nam;
    for (const char *path : {"/1", "/2"}) {
        std::unique_ptr<QNetworkReply> r(
                nam.get(QNetworkRequest(server.url(QString::fromLatin1(path)))));
        QVERIFY(QTest::qWaitFor([&] { return r->isFinished(); }));
        QCOMPARE(r->error(), QNetworkReply::NoError);
    }
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(server.requests().at(0).connectionId, 1);
    QCOMPARE(server.requests().at(1).connectionId, 1);
}

void TestScriptedServer::pipelinedRequestsAnsweredInOrder()
{
    ScriptedServer server;
    QVERIFY(server.start());
    // The answer to the second request has no delay, but it must wait for the slow one: HTTP/1.1
    // matches answers to requests by order alone.
    ScriptedServer::Reply slow;
    slow.body = "slow";
    slow.delayMs = 100;
    server.enqueue(slow);
    server.enqueue(200, "fast");
    RawClient client(server.port());
    client.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\nGET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
    QList<Response> responses;
    QVERIFY(client.read(2, &responses));
    QCOMPARE(responses.at(0).body, QByteArray("slow"));
    QCOMPARE(responses.at(1).body, QByteArray("fast"));
    QCOMPARE(server.connectionCount(), 1);
}

void TestScriptedServer::requestBodies_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("content-length")
            << QByteArray("PUT /i HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello")
            << QByteArray("hello");
    // Chunk sizes are hexadecimal: 5 covers "hello" and A, which is 10, covers ", world!!!". The
    // extension after the semicolon, the final 0 chunk and the X-Sum trailer must not show up in
    // the body.
    QTest::newRow("chunked with extension and trailer")
            << QByteArray("PUT /i HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5;ext=1\r\nhello\r\nA\r\n, world!!!\r\n0\r\nX-Sum: 1\r\n\r\n")
            << QByteArray("hello, world!!!");
    // The length 6 is given because the literal contains a NUL, at which a conversion without a
    // length would stop. The leading blank line must not be taken for the end of the headers.
    QTest::newRow("binary with CR LF inside")
            << QByteArray(QByteArray("PUT /i HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\n")
                          + QByteArray("\r\n\r\n\0x", 6))
            << QByteArray("\r\n\r\n\0x", 6);
}

void TestScriptedServer::requestBodies()
{
    QFETCH(QByteArray, wire);
    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(204);
    server.enqueue(204);
    RawClient client(server.port());
    // Sent in two halves and followed by a second request: the body's end is found by
    // framing, not by the end of a read.
    client.send(wire.left(wire.size() / 2));
    // Lets the first half leave before the second is written, or both could go out together.
    QVERIFY(QTest::qWaitFor([&] { return client.socket.bytesToWrite() == 0; }));
    client.send(wire.mid(wire.size() / 2) + "GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    QList<Response> responses;
    QVERIFY(client.read(2, &responses));
    QCOMPARE(server.requests().size(), 2);
    QTEST(server.requests().at(0).body, "body");
    // A body end found too early or too late would spoil this request line.
    QCOMPARE(server.requests().at(1).path, QByteArray("/next"));
}

void TestScriptedServer::stallLeavesRequestUnanswered()
{
    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply stall;
    stall.stall = true;
    server.enqueue(stall);
    server.enqueue(200, "other");

    RawClient stalled(server.port());
    stalled.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
    // The stalling reply is first in the queue, so its request has to be in before the other
    // client sends one.
    QVERIFY(server.waitForRequests(1));
    // Another connection is still served, and by the time its answer is in, the stalled
    // one would have had its answer too, had the server sent one.
    RawClient other(server.port());
    other.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
    QList<Response> responses;
    QVERIFY(other.read(1, &responses));
    QCOMPARE(responses.at(0).body, QByteArray("other"));
    QVERIFY(!stalled.socket.waitForReadyRead(100));
    QVERIFY(stalled.socket.readAll().isEmpty());
    // The silence must come from a withheld answer, not from a closed connection.
    QCOMPARE(stalled.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(server.connectionCount(), 2);
}

void TestScriptedServer::closing_data()
{
    QTest::addColumn<QByteArray>("requestHeaders");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<bool>("closeWithoutAnswer");
    QTest::addColumn<bool>("answered");

    QTest::newRow("reply closes after answer") << QByteArray() << true << false << true;
    QTest::newRow("reply closes without answer") << QByteArray() << false << true << false;
    // The reply itself asks for no close here; the request header alone has to bring it about, and
    // the answer still comes first.
    QTest::newRow("client asks Connection: close")
            << QByteArray("Connection: close\r\n") << false << false << true;
}

void TestScriptedServer::closing()
{
    QFETCH(QByteArray, requestHeaders);
    QFETCH(bool, closeAfter);
    QFETCH(bool, closeWithoutAnswer);
    QFETCH(bool, answered);

    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply reply;
    reply.body = "bye";
    reply.closeAfter = closeAfter;
    reply.closeWithoutAnswer = closeWithoutAnswer;
    server.enqueue(reply);
    RawClient client(server.port());
    // The extra headers go before the blank line; if there are none, the request is a plain GET.
    client.send("GET / HTTP/1.1\r\nHost: x\r\n" + requestHeaders + "\r\n");
    QVERIFY(client.waitClosed());
    QList<Response> responses;
    // The result is ignored because one row expects no answer. By now the connection is closed, so
    // this only parses what waitClosed() has collected.
    client.read(1, &responses);
    QCOMPARE(responses.size(), answered ? 1 : 0);
    if (answered) {
        QCOMPARE(responses.at(0).body, QByteArray("bye"));
        QCOMPARE(responses.at(0).header("Connection"), QByteArray("close"));
    }
    // The request counts as received even if it got no answer.
    QCOMPARE(server.requests().size(), 1);
}

void TestScriptedServer::bodyCutShort_data()
{
    QTest::addColumn<bool>("closeAfter");
    QTest::newRow("then closed") << true;
    QTest::newRow("then stalled") << false;
}

// The reply announces all 11 bytes of "hello world" but sends only 3, so "hel" ends the stream,
// followed by a close or by silence. RawClient::read() would not count such an answer as complete,
// so the test looks at the raw buffer instead.
void TestScriptedServer::bodyCutShort()
{
    QFETCH(bool, closeAfter);
    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply reply;
    reply.body = "hello world";
    reply.sendBodyBytes = 3;
    reply.closeAfter = closeAfter;
    server.enqueue(reply);
    server.enqueue(200, "never reached");
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(QTest::qWaitFor([&] {
        client.buffer += client.socket.readAll();
        return client.buffer.endsWith("\r\n\r\nhel");
    }));
    QVERIFY(client.buffer.contains("Content-Length: 11\r\n"));
    if (closeAfter) {
        QVERIFY(client.waitClosed());
    } else {
        // The connection stays open, yet no more of the body follows.
        QVERIFY(!client.socket.waitForReadyRead(100));
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    }
    QVERIFY(client.buffer.endsWith("\r\n\r\nhel"));
    // The second request must not be answered: its bytes would be read as the rest of the first
    // body. Its reply therefore stays queued.
    QCOMPARE(server.pendingReplyCount(), 1);
}

void TestScriptedServer::urlKeepsEscapes()
{
    ScriptedServer server;
    QVERIFY(server.start());
    QVERIFY(server.port() != 0);
    // %2F is an escaped slash inside a segment. Decoding it would split c%2Fd.ics into two
    // segments and so name another resource.
    const QUrl url = server.url(QStringLiteral("/dav/a%40b/c%2Fd.ics"));
    QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(url.port(), int(server.port()));
    QCOMPARE(url.path(QUrl::FullyEncoded), QStringLiteral("/dav/a%40b/c%2Fd.ics"));
}

QTEST_GUILESS_MAIN(TestScriptedServer)
#include "tst_scriptedserver.moc"
