/*
 * A scriptable HTTP server on the loopback interface, plain or TLS, which records requests and can
 * answer slowly, partly or not at all. Received bytes collect in a per-connection buffer;
 * process() parses one request from it, records and announces it, picks a reply and hands it to
 * answer(). That writes the head and, for replies sent in pieces or repeats, continues from timers
 * or bytesWritten until finishAnswer() closes the connection or calls process() for the next
 * buffered request. The busy and closing flags keep answers on one connection in order. Everything
 * runs in the owner's event loop, so a test must keep that loop running.
 */
#include "scriptedserver.h"

#include <QHostAddress>
#include <QPointer>
#include <QQueue>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <zlib.h>

namespace {

// Shared between the read handler and the pending timers, so it can outlive its socket. The
// QPointer turns null when Qt deletes the socket, and code that runs later has to check it.
struct Connection
{
    QPointer<QTcpSocket> socket;
    int id = 0;
    // Bytes received but not yet consumed: part of a request, or several requests sent in a row.
    QByteArray buffer;
    bool busy = false; // an answer is pending (delayed or stalled): later requests wait
    // Once set, process() ignores whatever else arrives on this connection.
    bool closing = false;
    // Stops a second 100 Continue while the body of the same request trickles in.
    bool continueSent = false;
};

// Incomplete means wait for more bytes; Bad means that no further bytes can repair the request.
enum class Parse { Incomplete, Complete, Bad };

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Joins repeated headers with ", " in their order. The found flag, not an empty value, decides on
// the separator, so "" and "b" give ", b". Two Content-Length headers of 5 give "5, 5", which
// parse() refuses as no number.
QByteArray headerValue(const ScriptedServer::HeaderList &headers, const QByteArray &name)
{
    QByteArray value;
    bool found = false;
    for (const auto &h : headers) {
        if (sameName(h.first, name)) {
            if (found)
                value += ", ";
            value += h.second;
            found = true;
        }
    }
    return value;
}

// Compares whole list items, ignoring case: "keep-alive, Close" has the token close, "closed" does
// not.
bool hasToken(const QByteArray &value, const QByteArray &token)
{
    const QList<QByteArray> parts = value.split(',');
    for (const QByteArray &part : parts) {
        if (sameName(part.trimmed(), token))
            return true;
    }
    return false;
}

// Decodes a chunked body starting at offset; on success sets *end past the last trailer.
Parse parseChunked(const QByteArray &buffer, qsizetype offset, QByteArray *body, qsizetype *end)
{
    // For "4\r\nWiki\r\n0\r\n\r\n" from offset 0: the size line ends at 1, the data starts at 3,
    // the next size line at 9, the trailers at 12, and *end becomes 14. The outputs are written on
    // success alone; until then each call decodes from the start again.
    QByteArray decoded;
    qsizetype pos = offset;
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return Parse::Incomplete;
        QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
        // Chunk extensions after a semicolon are ignored.
        const qsizetype semicolon = sizeText.indexOf(';');
        if (semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return Parse::Bad;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailers, if any, up to an empty line.
            for (;;) {
                const qsizetype trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return Parse::Incomplete;
                const bool empty = trailerEnd == pos;
                pos = trailerEnd + 2;
                if (empty)
                    break;
            }
            *body = decoded;
            *end = pos;
            return Parse::Complete;
        }
        // The two extra bytes are the line end after the data. Waiting for them too means that the
        // check below judges bytes that have really arrived.
        if (buffer.size() < pos + size + 2)
            return Parse::Incomplete;
        decoded += buffer.mid(pos, size);
        if (buffer.mid(pos + size, 2) != "\r\n")
            return Parse::Bad;
        pos += size + 2;
    }
}

// Encrypts every accepted connection; the requests are read from it decrypted, as from a
// plain one.
class TlsTcpServer : public QTcpServer
{
public:
    explicit TlsTcpServer(const QSslConfiguration &configuration) : m_configuration(configuration)
    { }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Made a child of the server, so that it is deleted along with it at the latest.
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The certificate and key must be in place before the handshake starts.
        socket->setSslConfiguration(m_configuration);
        socket->startServerEncryption();
        // Queued before the handshake has finished. That is fine for accept(), because readyRead
        // comes with decrypted data.
        addPendingConnection(socket);
    }

private:
    QSslConfiguration m_configuration;
};

} // namespace

class ScriptedServerPrivate
{
public:
    explicit ScriptedServerPrivate(ScriptedServer *q) : q(q) { }

    void accept();
    void process(const std::shared_ptr<Connection> &conn);
    Parse parse(Connection &conn, ScriptedServer::Request *request, qsizetype *consumed);
    ScriptedServer::Reply nextReply(const ScriptedServer::Request &request);
    void send(Connection &conn, const ScriptedServer::Request &request,
              const ScriptedServer::Reply &reply, bool close);
    void answer(const std::shared_ptr<Connection> &conn, const ScriptedServer::Request &request,
                const ScriptedServer::Reply &reply, bool close);
    void sendPiece(const std::shared_ptr<Connection> &conn, const ScriptedServer::Request &request,
                   const ScriptedServer::Reply &reply, bool close, qsizetype offset);
    void finishAnswer(const std::shared_ptr<Connection> &conn, const ScriptedServer::Reply &reply,
                      bool close);
    void sendRepeats(const std::shared_ptr<Connection> &conn, const ScriptedServer::Reply &reply,
                     bool close, qint64 left);

    // Also the context object of the socket connections, which the destructor relies on to cut
    // them all at once.
    ScriptedServer *const q;
    std::unique_ptr<QTcpServer> server;
    bool tls = false;
    QQueue<ScriptedServer::Reply> queue;
    // When set, it answers instead of the queue.
    std::function<ScriptedServer::Reply(const ScriptedServer::Request &)> handler;
    QList<ScriptedServer::Request> requests;
    // Kept so that the destructor can abort sockets that are still open. Entries stay in the list
    // and turn null when their socket is deleted.
    QList<QPointer<QTcpSocket>> sockets;
    int connectionCount = 0;
    // Goes down when a socket object is deleted, which happens a little after its disconnect.
    int openConnections = 0;
};

void ScriptedServerPrivate::accept()
{
    // One newConnection signal may stand for several waiting connections, so all of them are
    // taken.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        auto conn = std::make_shared<Connection>();
        conn->socket = socket;
        conn->id = ++connectionCount;
        sockets.append(socket);
        ++openConnections;
        QObject::connect(socket, &QObject::destroyed, q, [this] { --openConnections; });
        // The handler holds a reference to conn, which keeps the state alive as long as the socket
        // exists.
        QObject::connect(socket, &QTcpSocket::readyRead, q, [this, conn] {
            conn->buffer += conn->socket->readAll();
            process(conn);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that arrived before the handler was connected raise no new signal, so they are
        // picked up here.
        if (socket->bytesAvailable() > 0) {
            conn->buffer += socket->readAll();
            process(conn);
        }
    }
}

// Reads one request from the front of the buffer without changing it. As long as the request is
// incomplete, each call starts over with all the bytes so far; *consumed is set on Complete alone
// and tells the caller how much to remove.
Parse ScriptedServerPrivate::parse(Connection &conn, ScriptedServer::Request *request,
                                   qsizetype *consumed)
{
    const QByteArray &buffer = conn.buffer;
    // Tolerate empty lines between requests, as RFC 9112 asks of servers.
    qsizetype start = 0;
    while (buffer.mid(start, 2) == "\r\n")
        start += 2;
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n", start);
    if (headEnd < 0)
        return Parse::Incomplete;

    // Splitting at the line feed and dropping a carriage return afterwards accepts header lines
    // that end in a bare line feed as well.
    const QList<QByteArray> lines = buffer.mid(start, headEnd - start).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Exactly three parts with single spaces between them, as in "GET /a HTTP/1.1". An unencoded
    // space in the path makes four and is refused.
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/"))
        return Parse::Bad;
    request->method = requestLine.at(0);
    request->path = requestLine.at(1);
    request->version = requestLine.at(2);
    request->headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon and one with an empty name.
        if (colon <= 0)
            return Parse::Bad;
        request->headers.emplaceBack(line.left(colon), line.mid(colon + 1).trimmed());
    }

    const qsizetype bodyStart = headEnd + 4;
    // Chunked coding wins over a Content-Length, which is then not looked at.
    const bool chunked = hasToken(headerValue(request->headers, "Transfer-Encoding"), "chunked");
    const QByteArray lengthText = headerValue(request->headers, "Content-Length");
    qsizetype bodyEnd = bodyStart;
    Parse result = Parse::Complete;
    if (chunked) {
        result = parseChunked(buffer, bodyStart, &request->body, &bodyEnd);
    } else if (!lengthText.isEmpty()) {
        bool ok = false;
        const qint64 length = lengthText.toLongLong(&ok);
        if (!ok || length < 0)
            return Parse::Bad;
        // The length is compared with what is there rather than added to an offset, so a huge
        // value can't overflow.
        if (buffer.size() - bodyStart < length) {
            result = Parse::Incomplete;
        } else {
            request->body = buffer.mid(bodyStart, length);
            bodyEnd = bodyStart + length;
        }
    } else {
        request->body.clear();
    }

    // Such a client holds its body back until it gets this interim answer. When the body came
    // together with the head, nothing is sent.
    if (result == Parse::Incomplete && !conn.continueSent
        && sameName(headerValue(request->headers, "Expect"), "100-continue")) {
        conn.continueSent = true;
        conn.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (result == Parse::Complete) {
        // Ready for the next request on the same connection. bodyEnd counts from the start of the
        // buffer, so the skipped empty lines are consumed too.
        conn.continueSent = false;
        *consumed = bodyEnd;
    }
    return result;
}

// The handler goes first and leaves the queue untouched. With neither, a 500 with a telling body
// makes an unexpected request visible in the test.
ScriptedServer::Reply ScriptedServerPrivate::nextReply(const ScriptedServer::Request &request)
{
    if (handler)
        return handler(request);
    if (!queue.isEmpty())
        return queue.dequeue();
    ScriptedServer::Reply reply;
    reply.status = 500;
    reply.body = "no scripted answer";
    reply.headers.emplaceBack("Content-Type", "text/plain");
    return reply;
}

// Writes the head and, for simple replies, the body. With pieceBytes set, the body is left to
// sendPiece(); repeats and tail are left to sendRepeats().
void ScriptedServerPrivate::send(Connection &conn, const ScriptedServer::Request &request,
                                 const ScriptedServer::Reply &reply, bool close)
{
    if (!conn.socket)
        return;
    // These statuses have no body by definition, so no length is added for them either.
    const bool bodyless = (reply.status >= 100 && reply.status < 200) || reply.status == 204
            || reply.status == 304;
    const bool head = request.method == "HEAD";
    const QByteArray reason =
            reply.reason.isEmpty() ? ScriptedServer::reasonPhrase(reply.status) : reply.reason;

    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason + "\r\n";
    bool hasLength = false;
    bool hasConnection = false;
    for (const auto &h : reply.headers) {
        out += h.first + ": " + h.second + "\r\n";
        // Headers from the script win, even wrong ones: a given Content-Length goes out as it is
        // and none is added.
        hasLength = hasLength || sameName(h.first, "Content-Length")
                || sameName(h.first, "Transfer-Encoding");
        hasConnection = hasConnection || sameName(h.first, "Connection");
    }
    // Otherwise the length covers all parts: a body of 10 bytes, 3 repeats of 5 and a tail of 2
    // announce 27. HEAD gets the same length without the bytes.
    if (reply.chunked && !hasLength)
        out += "Transfer-Encoding: chunked\r\n";
    else if (!hasLength && !bodyless)
        out += "Content-Length: "
                + QByteArray::number(reply.body.size() + reply.repeat.size() * reply.repeatCount
                                     + reply.tail.size())
                + "\r\n";
    if (close && !hasConnection)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!head && !bodyless) {
        if (reply.chunked) {
            // Two chunks when there is enough, so that a client must really join them.
            const qsizetype half = reply.body.size() / 2;
            // "abcde" is cut after 2 bytes and sent as chunks of 2 and 3. A single byte leaves the
            // first half empty, which must be skipped because a chunk of size 0 would end the
            // body.
            for (const QByteArray &chunk : {reply.body.left(half), reply.body.mid(half)}) {
                if (!chunk.isEmpty())
                    out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            }
            out += "0\r\n\r\n";
        } else if (reply.pieceBytes <= 0) {
            // Cutting the body here leaves the announced length as it was, so the client goes on
            // waiting for the rest or sees the connection end early.
            out += reply.sendBodyBytes >= 0 ? reply.body.left(reply.sendBodyBytes) : reply.body;
        }
    }
    conn.socket->write(out);
    conn.socket->flush();
}

// Sends the head, then chooses who sends the remainder. Pieces come before repeats when a reply
// asks for both.
void ScriptedServerPrivate::answer(const std::shared_ptr<Connection> &conn,
                                   const ScriptedServer::Request &request,
                                   const ScriptedServer::Reply &reply, bool close)
{
    send(*conn, request, reply, close);
    // Has to agree with the choice in send(): a chunked body was already written there, and HEAD
    // gets none.
    const bool pieces = reply.pieceBytes > 0 && !reply.chunked && request.method != "HEAD";
    if (pieces && !reply.body.isEmpty()) {
        conn->busy = true;
        sendPiece(conn, request, reply, close, 0);
        return;
    }
    if ((reply.repeatCount > 0 || !reply.tail.isEmpty()) && request.method != "HEAD") {
        // Set before the long answer begins, so that requests arriving meanwhile are buffered and
        // not answered in between.
        conn->busy = true;
        sendRepeats(conn, reply, close, reply.repeatCount);
        return;
    }
    finishAnswer(conn, reply, close);
}

// Writes the remaining copies of reply.repeat and then the tail, coming back through bytesWritten
// as often as needed. left carries the progress from one call to the next.
void ScriptedServerPrivate::sendRepeats(const std::shared_ptr<Connection> &conn,
                                        const ScriptedServer::Reply &reply, bool close, qint64 left)
{
    if (!conn->socket)
        return;
    QTcpSocket *socket = conn->socket.data();
    // Repeats are written in blocks, and only while little waits to be sent.
    constexpr qint64 Block = 256 * 1024;
    // Copies per block, at least one: a repeat of 1000 bytes gives 262. An empty repeat counts as
    // a single block, which also avoids dividing by zero.
    const qint64 perBlock =
            reply.repeat.isEmpty() ? left : qMax<qint64>(1, Block / reply.repeat.size());
    const QByteArray block = reply.repeat.repeated(int(qMin(perBlock, qMax<qint64>(left, 1))));
    // Stops once 1 MiB is waiting, so memory stays small however large the whole answer is.
    while (left > 0 && socket->bytesToWrite() < 4 * Block) {
        const qint64 n = qMin(left, perBlock);
        // The last round may need fewer copies than a full block.
        socket->write(n == perBlock ? block : reply.repeat.repeated(int(n)));
        left -= n;
    }
    if (left > 0) {
        QObject::disconnect(socket, &QTcpSocket::bytesWritten, socket, nullptr);
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                         [this, conn, reply, close, left] {
                             if (conn->socket && conn->socket->bytesToWrite() < 4 * Block) {
                                 // Disconnected before going on, because sendRepeats() may connect
                                 // a new handler; two at once would send data twice.
                                 QObject::disconnect(conn->socket.data(), &QTcpSocket::bytesWritten,
                                                     conn->socket.data(), nullptr);
                                 sendRepeats(conn, reply, close, left);
                             }
                         });
        return;
    }
    QObject::disconnect(socket, &QTcpSocket::bytesWritten, socket, nullptr);
    socket->write(reply.tail);
    socket->flush();
    finishAnswer(conn, reply, close);
}

// Sends one slice and schedules the next. A body of 10 bytes with pieceBytes 4 goes out from
// offsets 0, 4 and 8; the next offset, 12, is past the end and finishes the answer.
void ScriptedServerPrivate::sendPiece(const std::shared_ptr<Connection> &conn,
                                      const ScriptedServer::Request &request,
                                      const ScriptedServer::Reply &reply, bool close,
                                      qsizetype offset)
{
    if (!conn->socket)
        return;
    conn->socket->write(reply.body.mid(offset, reply.pieceBytes));
    conn->socket->flush();
    qsizetype next = offset + reply.pieceBytes;
    // An endless reply starts over at the beginning and doesn't reach finishAnswer(); it ends when
    // the socket is gone.
    if (next >= reply.body.size() && reply.endless)
        next = 0;
    if (next >= reply.body.size()) {
        finishAnswer(conn, reply, close);
        return;
    }
    // The socket is the timer's context, so no further piece is sent once it is deleted.
    QTimer::singleShot(reply.pieceDelayMs, conn->socket.data(),
                       [this, conn, request, reply, close, next] {
                           sendPiece(conn, request, reply, close, next);
                       });
}

void ScriptedServerPrivate::finishAnswer(const std::shared_ptr<Connection> &conn,
                                         const ScriptedServer::Reply &reply, bool close)
{
    conn->busy = false;
    // Without a close, staying busy leaves the client waiting for the missing bytes and holds back
    // its later requests.
    if (reply.sendBodyBytes >= 0 && !close) {
        conn->busy = true; // the cut-short answer never ends
        return;
    }
    if (close) {
        conn->closing = true;
        // Lets data still waiting be written before the connection closes, unlike abort().
        if (conn->socket)
            conn->socket->disconnectFromHost();
        return;
    }
    // Requests that arrived during the answer raise no new readyRead, so the buffer is looked at
    // again here.
    process(conn);
}

// Handles one request per call: every path through the loop body returns, and finishAnswer() calls
// back for the next one. The loop condition is thus the guard that keeps a busy or closing
// connection quiet.
void ScriptedServerPrivate::process(const std::shared_ptr<Connection> &conn)
{
    while (!conn->busy && !conn->closing && conn->socket) {
        ScriptedServer::Request request;
        qsizetype consumed = 0;
        const Parse result = parse(*conn, &request, &consumed);
        if (result == Parse::Incomplete)
            return;
        // After a malformed request nobody can tell where the next one starts, so the connection
        // gets a 400 and is closed.
        if (result == Parse::Bad) {
            ScriptedServer::Reply bad;
            bad.status = 400;
            bad.body = "malformed request";
            conn->closing = true;
            send(*conn, request, bad, true);
            conn->socket->disconnectFromHost();
            return;
        }
        // Removed before any signal or handler runs, so the same request can't be read twice.
        conn->buffer.remove(0, consumed);
        request.connectionId = conn->id;
        requests.append(request);
        // Emitted before the reply is chosen, so a directly connected slot can still enqueue the
        // answer to this very request.
        Q_EMIT q->requestReceived(request);

        const ScriptedServer::Reply reply = nextReply(request);
        const QByteArray connection = request.header("Connection");
        // HTTP/1.0 closes unless the client asks for keep-alive; later versions stay open unless
        // it asks for close.
        const bool clientCloses = request.version == "HTTP/1.0"
                ? !hasToken(connection, "keep-alive")
                : hasToken(connection, "close");
        const bool close = reply.closeAfter || clientCloses;

        // The reply is used up and the request recorded, but no byte is written.
        if (reply.closeWithoutAnswer) {
            conn->closing = true;
            conn->socket->disconnectFromHost();
            return;
        }
        if (reply.stall) {
            // Nothing resets this flag for a stalled reply: the connection stays open and silent,
            // and later requests on it just pile up in the buffer.
            conn->busy = true;
            return;
        }
        if (reply.delayMs > 0) {
            conn->busy = true;
            // Tied to the socket, so a client that gives up during the delay cancels the answer.
            QTimer::singleShot(
                    reply.delayMs, conn->socket.data(),
                    [this, conn, request, reply, close] { answer(conn, request, reply, close); });
            return;
        }
        answer(conn, request, reply, close);
        return; // answer() went on with the rest of the buffer
    }
}

ScriptedServer::ScriptedServer(QObject *parent)
    : QObject(parent), d(std::make_unique<ScriptedServerPrivate>(this))
{ }

ScriptedServer::~ScriptedServer()
{
    if (d->server)
        d->server->close();
    for (const QPointer<QTcpSocket> &socket : std::as_const(d->sockets)) {
        if (socket) {
            // Cuts the handlers that use d, including the one that counts destroyed sockets,
            // before abort() and the deletion below would trigger them.
            QObject::disconnect(socket, nullptr, this, nullptr);
            socket->abort();
        }
    }
    // The sockets are children of the server and go with it.
    d->server.reset();
}

// Listens on a port chosen by the system, to be read from port() afterwards. A second call while
// listening changes nothing and returns true.
bool ScriptedServer::start()
{
    if (d->server && d->server->isListening())
        return true;
    d->server = std::make_unique<QTcpServer>();
    QObject::connect(d->server.get(), &QTcpServer::newConnection, this, [this] { d->accept(); });
    return d->server->listen(QHostAddress::LocalHost, 0);
}

bool ScriptedServer::startTls(const QSslConfiguration &configuration)
{
    // A server already listening is left as it is, so the result is true only if it speaks TLS.
    if (d->server && d->server->isListening())
        return d->tls;
    d->server = std::make_unique<TlsTcpServer>(configuration);
    d->tls = true;
    QObject::connect(d->server.get(), &QTcpServer::newConnection, this, [this] { d->accept(); });
    return d->server->listen(QHostAddress::LocalHost, 0);
}

quint16 ScriptedServer::port() const
{
    return d->server ? d->server->serverPort() : 0;
}

// The path is appended directly to the port, so it must begin with a slash, and be percent-encoded
// already: strict parsing turns a malformed one into an invalid URL.
QUrl ScriptedServer::url(const QString &path) const
{
    const QString scheme = d->tls ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port()) + path,
                QUrl::StrictMode);
}

// Replies are used in the order added, one per request, whichever connection it comes from.
void ScriptedServer::enqueue(const Reply &reply)
{
    d->queue.enqueue(reply);
}

void ScriptedServer::enqueue(int status, const QByteArray &body, const HeaderList &headers)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers = headers;
    d->queue.enqueue(reply);
}

// Above zero at the end of a test, it shows that fewer requests came than were scripted.
int ScriptedServer::pendingReplyCount() const
{
    return int(d->queue.size());
}

// An empty function switches back to the queue.
void ScriptedServer::setHandler(std::function<Reply(const Request &)> handler)
{
    d->handler = std::move(handler);
}

QList<ScriptedServer::Request> ScriptedServer::requests() const
{
    return d->requests;
}

// Forgets the recorded requests alone; queued replies and connection counts stay.
void ScriptedServer::clearRequests()
{
    d->requests.clear();
}

// All connections accepted so far. Three requests and a count of 1 show that the client reused its
// connection.
int ScriptedServer::connectionCount() const
{
    return d->connectionCount;
}

// Closed sockets are deleted from the event loop, so let it run before expecting a lower number.
int ScriptedServer::openConnectionCount() const
{
    return d->openConnections;
}

// Runs the event loop while waiting. The count is the total since the last clearRequests(), not
// the number of new requests.
bool ScriptedServer::waitForRequests(int count, int timeoutMs)
{
    return QTest::qWaitFor([this, count] { return d->requests.size() >= count; }, timeoutMs);
}

ScriptedServer::Reply ScriptedServer::multistatus(const QByteArray &body)
{
    Reply reply;
    reply.status = 207;
    reply.body = body;
    reply.headers.emplaceBack("Content-Type", "application/xml; charset=utf-8");
    return reply;
}

// The location is sent unchanged, so relative or odd targets can be tested.
ScriptedServer::Reply ScriptedServer::redirect(int status, const QByteArray &location)
{
    Reply reply;
    reply.status = status;
    reply.headers.emplaceBack("Location", location);
    return reply;
}

ScriptedServer::Reply ScriptedServer::gzipBomb(qint64 decodedBytes)
{
    // Zeros compress to the same bytes, megabyte after megabyte, once the window is full of
    // them: the second flushed megabyte is the piece that repeats.
    constexpr qint64 Megabyte = 1024 * 1024;
    // Rounded down to whole megabytes, and at least 2 because the first and the repeated piece are
    // both needed.
    const qint64 megabytes = qMax<qint64>(2, decodedBytes / Megabyte);
    const QByteArray zeros(Megabyte, '\0');
    z_stream z = {};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // Each call continues the same stream, so the order of the three calls below matters. One
    // megabyte of output space is plenty for a megabyte of zeros; the unused part is cut off.
    const auto deflated = [&z, &zeros](int flush, bool withInput) {
        QByteArray out(Megabyte, Qt::Uninitialized);
        z.next_in = withInput ? reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()))
                              : nullptr;
        z.avail_in = withInput ? uInt(zeros.size()) : 0;
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.resize(out.size() - qsizetype(z.avail_out));
        return out;
    };
    Reply reply;
    reply.headers = {{"Content-Type", "application/xml; charset=utf-8"},
                     {"Content-Encoding", "gzip"}};
    // Carries the gzip header, which must appear once, so this piece can't be the repeated one. A
    // full flush ends on a byte boundary and forgets earlier data, which lets the next piece be
    // copied any number of times.
    reply.body = deflated(Z_FULL_FLUSH, true);
    reply.repeat = deflated(Z_FULL_FLUSH, true);
    // The body already holds the first megabyte: 10 in all means 9 repeats.
    reply.repeatCount = megabytes - 1;
    // The trailer states the length of all the zeros and their checksum, as a whole one would.
    reply.tail = deflated(Z_FINISH, false);
    deflateEnd(&z);
    uLong crc = crc32(0L, Z_NULL, 0);
    const uLong crcMegabyte =
            crc32(crc, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(zeros.size()));
    // Joins checksums mathematically, so the CRC of the whole is found without running over all
    // those zeros.
    for (qint64 i = 0; i < megabytes; ++i)
        crc = crc32_combine(crc, crcMegabyte, Megabyte);
    // Gzip stores the length modulo 2^32: 5 GiB is recorded as 1073741824.
    const quint32 size = quint32(quint64(megabytes * Megabyte) & 0xffffffffu);
    QByteArray trailer(8, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i) {
        // Both numbers are stored with the lowest byte first, the checksum in bytes 0 to 3 and the
        // length in bytes 4 to 7.
        trailer[i] = char((crc >> (8 * i)) & 0xff);
        trailer[4 + i] = char((size >> (8 * i)) & 0xff);
    }
    // zlib's own trailer covers just the two megabytes it was given, so it is replaced.
    reply.tail.chop(8);
    reply.tail += trailer;
    return reply;
}

// Used when a reply brings no reason of its own. Codes not listed get "Unknown", which does no
// harm as clients go by the number.
QByteArray ScriptedServer::reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 207:
        return "Multi-Status";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 507:
        return "Insufficient Storage";
    default:
        return "Unknown";
    }
}

QByteArray ScriptedServer::Request::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

// Tells a header with an empty value from a missing one, which header() can't.
bool ScriptedServer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (sameName(h.first, name))
            return true;
    }
    return false;
}
