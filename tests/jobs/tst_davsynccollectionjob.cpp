/*
 * Each test here scripts the answers of a local HTTP server, runs a DavSyncCollectionJob against
 * it with exec(), and then checks two sides: what the job reports and what requests the server
 * received. The helpers at the top build the XML of the answers and take the request bodies apart
 * again, so a test can follow a sync token from one answer into the next request. Answers are
 * queued in the order the job will ask for them, and the number of requests received is part of
 * what is checked. The tests share no state: every one has its own server and job.
 */
#include "davanswers.h"
#include "scriptedserver.h"

#include "davsynccollectionjob.h"

#include <QDomDocument>
#include <QSignalSpy>
#include <QTest>

using namespace Ostrel;

namespace {

// The multistatus of a sync-collection answer: responses, then the token.
ScriptedServer::Reply syncAnswer(const QByteArray &responses, const QByteArray &token)
{
    // The token goes in after the responses, as their sibling. The d: prefix is not declared in
    // this text; it relies on the wrapper that multistatusReply() puts around it.
    return DavAnswers::multistatusReply(responses + "<d:sync-token>" + token + "</d:sync-token>");
}

// With empty data the calendar-data element is left out altogether. That differs from a server
// that names the element under a 404 propstat, which the tests for withheld data write out by
// hand.
QByteArray member(const QByteArray &href, const QByteArray &etag, const QByteArray &data = {})
{
    QByteArray props = "<d:getetag>" + etag + "</d:getetag>";
    if (!data.isEmpty())
        props += "<c:calendar-data>" + data + "</c:calendar-data>";
    return DavAnswers::response(href, props);
}

// The status stands directly under the response, with no propstat: that is how a sync answer says
// that the member itself is gone, not that one of its properties is absent. The job reports such
// an href in removedIds().
QByteArray removedMember(const QByteArray &href)
{
    return "<d:response><d:href>" + href
            + "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>";
}

// It has the same shape as a removed member, so the status code alone tells them apart. The tests
// give it the href of the collection itself, which marks the whole answer as partial and its token
// as the place to go on from.
QByteArray truncatedHere(const QByteArray &href)
{
    return "<d:response><d:href>" + href
            + "</d:href><d:status>HTTP/1.1 507 Insufficient Storage</d:status></d:response>";
}

// The uid makes each text different, so comparing an item's data also shows that the data was
// attached to the right item.
QByteArray calendarEvent(const QByteArray &uid)
{
    return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The parts of a request body the tests look at. All three stay empty when the body is not XML or
// its root is not a DAV: sync-collection element, so a wrong report shows up as a failed
// comparison of level or props.
struct SyncRequest
{
    QString token;
    QString level;
    QStringList props;
};

SyncRequest readRequest(const QByteArray &body)
{
    SyncRequest request;
    QDomDocument document;
    // The second argument turns on namespace processing; without it localName() and namespaceURI()
    // below would return nothing and no request would be recognised.
    if (!document.setContent(body, true))
        return request;
    const QDomElement root = document.documentElement();
    if (root.namespaceURI() != QLatin1String("DAV:")
        || root.localName() != QLatin1String("sync-collection"))
        return request;
    // The children are matched by local name, in whatever order they come.
    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.localName() == QLatin1String("sync-token"))
            request.token = child.text();
        else if (child.localName() == QLatin1String("sync-level"))
            request.level = child.text();
        else if (child.localName() == QLatin1String("prop")) {
            // The names are kept in document order and without their namespace, so getetag from
            // DAV: and calendar-data from CalDAV end up side by side in one list.
            for (QDomElement p = child.firstChildElement(); !p.isNull(); p = p.nextSiblingElement())
                request.props << p.localName();
        }
    }
    return request;
}

// The names come in the order of the list, so comparing them checks the order of the items as well
// as which ones are there.
QStringList fileNames(const DavItem::List &items)
{
    QStringList names;
    for (const DavItem &item : items)
        names << item.url().url().fileName();
    return names;
}

// A body that starts with '<' is sent as XML; plain text or an empty body goes out with no
// Content-Type from here. The reason phrase matters for the server that names the problem in the
// status line alone.
ScriptedServer::Reply errorReply(int status, const QByteArray &body,
                                 const QByteArray &reason = QByteArray())
{
    ScriptedServer::Reply reply;
    reply.status = status;
    reply.reason = reason;
    reply.body = body;
    if (body.startsWith('<'))
        reply.headers.emplaceBack("Content-Type", "application/xml; charset=utf-8");
    return reply;
}

// The prefix is D here while the multistatus answers use d. Both stand for DAV:, so the condition
// has to be recognised by its namespace and not by its spelling.
QByteArray davError(const QByteArray &condition)
{
    return "<?xml version=\"1.0\"?>\n<D:error xmlns:D=\"DAV:\"><D:" + condition + "/></D:error>";
}

} // namespace

// Qt Test runs the slots in the order they are declared. A slot ending in _data fills a table
// first, and the slot of the same name then runs once for each row.
class TestSyncCollectionJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tokenCycle();
    void dataAskedFor();
    void dataWithheldIsFetched();
    void muchDataWithheldComesWithAListing();
    void truncatedAnswers();
    void truncationIsBounded_data();
    void truncationIsBounded();
    void invalidToken_data();
    void invalidToken();
    void unsupported_data();
    void unsupported();
    void answerWithoutToken();
};

// The initial sync lists everything; the next one, with its token, only what changed.
void TestSyncCollectionJob::tokenCycle()
{
    ScriptedServer server;
    QVERIFY(server.start());
    // The first response is the collection itself. It must not turn up among the changed items,
    // which is why the check below expects just a.ics and b.ics.
    server.enqueue(syncAnswer(DavAnswers::response("/cal/",
                                                   "<d:resourcetype><d:collection/>"
                                                   "</d:resourcetype>")
                                      + member("/cal/a.ics", "\"a1\"")
                                      + member("/cal/b.ics", "\"b1\""),
                              "http://h/sync/1"));
    // Against the first answer, a.ics has a new etag and b.ics is gone, so one entry belongs in
    // each of the two result lists.
    server.enqueue(syncAnswer(member("/cal/a.ics", "\"a2\"") + removedMember("/cal/b.ics"),
                              "http://h/sync/2"));

    QUrl url = server.url(QStringLiteral("/cal/"));
    url.setUserName(QStringLiteral("alice"));
    url.setPassword(QStringLiteral("secret"));
    auto *initial = new DavSyncCollectionJob(DavUrl(url, CalDav), QString());
    QVERIFY2(initial->exec(), qPrintable(initial->errorText()));
    QCOMPARE(fileNames(initial->changedItems()),
             (QStringList{QStringLiteral("a.ics"), QStringLiteral("b.ics")}));
    QCOMPARE(initial->changedItems().first().etag(), QStringLiteral("\"a1\""));
    // Item URLs keep the credentials of the collection's URL, so a later job can use them as they
    // are.
    QCOMPARE(initial->changedItems().first().url().url().password(), QStringLiteral("secret"));
    // No data was asked for, so both the data and the content type stay empty.
    QVERIFY(initial->changedItems().first().data().isEmpty());
    QVERIFY(initial->changedItems().first().contentType().isEmpty());
    QVERIFY(initial->removedIds().isEmpty());
    QCOMPARE(initial->syncToken(), QStringLiteral("http://h/sync/1"));
    QVERIFY(!initial->isTruncated());

    // The token goes straight from one job to the next, the way a caller would store it and hand
    // it back. Nothing reads the first job once the second one runs.
    auto *next = new DavSyncCollectionJob(DavUrl(url, CalDav), initial->syncToken());
    QVERIFY2(next->exec(), qPrintable(next->errorText()));
    QCOMPARE(fileNames(next->changedItems()), QStringList{QStringLiteral("a.ics")});
    QCOMPARE(next->changedItems().first().etag(), QStringLiteral("\"a2\""));
    // The expected id is built from the server's plain URL, not from url, so an id that carried
    // the user name would not match.
    QCOMPARE(next->removedIds(),
             QStringList{server.url(QStringLiteral("/cal/b.ics")).toDisplayString()});
    QCOMPARE(next->syncToken(), QStringLiteral("http://h/sync/2"));

    const QList<ScriptedServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // Both rounds must send the same request apart from the token. How deep to look is said by the
    // sync-level in the body; the report itself goes out with Depth 0.
    for (const ScriptedServer::Request &request : requests) {
        QCOMPARE(request.method, QByteArray("REPORT"));
        QCOMPARE(request.path, QByteArray("/cal/"));
        QCOMPARE(request.header("Depth"), QByteArray("0"));
        QCOMPARE(readRequest(request.body).level, QStringLiteral("1"));
        QCOMPARE(readRequest(request.body).props, QStringList{QStringLiteral("getetag")});
    }
    // A null and an empty QString compare equal, so an empty sync-token element satisfies this,
    // which is how an initial sync is asked for.
    QCOMPARE(readRequest(requests.at(0).body).token, QString());
    QCOMPARE(readRequest(requests.at(1).body).token, QStringLiteral("http://h/sync/1"));
}

void TestSyncCollectionJob::dataAskedFor()
{
    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(syncAnswer(member("/cal/a.ics", "\"a1\"", calendarEvent("a")), "t1"));
    auto *job = new DavSyncCollectionJob(DavUrl(server.url(QStringLiteral("/cal/")), CalDav),
                                         QStringLiteral("t0"));
    // This has to come before exec(). It adds calendar-data to the properties asked for, behind
    // getetag.
    job->setFetchItemData(true);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    // The data came with the sync answer, so no second request may follow.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(readRequest(server.requests().first().body).props,
             (QStringList{QStringLiteral("getetag"), QStringLiteral("calendar-data")}));
    QCOMPARE(job->changedItems().size(), 1);
    QCOMPARE(job->changedItems().first().data(), calendarEvent("a"));
    // The answer names no content type; the job fills it in once an item has data.
    QCOMPARE(job->changedItems().first().contentType(),
             QStringLiteral("application/x-vnd.varnel.calendar.event"));
}

// Xandikos answers the data element with 404 inside sync-collection; the job gets the data
// with a multiget.
void TestSyncCollectionJob::dataWithheldIsFetched()
{
    ScriptedServer server;
    QVERIFY(server.start());
    const QByteArray withheld = "<d:propstat><d:status>HTTP/1.1 404 Not Found</d:status>"
                                "<d:prop><c:calendar-data/></d:prop></d:propstat>";
    // For a.ics the answer has two propstats, 200 with the etag and 404 for the data, while b.ics
    // comes complete. The job must see that just one of the two still needs its data.
    server.enqueue(syncAnswer(
            "<d:response><d:href>/cal/a.ics</d:href><d:propstat><d:status>HTTP/1.1 200 OK"
            "</d:status><d:prop><d:getetag>\"a1\"</d:getetag></d:prop></d:propstat>"
                    + withheld + "</d:response>"
                    + member("/cal/b.ics", "\"b1\"", calendarEvent("b")),
            "t1"));
    // This second answer carries no sync token, so the token checked at the end has to be the one
    // from the first.
    server.enqueue(
            DavAnswers::multistatusReply(member("/cal/a.ics", "\"a1\"", calendarEvent("a"))));

    auto *job = new DavSyncCollectionJob(DavUrl(server.url(QStringLiteral("/cal/")), CalDav),
                                         QString());
    job->setFetchItemData(true);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    const QList<ScriptedServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // Only what the sync answer lacked.
    QVERIFY(requests.at(1).body.contains("calendar-multiget"));
    QVERIFY(requests.at(1).body.contains("/cal/a.ics"));
    QVERIFY(!requests.at(1).body.contains("/cal/b.ics"));
    const DavItem::List items = job->changedItems();
    // The order is that of the sync answer: a.ics stays first although its data arrived in a later
    // request.
    QCOMPARE(fileNames(items), (QStringList{QStringLiteral("a.ics"), QStringLiteral("b.ics")}));
    QCOMPARE(items.at(0).data(), calendarEvent("a"));
    QCOMPARE(items.at(1).data(), calendarEvent("b"));
    QCOMPARE(job->syncToken(), QStringLiteral("t1"));
}

// Xandikos walks its whole store for every href of a multiget: for many members one listing
// with data is cheaper.
void TestSyncCollectionJob::muchDataWithheldComesWithAListing()
{
    ScriptedServer server;
    QVERIFY(server.start());
    const QByteArray withheld = "<d:propstat><d:status>HTTP/1.1 404 Not Found</d:status>"
                                "<d:prop><c:calendar-data/></d:prop></d:propstat>";
    // One loop builds both answers for the same 40 members: the sync answer holds back each
    // member's data, the listing delivers it with the same etag.
    QByteArray members;
    QByteArray listing;
    for (int i = 0; i < 40; ++i) {
        const QByteArray href = "/cal/i" + QByteArray::number(i) + ".ics";
        members += "<d:response><d:href>" + href
                + "</d:href><d:propstat><d:status>HTTP/1.1 200 OK</d:status><d:prop><d:getetag>"
                  "\"1\"</d:getetag></d:prop></d:propstat>"
                + withheld + "</d:response>";
        listing += member(href, "\"1\"", calendarEvent(QByteArray::number(i)));
    }
    server.enqueue(syncAnswer(members, "t1"));
    server.enqueue(DavAnswers::multistatusReply(listing));

    auto *job = new DavSyncCollectionJob(DavUrl(server.url(QStringLiteral("/cal/")), CalDav),
                                         QString());
    job->setFetchItemData(true);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    const QList<ScriptedServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // A query over the members of the collection needs Depth 1. With one member lacking data the
    // test above expects a multiget, with 40 this one expects a query; where between the two the
    // job switches is not pinned down.
    QCOMPARE(requests.at(1).header("Depth"), QByteArray("1"));
    QVERIFY(requests.at(1).body.contains("calendar-query"));
    const DavItem::List items = job->changedItems();
    QCOMPARE(items.size(), 40);
    // Data has to be matched to its member by href: i7.ics must carry the event with UID 7.
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(items.at(i).url().url().fileName(), QStringLiteral("i%1.ics").arg(i));
        QCOMPARE(items.at(i).data(), calendarEvent(QByteArray::number(i)));
    }
}

// A 507 on the collection: ask again with the token it came with; the last word on a member
// wins across the rounds.
void TestSyncCollectionJob::truncatedAnswers()
{
    ScriptedServer server;
    QVERIFY(server.start());
    // The trace: round one says a and b changed and c removed, and ends early with token p1. Round
    // two says a removed and c and d changed. What remains is b, c and d as changed and a as
    // removed, so both a and c have to move from one list to the other.
    server.enqueue(syncAnswer(member("/cal/a.ics", "\"a1\"") + member("/cal/b.ics", "\"b1\"")
                                      + removedMember("/cal/c.ics") + truncatedHere("/cal/"),
                              "p1"));
    server.enqueue(syncAnswer(removedMember("/cal/a.ics") + member("/cal/c.ics", "\"c2\"")
                                      + member("/cal/d.ics", "\"d1\""),
                              "t2"));

    auto *job = new DavSyncCollectionJob(DavUrl(server.url(QStringLiteral("/cal/")), CalDav),
                                         QStringLiteral("t1"));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(server.requests().size(), 2);
    // The job must go on with p1; the t1 it was started with would bring the first part again.
    QCOMPARE(readRequest(server.requests().at(1).body).token, QStringLiteral("p1"));
    QCOMPARE(fileNames(job->changedItems()),
             (QStringList{QStringLiteral("b.ics"), QStringLiteral("c.ics"),
                          QStringLiteral("d.ics")}));
    QCOMPARE(job->removedIds(),
             QStringList{server.url(QStringLiteral("/cal/a.ics")).toDisplayString()});
    QCOMPARE(job->syncToken(), QStringLiteral("t2"));
    // The last answer had no 507, so the result is complete although the first was cut short.
    QVERIFY(!job->isTruncated());
}

// The requests column serves twice: each answer brings one new member, so it is the number of
// changed items as well.
void TestSyncCollectionJob::truncationIsBounded_data()
{
    QTest::addColumn<bool>("sameToken");
    QTest::addColumn<int>("requests");
    // Each answer moves on, so nothing but the job's own limit on rounds, 64, ends this.
    QTest::newRow("always a new token") << false << 64;
    // The first request has no token and gets "stuck". The second sends "stuck" and gets it back,
    // so there is no progress and the job stops after two.
    QTest::newRow("the same token again") << true << 2;
}

void TestSyncCollectionJob::truncationIsBounded()
{
    QFETCH(bool, sameToken);
    QFETCH(int, requests);

    ScriptedServer server;
    QVERIFY(server.start());
    int answered = 0;
    // A handler instead of a queue, because the server must be able to answer for as long as the
    // job keeps asking.
    server.setHandler([&](const ScriptedServer::Request &) {
        ++answered;
        const QByteArray token =
                sameToken ? QByteArray("stuck") : "p" + QByteArray::number(answered);
        return syncAnswer(member("/cal/i" + QByteArray::number(answered) + ".ics", "\"1\"")
                                  + truncatedHere("/cal/"),
                          token);
    });
    auto *job = new DavSyncCollectionJob(DavUrl(server.url(QStringLiteral("/cal/")), CalDav),
                                         QString());
    // Giving up on further rounds is no error: what arrived is usable, and isTruncated() tells the
    // caller that more is waiting.
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(server.requests().size(), requests);
    QCOMPARE(job->changedItems().size(), requests);
    QVERIFY(job->isTruncated());
    // The token is the last one received, p64 or "stuck", so that a later sync can take up where
    // this one ended.
    QCOMPARE(job->syncToken(),
             sameToken ? QStringLiteral("stuck") : QStringLiteral("p%1").arg(requests));
}

// The number of replies in a row is also the number of requests the job may make. A second reply
// is there just for the rows where the job has to try once more without a token.
void TestSyncCollectionJob::invalidToken_data()
{
    QTest::addColumn<QList<ScriptedServer::Reply>>("replies");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("responseCode");

    // The condition in the body decides here, not the status: the next row gives the same verdict
    // for a 409, the one after it a different verdict for a 403.
    QTest::newRow("403 valid-sync-token")
            << QList<ScriptedServer::Reply>{errorReply(403, davError("valid-sync-token"))}
            << int(SyncTokenInvalid) << 403;
    QTest::newRow("409 valid-sync-token")
            << QList<ScriptedServer::Reply>{errorReply(409, davError("valid-sync-token"))}
            << int(SyncTokenInvalid) << 409;
    QTest::newRow("403 for another reason")
            << QList<ScriptedServer::Reply>{errorReply(403, davError("need-privileges"))}
            << int(ProblemWithRequest) << 403;
    // A bare 500 does not say what went wrong, so the job asks again with no token. If that works,
    // the old token was to blame. The response code reported is still the 500 of the first answer.
    QTest::newRow("500, and the server syncs from scratch (Xandikos)")
            << QList<ScriptedServer::Reply>{errorReply(500, "Server got itself in trouble"),
                                            syncAnswer(QByteArray(), "t9")}
            << int(SyncTokenInvalid) << 500;
    // If the request without a token fails as well, the token cannot be blamed, and the caller has
    // no reason to drop it.
    QTest::newRow("500, and from scratch too: a server fault")
            << QList<ScriptedServer::Reply>{errorReply(500, "down"), errorReply(500, "down")}
            << int(ProblemWithRequest) << 500;
}

void TestSyncCollectionJob::invalidToken()
{
    QFETCH(QList<ScriptedServer::Reply>, replies);
    QFETCH(int, error);
    QFETCH(int, responseCode);

    ScriptedServer server;
    QVERIFY(server.start());
    for (const ScriptedServer::Reply &reply : std::as_const(replies))
        server.enqueue(reply);
    auto *job = new DavSyncCollectionJob(DavUrl(server.url(QStringLiteral("/cal/")), CalDav),
                                         QStringLiteral("http://h/sync/old"));
    // The spy shows that one result is reported even when the job made two requests.
    QSignalSpy results(job, &Errand::result);
    QVERIFY(!job->exec());
    QCOMPARE(results.size(), 1);
    QCOMPARE(job->error(), error);
    QCOMPARE(job->isTokenInvalid(), error == SyncTokenInvalid);
    QVERIFY(!job->isUnsupported());
    QCOMPARE(job->latestResponseCode(), responseCode);
    // This holds for the row with t9 too: the answer to the second try serves to judge the old
    // token, and its new token is not handed on.
    QVERIFY(job->syncToken().isEmpty());
    QVERIFY(!job->errorText().isEmpty());
    QCOMPARE(server.requests().size(), replies.size());
    // The second try has to go out with an empty token; with the old one it would prove nothing.
    if (replies.size() == 2)
        QCOMPARE(readRequest(server.requests().at(1).body).token, QString());
}

void TestSyncCollectionJob::unsupported_data()
{
    QTest::addColumn<ScriptedServer::Reply>("reply");
    QTest::addColumn<bool>("isUnsupported");

    QTest::newRow("403 supported-report") << errorReply(403, davError("supported-report")) << true;
    QTest::newRow("405") << errorReply(405, "no REPORT here") << true;
    QTest::newRow("501") << errorReply(501, QByteArray()) << true;
    // A 400 can mean many things, so it counts as unsupported when the text names the report. This
    // row has that text in the body, the next one in the reason phrase, and "bad XML" stays an
    // ordinary error.
    QTest::newRow("400 naming the report")
            << errorReply(400, "Unsupported report: sync-collection") << true;
    QTest::newRow("400 reason phrase")
            << errorReply(400, QByteArray(), "Unsupported Report") << true;
    QTest::newRow("400 for something else") << errorReply(400, "bad XML") << false;
    QTest::newRow("404") << errorReply(404, QByteArray()) << false;
}

void TestSyncCollectionJob::unsupported()
{
    QFETCH(ScriptedServer::Reply, reply);
    QFETCH(bool, isUnsupported);

    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(reply);
    // This uses CardDav where the other tests use CalDav. There is no token either, so these
    // failures cannot be put down to an old one.
    auto *job = new DavSyncCollectionJob(DavUrl(server.url(QStringLiteral("/cal/")), CardDav),
                                         QString());
    QVERIFY(!job->exec());
    QCOMPARE(job->isUnsupported(), isUnsupported);
    QCOMPARE(job->error(),
             isUnsupported ? int(SyncCollectionUnsupported) : int(ProblemWithRequest));
    QVERIFY(!job->isTokenInvalid());
    QCOMPARE(job->latestResponseCode(), reply.status);
    // One request is enough to tell; the job must not repeat a report the server has turned down.
    QCOMPARE(server.requests().size(), 1);
}

// Without a token the caller could never ask for changes again: no success. The server
// answered some other report, so it has no working sync-collection report.
void TestSyncCollectionJob::answerWithoutToken()
{
    ScriptedServer server;
    QVERIFY(server.start());
    // This is a proper multistatus with a member in it, made without syncAnswer() so that it has
    // no sync-token.
    server.enqueue(DavAnswers::multistatusReply(member("/cal/a.ics", "\"a1\"")));
    auto *job = new DavSyncCollectionJob(DavUrl(server.url(QStringLiteral("/cal/")), CalDav),
                                         QString());
    QVERIFY(!job->exec());
    QCOMPARE(job->error(), int(SyncCollectionUnsupported));
    QVERIFY(job->isUnsupported());
    // The member that did arrive is not passed on, so a caller cannot mistake this answer for a
    // finished sync.
    QVERIFY(job->changedItems().isEmpty());
    QVERIFY(job->syncToken().isEmpty());
}

// The jobs need an event loop but no GUI, so a QCoreApplication is enough. The class with Q_OBJECT
// is defined in a .cpp file, which is why the moc output has to be included below.
QTEST_GUILESS_MAIN(TestSyncCollectionJob)
#include "tst_davsynccollectionjob.moc"
