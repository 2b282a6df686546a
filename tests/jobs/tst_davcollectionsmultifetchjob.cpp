/*
 * Runs DavCollectionsMultiFetchJob against a scripted HTTP server and checks how several
 * discoveries are merged into one error, one collection list and one stream of
 * collectionDiscovered signals. A test installs its PROPFIND routes, hands the job its URLs, runs
 * it, then compares the job's state, the spied signals and the recorded requests. GroupDav URLs
 * are listed directly at Depth 1, while CalDav and CardDav URLs first look up home sets at Depth
 * 0. Replies can arrive in varying order, so results that depend on it are sorted or looked up by
 * URL.
 */
#include "davanswers.h"
#include "davcollectionsmultifetchjob.h"
#include "daverror.h"
#include "scriptedserver.h"

#include <QSignalSpy>
#include <QTest>

using namespace Ostrel;
using namespace DavAnswers;

namespace {

// The name is pasted in as raw XML, so it must hold no markup characters. The d and g prefixes are
// not declared here and have to be bound by the document that encloses the response.
QByteArray folder(const QByteArray &href, const QByteArray &name)
{
    return response(href,
                    "<d:displayname>" + name
                            + "</d:displayname><d:resourcetype><d:collection/>"
                              "<g:vevent-collection/></d:resourcetype>");
}

// Keeps the order and the duplicates of the list, which sameCollectionThroughTwoUrls() relies on.
QStringList displayNames(const DavCollection::List &collections)
{
    QStringList names;
    for (const DavCollection &collection : collections)
        names.append(collection.displayName());
    return names;
}

} // namespace

// Qt Test calls init() before each test function and again before each data row, so routes and
// recorded requests never carry over from one case to the next.
class TestCollectionsMultiFetch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void emptyListReportsFromStart();
    void failures_data();
    void failures();
    void sameCollectionThroughTwoUrls();
    void relaysFromEverySubjob();
    void syncTokensAskedOfEveryDiscovery_data();
    void syncTokensAskedOfEveryDiscovery();

private:
    // Reads the address from the running server, so it can be called only once init() has started
    // one.
    DavUrl groupDav(const QString &path) const { return DavUrl(m_server->url(path), GroupDav); }

    std::unique_ptr<ScriptedServer> m_server;
};

void TestCollectionsMultiFetch::init()
{
    // Assigning the new server destroys the one left from the previous case.
    m_server = std::make_unique<ScriptedServer>();
    QVERIFY(m_server->start());
}

void TestCollectionsMultiFetch::emptyListReportsFromStart()
{
    auto *job = new DavCollectionsMultiFetchJob({});
    // The spy has to be connected before start(): with no URLs the result is expected from inside
    // start() itself, and no event loop runs before the count is checked.
    QSignalSpy result(job, &Errand::result);
    job->start();
    QCOMPARE(result.size(), 1);
    QCOMPARE(job->error(), 0);
    QVERIFY(job->collections().isEmpty());
}

// Status 207 makes a URL answer with one collection, and any other status makes it fail. The
// delays, in milliseconds, are applied only to failing replies. A reportedStatus of 0 means that
// the job as a whole succeeds.
void TestCollectionsMultiFetch::failures_data()
{
    QTest::addColumn<int>("statusA");
    QTest::addColumn<int>("delayA");
    QTest::addColumn<int>("statusB");
    QTest::addColumn<int>("delayB");
    QTest::addColumn<int>("reportedStatus");
    QTest::addColumn<QStringList>("collections");

    QTest::newRow("first fails, second succeeds")
            << 404 << 0 << 207 << 0 << 404 << QStringList{QStringLiteral("B")};
    QTest::newRow("first succeeds, second fails")
            << 207 << 0 << 403 << 0 << 403 << QStringList{QStringLiteral("A")};
    // A fails with 403 after 300 ms and B with 404 at once, so 404 is reported: the order of
    // finishing decides, not the order of the URLs. The next row swaps the delays and statuses to
    // show the same from the other side.
    QTest::newRow("both fail, the second finishes first")
            << 403 << 300 << 404 << 0 << 404 << QStringList();
    QTest::newRow("both fail, the first finishes first")
            << 404 << 0 << 403 << 300 << 404 << QStringList();
    QTest::newRow("none fails") << 207 << 0 << 207 << 0 << 0
                                << QStringList{QStringLiteral("A"), QStringLiteral("B")};
}

// Every discovery runs to its end; the first to fail gives the error, the others their
// collections.
void TestCollectionsMultiFetch::failures()
{
    QFETCH(int, statusA);
    QFETCH(int, delayA);
    QFETCH(int, statusB);
    QFETCH(int, delayB);
    QFETCH(int, reportedStatus);
    QFETCH(QStringList, collections);

    Routes routes;
    ScriptedServer::Reply a = statusA == 207 ? multistatusReply(folder("/a/cal/", "A"))
                                             : statusReply(statusA, delayA);
    ScriptedServer::Reply b = statusB == 207 ? multistatusReply(folder("/b/cal/", "B"))
                                             : statusReply(statusB, delayB);
    // The one that succeeds answers last, so that it is heard after a failure.
    if (statusA == 207 && statusB != 207)
        a.delayMs = 200;
    // With 404 for A and 207 for B, A answers at once and B after 200 ms, so B's collection has to
    // be accepted by a job that already holds an error.
    if (statusB == 207 && statusA != 207)
        b.delayMs = 200;
    routes.propfind("1", "/a/", a);
    routes.propfind("1", "/b/", b);
    routes.install(*m_server);

    auto *job = new DavCollectionsMultiFetchJob(
            {groupDav(QStringLiteral("/a/")), groupDav(QStringLiteral("/b/"))});
    QCOMPARE(job->exec(), reportedStatus == 0);
    // One listing per URL: a failure neither cancels the other discovery nor causes a repeated
    // request.
    QCOMPARE(m_server->requests().size(), 2);
    if (reportedStatus) {
        QCOMPARE(job->error(), int(ProblemWithRequest));
        // The error code is the same for each failing row, so the text is what tells a reported
        // 403 from a 404. It is compared with that of an Error built from the expected status.
        QCOMPARE(job->errorText(),
                 Error(ProblemWithRequest, reportedStatus, QString(), 0).errorText());
    } else {
        QCOMPARE(job->error(), 0);
    }
    QStringList names = displayNames(job->collections());
    // Collections come in the order in which the discoveries finish. The expected lists are
    // written in alphabetical order to match the sorted names.
    names.sort();
    QCOMPARE(names, collections);
}

// Two configured URLs list the same collection. The job does not merge them: it keeps and
// announces the collection twice, once for each URL it was found through.
void TestCollectionsMultiFetch::sameCollectionThroughTwoUrls()
{
    Routes routes;
    routes.propfind("1", "/a/", multistatusReply(folder("/shared/", "Shared")));
    routes.propfind("1", "/b/", multistatusReply(folder("/shared/", "Shared")));
    routes.install(*m_server);

    auto *job = new DavCollectionsMultiFetchJob(
            {groupDav(QStringLiteral("/a/")), groupDav(QStringLiteral("/b/"))});
    QSignalSpy discovered(job, &DavCollectionsMultiFetchJob::collectionDiscovered);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(displayNames(job->collections()),
             (QStringList{QStringLiteral("Shared"), QStringLiteral("Shared")}));
    QCOMPARE(discovered.size(), 2);
    // The third signal argument is the configured URL that led to the collection, and it is the
    // only thing here that tells the two announcements apart. Their order is not fixed, hence the
    // sort.
    QStringList configured{discovered[0][2].toString(), discovered[1][2].toString()};
    configured.sort();
    QCOMPARE(configured,
             (QStringList{m_server->url(QStringLiteral("/a/")).toDisplayString(),
                          m_server->url(QStringLiteral("/b/")).toDisplayString()}));
}

// A CalDAV discovery announces a calendar and then fails; a CardDAV one succeeds. Both
// announcements are relayed with their protocol, but only the address book is kept.
void TestCollectionsMultiFetch::relaysFromEverySubjob()
{
    Routes routes;
    // The home set names two homes, so this one discovery makes two listings, one that succeeds
    // and one that fails.
    routes.propfind("0", "/cal/",
                    multistatusReply(response("/cal/",
                                              "<c:calendar-home-set><d:href>/cal/</d:href>"
                                              "<d:href>/cal/home/</d:href>"
                                              "</c:calendar-home-set>")));
    routes.propfind("1", "/cal/home/",
                    multistatusReply(response("/cal/home/work/", calendarProps("Work"))));
    // The 300 ms delay lets the listing of /cal/home/ arrive first. Work is thus announced before
    // the discovery fails, which is the case under test.
    routes.propfind("1", "/cal/", statusReply(500, 300));
    routes.propfind("0", "/card/",
                    multistatusReply(response("/card/",
                                              "<card:addressbook-home-set><d:href>/card/"
                                              "</d:href></card:addressbook-home-set>")));
    routes.propfind("1", "/card/",
                    multistatusReply(response("/card/book/", addressbookProps("Book"))));
    routes.install(*m_server);

    auto *job = new DavCollectionsMultiFetchJob(
            {DavUrl(m_server->url(QStringLiteral("/cal/")), CalDav),
             DavUrl(m_server->url(QStringLiteral("/card/")), CardDav)});
    QSignalSpy discovered(job, &DavCollectionsMultiFetchJob::collectionDiscovered);
    QVERIFY(!job->exec());
    QCOMPARE(job->error(), int(ProblemWithRequest));
    // Work is missing although it was announced: collections of a failed discovery are dropped
    // from the final list, so a listener to the signal can see more than collections() returns.
    QCOMPARE(displayNames(job->collections()), QStringList{QStringLiteral("Book")});
    QCOMPARE(discovered.size(), 2);
    // Keyed by collection URL, because the two discoveries run independently and either may
    // announce first.
    QMap<QString, Protocol> announced;
    for (const QList<QVariant> &arguments : std::as_const(discovered))
        announced.insert(arguments[1].toString(), arguments[0].value<Protocol>());
    // The fallback GroupDav differs from both expected protocols, so a URL that was never
    // announced fails the comparison instead of passing by accident.
    QCOMPARE(announced.value(m_server->url(QStringLiteral("/cal/home/work/")).toDisplayString(),
                             GroupDav),
             CalDav);
    QCOMPARE(announced.value(m_server->url(QStringLiteral("/card/book/")).toDisplayString(),
                             GroupDav),
             CardDav);
}

void TestCollectionsMultiFetch::syncTokensAskedOfEveryDiscovery_data()
{
    QTest::addColumn<bool>("fetch");
    QTest::newRow("asked") << true;
    QTest::newRow("not asked") << false;
}

// The token is asked for in the listing of each home set, CalDAV and CardDAV alike.
void TestCollectionsMultiFetch::syncTokensAskedOfEveryDiscovery()
{
    QFETCH(bool, fetch);
    Routes routes;
    // The home set is the configured URL itself, so /cal/ is asked twice: at Depth 0 for the home
    // set and at Depth 1 for the listing. The routes are told apart by depth.
    routes.propfind("0", "/cal/",
                    multistatusReply(response("/cal/",
                                              "<c:calendar-home-set><d:href>/cal/</d:href>"
                                              "</c:calendar-home-set>")));
    routes.propfind("1", "/cal/", multistatusReply(response("/cal/work/", calendarProps("Work"))));
    routes.propfind("0", "/card/",
                    multistatusReply(response("/card/",
                                              "<card:addressbook-home-set><d:href>/card/"
                                              "</d:href></card:addressbook-home-set>")));
    routes.propfind("1", "/card/",
                    multistatusReply(response("/card/book/", addressbookProps("Book"))));
    routes.install(*m_server);

    auto *job = new DavCollectionsMultiFetchJob(
            {DavUrl(m_server->url(QStringLiteral("/cal/")), CalDav),
             DavUrl(m_server->url(QStringLiteral("/card/")), CardDav)});
    // Set on the outer job before it runs. The request bodies checked below show whether the
    // choice reached both discoveries.
    job->setFetchSyncToken(fetch);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(job->collections().size(), 2);
    QStringList listings;
    for (const ScriptedServer::Request &request : m_server->requests()) {
        // Depth 0 requests look up home sets and are left out, since only listings are expected to
        // carry the token.
        if (request.header("Depth") == "1")
            listings.append(
                    QString::fromUtf8(request.path)
                    + (request.body.contains("sync-token") ? QStringLiteral(" token") : QString()));
    }
    listings.sort();
    // With fetch true the expected entries are "/cal/ token" and "/card/ token"; with false they
    // are the bare paths, which also proves that the token is not asked for unbidden.
    const QString suffix = fetch ? QStringLiteral(" token") : QString();
    QCOMPARE(listings,
             (QStringList{QStringLiteral("/cal/") + suffix, QStringLiteral("/card/") + suffix}));
}

// Supplies a main() with a QCoreApplication, whose event loop the jobs and the server need,
// without requiring a display.
QTEST_GUILESS_MAIN(TestCollectionsMultiFetch)
#include "tst_davcollectionsmultifetchjob.moc"
