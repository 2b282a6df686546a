/*
 * Kills each kind of job while its request is pending and checks that it ends silently and
 * completely. A data row holds a function that makes the job, the number of requests the server
 * should have seen by then, and whether the answer stalls before or within its body. The single
 * test function starts a scripted server that withholds its answers, starts the job, waits for
 * those requests and kills it. It then watches the result signal, the server's connections and the
 * job object itself.
 */
#include "scriptedserver.h"

#include "davcollectiondeletejob.h"
#include "davcollectionmodifyjob.h"
#include "davcollectionsfetchjob.h"
#include "davcollectionsmultifetchjob.h"
#include "davitemcreatejob.h"
#include "davitemdeletejob.h"
#include "davitemfetchjob.h"
#include "davitemmodifyjob.h"
#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "davprincipalhomesetsfetchjob.h"
#include "davprincipalsearchjob.h"
#include "davsynccollectionjob.h"
#include "etagcache.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace Ostrel;

// kill() on a job whose answer the server holds back: the transfers end (the server sees its
// connections closed), the job reports nothing then or later, and goes away.
namespace {

using Maker = std::function<Errand *(const ScriptedServer &)>;

// Gives the jobs a URL that already carries a login. The protocol is CalDav unless a row names
// another, as the CardDav listings and the GroupDav multi-fetch do.
DavUrl at(const ScriptedServer &server, const QString &path, Protocol protocol = CalDav)
{
    QUrl url = server.url(path);
    url.setUserName(QStringLiteral("alice"));
    url.setPassword(QStringLiteral("secret"));
    return DavUrl(url, protocol);
}

// Has a URL, a content type, data and an etag, so one item serves the fetch, create, modify and
// delete rows alike.
DavItem item(const ScriptedServer &server)
{
    return DavItem(at(server, QStringLiteral("/cal/a.ics")), QStringLiteral("text/calendar"),
                   "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", QStringLiteral("\"1\""));
}

// A sync-collection answer naming one changed item without its data, so that the job goes on
// to fetch it: a sub-job is then what runs.
ScriptedServer::Reply syncAnswerWithoutData()
{
    return ScriptedServer::multistatus(
            "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/cal/a.ics</d:href><d:propstat>"
            "<d:prop><d:getetag>\"2\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
            "</d:propstat></d:response><d:sync-token>t2</d:sync-token></d:multistatus>");
}

} // namespace

// Needed for Maker to be a test data column and to be read with QFETCH. The macro specialises a Qt
// template and so has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Maker)

class TestCancellation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killMidTransfer_data();
    void killMidTransfer();
};

void TestCancellation::killMidTransfer_data()
{
    // The rows carry a function and not a finished job, because a job needs the server's URL and
    // the server is only started inside the test, anew for each row.
    QTest::addColumn<Maker>("make");
    // Requests held when the job is killed (a composite job runs several at once).
    QTest::addColumn<int>("held");
    // The body starts and then stops coming, instead of no answer at all.
    QTest::addColumn<bool>("midBody");

    QTest::newRow("item fetch") << Maker([](const ScriptedServer &s) -> Errand * {
        return new DavItemFetchJob(item(s));
    }) << 1 << false;
    QTest::newRow("item fetch, halfway through the body") << Maker(
            [](const ScriptedServer &s) -> Errand * { return new DavItemFetchJob(item(s)); })
                                                          << 1 << true;
    QTest::newRow("items list") << Maker([](const ScriptedServer &s) -> Errand * {
        return new DavItemsListJob(at(s, QStringLiteral("/cal/"), CardDav),
                                   std::make_shared<EtagCache>());
    }) << 1 << false;
    QTest::newRow("items list, halfway through the body")
            << Maker([](const ScriptedServer &s) -> Errand * {
                   return new DavItemsListJob(at(s, QStringLiteral("/cal/"), CardDav),
                                              std::make_shared<EtagCache>());
               })
            << 1 << true;
    QTest::newRow("multiget") << Maker([](const ScriptedServer &s) -> Errand * {
        return new DavItemsFetchJob(at(s, QStringLiteral("/cal/")),
                                    {s.url(QStringLiteral("/cal/a.ics")).toString()});
    }) << 1 << false;
    QTest::newRow("sync-collection") << Maker([](const ScriptedServer &s) -> Errand * {
        return new DavSyncCollectionJob(at(s, QStringLiteral("/cal/")), QStringLiteral("t1"));
    }) << 1 << false;
    // Two requests, though only the second is held: the sync-collection report is answered at once
    // without item data, and the multiget that the job then sends gets stuck. The kill therefore
    // has to reach through to a sub-job.
    QTest::newRow("sync-collection, in its multiget sub-job")
            << Maker([](const ScriptedServer &s) -> Errand * {
                   auto *job = new DavSyncCollectionJob(at(s, QStringLiteral("/cal/")),
                                                        QStringLiteral("t1"));
                   job->setFetchItemData(true);
                   return job;
               })
            << 2 << false;
    // The job first has to look up the home sets, so the one request that gets stuck belongs to
    // that sub-job.
    QTest::newRow("collections fetch, in its home-sets sub-job")
            << Maker([](const ScriptedServer &s) -> Errand * {
                   return new DavCollectionsFetchJob(at(s, QStringLiteral("/dav/")));
               })
            << 1 << false;
    // One request for each of the two URLs, both under way at the same time, so the kill has to
    // end two transfers.
    QTest::newRow("collections multi-fetch (composite)")
            << Maker([](const ScriptedServer &s) -> Errand * {
                   return new DavCollectionsMultiFetchJob({at(s, QStringLiteral("/a/"), GroupDav),
                                                           at(s, QStringLiteral("/b/"), GroupDav)});
               })
            << 2 << false;
    QTest::newRow("home sets") << Maker([](const ScriptedServer &s) -> Errand * {
        return new DavPrincipalHomeSetsFetchJob(at(s, QStringLiteral("/dav/")));
    }) << 1 << false;
    QTest::newRow("principal search") << Maker([](const ScriptedServer &s) -> Errand * {
        return new DavPrincipalSearchJob(at(s, QStringLiteral("/dav/")),
                                         DavPrincipalSearchJob::DisplayName,
                                         QStringLiteral("alice"));
    }) << 1 << false;
    QTest::newRow("item create") << Maker([](const ScriptedServer &s) -> Errand * {
        return new DavItemCreateJob(item(s));
    }) << 1 << false;
    QTest::newRow("item modify") << Maker([](const ScriptedServer &s) -> Errand * {
        return new DavItemModifyJob(item(s));
    }) << 1 << false;
    QTest::newRow("item delete") << Maker([](const ScriptedServer &s) -> Errand * {
        return new DavItemDeleteJob(item(s));
    }) << 1 << false;
    QTest::newRow("collection modify") << Maker([](const ScriptedServer &s) -> Errand * {
        auto *job = new DavCollectionModifyJob(at(s, QStringLiteral("/cal/")));
        job->setProperty(QStringLiteral("displayname"), QStringLiteral("x"), QString());
        return job;
    }) << 1 << false;
    QTest::newRow("collection delete") << Maker([](const ScriptedServer &s) -> Errand * {
        return new DavCollectionDeleteJob(at(s, QStringLiteral("/cal/")));
    }) << 1 << false;
}

void TestCancellation::killMidTransfer()
{
    QFETCH(Maker, make);
    QFETCH(int, held);
    QFETCH(bool, midBody);

    ScriptedServer server;
    QVERIFY(server.start());
    server.setHandler([midBody, held](const ScriptedServer::Request &request) {
        // Only the multiget row gets an answer here. The plain sync-collection row has held == 1
        // and falls through to the stall, and the multi-fetch row has held == 2 but sends no
        // sync-collection body.
        if (held > 1 && request.body.contains("sync-collection"))
            return syncAnswerWithoutData();
        ScriptedServer::Reply reply = ScriptedServer::multistatus(
                "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/cal/a.ics</d:href>");
        if (midBody) {
            // Announces 100000 bytes but sends just the short opening of the document, so the
            // client has read part of the body and goes on waiting for the rest.
            reply.headers.emplaceBack("Content-Length", "100000");
            reply.sendBodyBytes = int(reply.body.size());
        } else {
            reply.stall = true;
        }
        return reply;
    });

    Errand *job = make(server);
    // The job deletes itself, so the raw pointer must not be used once the kill has been
    // processed; the QPointer turns null when the object is gone. The spy is set up before start()
    // so that no early result is missed.
    QPointer<Errand> alive(job);
    QSignalSpy results(job, &Errand::result);
    job->start();
    QVERIFY(server.waitForRequests(held));
    // Held: the answers are not coming.
    QTest::qWait(50);
    // Shows that the job is still waiting. Had it finished already, the kill below would test
    // nothing.
    QCOMPARE(results.size(), 0);
    QVERIFY(server.openConnectionCount() > 0);

    QVERIFY(job->kill());
    QCOMPARE(results.size(), 0);
    // Closing the connections and deleting the job both need the event loop, so these two checks
    // poll until they hold or time out, while the check for a result right after kill() is
    // immediate.
    QTRY_COMPARE(server.openConnectionCount(), 0);
    QTRY_VERIFY(!alive);
    // The event loop runs on: nothing reports late, nothing crashes.
    QTest::qWait(100);
    QCOMPARE(results.size(), 0);
    // Still the same number of requests as before the kill: the job neither tried again nor went
    // on to a next step.
    QCOMPARE(server.requests().size(), held);
}

QTEST_GUILESS_MAIN(TestCancellation)
#include "tst_cancellation.moc"
