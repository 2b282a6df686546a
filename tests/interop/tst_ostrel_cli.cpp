// The command-line client end to end: the built binary against Radicale (with a password)
// and Xandikos, and against the scripted server where a server must misbehave on purpose.

#include "realservers.h"
#include "scriptedserver.h"
#include "toolrunner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

using Run = ToolRun;

// Builds a one-hour event as CRLF iCalendar text. The values go in through chained arg() calls, so
// a uid or summary holding text such as %2 would itself be taken for a place marker. The summary
// is inserted unescaped, which suits the plain texts used here.
QByteArray makeEvent(const QString &uid, const QString &summary, int day = 1)
{
    // The day is padded to two digits because it completes a fixed-width date: day 7 turns
    // 202403%2T090000Z into 20240307T090000Z. Both markers %2 are filled by the one call, so start
    // and end stay on the same day. Days 1 to 31 give a real date in March.
    return QStringLiteral("BEGIN:VCALENDAR\r\n"
                          "VERSION:2.0\r\n"
                          "PRODID:-//Ostrel//Tests//EN\r\n"
                          "BEGIN:VEVENT\r\n"
                          "UID:%1\r\n"
                          "DTSTAMP:20240101T000000Z\r\n"
                          "DTSTART:202403%2T090000Z\r\n"
                          "DTEND:202403%2T100000Z\r\n"
                          "SUMMARY:%3\r\n"
                          "END:VEVENT\r\n"
                          "END:VCALENDAR\r\n")
            .arg(uid)
            .arg(day, 2, 10, QLatin1Char('0'))
            .arg(summary)
            .toUtf8();
}

// Builds a vCard whose whole name stands in the first of the five parts of N, the other four left
// empty, so a name must hold no semicolon. Both texts go into a single arg() call, so unlike in
// makeEvent() a marker inside the uid is not expanded again.
QByteArray makeContact(const QString &uid, const QString &name)
{
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\n"
                          "END:VCARD\r\n")
            .arg(uid, name)
            .toUtf8();
}

// A file that is missing or cannot be opened reads as empty bytes, the same as an empty file.
// Comparing two missing files would therefore succeed, so tests that compare folders check the
// list of names or its length as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncating first drops the rest of a longer old version. The result is true when all bytes were
// accepted, and the file is closed on return, so a tool run started afterwards sees the new
// content. The folder has to exist already, or opening fails and the result is false.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The files of a collection folder that hold items, by name.
QStringList itemFiles(const QString &folder, const QString &extension = QStringLiteral(".ics"))
{
    // The pattern has to match the whole name, so ev-5.ics.conflict is not counted as an .ics
    // item, and hidden files are left out because QDir::Hidden is not asked for. The list is
    // sorted by name, which lets tests compare it with a literal list. A missing folder gives an
    // empty list.
    return QDir(folder).entryList({QLatin1Char('*') + extension}, QDir::Files, QDir::Name);
}

// Finds the entry of one collection in the JSON report of a sync. No match gives an empty object,
// from which count() reads -1, so a collection missing from the report fails a check for an
// expected count instead of passing as zero changes.
QJsonObject collectionReport(const QJsonObject &summary, const QUrl &collectionUrl)
{
    const QJsonArray collections = summary.value(QStringLiteral("collections")).toArray();
    for (const QJsonValue &value : collections) {
        // The comparison is by text, so host, port and trailing slash must agree with what the
        // tool was given. A test that syncs through the proxy has to look for the URL with the
        // proxy's port. User name and password are removed from the wanted URL before comparing.
        if (value.toObject().value(QStringLiteral("url")).toString()
            == collectionUrl.toDisplayString(QUrl::RemoveUserInfo)) {
            return value.toObject();
        }
    }
    return {};
}

// Reads a number such as local/created from a collection's entry or from the whole summary, which
// have the same shape. A missing side, a missing key or a value that is no number gives -1, which
// keeps an absent count apart from a true 0.
int count(const QJsonObject &report, const char *side, const char *what)
{
    return report.value(QLatin1String(side)).toObject().value(QLatin1String(what)).toInt(-1);
}

// Forwards TCP connections to a server until a chosen point; from there on requests are
// dropped and new connections refused, as when the network goes away in the middle of a sync.
class CuttableProxy : public QObject
{
public:
    // The upstream is a port on this machine, as accept() connects to the loopback address.
    // Building the proxy opens nothing yet: start() has to succeed before port() returns a usable
    // number.
    explicit CuttableProxy(quint16 upstreamPort) : m_upstreamPort(upstreamPort)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    // No port is given, so the system picks a free one and several test programs can run side by
    // side.
    bool start() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    // Lets `count` requests for item data (GET, multiget, a query with data) through; the
    // next one and every later connection are cut.
    void cutAfterFetches(int count)
    {
        // The counter starts again from zero so that fetches of earlier runs do not use up the
        // allowance. With a count of 2 the first two fetches pass and the third triggers the cut.
        // A cut already made is not undone here; that takes heal().
        m_fetchLimit = count;
        m_fetches = 0;
    }
    bool wasCut() const { return m_cut; }
    // A limit of -1 means no limit. Clearing m_cut lets new connections in again, but connections
    // aborted by the cut stay gone and a client has to connect anew.
    void heal()
    {
        m_fetchLimit = -1;
        m_cut = false;
    }

private:
    // Pairs each incoming client with an upstream socket of its own and wires the two together.
    // The loop is needed because several clients may be waiting by the time the signal is handled.
    // After this, everything runs from socket signals, so the proxy works only while the event
    // loop of this process runs.
    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            // A socket from nextPendingConnection() belongs to the listening server; it is moved
            // under the proxy, like the upstream socket made below, so that both halves of a pair
            // have the same owner.
            client->setParent(this);
            // After the cut a client still gets as far as connecting, since the port goes on
            // listening, but is dropped at once without any answer, which the tool meets as a
            // broken connection.
            if (m_cut) {
                client->abort();
                client->deleteLater();
                continue;
            }
            auto *upstream = new QTcpSocket(this);
            upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
            // Runs both when the client has sent something and when the upstream is connected.
            // Bytes that come before the upstream is ready stay in the client's buffer, and the
            // connected signal then sends them on, so an early request is neither lost nor sent
            // twice.
            auto forward = [this, client, upstream] {
                if (upstream->state() != QAbstractSocket::ConnectedState || !client->isOpen()) {
                    return; // sent once connected
                }
                const QByteArray data = client->readAll();
                // A fetch is recognised from the bytes of one chunk, without parsing HTTP.
                // Discovery and plain etag listings match none of these marks and so do not use up
                // the allowance. The last two marks catch a query that asks for calendar data
                // under no prefix or under some prefix.
                const bool fetch = data.startsWith("GET ") || data.contains("calendar-multiget")
                        || data.contains("<calendar-data") || data.contains(":calendar-data");
                // The increment comes after the test for a fetch, so other traffic is not counted.
                // With a limit of 2 the third fetch makes the counter 3, and 3 > 2 cuts the
                // connection. The last condition switches the cut off while the limit is -1;
                // fetches are still counted then.
                if (fetch && ++m_fetches > m_fetchLimit && m_fetchLimit >= 0) {
                    // The network goes away: this request and everything after it fails;
                    // answers already under way still arrive.
                    m_cut = true;
                    // abort() closes at once and discards what is unsent, unlike
                    // disconnectFromHost(). Only this pair is torn down here: other open pairs can
                    // still pass on their answers, while a further fetch on one of them is also
                    // over the limit and ends the same way.
                    client->abort();
                    upstream->abort();
                    return;
                }
                upstream->write(data);
            };
            // The receiving socket is the context of each connection, so Qt drops the connection
            // when either socket is destroyed and the lambdas do not run with a dangling pointer.
            QObject::connect(client, &QTcpSocket::readyRead, upstream, forward);
            QObject::connect(upstream, &QTcpSocket::connected, client, forward);
            // The upstream's bytes are taken out of its buffer in any case and thrown away when
            // the client has already gone.
            auto back = [client, upstream] {
                const QByteArray data = upstream->readAll();
                if (client->state() == QAbstractSocket::ConnectedState) {
                    client->write(data);
                }
            };
            QObject::connect(upstream, &QTcpSocket::readyRead, client, back);
            // When the upstream closes, its last bytes may still be unread, so they are passed on
            // first. disconnectFromHost() then closes the client after its pending data is
            // written; an abort here would cut off the end of an answer.
            QObject::connect(upstream, &QTcpSocket::disconnected, client, [client, back] {
                back();
                client->disconnectFromHost();
            });
            QObject::connect(client, &QTcpSocket::disconnected, upstream,
                             [upstream] { upstream->disconnectFromHost(); });
            // Both sockets are freed when the client's side ends. An upstream that closes first
            // gets here too, because its handler disconnects the client. deleteLater() is needed
            // since this runs inside a signal of one of the very sockets being freed.
            QObject::connect(client, &QTcpSocket::disconnected, this, [client, upstream] {
                client->deleteLater();
                upstream->deleteLater();
            });
        }
    }

    QTcpServer m_server;
    quint16 m_upstreamPort;
    int m_fetches = 0;
    // The highest number of fetches let through; a negative value means no limit, which is the
    // state a new proxy starts in.
    int m_fetchLimit = -1;
    // Set by the first fetch over the limit and kept until heal(). While it is set, accept() turns
    // new connections away.
    bool m_cut = false;
};

// An address book on the scripted server whose failures a test switches on: items that
// vanish between listing and fetching, a listing or fetches that fail.
struct UnreliableBook
{
    // The etag is stored with its double quotes, since the same bytes go unchanged into the
    // getetag property and into the ETag header.
    struct Item
    {
        QByteArray data;
        QByteArray etag;
    };
    // The keys are complete paths such as /dav/book/a.vcf, exactly as written in the hrefs. The
    // map is ordered by path, so listings come out in the same order each time. Tests change it
    // directly between runs, which stands for changes made on the server.
    QMap<QByteArray, Item> items; // path -> item
    QSet<QByteArray> vanished; // listed, but gone when fetched
    bool wholeMultigetFailsOnVanished = true; // else the multiget leaves them out
    // Makes both ways of listing the book answer 503, the PROPFIND of the folder and the query
    // with data. Discovery goes on working, so the tool still knows that the book exists when its
    // listing fails.
    bool listFails = false;
    QSet<QByteArray> fetchFails; // 500 for a GET of these, or a multiget naming them

    // `count` contacts at /dav/book/<stem>0000.vcf and on, each with an etag of its own.
    void addPeople(int count, const QString &stem)
    {
        // The number is padded to at least four digits, so stem p and i = 7 give the uid p0007,
        // the path /dav/book/p0007.vcf and the etag "p0007" with its quotes. From 10,000 on the
        // number simply has five digits, so the paths stay distinct.
        for (int i = 0; i < count; ++i) {
            const QString uid = stem + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
            items.insert("/dav/book/" + uid.toLatin1() + ".vcf",
                         {makeContact(uid, QStringLiteral("Person %1").arg(i)),
                          "\"" + uid.toLatin1() + "\""});
        }
    }
    // The first of `files` in `folder` whose bytes are not those of the item of its name.
    QString firstMismatch(const QString &folder, const QStringList &files) const
    {
        // Returns a null string when all the given files agree, which callers compare with
        // QString(). A file without an item of its name is compared with empty data and so is
        // reported unless it is empty. Items that have no file go unnoticed, so callers compare
        // the number of files too.
        for (const QString &file : files) {
            if (readFile(folder + QLatin1Char('/') + file)
                != items.value("/dav/book/" + file.toLatin1()).data) {
                return file;
            }
        }
        return QString();
    }

    // Wraps properties in a propstat with status 200. The href and the properties are inserted
    // without XML escaping and have to be well-formed already, using the prefixes d and c that
    // multistatus() declares.
    static QByteArray response(const QByteArray &href, const QByteArray &props)
    {
        return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
                + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    // Adds the root element that binds d to DAV: and c to the CardDAV namespace; the pieces made
    // by response() cannot be parsed without it.
    static ScriptedServer::Reply multistatus(const QByteArray &responses)
    {
        return ScriptedServer::multistatus("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                                           "xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
                                           + responses + "</d:multistatus>");
    }
    static ScriptedServer::Reply status(int code)
    {
        ScriptedServer::Reply reply;
        reply.status = code;
        return reply;
    }

    // Answers everything that leaves the book as it is. The order of the branches matters: any
    // PROPFIND of depth 0 is taken as discovery before the paths are looked at, and the query is
    // tested before the general REPORT branch, which takes whatever is left for a multiget.
    ScriptedServer::Reply answer(const ScriptedServer::Request &request) const
    {
        const QByteArray path = request.path;
        // The address book home is given straight away for whatever path was asked, so discovery
        // needs no separate step through a principal.
        if (request.method == "PROPFIND" && request.header("Depth") == "0") {
            return multistatus(response(path,
                                        "<c:addressbook-home-set><d:href>/dav/</d:href>"
                                        "</c:addressbook-home-set>"));
        }
        if (request.method == "PROPFIND" && path == "/dav/") {
            return multistatus(response("/dav/book/",
                                        "<d:resourcetype><d:collection/>"
                                        "<c:addressbook/></d:resourcetype>"));
        }
        // The folder lists itself first, as a PROPFIND of depth 1 does, and then each item with
        // its etag. Vanished items are listed as well: that they are announced here and missing
        // when fetched is the situation the tests want.
        if (request.method == "PROPFIND" && path == "/dav/book/") {
            if (listFails) {
                return status(503);
            }
            QByteArray responses = response("/dav/book/",
                                            "<d:resourcetype><d:collection/>"
                                            "<c:addressbook/></d:resourcetype>");
            for (auto it = items.cbegin(); it != items.cend(); ++it) {
                responses += response(it.key(),
                                      "<d:getetag>" + it->etag + "</d:getetag><d:resourcetype/>");
            }
            return multistatus(responses);
        }
        if (request.method == "REPORT" && request.body.contains("addressbook-query")) {
            if (listFails) {
                return status(503);
            }
            // Items that vanish or fail meanwhile are listed without their data.
            QByteArray responses;
            for (auto it = items.cbegin(); it != items.cend(); ++it) {
                QByteArray props = "<d:getetag>" + it->etag + "</d:getetag>";
                if (!vanished.contains(it.key()) && !fetchFails.contains(it.key())) {
                    props += "<c:address-data>" + it->data + "</c:address-data>";
                }
                responses += response(it.key(), props);
            }
            return multistatus(responses);
        }
        // The pattern accepts any namespace prefix. It also swallows the < that opens the closing
        // tag: <d:href>/dav/book/a.vcf< is one match, and the search goes on at /d:href>, so a
        // closing tag is not mistaken for another href.
        if (request.method == "REPORT") {
            static const QRegularExpression hrefs(QStringLiteral("<[^>]*href[^>]*>([^<]*)<"));
            QByteArray responses;
            auto it = hrefs.globalMatch(QString::fromUtf8(request.body));
            while (it.hasNext()) {
                const QByteArray asked = it.next().captured(1).toUtf8();
                // One failing path spoils the whole report, and the responses gathered so far are
                // dropped. To get the other items a client has to ask again without this path.
                if (fetchFails.contains(asked)) {
                    return status(500);
                }
                // Two behaviours of servers for an item that is gone: the whole report fails with
                // 404, or the item is silently left out of an otherwise good answer. The flag
                // picks one, and a test runs with each.
                if (vanished.contains(asked)) {
                    if (wholeMultigetFailsOnVanished) {
                        return status(404);
                    }
                    continue;
                }
                if (items.contains(asked)) {
                    responses += response(asked,
                                          "<d:getetag>" + items.value(asked).etag
                                                  + "</d:getetag><c:address-data>"
                                                  + items.value(asked).data + "</c:address-data>");
                }
            }
            return multistatus(responses);
        }
        // A single fetch. An item in fetchFails gives 500, while a vanished or unknown one gives
        // 404, so a client can tell a failure of the server from an item that no longer exists.
        if (request.method == "GET") {
            if (fetchFails.contains(path)) {
                return status(500);
            }
            if (items.contains(path) && !vanished.contains(path)) {
                ScriptedServer::Reply reply;
                reply.headers = {{"Content-Type", "text/vcard"}, {"ETag", items.value(path).etag}};
                reply.body = items.value(path).data;
                return reply;
            }
            return status(404);
        }
        // The deletion is acknowledged but the item stays in the map, as this method is const.
        // Tests therefore look for DELETE among the recorded requests; the number of items would
        // not show it.
        if (request.method == "DELETE" && items.contains(path)) {
            return status(204);
        }
        return status(404);
    }

    // Writes change the book, so they are answered here rather than in the const answer().
    ScriptedServer::Reply write(const ScriptedServer::Request &request)
    {
        // The entry point for tests in which the tool may upload. Only a PUT is handled here, and
        // everything else goes on to answer().
        if (request.method != "PUT") {
            return answer(request);
        }
        // A create-only PUT for a path already taken is refused before anything changes. An
        // If-Match header is not compared with the stored etag, so a PUT with one replaces the
        // item; tests that care about it read the header from the recorded request.
        if (request.header("If-None-Match") == "*" && items.contains(request.path)) {
            return status(412);
        }
        // The etags of uploaded items are "w1", "w2" and so on, which differ from those the tests
        // give to their first items, such as "a1". The counter is raised only after the 412 check,
        // so refused creates do not count.
        const QByteArray etag = "\"w" + QByteArray::number(++writes) + "\"";
        items.insert(request.path, {request.body, etag});
        ScriptedServer::Reply reply;
        reply.status = 201;
        reply.headers = {{"ETag", etag}};
        // The item is stored, but the answer never comes.
        reply.stall = stallWrites;
        return reply;
    }
    // When set, an upload is stored but gets no answer, which leaves the tool waiting after the
    // server has already changed.
    bool stallWrites = false;
    // The number of PUTs stored so far. It also serves as the signal that an upload has arrived,
    // which killedDuringCreate() waits for.
    int writes = 0;
};

// A calendar on the scripted server that keeps a history of its changes and answers
// sync-collection (RFC 6578) from it, besides the listing queries, multiget and GET. Its
// failures and quirks are switched on by a test.
struct TokenCalendar
{
    // Chooses how sync-collection behaves. The change tag in discovery keeps following the
    // revision in each of these modes, so the tool can still see that something changed when the
    // token is of no help.
    enum class Tokens {
        Working,
        Unsupported, // no sync-collection report (501)
        Invalid, // every token it is asked with is no longer valid (403 valid-sync-token)
        Coarse, // a token stands for a whole second: changes within it are not reported
    };
    struct Item
    {
        QByteArray data;
        QByteArray etag;
    };
    QMap<QByteArray, Item> items; // path -> item
    // Entries are appended and not removed, so they are in rising order of revision and a path
    // stands here once for each change to it. syncCollection() reduces them to the last change of
    // each path.
    QList<QPair<QByteArray, int>> history; // (path, revision) of every change
    // Raised by one for each put() and remove(). The same number goes into the item's etag, the
    // change tag and the token, so a test can work out the token it expects by counting its own
    // changes.
    int revision = 0;
    Tokens tokens = Tokens::Working;
    int coarseRevision = 0; // the revision the coarse token stands for
    // With 0 an answer has no limit. With 2, six changes are spread over three answers.
    int maxPerAnswer = 0; // more changes than this: 507 and the rest in the next answer
    // Together with listDelayMs this sets which way of getting the changes is the cheaper one: it
    // is multiplied by the number of hrefs in a multiget, whereas the listing costs its delay
    // once, however many items it holds.
    int fetchDelayMs = 0; // how long a multiget or a GET takes per item
    int listDelayMs = 0; // how long a listing with data takes

    // Events e0, e1, ... each titled by its name.
    void addEvents(int count)
    {
        // Goes through put(), so each event takes a revision of its own: after 30 events on a
        // fresh calendar the revision is 30 and e0 has the etag "e1".
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("e%1").arg(i);
            put(name.toLatin1(), makeEvent(name, name));
        }
    }
    // Answers the requests to `server`.
    void serve(ScriptedServer *server)
    {
        // The handler keeps a pointer to this calendar, which must stay alive and in place for as
        // long as the server answers. Changes a test makes between runs take effect with the next
        // request.
        server->setHandler(
                [this](const ScriptedServer::Request &request) { return answer(request); });
    }
    // Adds or replaces an item. The revision is raised before it is used, so the very first item
    // gets 1, and a replaced item gets a new etag even if its data is the same.
    void put(const QByteArray &name, const QByteArray &data)
    {
        ++revision;
        const QByteArray path = "/dav/cal/" + name + ".ics";
        items.insert(path, {data, "\"e" + QByteArray::number(revision) + "\""});
        history.append({path, revision});
    }
    // The item goes but its history entry stays. A path that is in the history and no longer among
    // the items is how syncCollection() recognises a deletion.
    void remove(const QByteArray &name)
    {
        ++revision;
        const QByteArray path = "/dav/cal/" + name + ".ics";
        items.remove(path);
        history.append({path, revision});
    }
    // The number after the last slash is the revision the token stands for, and syncCollection()
    // reads it back from there. In the coarse mode it is the revision last set by the test, which
    // need not have followed later changes.
    QByteArray token() const
    {
        return "http://scripted.test/token/"
                + QByteArray::number(tokens == Tokens::Coarse ? coarseRevision : revision);
    }

    static QByteArray response(const QByteArray &href, const QByteArray &props)
    {
        return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
                + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    static ScriptedServer::Reply multistatus(const QByteArray &body)
    {
        return ScriptedServer::multistatus("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                                           "xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
                                           "xmlns:cs=\"http://calendarserver.org/ns/\">"
                                           + body + "</d:multistatus>");
    }
    // The content type is added only when there is a body, which here is the XML error that goes
    // with a refused token.
    static ScriptedServer::Reply status(int code, const QByteArray &body = QByteArray())
    {
        ScriptedServer::Reply reply;
        reply.status = code;
        reply.body = body;
        if (!body.isEmpty()) {
            reply.headers = {{"Content-Type", "application/xml; charset=utf-8"}};
        }
        return reply;
    }
    // For a path without an item this would give an empty etag, so the callers make sure that the
    // item exists or walk the items themselves.
    QByteArray itemProps(const QByteArray &path, bool withData) const
    {
        QByteArray props = "<d:getetag>" + items.value(path).etag + "</d:getetag>";
        if (withData) {
            props += "<c:calendar-data>" + items.value(path).data + "</c:calendar-data>";
        }
        return props;
    }

    // As in UnreliableBook the order of the branches matters: sync-collection and calendar-query
    // are picked out first, and any other REPORT counts as a multiget. PUT and DELETE have no
    // branch and end in the 404 at the bottom, so the calendar changes only when a test calls
    // put() or remove().
    ScriptedServer::Reply answer(const ScriptedServer::Request &request) const
    {
        const QByteArray &body = request.body;
        if (request.method == "PROPFIND" && request.header("Depth") == "0") {
            return multistatus(response(request.path,
                                        "<c:calendar-home-set><d:href>/dav/</d:href>"
                                        "</c:calendar-home-set>"));
        }
        // The change tag is in each answer and moves with each revision. The token is added only
        // if the request names sync-token, so a test can check whether discovery asked for it, and
        // not at all where the report is unsupported.
        if (request.method == "PROPFIND" && request.path == "/dav/") {
            QByteArray props = "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                               "<cs:getctag>ctag-"
                    + QByteArray::number(revision) + "</cs:getctag>";
            if (tokens != Tokens::Unsupported && body.contains("sync-token")) {
                props += "<d:sync-token>" + token() + "</d:sync-token>";
            }
            return multistatus(response("/dav/cal/", props));
        }
        if (request.method == "REPORT" && body.contains("sync-collection")) {
            return syncCollection(body);
        }
        // A query with data returns all items at once. Without data the client sends one query per
        // kind of component, and only the one that names VEVENT gets items; the others get a valid
        // empty listing.
        if (request.method == "REPORT" && body.contains("calendar-query")) {
            const bool withData = body.contains("calendar-data");
            QByteArray responses;
            // The per-component queries: every item here is an event.
            if (withData || body.contains("VEVENT")) {
                for (auto it = items.cbegin(); it != items.cend(); ++it) {
                    responses += response(it.key(), itemProps(it.key(), withData));
                }
            }
            ScriptedServer::Reply reply = multistatus(responses);
            // Only the listing with data is slowed down; etag queries answer at once.
            reply.delayMs = withData ? listDelayMs : 0;
            return reply;
        }
        if (request.method == "REPORT") {
            static const QRegularExpression hrefs(QStringLiteral("<[^>]*href[^>]*>([^<]*)<"));
            QByteArray responses;
            // Counts the hrefs in the request whether or not the items exist, as the delay depends
            // on how much was asked for. At 60 ms per item a multiget of 8 takes 480 ms.
            int asked = 0;
            auto it = hrefs.globalMatch(QString::fromUtf8(body));
            while (it.hasNext()) {
                const QByteArray path = it.next().captured(1).toUtf8();
                ++asked;
                if (items.contains(path)) {
                    responses += response(path, itemProps(path, true));
                }
            }
            ScriptedServer::Reply reply = multistatus(responses);
            reply.delayMs = fetchDelayMs * asked;
            return reply;
        }
        if (request.method == "GET" && items.contains(request.path)) {
            ScriptedServer::Reply reply;
            reply.headers = {{"Content-Type", "text/calendar"},
                             {"ETag", items.value(request.path).etag}};
            reply.body = items.value(request.path).data;
            reply.delayMs = fetchDelayMs;
            return reply;
        }
        return status(404);
    }

    // Answers what changed since the token in the request. An empty token stands for the
    // beginning, so all of the history counts. The answer carries a new token from which the next
    // request can go on.
    ScriptedServer::Reply syncCollection(const QByteArray &body) const
    {
        if (tokens == Tokens::Unsupported) {
            return status(501);
        }
        static const QRegularExpression tokenElement(
                QStringLiteral("<(?:[a-z]+:)?sync-token[^>]*>([^<]*)<"));
        // An empty element is read as an empty token in both spellings: in <d:sync-token/> the
        // slash is taken as part of the tag, and the text up to the next < is only white space,
        // which trimmed() removes. A missing element gives an empty string too.
        const QString asked = tokenElement.match(QString::fromUtf8(body)).captured(1).trimmed();
        // Only a token that was really given is refused. The request that starts again from the
        // empty token gets a normal answer, which is the way out a client is expected to take.
        if (tokens == Tokens::Invalid && !asked.isEmpty()) {
            return status(403,
                          "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\"><d:valid-sync-token/>"
                          "</d:error>");
        }
        const int since = asked.isEmpty() ? 0 : asked.section(QLatin1Char('/'), -1).toInt();
        // The changes since the token, each path once, in the order of its last change.
        QList<QPair<QByteArray, int>> changes;
        for (const auto &change : history) {
            if (change.second <= since) {
                continue;
            }
            // An earlier entry for the same path is removed before the newer one is appended. From
            // (a,1), (b,2), (a,3) remain (b,2), (a,3), so each path appears once and the revisions
            // still rise. The cut below depends on that order.
            changes.erase(std::remove_if(changes.begin(), changes.end(),
                                         [&change](const QPair<QByteArray, int> &c) {
                                             return c.first == change.first;
                                         }),
                          changes.end());
            changes.append(change);
        }
        // The report then says that nothing changed, even though the change tag has moved. The
        // client has to notice the contradiction and list the collection.
        if (tokens == Tokens::Coarse) {
            changes.clear();
        }
        // Keeps the oldest changes, so that the rest all have a higher revision than the last one
        // sent. With changes 12 to 17 and a limit of 2 the first answer holds 12 and 13; the last
        // one holds 16 and 17 and is not marked, as 2 is not more than 2.
        const bool truncated = maxPerAnswer > 0 && changes.size() > maxPerAnswer;
        if (truncated) {
            changes = changes.mid(0, maxPerAnswer);
        }
        const bool withData = body.contains("calendar-data");
        QByteArray responses;
        for (const auto &change : std::as_const(changes)) {
            // An item still there is reported with its etag, and with its data when the request
            // names calendar-data. A path from the history without an item is reported with a 404
            // status of its own, the form RFC 6578 uses for a removed member.
            if (items.contains(change.first)) {
                responses += response(change.first, itemProps(change.first, withData));
            } else {
                responses += "<d:response><d:href>" + change.first
                        + "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>";
            }
        }
        // Taken before the check for truncation, since a complete answer is good up to the present
        // revision. A shortened one must not hand out this token, or the changes left out would
        // not be reported again.
        QByteArray newToken = token();
        if (truncated) {
            // A 507 on the collection's own href marks the answer as incomplete. The token then
            // stands for the last change included, for example 13, and the next request continues
            // with revision 14.
            responses += "<d:response><d:href>/dav/cal/</d:href><d:status>HTTP/1.1 507 "
                         "Insufficient Storage</d:status></d:response>";
            newToken = "http://scripted.test/token/" + QByteArray::number(changes.last().second);
        }
        return multistatus(responses + "<d:sync-token>" + newToken + "</d:sync-token>");
    }
};

} // namespace

// Each test runs the built tool as a process of its own and checks it from outside: exit code,
// printed report, files on disk, and what the server holds or was asked. The exit codes expected
// throughout are 0 for success, 1 for a failure, 2 for wrong usage and 3 for a conflict left to
// resolve.
class TestOstrelCli : public QObject
{
    Q_OBJECT

private:
    // Both servers are started once and shared by the tests, so collections from earlier tests
    // remain in the account. Tests create collections of their own and read the report of just
    // these; those that need an untouched account start a separate Radicale.
    RealServer m_radicale;
    RealServer m_xandikos;
    // Counts up over the whole run and goes into the names of new collections, so no two tests or
    // data rows get the same one on a shared server.
    int m_unique = 0;

    // Any name other than Radicale gives Xandikos, so the names must be those that addServers()
    // puts into the rows.
    const RealServer &server(const QString &name) const
    {
        return name == QLatin1String("Radicale") ? m_radicale : m_xandikos;
    }

    static void addServers()
    {
        QTest::addColumn<QString>("serverName");
        QTest::newRow("Radicale") << QStringLiteral("Radicale");
        QTest::newRow("Xandikos") << QStringLiteral("Xandikos");
    }

    // Runs the tool; the password (if any) goes through the environment, never argv.
    Run ostrel(const RealServer &s, QStringList arguments)
    {
        // The options go right behind the command, which has to be the first argument: list URL
        // becomes list --user NAME URL. Inserting at 1 and then at 2 keeps the option in front of
        // its value. A server without a user gets no such option.
        if (!s.user.isEmpty()) {
            arguments.insert(1, QStringLiteral("--user"));
            arguments.insert(2, s.user);
        }
        return runTool(arguments, s.password);
    }

    // `ostrel sync --json` of the scripted server's /dav/ into `dir`.
    static QStringList syncArguments(const ScriptedServer &server, const QString &dir,
                                     const QString &protocol = QString())
    {
        // The options come first, then the URL, then the folder. Without a protocol the option is
        // left out altogether. The tool is given the parent /dav/, so it has to discover the
        // collection by itself before it syncs.
        QStringList arguments = {QStringLiteral("sync"), QStringLiteral("--json")};
        if (!protocol.isEmpty())
            arguments << QStringLiteral("--protocol") << protocol;
        return arguments << server.url(QStringLiteral("/dav/")).toString() << dir;
    }

    // All runs that are waited for come through here, directly or by way of ostrel(). It blocks
    // the calling test until the tool ends, sets up the environment and searches the output for
    // the password, so that single tests need not do so.
    static Run runTool(const QStringList &arguments, const QString &password = QString(),
                       const QString &crashAt = QString())
    {
        // `ostrel sync` without arguments syncs the accounts of the config: never the user's.
        QHash<QString, QString> environment = {
                {QStringLiteral("XDG_CONFIG_HOME"),
                 QStringLiteral(OSTREL_BINARY_DIR "/tests/no-config")}};
        if (!password.isEmpty()) {
            environment.insert(QStringLiteral("OSTREL_PASSWORD"), password);
        }
        // Names a point at which the tool ends itself. The value after-files:2, for example, stops
        // it at the second time it gets to that point.
        if (!crashAt.isEmpty()) {
            environment.insert(QStringLiteral("OSTREL_TEST_CRASH_AT"), crashAt);
        }
        // The event loop keeps running meanwhile: the scripted server and the proxy live in
        // this process.
        Run run = runToolProcess(QStringLiteral(OSTREL_TOOL_PATH), arguments, environment, 240000);
        if (!password.isEmpty()) {
            // Whatever happened, the password is never shown.
            const QByteArray secret = password.toUtf8();
            // A password that leaks as part of a URL may appear percent-encoded, so both spellings
            // are searched for, in the normal output and in the error output.
            const QByteArray encoded = QUrl::toPercentEncoding(password);
            if (run.out.contains(secret) || run.err.contains(secret) || run.out.contains(encoded)
                || run.err.contains(encoded)) {
                // No test expects the exit code -100, so a test that checks the code fails,
                // whatever the tool itself returned, and the added text tells why.
                run.exitCode = -100;
                run.err += "\nTHE PASSWORD WAS PRINTED";
            }
        }
        return run;
    }

    // Creates an empty calendar on the server itself, not through the tool, and returns its URL
    // with the closing slash that childUrl() and folderOf() are used with here. A failure is only
    // a warning; the URL is returned all the same and the test fails at its first use.
    QUrl newCalendar(const RealServer &s, const QString &stem)
    {
        const QString name = QStringLiteral("%1-%2").arg(stem).arg(++m_unique);
        const QUrl url = RealServers::childUrl(s.calendarHomeUrl, name + QLatin1Char('/'));
        QString why;
        if (!RealServers::makeCalendar(s, url, name, &why)) {
            qWarning("MKCALENDAR failed: %s", qPrintable(why));
        }
        return url;
    }

    // The counterpart of newCalendar() for contacts, created below the address book home. It takes
    // its number from the same counter.
    QUrl newAddressbook(const RealServer &s, const QString &stem)
    {
        const QString name = QStringLiteral("%1-%2").arg(stem).arg(++m_unique);
        const QUrl url = RealServers::childUrl(s.addressbookHomeUrl, name + QLatin1Char('/'));
        QString why;
        if (!RealServers::makeAddressbook(s, url, name, &why)) {
            qWarning("MKCOL failed: %s", qPrintable(why));
        }
        return url;
    }

    // The local folder has the name of the last path segment. Because the URL ends in a slash,
    // that is the last section but one: /user/life-3/ splits into an empty text, user, life-3 and
    // an empty text, and -2 picks life-3. Without the closing slash it would pick the wrong part.
    static QString folderOf(const QString &dir, const QUrl &collection)
    {
        return dir + QLatin1Char('/') + collection.path().section(QLatin1Char('/'), -2, -2);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_radicale = RealServers::startRadicale();
        m_xandikos = RealServers::startXandikos();
    }

    void cleanupTestCase() { RealServers::stopAll(); }

    // Rows expecting 2 must be refused before any connection is tried. Several of them use port 1
    // of this machine, where nothing should be listening: a tool that went on to connect would
    // exit with 1 instead, as the last row shows.
    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no command") << QStringList() << 2;
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 2;
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0;
        const QStringList commands = {QStringLiteral("discover"), QStringLiteral("list"),
                                      QStringLiteral("get"),      QStringLiteral("put"),
                                      QStringLiteral("delete"),   QStringLiteral("sync")};
        for (const QString &command : commands) {
            QTest::addRow("%s --help", qPrintable(command))
                    << QStringList{command, QStringLiteral("--help")} << 0;
            QTest::addRow("%s unknown option", qPrintable(command))
                    << QStringList{command, QStringLiteral("--no-such-option")} << 2;
            // For sync this row depends on runTool() pointing XDG_CONFIG_HOME into the build tree.
            // With the accounts of whoever runs the tests, a bare sync would start to work on
            // them.
            QTest::addRow("%s without arguments", qPrintable(command)) << QStringList{command} << 2;
        }
        QTest::newRow("put with --create and --etag")
                << QStringList{QStringLiteral("put"),    QStringLiteral("--create"),
                               QStringLiteral("--etag"), QStringLiteral("x"),
                               QStringLiteral("f.ics"),  QStringLiteral("http://127.0.0.1:1/a.ics")}
                << 2;
        QTest::newRow("not an http URL")
                << QStringList{QStringLiteral("list"), QStringLiteral("ftp://example.org/")} << 2;
        QTest::newRow("unknown protocol")
                << QStringList{QStringLiteral("list"), QStringLiteral("--protocol"),
                               QStringLiteral("webcal"), QStringLiteral("http://127.0.0.1:1/")}
                << 2;
        QTest::newRow("user without a password, no terminal")
                << QStringList{QStringLiteral("list"), QStringLiteral("--user"),
                               QStringLiteral("bob"), QStringLiteral("http://127.0.0.1:1/")}
                << 2;
        QTest::newRow("unreadable CA file")
                << QStringList{QStringLiteral("list"), QStringLiteral("--ca-file"),
                               QStringLiteral("/nonexistent/ca.pem"),
                               QStringLiteral("https://127.0.0.1:1/")}
                << 2;
        QTest::newRow("nothing listening")
                << QStringList{QStringLiteral("list"), QStringLiteral("http://127.0.0.1:1/")} << 1;
    }

    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        const Run run = runTool(arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        if (exitCode == 1) {
            // One line, in the library's words, naming what failed.
            QCOMPARE(run.err.trimmed().count('\n'), 0);
            // Two wordings are accepted, since the text for a refused connection is not the same
            // everywhere.
            QVERIFY2(run.err.contains("Could not connect") || run.err.contains("refused"),
                     run.err.constData());
        }
        if (arguments.contains(QStringLiteral("--help"))) {
            QVERIFY(run.out.startsWith("Usage: ostrel"));
        }
    }

    void discover_data() { addServers(); }

    void discover()
    {
        QFETCH(QString, serverName);
        const RealServer &s = server(serverName);
        OSTREL_REQUIRE_SERVER(s);
        const Run json = ostrel(s,
                                {QStringLiteral("discover"), QStringLiteral("--json"),
                                 QStringLiteral("--protocol"), QStringLiteral("caldav"),
                                 s.principalUrl.toString()});
        QVERIFY2(json.exitCode == 0, qPrintable(json.describe()));
        bool calendarFound = false;
        bool addressbookElsewhere = false;
        for (const QJsonValue &value : json.array()) {
            const QJsonObject c = value.toObject();
            // QJsonObject returns its keys in alphabetical order, so the literal list is
            // alphabetical as well. The comparison is exact: each collection must have all of
            // these keys, with or without a useful value, and no others.
            const QStringList keys = c.keys();
            QCOMPARE(keys,
                     (QStringList{QStringLiteral("color"), QStringLiteral("contentTypes"),
                                  QStringLiteral("ctag"), QStringLiteral("displayName"),
                                  QStringLiteral("privileges"), QStringLiteral("url")}));
            if (c.value(QStringLiteral("url")).toString() == s.calendarUrl.toString()) {
                calendarFound = true;
                QVERIFY(c.value(QStringLiteral("contentTypes"))
                                .toArray()
                                .contains(QStringLiteral("Events")));
                QVERIFY(!c.value(QStringLiteral("privileges")).toArray().isEmpty());
            }
            // The account also has an address book on the same server. A CalDAV discovery that
            // returned it would make the tool treat contacts as a calendar.
            if (c.value(QStringLiteral("url")).toString() == s.addressbookUrl.toString()) {
                addressbookElsewhere = true;
            }
        }
        QVERIFY2(calendarFound, json.out.constData());
        // CalDAV discovery finds calendars only.
        QVERIFY(!addressbookElsewhere);

        const Run contacts = ostrel(s,
                                    {QStringLiteral("discover"), QStringLiteral("--protocol"),
                                     QStringLiteral("carddav"), s.principalUrl.toString()});
        QVERIFY2(contacts.exitCode == 0, qPrintable(contacts.describe()));
        const QList<QByteArray> lines = contacts.out.trimmed().split('\n');
        bool addressbookLine = false;
        for (const QByteArray &line : lines) {
            // The text output has one line per collection, with tabs between the columns. split()
            // keeps empty parts, so a collection without a colour, for instance, still has to come
            // out with six columns. The URL is in the first and the content types are in the
            // third.
            const QList<QByteArray> fields = line.split('\t');
            QCOMPARE(fields.size(), 6);
            if (fields.at(0) == s.addressbookUrl.toEncoded()) {
                addressbookLine = fields.at(2).contains("Contacts");
            }
        }
        QVERIFY2(addressbookLine, contacts.out.constData());

        if (!s.user.isEmpty()) {
            // Credentials in the URL work too, and are never printed back.
            const Run inUrl = runTool(
                    {QStringLiteral("discover"), s.urlWithCredentials(s.principalUrl).toString()},
                    QString());
            QVERIFY2(inUrl.exitCode == 0, qPrintable(inUrl.describe()));
            QVERIFY(inUrl.out.contains(s.calendarUrl.toEncoded()));
            // The user name alone may rightly appear in the path of a collection. Followed by @ it
            // would be part of the credentials, and that is what must not be printed.
            QVERIFY(!inUrl.out.contains(QByteArray(s.user.toUtf8() + '@')));
            QVERIFY(!inUrl.out.contains(QUrl::toPercentEncoding(s.password)));

            // A wrong password is a server failure with the library's explanation.
            const Run wrong = runTool({QStringLiteral("discover"), QStringLiteral("--user"), s.user,
                                       s.principalUrl.toString()},
                                      QStringLiteral("wrong"));
            QCOMPARE(wrong.exitCode, 1);
            QVERIFY2(wrong.err.contains("Invalid username/password"), wrong.err.constData());
        }
    }

    void passwordPrompt_data()
    {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("answered: asked for and not echoed") << false;
        QTest::newRow("Ctrl-C: the terminal echoes again") << true;
    }

    // Without OSTREL_PASSWORD, on a terminal, the password is asked for.
    void passwordPrompt()
    {
        QFETCH(bool, interrupt);
        const RealServer &s = m_radicale;
        OSTREL_REQUIRE_SERVER(s);
        // The test program has no terminal, and the tool asks for a password only on one. The
        // script command runs it on a pseudo-terminal whose input and output this test controls.
        if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()) {
            QSKIP("script (util-linux) is needed for a terminal");
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With the variable set there would be no question, so one inherited from the caller is
        // removed.
        env.remove(QStringLiteral("OSTREL_PASSWORD"));
        process.setProcessEnvironment(env);
        // This becomes one command line for a shell, with nothing quoted, so path, user name and
        // URL must hold no characters that mean something to a shell.
        const QString list =
                QStringLiteral("%1 list --user %2 %3")
                        .arg(QStringLiteral(OSTREL_TOOL_PATH), s.user, s.calendarUrl.toString());
        // After an interrupt the shell, which ignores it, lives on to report the terminal's state.
        const QString command =
                interrupt ? QStringLiteral("trap '' INT; %1; stty -a").arg(list) : list;
        // Option -e makes script return the exit status of its command, on which the check of the
        // exit code depends. Option -f writes output through at once, so the prompt can be seen
        // while the tool waits. The recording itself goes to /dev/null.
        process.start(QStringLiteral("script"),
                      {QStringLiteral("-qefc"), command, QStringLiteral("/dev/null")});
        QVERIFY(process.waitForStarted());
        QByteArray seen;
        // The output is collected over several reads, since the prompt may come in pieces. Waiting
        // for it matters: a password typed before the tool has switched the echo off would be
        // shown by the terminal and fail the test wrongly.
        QVERIFY(QTest::qWaitFor(
                [&] {
                    process.waitForReadyRead(100);
                    seen += process.readAll();
                    return seen.contains(QByteArray("Password for " + s.user.toUtf8()));
                },
                20000));
        // The byte 3 is what Ctrl-C sends; the terminal turns it into an interrupt for the
        // programs running on it. The password needs the newline that the Enter key would give.
        process.write(interrupt ? QByteArray("\x03") : s.password.toUtf8() + '\n');
        QVERIFY(process.waitForFinished(60000));
        seen += process.readAll();
        if (!interrupt) {
            // Exit code 0 shows that the password typed in was the one used, since the server asks
            // for it. Anything the terminal echoed would be in the collected output.
            QCOMPARE(process.exitCode(), 0);
            QVERIFY2(!seen.contains(s.password.toUtf8()), seen.constData());
            return;
        }
        // The report of stty -a has the line speed in it, and only the text from there on is
        // searched, so earlier output cannot be mistaken for a setting.
        const qsizetype settings = seen.indexOf("speed");
        QVERIFY2(settings >= 0, seen.constData());
        // The spaces around the word keep echo apart from settings such as echoe and echok. A
        // minus sign means switched off, so the first form must be absent and the second present.
        QVERIFY2(!seen.mid(settings).contains(" -echo "), seen.constData());
        QVERIFY2(seen.mid(settings).contains(" echo "), seen.constData());
    }

    void itemCommands_data() { addServers(); }

    // put, list, get and delete on one calendar, conflicts included.
    void itemCommands()
    {
        QFETCH(QString, serverName);
        const RealServer &s = server(serverName);
        OSTREL_REQUIRE_SERVER(s);
        const QUrl calendar = newCalendar(s, QStringLiteral("items"));
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("meeting.ics"));
        QVERIFY(writeFile(file,
                          makeEvent(QStringLiteral("meeting-1"), QStringLiteral("Planning"))));
        const QUrl itemUrl = RealServers::childUrl(calendar, QStringLiteral("meeting-1.ics"));

        // On success put prints the item's URL and its new etag with a tab between them. This etag
        // is used to the end of the test: as the current one at first, then as the stale one.
        const Run created = ostrel(
                s, {QStringLiteral("put"), QStringLiteral("--create"), file, itemUrl.toString()});
        QVERIFY2(created.exitCode == 0, qPrintable(created.describe()));
        const QList<QByteArray> fields = created.out.trimmed().split('\t');
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields.at(0), itemUrl.toEncoded());
        const QByteArray etag1 = fields.at(1);
        QVERIFY(!etag1.isEmpty());

        // A second create at the same URL is a conflict; the server's copy lands beside.
        const QString other = work.filePath(QStringLiteral("other.ics"));
        // The UID is the same but the summary differs, which makes it possible to see later whose
        // version is on the server and in the copy beside the file.
        QVERIFY(writeFile(other, makeEvent(QStringLiteral("meeting-1"), QStringLiteral("Other"))));
        const Run again = ostrel(
                s, {QStringLiteral("put"), QStringLiteral("--create"), other, itemUrl.toString()});
        QVERIFY2(again.exitCode == 1, qPrintable(again.describe()));
        QVERIFY(again.err.contains("conflict"));
        QVERIFY(readFile(other + QStringLiteral(".server")).contains("SUMMARY:Planning"));

        const Run listed =
                ostrel(s, {QStringLiteral("list"), QStringLiteral("--json"), calendar.toString()});
        QVERIFY2(listed.exitCode == 0, qPrintable(listed.describe()));
        // One entry, so the refused create has not left a second item behind. Its etag still being
        // the first one shows that the item was not touched either.
        QCOMPARE(listed.array().size(), 1);
        const QJsonObject entry = listed.array().at(0).toObject();
        QCOMPARE(entry.value(QStringLiteral("url")).toString(), itemUrl.toString());
        QCOMPARE(entry.value(QStringLiteral("etag")).toString().toUtf8(), etag1);
        QVERIFY(entry.contains(QStringLiteral("contentType")));

        const Run got = ostrel(s, {QStringLiteral("get"), itemUrl.toString()});
        QVERIFY2(got.exitCode == 0, qPrintable(got.describe()));
        QVERIFY(got.out.contains("SUMMARY:Planning"));
        // The item goes to the normal output and the etag to the error output, so that redirecting
        // the output to a file gives just the item.
        QVERIFY(got.err.contains(QByteArray("ETag: " + etag1)));

        // Modify with the current etag, then with the stale one.
        QVERIFY(writeFile(file, makeEvent(QStringLiteral("meeting-1"), QStringLiteral("Moved"))));
        const Run modified = ostrel(s,
                                    {QStringLiteral("put"), QStringLiteral("--etag"),
                                     QString::fromUtf8(etag1), file, itemUrl.toString()});
        QVERIFY2(modified.exitCode == 0, qPrintable(modified.describe()));
        // value(1) gives empty bytes when there is no second column, so a missing etag is reported
        // by the next check and does not crash the test.
        const QByteArray etag2 = modified.out.trimmed().split('\t').value(1);
        QVERIFY(!etag2.isEmpty());
        // If the etag had stayed the same, the stale attempt below would be a valid update and
        // would prove nothing.
        QVERIFY(etag2 != etag1);

        // A third text, so that Moved, the version on the server, can be told from the refused one
        // both in the .server copy and on the server.
        QVERIFY(writeFile(file, makeEvent(QStringLiteral("meeting-1"), QStringLiteral("Stale"))));
        const Run stale = ostrel(s,
                                 {QStringLiteral("put"), QStringLiteral("--etag"),
                                  QString::fromUtf8(etag1), file, itemUrl.toString()});
        QVERIFY2(stale.exitCode == 1, qPrintable(stale.describe()));
        QVERIFY(stale.err.contains("conflict"));
        QCOMPARE(stale.err.trimmed().count('\n'), 0);
        QVERIFY(readFile(file + QStringLiteral(".server")).contains("SUMMARY:Moved"));
        QVERIFY(RealServers::send(s, "GET", itemUrl).body.contains("SUMMARY:Moved"));

        // Several items of one collection, into a folder.
        const QUrl second = RealServers::childUrl(calendar, QStringLiteral("second.ics"));
        // Put on the server without the tool, so that the following get has two items of one
        // collection to fetch.
        QVERIFY(RealServers::putItem(s, second,
                                     makeEvent(QStringLiteral("second"), QStringLiteral("Second")),
                                     "text/calendar"));
        const QString out = work.filePath(QStringLiteral("out"));
        // The log grows during the whole run. Its size is noted beforehand, and later only the
        // bytes added since are read, so requests of earlier commands do not count.
        const qint64 logBefore = QFileInfo(s.logFile).size();
        const Run both = ostrel(s,
                                {QStringLiteral("get"), QStringLiteral("--output"), out,
                                 itemUrl.toString(), second.toString()});
        QVERIFY2(both.exitCode == 0, qPrintable(both.describe()));
        QCOMPARE(itemFiles(out),
                 (QStringList{QStringLiteral("meeting-1.ics"), QStringLiteral("second.ics")}));
        QVERIFY(readFile(out + QStringLiteral("/second.ics")).contains("SUMMARY:Second"));
        if (s.name == QLatin1String("Radicale")) {
            // One multiget, no single fetches.
            const QByteArray log = readFile(s.logFile).mid(logBefore);
            // Two URLs and one REPORT: the tool has to see that both are in the same collection
            // and ask for them together.
            QCOMPARE(log.count("REPORT request"), 1);
            QVERIFY2(!log.contains("GET request"), log.constData());
        }

        // Delete: a stale etag is refused, the current one deletes, a gone item is no error.
        const Run refused = ostrel(s,
                                   {QStringLiteral("delete"), QStringLiteral("--etag"),
                                    QString::fromUtf8(etag1), itemUrl.toString()});
        QVERIFY2(refused.exitCode == 1, qPrintable(refused.describe()));
        QVERIFY(refused.err.contains("conflict"));
        const Run deleted = ostrel(s,
                                   {QStringLiteral("delete"), QStringLiteral("--etag"),
                                    QString::fromUtf8(etag2), itemUrl.toString()});
        QVERIFY2(deleted.exitCode == 0, qPrintable(deleted.describe()));
        // Asked from the server directly, so the check does not rest on what the tool says about
        // itself.
        QCOMPARE(RealServers::send(s, "GET", itemUrl).status, 404);
        const Run unconditional = ostrel(s, {QStringLiteral("delete"), second.toString()});
        QVERIFY2(unconditional.exitCode == 0, qPrintable(unconditional.describe()));
        QCOMPARE(RealServers::send(s, "GET", second).status, 404);

        const Run missing = ostrel(s, {QStringLiteral("get"), itemUrl.toString()});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.contains("404"), missing.err.constData());
    }

    void syncBothWays_data() { addServers(); }

    // One calendar through its life: first sync, a sync with nothing to do, changes on each
    // side, and a conflict on both sides at once.
    void syncBothWays()
    {
        QFETCH(QString, serverName);
        const RealServer &s = server(serverName);
        OSTREL_REQUIRE_SERVER(s);
        const QUrl calendar = newCalendar(s, QStringLiteral("life"));
        // Enough items to make fetching them one by one visibly different from fetching them
        // together. The day is 1 + i % 28, so i = 29 gives day 2 and the dates stay within March.
        constexpr int Events = 30;
        for (int i = 0; i < Events; ++i) {
            const QString uid = QStringLiteral("ev-%1").arg(i);
            QVERIFY(RealServers::putItem(
                    s, RealServers::childUrl(calendar, uid + QStringLiteral(".ics")),
                    makeEvent(uid, QStringLiteral("Event %1").arg(i), 1 + i % 28),
                    "text/calendar"));
        }
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        const QString folder = folderOf(dir, calendar);
        // The principal's URL makes the tool sync all calendars of the account, including those of
        // other tests on the shared server. That is why most checks below use the report of this
        // one calendar and not the totals.
        const QStringList syncArgs = {QStringLiteral("sync"), QStringLiteral("--json"),
                                      s.principalUrl.toString(), dir};

        Run run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QJsonObject report = collectionReport(run.object(), calendar);
        QCOMPARE(count(report, "local", "created"), Events);
        QCOMPARE(itemFiles(folder).size(), Events);
        // The file is compared with what the server returns, not with what was uploaded, because a
        // server may rewrite an item when it stores it.
        QCOMPARE(readFile(folder + QStringLiteral("/ev-7.ics")),
                 RealServers::send(s, "GET",
                                   RealServers::childUrl(calendar, QStringLiteral("ev-7.ics")))
                         .body);

        // Nothing changed: the collection is not even listed.
        const qint64 logBefore = QFileInfo(s.logFile).size();
        run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        report = collectionReport(run.object(), calendar);
        // The default true makes a report without this key fail the check.
        QCOMPARE(report.value(QStringLiteral("listed")).toBool(true), false);
        const QJsonObject totals = run.object();
        // These are totals over the whole account, so they also show that the calendars left by
        // other tests were not touched by the second run.
        QCOMPARE(count(totals, "local", "created") + count(totals, "local", "updated")
                         + count(totals, "local", "deleted") + count(totals, "server", "created")
                         + count(totals, "server", "updated") + count(totals, "server", "deleted"),
                 0);
        if (s.name == QLatin1String("Radicale")) {
            // Discovery requests only: no listing, no fetch.
            const QByteArray log = readFile(s.logFile).mid(logBefore);
            QVERIFY2(!log.contains("REPORT") && !log.contains("GET request"), log.constData());
        }

        // Server side: a change, an addition, a deletion.
        const QUrl changed = RealServers::childUrl(calendar, QStringLiteral("ev-1.ics"));
        // Three different changes, one of each kind, so that each count in the report has to be
        // exactly 1 and a mix-up between them would show.
        QVERIFY(RealServers::putItem(
                s, changed,
                makeEvent(QStringLiteral("ev-1"), QStringLiteral("Changed on the server")),
                "text/calendar"));
        QVERIFY(RealServers::putItem(
                s, RealServers::childUrl(calendar, QStringLiteral("added.ics")),
                makeEvent(QStringLiteral("added"), QStringLiteral("Added on the server")),
                "text/calendar"));
        QVERIFY(RealServers::remove(s,
                                    RealServers::childUrl(calendar, QStringLiteral("ev-2.ics"))));
        run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        report = collectionReport(run.object(), calendar);
        QCOMPARE(count(report, "local", "created"), 1);
        QCOMPARE(count(report, "local", "updated"), 1);
        QCOMPARE(count(report, "local", "deleted"), 1);
        QVERIFY(readFile(folder + QStringLiteral("/ev-1.ics")).contains("Changed on the server"));
        QVERIFY(readFile(folder + QStringLiteral("/added.ics")).contains("Added on the server"));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/ev-2.ics")));

        // Local side: a change, two additions (one UID that cannot be a URL as it is), a
        // deletion.
        QVERIFY(writeFile(folder + QStringLiteral("/ev-3.ics"),
                          makeEvent(QStringLiteral("ev-3"), QStringLiteral("Changed here"))));
        QVERIFY(writeFile(folder + QStringLiteral("/mine.ics"),
                          makeEvent(QStringLiteral("mine-1"), QStringLiteral("Made here"))));
        // A UID with a space, an @, a slash and a letter outside ASCII. Used as it is, the slash
        // would even add a path segment, so the tool has to choose another name for the item on
        // the server.
        QVERIFY(writeFile(folder + QStringLiteral("/odd.ics"),
                          makeEvent(QStringLiteral("odd uid@host/ä"), QStringLiteral("Odd UID"))));
        QVERIFY(QFile::remove(folder + QStringLiteral("/ev-4.ics")));
        run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        report = collectionReport(run.object(), calendar);
        QCOMPARE(count(report, "server", "created"), 2);
        QCOMPARE(count(report, "server", "updated"), 1);
        QCOMPARE(count(report, "server", "deleted"), 1);
        QVERIFY(RealServers::send(s, "GET",
                                  RealServers::childUrl(calendar, QStringLiteral("ev-3.ics")))
                        .body.contains("Changed here"));
        QCOMPARE(RealServers::send(s, "GET",
                                   RealServers::childUrl(calendar, QStringLiteral("ev-4.ics")))
                         .status,
                 404);
        // The file was called mine.ics, but the item has the UID mine-1 and is found on the server
        // as mine-1.ics: the name there comes from the UID and not from the local file.
        QVERIFY(RealServers::send(s, "GET",
                                  RealServers::childUrl(calendar, QStringLiteral("mine-1.ics")))
                        .body.contains("Made here"));
        // The odd UID got a portable server name.
        const Run listing =
                ostrel(s, {QStringLiteral("list"), QStringLiteral("--json"), calendar.toString()});
        // The 30 events without ev-2 and ev-4, plus added.ics from the server, plus the two made
        // here: 31.
        QCOMPARE(listing.array().size(), Events - 2 + 1 + 2);
        // The last segment of the path may have only letters, digits, dot, underscore and hyphen,
        // so neither an encoded character nor an encoded slash is let through.
        static const QRegularExpression portable(QStringLiteral("/[A-Za-z0-9._-]+$"));
        for (const QJsonValue &value : listing.array()) {
            const QString url = value.toObject().value(QStringLiteral("url")).toString();
            QVERIFY2(portable.match(url).hasMatch(), qPrintable(url));
        }
        // And the next run finds both sides in step.
        run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        report = collectionReport(run.object(), calendar);
        QCOMPARE(count(report, "local", "created") + count(report, "local", "updated")
                         + count(report, "server", "created") + count(report, "server", "updated"),
                 0);

        // Both sides change the same item: both versions are kept, the server's is not
        // overwritten.
        const QUrl contested = RealServers::childUrl(calendar, QStringLiteral("ev-5.ics"));
        // Both sides change the item between two runs, so neither version follows from the other
        // and the tool cannot pick one without losing an edit.
        QVERIFY(RealServers::putItem(
                s, contested, makeEvent(QStringLiteral("ev-5"), QStringLiteral("Server version")),
                "text/calendar"));
        QVERIFY(writeFile(folder + QStringLiteral("/ev-5.ics"),
                          makeEvent(QStringLiteral("ev-5"), QStringLiteral("Local version"))));
        run = ostrel(s, syncArgs);
        // A conflict left to resolve has an exit code of its own.
        QVERIFY2(run.exitCode == 3, qPrintable(run.describe()));
        const QJsonArray conflicts = run.object().value(QStringLiteral("conflicts")).toArray();
        QCOMPARE(conflicts.size(), 1);
        // The server's version takes the item's own file name, and the local edit moves to the
        // .conflict file beside it. Because the server's copy stays as it is, other clients of the
        // calendar do not notice the conflict.
        QVERIFY(readFile(folder + QStringLiteral("/ev-5.ics")).contains("Server version"));
        QVERIFY(readFile(folder + QStringLiteral("/ev-5.ics.conflict")).contains("Local version"));
        QVERIFY(RealServers::send(s, "GET", contested).body.contains("Server version"));
        // The report names files relative to the synced folder, as in life-1/ev-5.ics.conflict, so
        // the expected path is made relative as well.
        const QString conflictFile =
                QDir(dir).relativeFilePath(folder + QStringLiteral("/ev-5.ics.conflict"));
        QCOMPARE(conflicts.at(0).toObject().value(QStringLiteral("conflictFile")).toString(),
                 conflictFile);
        // Until the .conflict copy is gone, every run names it, and the text says what to do.
        run = ostrel(s, {QStringLiteral("sync"), s.principalUrl.toString(), dir});
        QVERIFY2(run.exitCode == 3, qPrintable(run.describe()));
        QVERIFY2(run.out.contains(
                         QString(QStringLiteral("unresolved conflict: ") + conflictFile).toUtf8()),
                 qPrintable(run.describe()));
        QVERIFY2(run.out.contains("delete the .conflict file"), qPrintable(run.describe()));
        // Deleting the copy is how a user says that the conflict is settled. After that the exit
        // code has to go back to 0 without any other step.
        QVERIFY(QFile::remove(folder + QStringLiteral("/ev-5.ics.conflict")));
        run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(run.object().value(QStringLiteral("unresolvedConflicts")).toArray().isEmpty());

        // A change on one side and a deletion on the other: the change wins, both ways.
        const QUrl editedHere = RealServers::childUrl(calendar, QStringLiteral("ev-8.ics"));
        const QUrl editedThere = RealServers::childUrl(calendar, QStringLiteral("ev-9.ics"));
        // ev-8 is edited here and deleted there, ev-9 the other way round. In both cases the
        // deletion gives way, because what it removes could not be brought back, whereas an
        // unwanted item can be deleted again.
        QVERIFY(writeFile(folder + QStringLiteral("/ev-8.ics"),
                          makeEvent(QStringLiteral("ev-8"), QStringLiteral("Kept from here"))));
        QVERIFY(RealServers::remove(s, editedHere));
        QVERIFY(RealServers::putItem(
                s, editedThere,
                makeEvent(QStringLiteral("ev-9"), QStringLiteral("Kept from there")),
                "text/calendar"));
        QVERIFY(QFile::remove(folder + QStringLiteral("/ev-9.ics")));
        run = ostrel(s, syncArgs);
        // Both were settled without a second copy: nothing is left to resolve.
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // Both cases are still listed as conflicts although the exit code is 0: the code 3 is kept
        // for those that leave a .conflict file behind.
        QCOMPARE(run.object().value(QStringLiteral("conflicts")).toArray().size(), 2);
        QVERIFY(RealServers::send(s, "GET", editedHere).body.contains("Kept from here"));
        QVERIFY(readFile(folder + QStringLiteral("/ev-9.ics")).contains("Kept from there"));

        // --pull-only leaves local changes here.
        QVERIFY(writeFile(folder + QStringLiteral("/ev-6.ics"),
                          makeEvent(QStringLiteral("ev-6"), QStringLiteral("Not sent"))));
        // Run without --json, since the sentence about waiting changes is looked for in the text
        // output. It counts exactly one change, as all earlier edits were settled by the runs
        // before.
        run = ostrel(s,
                     {QStringLiteral("sync"), QStringLiteral("--pull-only"),
                      s.principalUrl.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // ... and says that they wait.
        QVERIFY2(run.out.contains("1 local change waits to be sent"), qPrintable(run.describe()));
        QVERIFY(!RealServers::send(s, "GET",
                                   RealServers::childUrl(calendar, QStringLiteral("ev-6.ics")))
                         .body.contains("Not sent"));
        QVERIFY(readFile(folder + QStringLiteral("/ev-6.ics")).contains("Not sent"));
    }

    void renamedFiles_data() { addServers(); }

    // A file renamed here, edited or not, is the same item under another name: neither lost
    // nor doubled, and the sync that finds it succeeds (servers refuse a second item with
    // the same UID).
    void renamedFiles()
    {
        QFETCH(QString, serverName);
        const RealServer &s = server(serverName);
        OSTREL_REQUIRE_SERVER(s);
        const QUrl calendar = newCalendar(s, QStringLiteral("renamed"));
        // The three items have different parts: r-0 stays as it is for comparison, r-1 only gets a
        // new file name, and r-2 gets a new name and new content while keeping its UID.
        for (int i = 0; i < 3; ++i) {
            const QString uid = QStringLiteral("r-%1").arg(i);
            QVERIFY(RealServers::putItem(
                    s, RealServers::childUrl(calendar, uid + QStringLiteral(".ics")),
                    makeEvent(uid, QStringLiteral("Renamed %1").arg(i)), "text/calendar"));
        }
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        const QString folder = folderOf(dir, calendar);
        const QStringList syncArgs = {QStringLiteral("sync"), QStringLiteral("--json"),
                                      s.principalUrl.toString(), dir};
        Run run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));

        // The content is unchanged, so the tool can tell that it is the same item. Taken as a
        // deletion and a new file, it would be uploaded while the old item with the same UID is
        // still on the server.
        QVERIFY(QFile::rename(folder + QStringLiteral("/r-1.ics"),
                              folder + QStringLiteral("/meeting.ics")));
        QVERIFY(QFile::remove(folder + QStringLiteral("/r-2.ics")));
        // Here the bytes differ and the UID is all that links the new file to the item known as
        // r-2.ics.
        QVERIFY(writeFile(folder + QStringLiteral("/edited.ics"),
                          makeEvent(QStringLiteral("r-2"), QStringLiteral("Renamed and edited"))));
        run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(run.object().value(QStringLiteral("conflicts")).toArray().isEmpty());

        // The chosen names stay. A sync that brought back r-1.ics or r-2.ics would have undone the
        // renaming or doubled the item.
        QCOMPARE(itemFiles(folder),
                 (QStringList{QStringLiteral("edited.ics"), QStringLiteral("meeting.ics"),
                              QStringLiteral("r-0.ics")}));
        QVERIFY(readFile(folder + QStringLiteral("/meeting.ics")).contains("Renamed 1"));
        const Run listing =
                ostrel(s, {QStringLiteral("list"), QStringLiteral("--json"), calendar.toString()});
        QCOMPARE(listing.array().size(), 3);
        // The bodies of all items are joined into one text, so counting a summary shows at once
        // whether it is there, and there once, under whatever URL.
        QByteArray onServer;
        for (const QJsonValue &value : listing.array()) {
            onServer += RealServers::send(
                                s, "GET",
                                QUrl(value.toObject().value(QStringLiteral("url")).toString()))
                                .body;
        }
        QCOMPARE(onServer.count("SUMMARY:Renamed 1"), 1);
        QCOMPARE(onServer.count("SUMMARY:Renamed and edited"), 1);

        // Both sides are in step afterwards.
        run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QJsonObject report = collectionReport(run.object(), calendar);
        QCOMPARE(count(report, "local", "created") + count(report, "local", "deleted")
                         + count(report, "server", "created") + count(report, "server", "deleted"),
                 0);
    }

    void folderNameAndColour_data() { addServers(); }

    // The folder's displayname and color files go both ways: an edit here is sent, a change
    // there is written here.
    void folderNameAndColour()
    {
        QFETCH(QString, serverName);
        const RealServer &s = server(serverName);
        OSTREL_REQUIRE_SERVER(s);
        const QUrl calendar = newCalendar(s, QStringLiteral("named"));
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        const QString folder = folderOf(dir, calendar);
        const QStringList syncArgs = {QStringLiteral("sync"), s.principalUrl.toString(), dir};
        Run run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QString name = calendar.path().section(QLatin1Char('/'), -2, -2);
        // The calendar was created with its path segment as the display name, and the first sync
        // writes that name to the file without a newline.
        QCOMPARE(readFile(folder + QStringLiteral("/displayname")), name.toUtf8());

        // Asks the server through the discover command. The calendar is found by its path alone,
        // so differences in the rest of the URL do not matter. The text for a missing calendar
        // cannot be confused with an empty property.
        const auto onServer = [&](const QString &key) {
            const Run discovered = ostrel(s,
                                          {QStringLiteral("discover"), QStringLiteral("--json"),
                                           s.principalUrl.toString()});
            for (const QJsonValue &value : discovered.array()) {
                const QJsonObject collection = value.toObject();
                if (QUrl(collection.value(QStringLiteral("url")).toString()).path()
                    == calendar.path()) {
                    return collection.value(key).toString();
                }
            }
            return QStringLiteral("(not found)");
        };
        // An editor usually ends the file with a newline. It must not become part of the name, as
        // the check of the server's value shows.
        QVERIFY(writeFile(folder + QStringLiteral("/displayname"), "Renamed here\n"));
        QVERIFY(writeFile(folder + QStringLiteral("/color"), "#112233"));
        run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(onServer(QStringLiteral("displayName")), QStringLiteral("Renamed here"));
        // Lower case on both sides of the comparison, since the hexadecimal digits of a colour may
        // come back in either case.
        QCOMPARE(onServer(QStringLiteral("color")).toLower(), QStringLiteral("#112233"));

        // Changes only the name, so that the checks below also show the colour being left as it
        // was.
        const QByteArray proppatch =
                "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop>"
                "<d:displayname>Renamed there</d:displayname></d:prop></d:set>"
                "</d:propertyupdate>";
        // 207 is the usual answer to a PROPPATCH; the status of the property itself is inside the
        // body. That the name really arrives in the file is checked after the next sync.
        QVERIFY(RealServers::send(s, "PROPPATCH", calendar, proppatch,
                                  {{"Content-Type", "application/xml"}})
                        .status
                == 207);
        run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(readFile(folder + QStringLiteral("/displayname")), QByteArray("Renamed there"));
        QCOMPARE(readFile(folder + QStringLiteral("/color")).toLower(), QByteArray("#112233"));
    }

    void syncContacts_data() { addServers(); }

    void syncContacts()
    {
        QFETCH(QString, serverName);
        const RealServer &s = server(serverName);
        OSTREL_REQUIRE_SERVER(s);
        const QUrl book = newAddressbook(s, QStringLiteral("people"));
        for (int i = 0; i < 5; ++i) {
            const QString uid = QStringLiteral("person-%1").arg(i);
            QVERIFY(RealServers::putItem(
                    s, RealServers::childUrl(book, uid + QStringLiteral(".vcf")),
                    makeContact(uid, QStringLiteral("Person %1").arg(i)), "text/vcard"));
        }
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("contacts"));
        Run run = ostrel(s,
                         {QStringLiteral("sync"), QStringLiteral("--json"),
                          QStringLiteral("--protocol"), QStringLiteral("carddav"),
                          s.principalUrl.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QString folder = folderOf(dir, book);
        QCOMPARE(itemFiles(folder, QStringLiteral(".vcf")).size(), 5);
        // The file is named new.vcf but is expected on the server as person-new.vcf, after its
        // UID, just as with events.
        QVERIFY(writeFile(folder + QStringLiteral("/new.vcf"),
                          makeContact(QStringLiteral("person-new"), QStringLiteral("New Person"))));
        run = ostrel(s,
                     {QStringLiteral("sync"), QStringLiteral("--json"),
                      QStringLiteral("--protocol"), QStringLiteral("carddav"),
                      s.principalUrl.toString(), dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(count(collectionReport(run.object(), book), "server", "created"), 1);
        QVERIFY(RealServers::send(s, "GET",
                                  RealServers::childUrl(book, QStringLiteral("person-new.vcf")))
                        .body.contains("New Person"));
    }

    // The network goes away while items are being fetched: that run fails, and the next one
    // completes the work with nothing lost or doubled, local changes included.
    void interruptedSync()
    {
        // A server of its own, because the test counts all items of the calendar it is given and
        // watches the requests that pass through the proxy.
        RealServer s = RealServers::startRadicale();
        OSTREL_REQUIRE_SERVER(s);
        CuttableProxy proxy(quint16(s.rootUrl.port()));
        QVERIFY(proxy.start());
        // Changes only the port, so that path and credentials are the same either way. The tool
        // gets proxied URLs, while the test puts and reads items directly and so uses up none of
        // the allowed fetches.
        auto viaProxy = [&proxy](QUrl url) {
            url.setPort(proxy.port());
            return url;
        };
        const QUrl calendar = s.calendarUrl;
        for (int i = 0; i < 20; ++i) {
            const QString uid = QStringLiteral("old-%1").arg(i);
            QVERIFY(RealServers::putItem(
                    s, RealServers::childUrl(calendar, uid + QStringLiteral(".ics")),
                    makeEvent(uid, QStringLiteral("Old %1").arg(i)), "text/calendar"));
        }
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        const QString folder = folderOf(dir, calendar);
        const QStringList syncArgs = {QStringLiteral("sync"), QStringLiteral("--json"),
                                      viaProxy(s.principalUrl).toString(), dir};
        // The first run goes through with no limit set and records the 20 old items. The tool
        // meets the cut with a state already on disk.
        Run run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));

        // So many that they cannot all arrive with the first two fetches, which leaves work undone
        // when the connection is cut.
        constexpr int Added = 240;
        for (int i = 0; i < Added; ++i) {
            const QString uid = QStringLiteral("new-%1").arg(i);
            QVERIFY(RealServers::putItem(
                    s, RealServers::childUrl(calendar, uid + QStringLiteral(".ics")),
                    makeEvent(uid, QStringLiteral("New %1").arg(i), 1 + i % 28), "text/calendar"));
        }
        // Three new files and one edit wait here during the broken run, to show that local changes
        // survive it as well.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(writeFile(
                    folder + QStringLiteral("/local-%1.ics").arg(i),
                    makeEvent(QStringLiteral("local-%1").arg(i), QStringLiteral("Local"))));
        }
        QVERIFY(writeFile(folder + QStringLiteral("/old-0.ics"),
                          makeEvent(QStringLiteral("old-0"), QStringLiteral("Edited here"))));

        // The sync measures a GET and a small multiget before it chooses how to fetch the rest.
        proxy.cutAfterFetches(2);
        run = ostrel(s, syncArgs);
        // Without this check a tool that got by with two fetches would make the rest of the test
        // meaningless.
        QVERIFY(proxy.wasCut());
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        // The 20 old items and the 3 local files are taken off, which leaves the new ones fetched
        // before the cut: 53 files in the folder would mean 30. More than none shows that finished
        // work is kept, fewer than all shows that the cut struck in time.
        const int fetchedBefore = itemFiles(folder).size() - 20 - 3;
        QVERIFY2(fetchedBefore > 0 && fetchedBefore < Added, qPrintable(run.describe()));

        proxy.heal();
        run = ostrel(s, syncArgs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QJsonObject report = collectionReport(run.object(), viaProxy(calendar));
        // Only the remainder counts as created, so the files of the broken run were recognised and
        // not fetched again.
        QCOMPARE(count(report, "local", "created"), Added - fetchedBefore);
        // All three uploads are counted in this run; the broken run had not sent any of them.
        QCOMPARE(count(report, "server", "created"), 3);
        QCOMPARE(count(report, "server", "updated"), 1);
        QVERIFY(run.object().value(QStringLiteral("conflicts")).toArray().isEmpty());

        // Every item is here with the server's bytes, and the server holds each item once.
        QCOMPARE(itemFiles(folder).size(), 20 + Added + 3);
        const Run listing = ostrel(
                s,
                {QStringLiteral("list"), QStringLiteral("--json"), viaProxy(calendar).toString()});
        QCOMPARE(listing.array().size(), 20 + Added + 3);
        // A sample is enough for the bytes: steps of 37 give 0, 37, 74 and so on up to 222, seven
        // items spread over the ones from before and after the cut.
        for (int i = 0; i < Added; i += 37) {
            const QString name = QStringLiteral("new-%1.ics").arg(i);
            QCOMPARE(readFile(folder + QLatin1Char('/') + name),
                     RealServers::send(s, "GET", RealServers::childUrl(calendar, name)).body);
        }
        QVERIFY(RealServers::send(s, "GET",
                                  RealServers::childUrl(calendar, QStringLiteral("old-0.ics")))
                        .body.contains("Edited here"));
        QVERIFY(QDir(folder).entryList({QStringLiteral("*.conflict")}, QDir::Files).isEmpty());
        // This server is the test's own, so the test stops it.
        RealServers::stop(s);
    }

    void unreliableServer_data()
    {
        QTest::addColumn<bool>("wholeMultigetFails");
        QTest::newRow("vanished item fails the whole multiget") << true;
        QTest::newRow("vanished item left out of the multiget") << false;
    }

    // What a server does wrong costs the sync nothing it has: a vanished item does not stop
    // it, a failed fetch removes nothing, a failed listing deletes nothing on either side.
    void unreliableServer()
    {
        QFETCH(bool, wholeMultigetFails);
        ScriptedServer server;
        QVERIFY(server.start());
        UnreliableBook book;
        book.wholeMultigetFailsOnVanished = wholeMultigetFails;
        const QList<QByteArray> names = {"a", "b", "c", "d", "e", "f", "g"};
        for (const QByteArray &name : names) {
            // The etag is made of the name and a 1 in quotes, so a changed version can plainly be
            // called "a2" later on and the header of the DELETE can be checked against "b1".
            book.items.insert("/dav/book/" + name + ".vcf",
                              {makeContact(QString::fromLatin1(name),
                                           QStringLiteral("Person ") + QString::fromLatin1(name)),
                               "\"" + name + "1\""});
        }
        // From here on d.vcf is announced in each listing but cannot be fetched, as if another
        // client had deleted it a moment after the listing.
        book.vanished.insert("/dav/book/d.vcf");
        // The book is captured by reference, so switching a failure on or off between runs works
        // at once without a new handler.
        server.setHandler(
                [&book](const ScriptedServer::Request &request) { return book.answer(request); });
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("book"));
        const QString folder = dir + QStringLiteral("/book");
        const QStringList arguments = syncArguments(server, dir, QStringLiteral("carddav"));

        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(itemFiles(folder, QStringLiteral(".vcf")),
                 (QStringList{QStringLiteral("a.vcf"), QStringLiteral("b.vcf"),
                              QStringLiteral("c.vcf"), QStringLiteral("e.vcf"),
                              QStringLiteral("f.vcf"), QStringLiteral("g.vcf")}));
        QVERIFY(readFile(folder + QStringLiteral("/g.vcf")).contains("Person g"));
        // The vanished item was in the end asked for alone.
        bool askedAlone = false;
        // After a multiget that failed, or that left the item out, the tool has to ask for this
        // item alone to learn whether it is really gone. Both data rows must end here.
        for (const ScriptedServer::Request &request : server.requests()) {
            askedAlone =
                    askedAlone || (request.method == "GET" && request.path == "/dav/book/d.vcf");
        }
        QVERIFY(askedAlone);

        // A changed item whose fetch fails: the local file stays as it was.
        book.vanished.clear();
        // Now the item is really gone, and it no longer appears in the listing, so that only the
        // failing fetch is left to disturb this run.
        book.items.remove("/dav/book/d.vcf");
        // The new etag tells the tool that its copy is old, but the new content cannot be had.
        book.items["/dav/book/a.vcf"] = {
                makeContact(QStringLiteral("a"), QStringLiteral("Changed")), "\"a2\""};
        book.fetchFails.insert("/dav/book/a.vcf");
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        QVERIFY(readFile(folder + QStringLiteral("/a.vcf")).contains("Person a"));

        // A listing that fails deletes nothing, here or there.
        book.listFails = true;
        // The book has lost c.vcf and the folder loses b.vcf. Without a listing the tool cannot
        // tell what either absence means, so c.vcf has to stay here and no DELETE may go out for
        // b.vcf.
        book.items.remove("/dav/book/c.vcf");
        QVERIFY(QFile::remove(folder + QStringLiteral("/b.vcf")));
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        QVERIFY(QFile::exists(folder + QStringLiteral("/c.vcf")));
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method != "DELETE", request.path.constData());
        }

        // Once the server behaves, everything is completed.
        book.listFails = false;
        book.fetchFails.clear();
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // All that was held back is carried out now: the changed item arrives, c.vcf is removed
        // here and b.vcf on the server.
        QVERIFY(readFile(folder + QStringLiteral("/a.vcf")).contains("Changed"));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/c.vcf")));
        bool deletedWithEtag = false;
        for (const ScriptedServer::Request &request : server.requests()) {
            if (request.method == "DELETE") {
                QCOMPARE(request.path, QByteArray("/dav/book/b.vcf"));
                // The etag is the one from the first run, still recorded after two failed runs.
                // Sent with the DELETE, it makes a server refuse if someone has changed the item
                // in the meantime.
                QCOMPARE(request.header("If-Match"), QByteArray("\"b1\""));
                deletedWithEtag = true;
            }
        }
        QVERIFY(deletedWithEtag);
    }

    // A calendar's listing takes one query per kind of component. When one of them fails,
    // the items the others listed are no complete listing: a file deleted here is not deleted
    // on the server until a listing succeeds.
    void partialListing()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        // Kept outside the handler and captured by reference, so that a DELETE changes it and the
        // test can see the result directly.
        QMap<QByteArray, QByteArray> events; // path -> data
        for (const char *name : {"e1", "e2", "e3"}) {
            events.insert(QByteArray("/dav/cal/") + name + ".ics",
                          makeEvent(QString::fromLatin1(name), QString::fromLatin1(name)));
        }
        bool todoQueryFails = false;
        auto etagOf = [](const QByteArray &data) -> QByteArray {
            return "\"" + data.toHex().left(12) + "\"";
        };
        auto response = [](const QByteArray &href, const QByteArray &props) -> QByteArray {
            return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
                    + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        auto multistatus = [](const QByteArray &responses) {
            return ScriptedServer::multistatus(
                    "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                    "xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                    + responses + "</d:multistatus>");
        };
        // This test writes its own handler because it needs a failure that neither of the two
        // server types above has: one query of a listing fails while its neighbours succeed.
        server.setHandler([&](const ScriptedServer::Request &request) {
            ScriptedServer::Reply reply;
            if (request.method == "PROPFIND" && request.header("Depth") == "0") {
                return multistatus(response(request.path,
                                            "<c:calendar-home-set><d:href>/dav/</d:href>"
                                            "</c:calendar-home-set>"));
            }
            if (request.method == "PROPFIND" && request.path == "/dav/") {
                return multistatus(response("/dav/cal/",
                                            "<d:resourcetype><d:collection/><c:calendar/>"
                                            "</d:resourcetype>"));
            }
            if (request.method == "REPORT" && request.body.contains("calendar-query")) {
                // Only the query that names VTODO is refused. The VEVENT query goes on listing all
                // events, so the tool holds a listing that looks usable and has to reject it all
                // the same.
                if (request.body.contains("VTODO") && todoQueryFails) {
                    reply.status = 500;
                    return reply;
                }
                QByteArray responses;
                if (request.body.contains("calendar-data")) {
                    // One query for every component, with the data.
                    for (auto it = events.cbegin(); it != events.cend(); ++it) {
                        responses += response(it.key(),
                                              "<d:getetag>" + etagOf(*it)
                                                      + "</d:getetag><c:calendar-data>" + *it
                                                      + "</c:calendar-data>");
                    }
                    return multistatus(responses);
                }
                // Queries for other kinds of component get an empty but valid listing, since the
                // calendar holds events only.
                if (request.body.contains("VEVENT")) {
                    for (auto it = events.cbegin(); it != events.cend(); ++it) {
                        responses +=
                                response(it.key(), "<d:getetag>" + etagOf(*it) + "</d:getetag>");
                    }
                }
                return multistatus(responses);
            }
            if (request.method == "REPORT") {
                static const QRegularExpression hrefs(QStringLiteral("<[^>]*href[^>]*>([^<]*)<"));
                QByteArray responses;
                auto it = hrefs.globalMatch(QString::fromUtf8(request.body));
                while (it.hasNext()) {
                    const QByteArray asked = it.next().captured(1).toUtf8();
                    if (events.contains(asked)) {
                        responses += response(asked,
                                              "<d:getetag>" + etagOf(events.value(asked))
                                                      + "</d:getetag><c:calendar-data>"
                                                      + events.value(asked) + "</c:calendar-data>");
                    }
                }
                return multistatus(responses);
            }
            // The item is really removed here, unlike in UnreliableBook, so the test can ask the
            // map whether the deletion was carried out.
            if (request.method == "DELETE" && events.contains(request.path)) {
                events.remove(request.path);
                reply.status = 204;
                return reply;
            }
            reply.status = 404;
            return reply;
        });

        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        const QString folder = dir + QStringLiteral("/cal");
        const QStringList arguments = syncArguments(server, dir);
        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(itemFiles(folder).size(), 3);

        // Deleted here and still on the server: the tool wants to send a DELETE for it, which has
        // to wait until a complete listing is at hand.
        QVERIFY(QFile::remove(folder + QStringLiteral("/e2.ics")));
        todoQueryFails = true;
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method != "DELETE", request.path.constData());
        }
        QVERIFY(events.contains("/dav/cal/e2.ics"));

        // The next complete listing carries the deletion out.
        todoQueryFails = false;
        // Nothing but the flag has changed, so the waiting deletion must have been remembered
        // through the failed run.
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(!events.contains("/dav/cal/e2.ics"));
        QCOMPARE(itemFiles(folder),
                 (QStringList{QStringLiteral("e1.ics"), QStringLiteral("e3.ics")}));
    }

    void editedDuringSync_data()
    {
        QTest::addColumn<bool>("deletedOnServer");
        QTest::newRow("changed there, edited here while it is fetched") << false;
        QTest::newRow("deleted there, edited here while the listing runs") << true;
    }

    // A sync takes time, and a calendar program may write a file meanwhile: what the sync
    // judged unchanged at its start is looked at again before it is replaced or removed.
    void editedDuringSync()
    {
        QFETCH(bool, deletedOnServer);
        ScriptedServer server;
        QVERIFY(server.start());
        UnreliableBook book;
        for (const char *name : {"a", "b"}) {
            book.items.insert(QByteArray("/dav/book/") + name + ".vcf",
                              {makeContact(QString::fromLatin1(name), QStringLiteral("Old")),
                               QByteArray("\"") + name + "1\""});
        }
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("book"));
        const QString file = dir + QStringLiteral("/book/a.vcf");
        const QByteArray edit = makeContact(QStringLiteral("a"), QStringLiteral("Edited here"));
        // Set shortly before the run that is to be disturbed and cleared by the handler, so the
        // edit happens once per run and the first sync goes undisturbed.
        bool editPending = false;
        server.setHandler([&](const ScriptedServer::Request &request) {
            const bool listing = request.method == "PROPFIND" && request.path == "/dav/book/";
            const bool fetching = request.method == "GET" || request.method == "REPORT";
            // The edit is made while the tool waits for an answer. For the deleted item the moment
            // is the listing, after which its file would be removed; for the changed one it is the
            // fetch, after which its file would be replaced.
            if (editPending && (deletedOnServer ? listing : fetching)) {
                editPending = false;
                writeFile(file, edit);
            }
            return book.write(request);
        });
        const QStringList arguments = syncArguments(server, dir, QStringLiteral("carddav"));
        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(readFile(file).contains("FN:Old"));

        if (deletedOnServer) {
            book.items.remove("/dav/book/a.vcf");
        } else {
            book.items["/dav/book/a.vcf"] = {
                    makeContact(QStringLiteral("a"), QStringLiteral("Server")), "\"a2\""};
        }
        editPending = true;
        run = runTool(arguments);
        // Shows that the request waited for did come and the edit was made; otherwise the checks
        // below would pass or fail for the wrong reason.
        QVERIFY(!editPending);
        // The file and its .conflict copies are read into one text. The test does not lay down
        // which of them holds which version, only that none is lost.
        QByteArray kept = readFile(file);
        const QStringList copies =
                QDir(dir + QStringLiteral("/book")).entryList({QStringLiteral("a.vcf*.conflict")});
        // A copy left behind is a conflict to resolve and goes with code 3; without one the run
        // has to end with 0.
        QVERIFY2(run.exitCode == (copies.isEmpty() ? 0 : 3), qPrintable(run.describe()));
        for (const QString &copy : copies) {
            kept += readFile(dir + QStringLiteral("/book/") + copy);
        }
        QVERIFY2(kept.contains("FN:Edited here"), kept.constData());
        // When the server has a new version, that one must be kept as well. In the other row the
        // item is gone there and only the edit remains.
        if (!deletedOnServer) {
            QVERIFY2(kept.contains("FN:Server"), kept.constData());
        }
    }

    // A removed folder is downloaded afresh. When that download is cut short, the files not
    // yet back are still not deleted here: the next run goes on fetching them and deletes
    // nothing on the server.
    void removedFolderFetchedAgain()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        UnreliableBook book;
        for (const char *name : {"a", "b", "c", "d"}) {
            book.items.insert(QByteArray("/dav/book/") + name + ".vcf",
                              {makeContact(QString::fromLatin1(name), QString::fromLatin1(name)),
                               QByteArray("\"") + name + "1\""});
        }
        server.setHandler(
                [&book](const ScriptedServer::Request &request) { return book.write(request); });
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("book"));
        const QString folder = dir + QStringLiteral("/book");
        const QStringList arguments = syncArguments(server, dir, QStringLiteral("carddav"));
        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(itemFiles(folder, QStringLiteral(".vcf")).size(), 4);

        // Only the book's own folder goes; the state in .ostrel beside it stays. To the tool all
        // four items are known and their files missing, which looks just like four files deleted
        // by the user.
        QVERIFY(QDir(folder).removeRecursively());
        // A multiget that names c.vcf or d.vcf fails as a whole, and the query lists the two
        // without their data, so a.vcf and b.vcf can arrive and these two cannot.
        book.fetchFails = {"/dav/book/c.vcf", "/dav/book/d.vcf"};
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        QCOMPARE(itemFiles(folder, QStringLiteral(".vcf")),
                 (QStringList{QStringLiteral("a.vcf"), QStringLiteral("b.vcf")}));

        book.fetchFails.clear();
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // The requests are what counts here: this server acknowledges a DELETE without removing
        // the item, so the number of items alone would not show one.
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method != "DELETE", request.path.constData());
        }
        QCOMPARE(book.items.size(), 4);
        QCOMPARE(itemFiles(folder, QStringLiteral(".vcf")).size(), 4);
        QVERIFY(readFile(folder + QStringLiteral("/d.vcf")).contains("FN:d"));
    }

    // Killed while a create is on its way: the server has the item, the tool never heard. The
    // next run finds it there and does not create it a second time.
    void killedDuringCreate()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        UnreliableBook book;
        book.items.insert("/dav/book/a.vcf",
                          {makeContact(QStringLiteral("a"), QStringLiteral("A")), "\"a1\""});
        server.setHandler(
                [&book](const ScriptedServer::Request &request) { return book.write(request); });
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("book"));
        const QString folder = dir + QStringLiteral("/book");
        const QStringList arguments = syncArguments(server, dir, QStringLiteral("carddav"));
        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));

        // A UID that cannot be a URL as it is: the new item gets a random name, so only what
        // the first run wrote down can tell the next one that it is already there.
        QVERIFY(writeFile(
                folder + QStringLiteral("/new.vcf"),
                makeContact(QStringLiteral("new person@example.org"), QStringLiteral("New"))));
        // From now on the upload is stored but not answered, so the tool hangs at the very point
        // where it should be killed.
        book.stallWrites = true;
        // Started directly and not through runTool(), which returns only when the tool has ended;
        // here the test has to act while it is still running.
        QProcess process;
        process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process.start(QStringLiteral(OSTREL_TOOL_PATH), arguments);
        // The counter reaches 1 when the item is in the book. Waiting this way keeps the event
        // loop running, without which the scripted server in this process could not take the
        // request.
        QVERIFY(QTest::qWaitFor([&book] { return book.writes == 1; }, 60000));
        // A kill cannot be caught, so the tool has no chance to write anything more. All that the
        // next run knows is what was on disk before the upload was sent.
        process.kill();
        QVERIFY(process.waitForFinished());
        QCOMPARE(book.items.size(), 2);

        book.stallWrites = false;
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method != "PUT", request.path.constData());
        }
        // The first item and the new one. A second create under another random name would make
        // three.
        QCOMPARE(book.items.size(), 2);
        QVERIFY(run.object().value(QStringLiteral("conflicts")).toArray().isEmpty());
        QVERIFY(readFile(folder + QStringLiteral("/new.vcf")).contains("FN:New"));
        QCOMPARE(itemFiles(folder, QStringLiteral(".vcf")).size(), 2);

        // And from then on both sides are in step.
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // This book offers no change tag, so the folder may still be listed with a PROPFIND, but
        // nothing is fetched or sent any more.
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method == "PROPFIND", request.method.constData());
        }
    }

    // Which requests a sync sent: REPORTs by kind, and the other methods.
    static QMap<QByteArray, int> requestKinds(const QList<ScriptedServer::Request> &requests)
    {
        // REPORT alone says little, so the kinds are read from the body. A kind that did not occur
        // has no entry, and value() gives 0 for it, which lets tests add up kinds without checking
        // first.
        QMap<QByteArray, int> kinds;
        for (const ScriptedServer::Request &request : requests) {
            QByteArray kind = request.method;
            if (request.method == "REPORT") {
                for (const char *report : {"sync-collection", "calendar-multiget"}) {
                    if (request.body.contains(report)) {
                        kind = report;
                    }
                }
                // One listing by etag takes a query for each kind of component, so it counts three
                // times under etag query, whereas a listing with data is a single request.
                if (request.body.contains("calendar-query")) {
                    kind = request.body.contains("calendar-data") ? "query with data"
                                                                  : "etag query";
                }
            }
            ++kinds[kind];
        }
        return kinds;
    }

    // The tokens the sync-collection reports were asked with, in order.
    static QStringList askedTokens(const QList<ScriptedServer::Request> &requests)
    {
        static const QRegularExpression token(
                QStringLiteral("<(?:[a-z]+:)?sync-token[^>]*>([^<]*)<"));
        // A request from the empty token gives an empty string in the list, not a missing entry. A
        // refused token followed by a fresh start therefore reads as the old token and then an
        // empty text.
        QStringList tokens;
        for (const ScriptedServer::Request &request : requests) {
            if (request.method == "REPORT" && request.body.contains("sync-collection")) {
                tokens.append(token.match(QString::fromUtf8(request.body)).captured(1).trimmed());
            }
        }
        return tokens;
    }

    // The hrefs the requests asked data for one by one or in a multiget.
    static QSet<QByteArray> fetchedPaths(const QList<ScriptedServer::Request> &requests)
    {
        // A set, so an item asked for twice stands in it once. Queries and sync-collection reports
        // are left out even if they bring data, as they do not ask for single items.
        QSet<QByteArray> paths;
        static const QRegularExpression hrefs(QStringLiteral("<[^>]*href[^>]*>([^<]*)<"));
        for (const ScriptedServer::Request &request : requests) {
            if (request.method == "GET") {
                paths.insert(request.path);
            } else if (request.body.contains("calendar-multiget")) {
                auto it = hrefs.globalMatch(QString::fromUtf8(request.body));
                while (it.hasNext()) {
                    paths.insert(it.next().captured(1).toUtf8());
                }
            }
        }
        return paths;
    }

    // The first download lists with data and fetches nothing, and takes no token; the first
    // change is found from the empty token, every later one from the stored token; only the
    // changed items are fetched; with nothing changed, discovery is all.
    void syncPlanByToken()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        TokenCalendar calendar;
        // The revisions 1 to 30 are used up here; the tokens expected below follow from this
        // number.
        calendar.addEvents(30);
        calendar.serve(&server);
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        const QString folder = dir + QStringLiteral("/cal");
        const QStringList arguments = syncArguments(server, dir);
        // Discovery never asks for the token (which some servers work out at a price) where a
        // change tag tells whether anything changed.
        const auto discoveriesAskingToken = [&server]() {
            int asking = 0;
            for (const ScriptedServer::Request &request : server.requests()) {
                // The condition is added as 0 or 1, so the sum is the number of discovery requests
                // that name the token.
                asking += request.method == "PROPFIND" && request.body.contains("sync-token");
            }
            return asking;
        };
        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(itemFiles(folder).size(), 30);
        QCOMPARE(discoveriesAskingToken(), 0);
        QMap<QByteArray, int> kinds = requestKinds(server.requests());
        // One request brings all 30 items with their data, so there is nothing left to fetch.
        QCOMPARE(kinds.value("query with data"), 1);
        QCOMPARE(kinds.value("calendar-multiget") + kinds.value("GET") + kinds.value("etag query"),
                 0);

        // Four changes, with the revisions 31 to 34. The token in the answer that reports them
        // therefore ends in 34, which the next run is expected to send.
        calendar.put("e3", makeEvent(QStringLiteral("e3"), QStringLiteral("Changed 3")));
        calendar.put("e17", makeEvent(QStringLiteral("e17"), QStringLiteral("Changed 17")));
        calendar.put("new", makeEvent(QStringLiteral("new"), QStringLiteral("New")));
        calendar.remove("e9");
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QJsonObject totals = run.object();
        QCOMPARE(count(totals, "local", "created"), 1);
        QCOMPARE(count(totals, "local", "updated"), 2);
        QCOMPARE(count(totals, "local", "deleted"), 1);
        QVERIFY(readFile(folder + QStringLiteral("/e3.ics")).contains("Changed 3"));
        QVERIFY(readFile(folder + QStringLiteral("/new.ics")).contains("SUMMARY:New"));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/e9.ics")));
        kinds = requestKinds(server.requests());
        QCOMPARE(kinds.value("sync-collection"), 1);
        QCOMPARE(kinds.value("query with data") + kinds.value("etag query"), 0);
        QCOMPARE(discoveriesAskingToken(), 0);
        const QSet<QByteArray> changed = {"/dav/cal/e3.ics", "/dav/cal/e17.ics",
                                          "/dav/cal/new.ics"};
        // The set only has to hold whatever was fetched. A tool that gets the data within the
        // report itself fetches nothing, and that passes too; an unchanged item among the fetched
        // ones does not.
        QVERIFY(changed.contains(fetchedPaths(server.requests())));
        // A list of one empty string: exactly one report was sent, and it came without a token,
        // since the first download did not take one.
        QCOMPARE(askedTokens(server.requests()), QStringList{QString()});

        calendar.put("e5", makeEvent(QStringLiteral("e5"), QStringLiteral("Changed 5")));
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(count(run.object(), "local", "updated"), 1);
        // The change to e5 has revision 35, so a report from 34 contains this item and no other.
        QCOMPARE(askedTokens(server.requests()),
                 QStringList{QStringLiteral("http://scripted.test/token/34")});
        QCOMPARE(fetchedPaths(server.requests()), QSet<QByteArray>{"/dav/cal/e5.ics"});

        // A file deleted here goes on the server without a listing.
        QVERIFY(QFile::remove(folder + QStringLiteral("/e20.ics")));
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // The calendar has no branch for DELETE and answers 404. The run still ends with 0 and
        // counts the deletion, because an item that is already gone is what was wanted.
        QCOMPARE(count(run.object(), "server", "deleted"), 1);
        kinds = requestKinds(server.requests());
        QCOMPARE(kinds.value("DELETE"), 1);
        QCOMPARE(kinds.value("query with data") + kinds.value("etag query"), 0);

        server.clearRequests();
        // Done by hand, as the server did not remove the item itself. It raises the revision, so
        // the next run sees a new change tag and takes in the change; only the run after that can
        // be expected to find nothing new.
        calendar.remove("e20"); // what the DELETE did
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method == "PROPFIND", request.method.constData());
        }
        QCOMPARE(discoveriesAskingToken(), 0);
    }

    // Where fetching the changed items costs more than listing them with data (Xandikos at
    // 5,000 events), the listing is all, with no report before it; the token stays good.
    void dearFetchesListWithData()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        TokenCalendar calendar;
        calendar.addEvents(40);
        // Eight items at 60 ms each cost 480 ms to fetch, the listing with data costs 150 ms for
        // all 40. The gap is wide enough that some extra time on a busy machine does not turn the
        // choice round.
        calendar.fetchDelayMs = 60;
        calendar.listDelayMs = 150;
        calendar.serve(&server);
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        const QString folder = dir + QStringLiteral("/cal");
        const QStringList arguments = syncArguments(server, dir);
        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // The round goes into the summary, so the items differ from one round to the next and a
        // file left over from round 1 is noticed.
        const auto changeSome = [&calendar](int round) {
            for (int i = 0; i < 8; ++i) {
                const QString name = QStringLiteral("e%1").arg(i);
                calendar.put(name.toLatin1(),
                             makeEvent(name, QStringLiteral("Round %1 of %2").arg(round).arg(i)));
            }
        };
        // The first changes are fetched one way or another, which measures the fetches.
        changeSome(1);
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(count(run.object(), "local", "updated"), 8);

        changeSome(2);
        // A listing does not name deleted items, so e30 has to be recognised by its absence.
        calendar.remove("e30");
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(count(run.object(), "local", "updated"), 8);
        QCOMPARE(count(run.object(), "local", "deleted"), 1);
        QVERIFY(readFile(folder + QStringLiteral("/e7.ics")).contains("Round 2 of 7"));
        QMap<QByteArray, int> kinds = requestKinds(server.requests());
        // One listing with data and nothing else: asking for the changes first would have been a
        // request for nothing, since the listing follows anyway.
        QCOMPARE(kinds.value("query with data"), 1);
        QCOMPARE(kinds.value("sync-collection") + kinds.value("calendar-multiget")
                         + kinds.value("GET"),
                 0);

        // Fetching cheap again: the kept token asks for the changes alone.
        calendar.fetchDelayMs = 0;
        calendar.listDelayMs = 0;
        calendar.put("e39", makeEvent(QStringLiteral("e39"), QStringLiteral("Changed 39")));
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(readFile(folder + QStringLiteral("/e39.ics")).contains("Changed 39"));
        // The 40 events without e30, which also shows that the listing in the round before removed
        // just that one.
        QCOMPARE(itemFiles(folder).size(), 39);
    }

    void syncTokenTrouble_data()
    {
        // The mode travels as a plain int and is turned back into the enum in the test.
        QTest::addColumn<int>("tokens");
        QTest::addColumn<int>("maxPerAnswer");
        QTest::addColumn<QByteArray>("expectedListing"); // the request kind that must be sent
        QTest::newRow("507: the rest in the next answer")
                << int(TokenCalendar::Tokens::Working) << 2 << QByteArray("sync-collection");
        QTest::newRow("invalid token: asked from the empty token")
                << int(TokenCalendar::Tokens::Invalid) << 0 << QByteArray("sync-collection");
        QTest::newRow("report unsupported: listed")
                << int(TokenCalendar::Tokens::Unsupported) << 0 << QByteArray("etag query");
        QTest::newRow("no change reported, but the change tag moved: listed")
                << int(TokenCalendar::Tokens::Coarse) << 0 << QByteArray("etag query");
    }

    // Whatever goes wrong with the token, the changes arrive, and the next run knows what it
    // learnt.
    void syncTokenTrouble()
    {
        QFETCH(int, tokens);
        QFETCH(int, maxPerAnswer);
        QFETCH(QByteArray, expectedListing);
        ScriptedServer server;
        QVERIFY(server.start());
        TokenCalendar calendar;
        calendar.addEvents(10);
        // Only the coarse mode reads this field. It is kept up to date here so that the token is
        // right until the trouble is meant to start.
        calendar.coarseRevision = calendar.revision;
        calendar.serve(&server);
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        const QString folder = dir + QStringLiteral("/cal");
        const QStringList arguments = syncArguments(server, dir);
        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // A first change, for a token to be stored.
        calendar.put("e9", makeEvent(QStringLiteral("e9"), QStringLiteral("Changed 9")));
        calendar.coarseRevision = calendar.revision;
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(count(run.object(), "local", "updated"), 1);

        // The trouble starts only now. The two runs before worked with a faultless server, so the
        // tool comes to this point with a stored token.
        calendar.tokens = TokenCalendar::Tokens(tokens);
        calendar.maxPerAnswer = maxPerAnswer;
        // Ten events and one change make 11 revisions so far. These five take 12 to 16 and the
        // removal takes 17, so six changes have to be found in whatever way is left.
        for (int i = 0; i < 5; ++i) {
            const QString name = QStringLiteral("e%1").arg(i);
            calendar.put(name.toLatin1(), makeEvent(name, QStringLiteral("Changed %1").arg(i)));
        }
        calendar.remove("e8");
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QJsonObject totals = run.object();
        QCOMPARE(count(totals, "local", "updated"), 5);
        QCOMPARE(count(totals, "local", "deleted"), 1);
        QVERIFY(readFile(folder + QStringLiteral("/e4.ics")).contains("Changed 4"));
        QMap<QByteArray, int> kinds = requestKinds(server.requests());
        QVERIFY2(kinds.value(expectedListing) > 0, qPrintable(run.describe()));
        // With two changes per answer the six come in three reports. No listing is allowed as a
        // stopgap, because the token in each shortened answer leads on to the rest.
        if (maxPerAnswer > 0) {
            QVERIFY(kinds.value("sync-collection") > 1);
            QCOMPARE(kinds.value("etag query") + kinds.value("query with data"), 0);
        }
        if (calendar.tokens == TokenCalendar::Tokens::Invalid) {
            // The stored token is tried first and refused, then the same report is sent from the
            // empty token. That answer holds the whole history, which makes a listing unnecessary.
            const QStringList asked = askedTokens(server.requests());
            QCOMPARE(asked.size(), 2);
            QVERIFY(!asked.first().isEmpty());
            QCOMPARE(asked.last(), QString());
            QCOMPARE(kinds.value("etag query") + kinds.value("query with data"), 0);
        }

        // The next change: an unsupported report is not asked for again; a fresh token works.
        if (calendar.tokens == TokenCalendar::Tokens::Invalid) {
            calendar.tokens = TokenCalendar::Tokens::Working;
        }
        // Set to the value the revision takes with the following put(), so the coarse token moves
        // this time. The report stays empty even so, and the tool still has to list.
        calendar.coarseRevision = calendar.revision + 1;
        calendar.put("e6", makeEvent(QStringLiteral("e6"), QStringLiteral("Changed 6")));
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(count(run.object(), "local", "updated"), 1);
        QVERIFY(readFile(folder + QStringLiteral("/e6.ics")).contains("Changed 6"));
        kinds = requestKinds(server.requests());
        switch (calendar.tokens) {
        case TokenCalendar::Tokens::Unsupported:
            QCOMPARE(kinds.value("sync-collection"), 0);
            // Three etag queries are one full listing, one for each kind of component. No report
            // is tried before them: that the server lacks it was remembered from the last run.
            QCOMPARE(kinds.value("etag query"), 3);
            break;
        case TokenCalendar::Tokens::Coarse:
            QCOMPARE(kinds.value("etag query"), 3);
            break;
        default:
            // Covers the two rows that end with a working server: the token taken from the trouble
            // before is good, so one report is enough.
            QCOMPARE(kinds.value("sync-collection"), 1);
            QCOMPARE(kinds.value("etag query"), 0);
            break;
        }
    }

    void collectionsAtOnce_data() { addServers(); }

    // Several collections of an account sync at once; the files are those that syncing them
    // one after the other gives.
    void collectionsAtOnce()
    {
        QFETCH(QString, serverName);
        const RealServer &s = server(serverName);
        OSTREL_REQUIRE_SERVER(s);
        QList<QUrl> calendars;
        for (int c = 0; c < 3; ++c) {
            const QUrl url = newCalendar(s, QStringLiteral("together"));
            for (int i = 0; i < 15; ++i) {
                // The number of the calendar is part of the UID, so no event of one calendar can
                // be mistaken for one of another.
                const QString uid = QStringLiteral("c%1-e%2").arg(c).arg(i);
                QVERIFY(RealServers::putItem(
                        s, RealServers::childUrl(url, uid + QStringLiteral(".ics")),
                        makeEvent(uid, uid), "text/calendar"));
            }
            calendars.append(url);
        }
        QTemporaryDir work;
        const QString together = work.filePath(QStringLiteral("together"));
        const QString apart = work.filePath(QStringLiteral("apart"));
        // Given the principal, the tool works on all calendars of the account in one run; further
        // down each calendar is given to it by its own URL, one after the other, into another
        // folder.
        Run run = ostrel(s,
                         {QStringLiteral("sync"), QStringLiteral("--json"),
                          s.principalUrl.toString(), together});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // The report lists the collections in the order of discovery, whatever finished first.
        QStringList reported;
        // The order is compared between two runs. If it followed the order of finishing, it could
        // change from one run to the next.
        for (const QJsonValue &c : run.object().value(QStringLiteral("collections")).toArray()) {
            reported.append(c.toObject().value(QStringLiteral("url")).toString());
        }
        const Run again = ostrel(s,
                                 {QStringLiteral("sync"), QStringLiteral("--json"),
                                  s.principalUrl.toString(), together});
        QStringList reportedAgain;
        for (const QJsonValue &c : again.object().value(QStringLiteral("collections")).toArray()) {
            reportedAgain.append(c.toObject().value(QStringLiteral("url")).toString());
        }
        QCOMPARE(reportedAgain, reported);
        for (const QUrl &url : std::as_const(calendars)) {
            run = ostrel(s,
                         {QStringLiteral("sync"), QStringLiteral("--json"), url.toString(), apart});
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        }
        // First the names and then the bytes. The number 15 is checked too, as two empty folders
        // would agree with each other.
        for (const QUrl &url : std::as_const(calendars)) {
            const QString name = url.path().section(QLatin1Char('/'), -2, -2);
            const QStringList files = itemFiles(together + QLatin1Char('/') + name);
            QCOMPARE(files.size(), 15);
            QCOMPARE(itemFiles(apart + QLatin1Char('/') + name), files);
            for (const QString &file : files) {
                QCOMPARE(readFile(together + QLatin1Char('/') + name + QLatin1Char('/') + file),
                         readFile(apart + QLatin1Char('/') + name + QLatin1Char('/') + file));
            }
        }
    }

    // Hrefs are outside input: whatever a server writes, files land inside DIR, one per item.
    void hostileHrefs()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        struct Item
        {
            QByteArray href; // as the server writes it
            QByteArray data;
        };
        // The names test different things: an encoded slash that would lead out of the folder, two
        // names that become the same once a slash is replaced by an underscore, a name longer than
        // file systems usually allow, one that would be hidden, and characters that do not belong
        // in a file name. Each item has its own content, so an overwritten one is noticed.
        const QList<Item> items = {
                {"/dav/book/..%2F..%2Fescape.vcf",
                 makeContact(QStringLiteral("u1"), QStringLiteral("Escape"))},
                {"/dav/book/a%2Fb.vcf", makeContact(QStringLiteral("u2"), QStringLiteral("Slash"))},
                {"/dav/book/a_b.vcf",
                 makeContact(QStringLiteral("u3"), QStringLiteral("Underscore"))},
                {"/dav/book/" + QByteArray(300, 'L') + ".vcf",
                 makeContact(QStringLiteral("u4"), QStringLiteral("Long"))},
                {"/dav/book/.hidden.vcf",
                 makeContact(QStringLiteral("u5"), QStringLiteral("Hidden"))},
                {"/dav/book/nul%00byte.vcf",
                 makeContact(QStringLiteral("u6"), QStringLiteral("Nul"))},
                {"/dav/book/%E2%80%AEfdp.vcf",
                 makeContact(QStringLiteral("u7"), QStringLiteral("Bidi"))},
                // Relative ones, resolved against the collection (the second one leaves it).
                {"a/b", makeContact(QStringLiteral("u8"), QStringLiteral("Relative"))},
                {"../../x", makeContact(QStringLiteral("u9"), QStringLiteral("Climbing"))},
                // Another host: no credentials, no request, and said so.
                {"http://evil.example/steal.vcf",
                 makeContact(QStringLiteral("u10"), QStringLiteral("Elsewhere"))},
        };
        // The path an href names, as a client resolves it against the collection.
        auto decoded = [](const QByteArray &href) -> QByteArray {
            // Resolving first and decoding afterwards gives one form to compare, however the href
            // was written. a/b becomes /dav/book/a/b, and ../../x climbs two levels and becomes
            // /x. The encoded slashes are not seen as separators while resolving and appear only
            // in the decoded text.
            const QUrl base(QStringLiteral("http://127.0.0.1/dav/book/"));
            return QByteArray::fromPercentEncoding(
                    base.resolved(QUrl(QString::fromUtf8(href))).path(QUrl::FullyEncoded).toUtf8());
        };
        auto response = [](const QByteArray &href, const QByteArray &props) -> QByteArray {
            return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
                    + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        auto multistatus = [](const QByteArray &responses) {
            return ScriptedServer::multistatus(
                    "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                    "xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
                    + responses + "</d:multistatus>");
        };
        server.setHandler([&](const ScriptedServer::Request &request) {
            // The client may encode a path differently from the listing, so the request is brought
            // into the same decoded form as the items before they are compared.
            const QByteArray path = decoded(request.path);
            if (request.method == "PROPFIND" && request.header("Depth") == "0") {
                return multistatus(response(request.path,
                                            "<c:addressbook-home-set><d:href>/dav/</d:href>"
                                            "</c:addressbook-home-set>"));
            }
            if (request.method == "PROPFIND" && path == "/dav/") {
                return multistatus(
                        response("/dav/book/",
                                 "<d:resourcetype><d:collection/><c:addressbook/>"
                                 "</d:resourcetype><d:displayname>Book</d:displayname>"));
            }
            if (request.method == "PROPFIND" && path == "/dav/book/") {
                QByteArray responses = response("/dav/book/",
                                                "<d:resourcetype><d:collection/><c:addressbook/>"
                                                "</d:resourcetype>");
                for (const Item &item : items) {
                    responses += response(item.href,
                                          "<d:getetag>\"" + item.data.toHex().left(16)
                                                  + "\"</d:getetag><d:resourcetype/>");
                }
                return multistatus(responses);
            }
            if (request.method == "REPORT" && request.body.contains("addressbook-query")) {
                QByteArray responses;
                for (const Item &item : items) {
                    responses += response(item.href,
                                          "<d:getetag>\"" + item.data.toHex().left(16)
                                                  + "\"</d:getetag><c:address-data>" + item.data
                                                  + "</c:address-data>");
                }
                return multistatus(responses);
            }
            if (request.method == "REPORT") {
                static const QRegularExpression hrefs(QStringLiteral("<[^>]*href[^>]*>([^<]*)<"));
                QByteArray responses;
                auto it = hrefs.globalMatch(QString::fromUtf8(request.body));
                while (it.hasNext()) {
                    const QByteArray asked = it.next().captured(1).toUtf8();
                    for (const Item &item : items) {
                        // The answer repeats the href as the listing wrote it, so that the client
                        // can match it with its own list.
                        if (decoded(item.href) == decoded(asked)) {
                            responses += response(item.href,
                                                  "<d:getetag>\"" + item.data.toHex().left(16)
                                                          + "\"</d:getetag><c:address-data>"
                                                          + item.data + "</c:address-data>");
                        }
                    }
                }
                return multistatus(responses);
            }
            if (request.method == "GET") {
                for (const Item &item : items) {
                    if (decoded(item.href) == path) {
                        ScriptedServer::Reply reply;
                        reply.headers = {{"Content-Type", "text/vcard"},
                                         {"ETag", "\"" + item.data.toHex().left(16) + "\""}};
                        reply.body = item.data;
                        return reply;
                    }
                }
            }
            ScriptedServer::Reply notFound;
            notFound.status = 404;
            return notFound;
        });

        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("inside"));
        const QStringList arguments = syncArguments(server, dir, QStringLiteral("carddav"));
        Run run = runTool(arguments);
        // The href naming another host is refused, and said so.
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        QVERIFY(run.err.contains("another server"));
        // The item on the other host must be turned down before a request is made. All requests
        // seen here are addressed to this machine.
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.header("Host").startsWith("127.0.0.1"), request.path.constData());
        }

        // Nothing outside DIR; inside, one plain file per item with a safe name.
        QDirIterator everything(
                work.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
        QSet<QByteArray> contents;
        while (everything.hasNext()) {
            const QString path = everything.next();
            QVERIFY2(path == dir || path.startsWith(dir + QLatin1Char('/')), qPrintable(path));
            const QFileInfo info(path);
            QVERIFY(!info.isSymLink());
            if (info.fileName().endsWith(QLatin1String(".vcf"))) {
                // Directly in the book's folder, not in a folder below it: a/b and a%2Fb must not
                // create directories.
                QCOMPARE(info.dir().absolutePath(),
                         QDir(dir).absoluteFilePath(QStringLiteral("book")));
                QVERIFY2(!info.fileName().startsWith(QLatin1Char('.')), qPrintable(path));
                // The limit is in bytes of UTF-8 and not in characters, since that is what file
                // systems count. The name with 300 letters has to be shortened to meet it.
                QVERIFY2(info.fileName().toUtf8().size() <= 200, qPrintable(path));
                for (const QChar c : info.fileName()) {
                    // Format characters include the one that reverses the direction of text and
                    // can make a name look like another. Below 0x20 are the control characters,
                    // with the zero byte among them.
                    QVERIFY2(c.category() != QChar::Other_Format && c.unicode() >= 0x20,
                             qPrintable(path));
                }
                contents.insert(readFile(path));
            }
        }
        // Nine items on this server, nine distinct files (a%2Fb and a_b included).
        QCOMPARE(itemFiles(dir + QStringLiteral("/book"), QStringLiteral(".vcf")).size(), 9);
        // Nine different contents in nine files: had two items been given the same file name, one
        // content would be missing.
        QCOMPARE(contents.size(), 9);

        // The names hold: a second run fetches nothing.
        server.clearRequests();
        run = runTool(arguments);
        // The refused href is still in the listing, so the run reports it again and ends with 1,
        // although there is nothing to do for the other nine.
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        const QJsonObject totals = run.object();
        QCOMPARE(count(totals, "local", "created") + count(totals, "local", "updated")
                         + count(totals, "local", "deleted"),
                 0);
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method != "GET" && !request.body.contains("multiget"),
                     request.method.constData());
        }
    }

    // A folder synchronised by the release that kept its state as JSON: the first run moves
    // the state into the database, downloads nothing and deletes nothing on either side.
    void migratesFormat1Folder()
    {
        RealServer s = RealServers::startRadicale();
        OSTREL_REQUIRE_SERVER(s);
        const QString fixture = QStringLiteral(OSTREL_SOURCE_DIR "/tests/data/sync-format1");
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        QMap<QString, QByteArray> files; // relative path -> bytes, as the release left them
        // QDir::Hidden is needed for the .ostrel folder, which holds the state this test is about.
        QDirIterator it(fixture, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(QDir(fixture).relativeFilePath(path), readFile(path));
        }
        // Guards against a test folder that is missing or incomplete, with which the loops below
        // would pass without checking anything.
        QCOMPARE(files.size(), 9);
        QMap<QString, QString> etags; // file -> etag, as the server gives them
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            QVERIFY(QDir().mkpath(QFileInfo(dir + QLatin1Char('/') + file.key()).path()));
            QByteArray data = *file;
            if (file.key().startsWith(QLatin1String(".ostrel/"))) {
                // The release ran against a server on another port.
                data.replace("127.0.0.1:35983", s.rootUrl.authority().toUtf8());
            } else if (!file.key().endsWith(QLatin1String("displayname"))) {
                // The server gets the same items back, so its etags are those of the state.
                const QUrl collection = file.key().startsWith(QLatin1String("calendar/"))
                        ? s.calendarUrl
                        : s.addressbookUrl;
                QByteArray etag;
                QVERIFY(RealServers::putItem(
                        s, RealServers::childUrl(collection, QFileInfo(file.key()).fileName()),
                        data,
                        file.key().endsWith(QLatin1String(".ics")) ? "text/calendar" : "text/vcard",
                        &etag));
                etags.insert(QFileInfo(file.key()).fileName(), QString::fromUtf8(etag));
            }
            // For the state files this writes the altered bytes. The map keeps the original ones,
            // which the checks further down read again.
            QVERIFY(writeFile(dir + QLatin1Char('/') + file.key(), data));
        }

        // The items are in step: the release recorded these etags.
        for (const char *name : {".ostrel/calendar.json", ".ostrel/contacts.json"}) {
            const QJsonArray items = QJsonDocument::fromJson(files.value(QLatin1String(name)))
                                             .object()
                                             .value(QStringLiteral("items"))
                                             .toArray();
            QVERIFY(!items.isEmpty());
            for (const QJsonValue &item : items) {
                const QString file = item[QStringLiteral("file")].toString();
                // The condition for the whole test: if the server gave other etags now, the tool
                // would rightly download the items again and the later checks would blame the
                // migration for it.
                QCOMPARE(etags.value(file), item[QStringLiteral("etag")].toString());
            }
        }

        const qint64 logBefore = QFileInfo(s.logFile).size();
        // Calendars and contacts share one folder but are synced in separate runs, so the second
        // run also meets a database that the first has already created.
        for (const QString &protocol : {QStringLiteral("caldav"), QStringLiteral("carddav")}) {
            const Run run = ostrel(s,
                                   {QStringLiteral("sync"), QStringLiteral("--json"),
                                    QStringLiteral("--protocol"), protocol,
                                    s.principalUrl.toString(), dir});
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
            const QJsonObject totals = run.object();
            QCOMPARE(count(totals, "local", "created") + count(totals, "local", "updated")
                             + count(totals, "local", "deleted")
                             + count(totals, "server", "created")
                             + count(totals, "server", "updated")
                             + count(totals, "server", "deleted"),
                     0);
            QVERIFY(totals.value(QStringLiteral("conflicts")).toArray().isEmpty());
        }
        const QByteArray log = readFile(s.logFile).mid(logBefore);
        // The collections may be listed (Radicale's ctag covers their properties too), but
        // nothing is fetched or written.
        for (const char *method : {"GET", "PUT", "DELETE"}) {
            const int at = int(log.indexOf(QByteArray(QByteArray(method) + " request")));
            // The message shows some log text around the first such request. qMax keeps the start
            // from going below zero, which also covers the normal case, where nothing was found
            // and the position is -1.
            QVERIFY2(at < 0, log.mid(qMax(0, at - 100), 300).constData());
        }
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            if (file.key().endsWith(QLatin1String(".ics"))
                || file.key().endsWith(QLatin1String(".vcf"))) {
                // Compared with the bytes of the old release, so the files were neither rewritten
                // nor normalised by the move.
                QCOMPARE(readFile(dir + QLatin1Char('/') + file.key()), *file);
            }
        }
        const QDir stateDir(dir + QStringLiteral("/.ostrel"));
        QVERIFY(stateDir.entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
        // The old state files are renamed and not deleted, one for calendars and one for contacts.
        // With no .json left, a later run does not start the move again.
        QCOMPARE(stateDir.entryList({QStringLiteral("*.json.migrated")}, QDir::Files).size(), 2);
        QVERIFY(QFile::exists(stateDir.filePath(QStringLiteral("state.sqlite"))));
        RealServers::stop(s);
    }

    // A file cut short or emptied (a crash, a full disk, an editor) never replaces the
    // server's copy, nor goes up as a new item; once whole again it is sent.
    void cutShortFileNotSent()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        UnreliableBook book;
        for (const char *name : {"a", "b"}) {
            book.items.insert(QByteArray("/dav/book/") + name + ".vcf",
                              {makeContact(QString::fromLatin1(name), QStringLiteral("Old")),
                               QByteArray("\"") + name + "1\""});
        }
        server.setHandler(
                [&book](const ScriptedServer::Request &request) { return book.write(request); });
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("book"));
        const QString folder = dir + QStringLiteral("/book");
        const QStringList arguments = syncArguments(server, dir, QStringLiteral("carddav"));
        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));

        const QByteArray edited = makeContact(QStringLiteral("a"), QStringLiteral("Edited"));
        // Half of a valid card: it begins properly but its END line is missing, as after a write
        // that was broken off.
        QVERIFY(writeFile(folder + QStringLiteral("/a.vcf"), edited.left(edited.size() / 2)));
        // Three ways of being no card: one cut in half, one with nothing but white space, and
        // below a new file without any bytes.
        QVERIFY(writeFile(folder + QStringLiteral("/b.vcf"), " \r\n"));
        QVERIFY(writeFile(folder + QStringLiteral("/new.vcf"), QByteArray()));
        // Lower-case property names, bare newlines and blank lines at the end are unusual but
        // complete, so the check for cut-off files must not refuse this one.
        QVERIFY(writeFile(folder + QStringLiteral("/upper.vcf"),
                          "begin:vcard\nversion:3.0\nuid:upper\nfn:Upper\nn:Upper;;;;\n"
                          "end:vcard\n\n"));
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        // Each of the three is named in the error output with its path below the synced folder, so
        // the user can find and repair it.
        for (const char *file : {"book/a.vcf", "book/b.vcf", "book/new.vcf"}) {
            QVERIFY2(run.err.contains(QByteArray(QByteArray(file)
                                                 + ": not a vCard (empty or cut short); not sent")),
                     run.err.constData());
        }
        QList<QByteArray> puts;
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method != "DELETE", request.path.constData());
            if (request.method == "PUT") {
                puts.append(request.path);
            }
        }
        // The whole one, in lower case, goes up.
        QCOMPARE(puts, QList<QByteArray>{"/dav/book/upper.vcf"});
        QVERIFY(book.items.value("/dav/book/a.vcf").data.contains("FN:Old"));
        QVERIFY(book.items.value("/dav/book/b.vcf").data.contains("FN:Old"));

        // The full text goes into the file that was cut short before. b.vcf is left blank, so this
        // run still has something to complain about, and its exit code is not checked.
        QVERIFY(writeFile(folder + QStringLiteral("/a.vcf"), edited));
        QVERIFY(QFile::remove(folder + QStringLiteral("/new.vcf")));
        server.clearRequests();
        run = runTool(arguments);
        QVERIFY(book.items.value("/dav/book/a.vcf").data.contains("FN:Edited"));
        for (const ScriptedServer::Request &request : server.requests()) {
            if (request.method == "PUT") {
                QCOMPARE(request.path, QByteArray("/dav/book/a.vcf"));
                // The etag is still the one from the first sync. The round with the damaged file
                // has not changed what the tool knows about the server's version.
                QCOMPARE(request.header("If-Match"), QByteArray("\"a1\""));
            }
        }
        QVERIFY(book.items.value("/dav/book/b.vcf").data.contains("FN:Old"));
    }

    // Killed after a batch of files is on disk and before the state records it: every file
    // the state records is whole, and the next run finishes with nothing lost or doubled on
    // either side.
    void crashBetweenFilesAndState()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        UnreliableBook book;
        // Over two batches of a first download's 5,000.
        constexpr int Items = 11000;
        book.addPeople(Items, QStringLiteral("p"));
        server.setHandler(
                [&book](const ScriptedServer::Request &request) { return book.write(request); });
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("book"));
        const QString folder = dir + QStringLiteral("/book");
        const QStringList arguments = syncArguments(server, dir, QStringLiteral("carddav"));
        // The second batch of files is flushed, its state not yet written.
        Run run = runTool(arguments, QString(), QStringLiteral("after-files:2"));
        // The exit code -1 stands for a run that ended by crashing, so this also shows that the
        // chosen point was reached.
        QVERIFY2(run.exitCode == -1, qPrintable(run.describe()));
        const int written = int(itemFiles(folder, QStringLiteral(".vcf")).size());
        QVERIFY2(written > 0 && written < Items, qPrintable(QString::number(written)));

        // Looks into the state database directly to compare each record with its file. More files
        // than records is expected after this crash; a record without its complete file would be
        // the real damage.
        int recorded = 0;
        {
            // A named connection in a block of its own: the query and the handle must be gone
            // before removeDatabase() is called, or Qt warns that the connection is still in use.
            QSqlDatabase db =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("crashed"));
            db.setDatabaseName(dir + QStringLiteral("/.ostrel/state.sqlite"));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT file, sha256, size FROM items")));
            while (query.next()) {
                // An item without a checksum has no file recorded for it yet, so there is nothing
                // to compare.
                if (query.value(1).toString().isEmpty()) {
                    continue;
                }
                ++recorded;
                const QByteArray data =
                        readFile(folder + QLatin1Char('/') + query.value(0).toString());
                QCOMPARE(data.size(), query.value(2).toLongLong());
                QCOMPARE(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(),
                         query.value(1).toString().toLatin1());
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("crashed"));
        // Fewer records than files proves that the crash fell between the two steps, and more than
        // none that an earlier batch was recorded.
        QVERIFY2(recorded > 0 && recorded < written, qPrintable(QString::number(recorded)));

        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(run.object().value(QStringLiteral("conflicts")).toArray().isEmpty());
        // The files without a record are not created again: the tool finds them on disk and takes
        // them over, and only the items with no file at all count.
        QCOMPARE(count(run.object(), "local", "created"), Items - written);
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method != "PUT" && request.method != "DELETE",
                     request.path.constData());
        }
        QCOMPARE(book.items.size(), Items);
        const QStringList files = itemFiles(folder, QStringLiteral(".vcf"));
        QCOMPARE(files.size(), Items);
        QCOMPARE(book.firstMismatch(folder, files), QString());
        // This list includes hidden files, so a temporary file left by the crash would make the
        // number too high.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), Items);

        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method == "PROPFIND", request.method.constData());
        }
    }

    // A first download writes each item as its listing is read: one broken off halfway keeps
    // the items read before the break, each whole and recorded, deletes nothing, and the next
    // run brings the rest without fetching or sending those again.
    void firstPullBrokenOff()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        UnreliableBook book;
        constexpr int Items = 300;
        book.addPeople(Items, QStringLiteral("q"));
        // Cleared by the first query that is cut, so the second run gets the whole answer from the
        // same handler.
        bool cut = true;
        server.setHandler([&book, &cut](const ScriptedServer::Request &request) {
            ScriptedServer::Reply reply = book.write(request);
            if (cut && request.method == "REPORT" && request.body.contains("addressbook-query")) {
                cut = false;
                // The full answer is built first and then sent only up to the middle, after which
                // the connection closes. The break may fall inside an item, whose data is then
                // incomplete and must not be written.
                reply.sendBodyBytes = int(reply.body.size() / 2);
                reply.closeAfter = true;
            }
            return reply;
        });
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("book"));
        const QString folder = dir + QStringLiteral("/book");
        const QStringList arguments = syncArguments(server, dir, QStringLiteral("carddav"));
        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        const QStringList written = itemFiles(folder, QStringLiteral(".vcf"));
        // About half of the 300 items arrive. The lower limit is far below that, as the exact
        // number depends on where the break falls; it only has to be clear that items were written
        // while the answer was still being read.
        QVERIFY2(written.size() > 10 && written.size() < Items,
                 qPrintable(QString::number(written.size())));
        // The item at the break is the one to watch: a file with only part of its data would be
        // found here.
        QCOMPARE(book.firstMismatch(folder, written), QString());

        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(run.object().value(QStringLiteral("conflicts")).toArray().isEmpty());
        QCOMPARE(count(run.object(), "local", "created"), Items - int(written.size()));
        QCOMPARE(count(run.object(), "local", "updated"), 0);
        int fetchedAgain = 0;
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method != "PUT" && request.method != "DELETE",
                     request.path.constData());
            for (const QString &file : written) {
                // Looks for the names of files already written in the bodies of all requests
                // except PROPFIND, so a multiget that asks for one of them again is counted.
                fetchedAgain +=
                        request.method != "PROPFIND" && request.body.contains(file.toLatin1());
            }
        }
        QCOMPARE(fetchedAgain, 0);
        QCOMPARE(book.items.size(), Items);
        const QStringList files = itemFiles(folder, QStringLiteral(".vcf"));
        QCOMPARE(files.size(), Items);
        QCOMPARE(book.firstMismatch(folder, files), QString());
    }

    // Files a run wrote but never recorded (its state lost, or never written): a file with a
    // new server item's name is that item when the bytes agree, and is neither sent again
    // nor kept twice; with other bytes it is another item and goes up as one.
    void unrecordedFilesAdopted()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        UnreliableBook book;
        // The server's names are not the UIDs: a create would make a second item.
        book.items.insert("/dav/book/x.vcf",
                          {makeContact(QStringLiteral("uid-x"), QStringLiteral("Ex")), "\"x1\""});
        book.items.insert("/dav/book/z.vcf",
                          {makeContact(QStringLiteral("uid-z"), QStringLiteral("Zed")), "\"z1\""});
        server.setHandler(
                [&book](const ScriptedServer::Request &request) { return book.write(request); });
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("book"));
        const QString folder = dir + QStringLiteral("/book");
        const QStringList arguments = syncArguments(server, dir, QStringLiteral("carddav"));
        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // Removes the state and leaves the files, so the tool knows nothing of the earlier run and
        // has to work out what belongs together from names and bytes.
        QVERIFY(QDir(dir + QStringLiteral("/.ostrel")).removeRecursively());
        const QByteArray other = makeContact(QStringLiteral("other"), QStringLiteral("Other"));
        // z.vcf now has the name of a server item but the content of another person. Matching by
        // name alone would take it for the item and lose one of the two.
        QVERIFY(writeFile(folder + QStringLiteral("/z.vcf"), other));

        server.clearRequests();
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(run.object().value(QStringLiteral("conflicts")).toArray().isEmpty());
        QList<QByteArray> puts;
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method != "DELETE", request.path.constData());
            if (request.method == "PUT") {
                puts.append(request.path);
            }
        }
        // The one upload is the other contact, named after its UID. x.vcf is not sent, as its
        // bytes are those of the server's item.
        QCOMPARE(puts, QList<QByteArray>{"/dav/book/other.vcf"});
        QCOMPARE(book.items.size(), 3);
        const QStringList files = itemFiles(folder, QStringLiteral(".vcf"));
        QCOMPARE(files.size(), 3);
        QVERIFY(readFile(folder + QStringLiteral("/x.vcf")).contains("FN:Ex"));
        // The local file keeps its name and content, so the server's z.vcf has to be stored here
        // under some other name.
        QCOMPARE(readFile(folder + QStringLiteral("/z.vcf")), other);
        QByteArray all;
        for (const QString &file : files) {
            all += readFile(folder + QLatin1Char('/') + file);
        }
        // The item displaced by the local file is there once: neither skipped because its name was
        // taken nor written twice.
        QCOMPARE(all.count("FN:Zed"), 1);

        // Listed once more after its own write (this server has no sync-collection report),
        // then in step.
        for (int i = 0; i < 2; ++i) {
            // Cleared at the start of each round, so the requests looked at below are those of the
            // second round alone.
            server.clearRequests();
            run = runTool(arguments);
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        }
        for (const ScriptedServer::Request &request : server.requests()) {
            QVERIFY2(request.method == "PROPFIND", request.method.constData());
        }
    }
};

// Runs the tests with a core application, which has the event loop that sockets and processes need
// but no display. The moc file is included below because the class with Q_OBJECT is declared in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestOstrelCli)
#include "tst_ostrel_cli.moc"
