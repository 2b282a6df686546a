/*
 * Checks the jobs that create, modify and delete a single item: which conditional request goes
 * out, where the item ends up, which etag it carries and how a refusal is reported. A typical test
 * queues the server's answers in the order the job will ask for them, runs the job through
 * runOnce(), and then reads both the job and the server's request log. A successful PUT may be
 * followed by a GET that refreshes the etag, and a 412 by a GET for the server's copy, so many
 * tests queue two answers. Tests about redirects and new locations add a second server as another
 * origin, to see whether credentials stay behind.
 */
#include "davitemcreatejob.h"
#include "davitemdeletejob.h"
#include "davitemfetchjob.h"
#include "davitemmodifyjob.h"
#include "itemwritesteps_p.h"
#include "scriptedserver.h"

#include <ferry.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Ostrel;

namespace {
using Headers = QList<QPair<QByteArray, QByteArray>>;
using Request = ScriptedServer::Request;

// What the tests upload. The server's version below has the same UID but one more line, so
// comparing the data tells which of the two an item holds.
const QByteArray eventData = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:w1\r\n"
                             "END:VEVENT\r\nEND:VCALENDAR\r\n";
const QByteArray serverEventData = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:w1\r\n"
                                   "SUMMARY:changed elsewhere\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Changes only its own copy, so a test can still build plain URLs from the server for its
// expectations.
QUrl withCredentials(QUrl url)
{
    url.setUserName(QStringLiteral("alice"));
    url.setPassword(QStringLiteral("s3cret"));
    return url;
}

// The quotes are part of the etag, as in the HTTP header. Tests of a create mostly pass a null
// etag, because a new item has none yet.
DavItem eventAt(const QUrl &url, const QString &etag = QStringLiteral("\"v1\""))
{
    return DavItem(DavUrl(url, CalDav), QStringLiteral("text/calendar"), eventData, etag);
}

// The answer to a refresh or conflict fetch.
ScriptedServer::Reply itemReply(const QByteArray &etag, const QByteArray &body = serverEventData)
{
    // The default body differs from the uploaded data on purpose: a job that took over the fetched
    // data after a write would be noticed.
    ScriptedServer::Reply r;
    r.status = 200;
    r.body = body;
    r.headers = {{"Content-Type", "text/calendar; charset=utf-8"}, {"ETag", etag}};
    return r;
}

// An answer without a body. With no headers given it has no ETag and no Location either, which
// after a successful PUT means a refresh at the request URL.
ScriptedServer::Reply reply(int status, const Headers &headers = {})
{
    ScriptedServer::Reply r;
    r.status = status;
    r.headers = headers;
    return r;
}

// Lets a test compare the address alone and check the credentials separately.
QByteArray withoutCredentials(QUrl url)
{
    url.setUserInfo(QString());
    return url.toEncoded();
}

// Runs the job to its end and checks that it reported exactly once.
template<typename Job>
bool runOnce(Job *job)
{
    // The spy must be connected before the job starts, or an early result would be missed. What
    // exec() returns is ignored, because a failed job must also report exactly once; callers check
    // error() themselves.
    QSignalSpy spy(job, &Errand::result);
    job->exec();
    return spy.count() == 1;
}
} // namespace

// Slots with the suffix _data supply the rows for the slot of the same name. The sections go from
// create over modify and conflicts to delete, and end with the checks made before anything is
// sent.
class TestItemWrites : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so queued replies and
    // recorded requests never carry over from one to the next.
    void init()
    {
        server = std::make_unique<ScriptedServer>();
        QVERIFY(server->start());
    }
    void cleanup() { server.reset(); }

    // ---- create ----

    void createSendsConditionalPut()
    {
        // The 201 has no ETag, so the job has to fetch the item to learn it; the second reply
        // answers that GET.
        server->enqueue(reply(201));
        server->enqueue(itemReply("\"n1\""));
        const QUrl url = withCredentials(server->url(QStringLiteral("/cal/new.ics")));
        auto *job = new DavItemCreateJob(eventAt(url, QString()));
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), 0);
        // After a success this code is 0, not the 201 the server sent.
        QCOMPARE(job->latestResponseCode(), 0);

        const auto requests = server->requests();
        QCOMPARE(requests.size(), 2);
        const Request &put = requests.at(0);
        QCOMPARE(put.method, QByteArray("PUT"));
        QCOMPARE(put.path, QByteArray("/cal/new.ics"));
        // With this header the server refuses the PUT if something already exists at the URL, so a
        // create can't overwrite another item. If-Match would demand the opposite, an existing
        // item.
        QCOMPARE(put.header("If-None-Match"), QByteArray("*"));
        QVERIFY(!put.hasHeader("If-Match"));
        QCOMPARE(put.header("Content-Type"), QByteArray("text/calendar"));
        QCOMPARE(put.body, eventData);
        QVERIFY(!put.hasHeader("Cookie"));
        QCOMPARE(requests.at(1).method, QByteArray("GET"));
        QCOMPARE(requests.at(1).path, QByteArray("/cal/new.ics"));
        QCOMPARE(job->item().etag(), QStringLiteral("\"n1\""));
        QCOMPARE(job->item().url().url(), url);
        // Only the etag is taken over from the fetch: the data is what was sent.
        QCOMPARE(job->item().data(), eventData);
    }

    // Where the item ends up after a 201, and whether the credentials go along: only to the
    // origin the caller named.
    void createFinalUrl_data()
    {
        QTest::addColumn<QString>("location"); // "%1" stands for the other server's origin
        QTest::addColumn<QString>("finalPath");
        QTest::addColumn<bool>("otherOrigin");

        QTest::newRow("no Location keeps the request URL")
                << QString() << QStringLiteral("/cal/new.ics") << false;
        QTest::newRow("Location as path") << QStringLiteral("/cal/renamed.ics")
                                          << QStringLiteral("/cal/renamed.ics") << false;
        QTest::newRow("Location relative to the request")
                << QStringLiteral("renamed.ics") << QStringLiteral("/cal/renamed.ics") << false;
        // "%0" stands for the origin of the server that got the PUT. The Location holds no
        // credentials, so the job must add those of the request again when the origin is the same.
        QTest::newRow("Location as full URL, same origin")
                << QStringLiteral("%0/store/x.ics") << QStringLiteral("/store/x.ics") << false;
        QTest::newRow("Location as full URL, other origin")
                << QStringLiteral("%1/store/x.ics") << QStringLiteral("/store/x.ics") << true;
    }
    void createFinalUrl()
    {
        QFETCH(QString, location);
        QFETCH(QString, finalPath);
        QFETCH(bool, otherOrigin);
        ScriptedServer other;
        QVERIFY(other.start());
        // Without the path, what remains is the scheme, host and port, ready to have
        // "/store/x.ics" appended.
        const QString here = server->url().toString(QUrl::RemovePath);
        const QString there = other.url().toString(QUrl::RemovePath);
        // The ports are known only once both servers run, so the rows use placeholders that are
        // filled in here. A location without a placeholder stays as it is.
        location.replace(QLatin1String("%0"), here).replace(QLatin1String("%1"), there);

        Headers headers;
        // An empty value means no Location header at all, which is not the same as a header with
        // an empty value.
        if (!location.isEmpty())
            headers.append({"Location", location.toUtf8()});
        server->enqueue(reply(201, headers));
        (otherOrigin ? other : *server).enqueue(itemReply("\"n2\""));

        const QUrl url = withCredentials(server->url(QStringLiteral("/cal/new.ics")));
        auto *job = new DavItemCreateJob(eventAt(url, QString()));
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), 0);

        const QUrl itemUrl = job->item().url().url();
        QCOMPARE(itemUrl.path(), finalPath);
        // The port tells the two servers apart.
        QCOMPARE(itemUrl.port(), (otherOrigin ? other : *server).port());
        QCOMPARE(job->itemUrl(), itemUrl);
        if (otherOrigin) {
            QVERIFY2(itemUrl.userInfo().isEmpty(), "credentials kept for another origin");
        } else {
            QCOMPARE(itemUrl.userName(), QStringLiteral("alice"));
            QCOMPARE(itemUrl.password(), QStringLiteral("s3cret"));
        }
        QCOMPARE(job->item().etag(), QStringLiteral("\"n2\""));

        // The refresh went to the final URL; credentials only to their own server.
        const auto fetches = (otherOrigin ? other : *server).requests();
        QCOMPARE(fetches.last().method, QByteArray("GET"));
        QCOMPARE(fetches.last().path, finalPath.toUtf8());
        QCOMPARE(fetches.last().hasHeader("Authorization"), !otherOrigin);
        // The PUT carries the credentials from the start: the server never sent a challenge for
        // them.
        QCOMPARE(server->requests().first().hasHeader("Authorization"), true);
    }

    void createFollowsRedirects_data()
    {
        // 301 and 302 are in the list because many clients turn a redirected request into a GET.
        // Here the PUT must stay a PUT with these codes too.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("otherOrigin");
        QTest::newRow("301 same origin") << 301 << false;
        QTest::newRow("308 same origin") << 308 << false;
        QTest::newRow("307 other origin") << 307 << true;
        QTest::newRow("302 other origin") << 302 << true;
    }
    void createFollowsRedirects()
    {
        QFETCH(int, status);
        QFETCH(bool, otherOrigin);
        ScriptedServer other;
        QVERIFY(other.start());
        ScriptedServer &target = otherOrigin ? other : *server;

        // In the rows with the same origin, `target` is this very server and all three replies
        // share one queue. The redirect must therefore be queued first, then the 201 and the
        // answer to the refresh.
        server->enqueue(reply(
                status, {{"Location", target.url(QStringLiteral("/moved/a.ics")).toEncoded()}}));
        target.enqueue(reply(201));
        target.enqueue(itemReply("\"r1\""));

        const QUrl url = withCredentials(server->url(QStringLiteral("/cal/a.ics")));
        auto *job = new DavItemCreateJob(eventAt(url, QString()));
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), 0);

        const auto requests = target.requests();
        // On the same origin the log starts with the PUT that was redirected, so the repeated one
        // is at index 1. The other server never saw the first PUT and has the repeated one at
        // index 0.
        const Request &put = requests.at(otherOrigin ? 0 : 1);
        QCOMPARE(put.method, QByteArray("PUT"));
        QCOMPARE(put.path, QByteArray("/moved/a.ics"));
        // The repeated PUT keeps its data and its condition.
        QCOMPARE(put.body, eventData);
        QCOMPARE(put.header("If-None-Match"), QByteArray("*"));
        QCOMPARE(put.hasHeader("Authorization"), !otherOrigin);
        // The last request is the refresh GET, which must follow the same rule for credentials as
        // the PUT before it.
        QCOMPARE(requests.last().hasHeader("Authorization"), !otherOrigin);

        const QUrl itemUrl = job->item().url().url();
        QCOMPARE(itemUrl.path(), QStringLiteral("/moved/a.ics"));
        QCOMPARE(itemUrl.port(), target.port());
        QCOMPARE(itemUrl.userInfo().isEmpty(), otherOrigin);
        QCOMPARE(job->item().etag(), QStringLiteral("\"r1\""));
    }

    // Credentials that were dropped for another origin come back when a redirect returns to
    // the origin the caller named.
    void createRedirectBackRegainsCredentials()
    {
        ScriptedServer other;
        QVERIFY(other.start());
        // The path is /a.ics here, then /b.ics on the other server, then /c.ics back here.
        server->enqueue(
                reply(307, {{"Location", other.url(QStringLiteral("/b.ics")).toEncoded()}}));
        other.enqueue(
                reply(307, {{"Location", server->url(QStringLiteral("/c.ics")).toEncoded()}}));
        // The strong ETag makes a refresh unnecessary, so the last request in this server's log is
        // the PUT to /c.ics.
        server->enqueue(reply(201, {{"ETag", "\"c\""}}));

        auto *job = new DavItemCreateJob(
                eventAt(withCredentials(server->url(QStringLiteral("/a.ics"))), QString()));
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), 0);
        QVERIFY(!other.requests().first().hasHeader("Authorization"));
        QVERIFY(server->requests().last().hasHeader("Authorization"));
        // The credentials are back in the item's URL too, not just in the request.
        QCOMPARE(job->item().url().url(), withCredentials(server->url(QStringLiteral("/c.ics"))));
    }

    void createStopsAfterFiveRedirects()
    {
        // Six redirects are queued, but only five are followed: the PUT to /start.ics and those to
        // /hop1.ics up to /hop5.ics make six requests. The sixth answer points to /hop6.ics, which
        // is never asked for.
        for (int i = 1; i <= 6; ++i) {
            const QByteArray next = "/hop" + QByteArray::number(i) + ".ics";
            server->enqueue(reply(302, {{"Location", next}}));
        }
        auto *job = new DavItemCreateJob(
                eventAt(withCredentials(server->url(QStringLiteral("/start.ics"))), QString()));
        QVERIFY(runOnce(job));
        // Running out of redirects is reported differently from a refused create: the error has
        // its own number and no text, while the response code is that of the last redirect.
        QCOMPARE(job->error(), 402);
        QCOMPARE(job->latestResponseCode(), 302);
        QVERIFY(job->errorText().isEmpty());

        const auto requests = server->requests();
        QCOMPARE(requests.size(), 6);
        QCOMPARE(requests.at(0).path, QByteArray("/start.ics"));
        // Request i goes to the hop named by the answer before it, so request 3 goes to /hop3.ics.
        for (int i = 1; i < 6; ++i) {
            QCOMPARE(requests.at(i).method, QByteArray("PUT"));
            QCOMPARE(requests.at(i).path, "/hop" + QByteArray::number(i) + ".ics");
        }
        // The item stays where the fifth redirect sent it.
        QCOMPARE(job->itemUrl().path(), QStringLiteral("/hop5.ics"));
    }

    void create307WithoutLocationRepeatsPut()
    {
        // Without a Location there is no new address, so the same PUT goes to the same URL again.
        // That makes three requests: two PUTs to /a.ics and the refresh.
        server->enqueue(reply(307));
        server->enqueue(reply(201));
        server->enqueue(itemReply("\"x\""));
        auto *job = new DavItemCreateJob(eventAt(server->url(QStringLiteral("/a.ics")), QString()));
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), 0);
        const auto requests = server->requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(1).method, QByteArray("PUT"));
        QCOMPARE(requests.at(1).path, QByteArray("/a.ics"));
        QCOMPARE(requests.at(1).body, eventData);
        QCOMPARE(job->item().etag(), QStringLiteral("\"x\""));
    }

    void createRefreshFailureIsNoError()
    {
        // The item was stored, so a failing refresh can't turn the create into an error. The new
        // location from the 201 still counts.
        server->enqueue(reply(201, {{"Location", "/cal/final.ics"}}));
        server->enqueue(reply(500));
        const QUrl url = withCredentials(server->url(QStringLiteral("/cal/a.ics")));
        auto *job = new DavItemCreateJob(eventAt(url, QStringLiteral("\"given\"")));
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->latestResponseCode(), 0);
        QCOMPARE(job->item().url().url(),
                 withCredentials(server->url(QStringLiteral("/cal/final.ics"))));
        // With no etag from the server, the one the caller passed in stays. A modify behaves
        // differently here, see modifyRefreshFailureDropsEtag().
        QCOMPARE(job->item().etag(), QStringLiteral("\"given\""));
        QCOMPARE(server->requests().size(), 2);
    }

    void createRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflict");
        // Only 412 counts as a conflict, because it is the answer to the If-None-Match condition.
        // The other codes refuse the request for reasons that have nothing to do with an existing
        // item.
        QTest::newRow("412 resource exists") << 412 << true;
        QTest::newRow("403 forbidden") << 403 << false;
        QTest::newRow("507 storage full") << 507 << false;
    }
    void createRefused()
    {
        QFETCH(int, status);
        QFETCH(bool, conflict);
        server->enqueue(reply(status));
        auto *job = new DavItemCreateJob(eventAt(server->url(QStringLiteral("/a.ics")), QString()));
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), int(ItemCreateFailed));
        QCOMPARE(job->latestResponseCode(), status);
        QCOMPARE(job->hasConflict(), conflict);
        QVERIFY(job->errorText().startsWith(QLatin1String(
                "There was a problem with the request. The item has not been created")));
        // The status closes the text in parentheses, so a full server gives a text ending in
        // "(507).".
        QVERIFY(job->errorText().endsWith(QLatin1Char('(') + QString::number(status)
                                          + QLatin1String(").")));
        // No fetch follows a refused create.
        QCOMPARE(server->requests().size(), 1);
    }

    // ---- the write's own etag, create and modify alike ----

    void writeAnswerEtag_data()
    {
        // A strong ETag in the answer to the PUT can be used as it is. A weak one can't serve in a
        // later If-Match, which compares strongly, so it is treated like a missing one and the
        // item is fetched.
        QTest::addColumn<bool>("modify");
        QTest::addColumn<QByteArray>("answerEtag"); // empty: no ETag header
        QTest::addColumn<bool>("fetches");
        QTest::addColumn<QString>("finalEtag");

        for (bool modify : {false, true}) {
            const char *kind = modify ? "modify" : "create";
            QTest::addRow("%s, strong ETag, no fetch", kind)
                    << modify << QByteArray("\"put-1\"") << false << QStringLiteral("\"put-1\"");
            QTest::addRow("%s, weak ETag, fetch", kind)
                    << modify << QByteArray("W/\"put-1\"") << true << QStringLiteral("\"got-1\"");
            QTest::addRow("%s, no ETag, fetch", kind)
                    << modify << QByteArray() << true << QStringLiteral("\"got-1\"");
        }
    }
    void writeAnswerEtag()
    {
        QFETCH(bool, modify);
        QFETCH(QByteArray, answerEtag);
        QFETCH(bool, fetches);
        QFETCH(QString, finalEtag);
        Headers headers;
        if (!answerEtag.isEmpty())
            headers.append({"ETag", answerEtag});
        server->enqueue(reply(modify ? 204 : 201, headers));
        // Queued in every row, but used only when the job fetches. The request count at the end
        // tells whether it did.
        server->enqueue(itemReply("\"got-1\""));

        // The item starts with the etag "v1", which no row expects at the end, so an etag that was
        // merely left in place would be noticed.
        const DavItem given = eventAt(server->url(QStringLiteral("/a.ics")));
        DavItem result;
        if (modify) {
            auto *job = new DavItemModifyJob(given);
            QVERIFY(runOnce(job));
            QCOMPARE(job->error(), 0);
            result = job->item();
        } else {
            auto *job = new DavItemCreateJob(given);
            QVERIFY(runOnce(job));
            QCOMPARE(job->error(), 0);
            result = job->item();
        }
        QCOMPARE(result.etag(), finalEtag);
        QCOMPARE(server->requests().size(), fetches ? 2 : 1);
    }

    // ---- modify ----

    void modifySendsIfMatchAndRefreshes()
    {
        server->enqueue(reply(204));
        server->enqueue(itemReply("\"v2\""));
        const QUrl url = withCredentials(server->url(QStringLiteral("/cal/a.ics")));
        auto *job = new DavItemModifyJob(eventAt(url, QStringLiteral("\"v1\"")));
        // No conflict fetch has run yet. The code is still 0 after the successful modify below,
        // since only a conflict makes the job fetch the server's copy for freshItem().
        QCOMPARE(job->freshResponseCode(), 0);
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->latestResponseCode(), 0);
        QCOMPARE(job->item().url().url(), url);
        QCOMPARE(job->item().etag(), QStringLiteral("\"v2\""));
        QCOMPARE(job->item().data(), eventData);
        QCOMPARE(job->freshResponseCode(), 0);
        QVERIFY(job->freshItem().url().url().isEmpty());
        QVERIFY(job->freshItem().data().isEmpty());

        const auto requests = server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QByteArray("PUT"));
        // The etag the caller had goes out as the condition, so the server refuses the PUT if the
        // item has changed since.
        QCOMPARE(requests.at(0).header("If-Match"), QByteArray("\"v1\""));
        QVERIFY(!requests.at(0).hasHeader("If-None-Match"));
        QCOMPARE(requests.at(0).body, eventData);
        QCOMPARE(requests.at(1).method, QByteArray("GET"));
    }

    void modifyLocation_data()
    {
        QTest::addColumn<bool>("otherOrigin");
        QTest::newRow("same origin keeps credentials") << false;
        QTest::newRow("other origin drops credentials") << true;
    }
    void modifyLocation()
    {
        QFETCH(bool, otherOrigin);
        ScriptedServer other;
        QVERIFY(other.start());
        ScriptedServer &target = otherOrigin ? other : *server;
        server->enqueue(
                reply(204, {{"Location", target.url(QStringLiteral("/moved.ics")).toEncoded()}}));
        target.enqueue(itemReply("\"m\""));

        auto *job = new DavItemModifyJob(
                eventAt(withCredentials(server->url(QStringLiteral("/a.ics")))));
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), 0);
        const QUrl itemUrl = job->item().url().url();
        // Address and credentials are checked apart, because the Location sent by the server holds
        // no user info while the item's URL may.
        QCOMPARE(withoutCredentials(itemUrl), target.url(QStringLiteral("/moved.ics")).toEncoded());
        QCOMPARE(itemUrl.userInfo().isEmpty(), otherOrigin);
        QCOMPARE(target.requests().last().method, QByteArray("GET"));
        QCOMPARE(target.requests().last().hasHeader("Authorization"), !otherOrigin);
    }

    void modifyRefreshFailureDropsEtag()
    {
        // The PUT succeeds without an ETag and the refresh fails, so the new etag can't be known.
        server->enqueue(reply(204));
        server->enqueue(reply(503));
        auto *job = new DavItemModifyJob(eventAt(server->url(QStringLiteral("/a.ics"))));
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), 0);
        // The old etag names what was replaced; using it again would be a false conflict.
        QVERIFY(job->item().etag().isNull());
    }

    void modifyRefusedAtOnce()
    {
        server->enqueue(reply(403));
        auto *job = new DavItemModifyJob(eventAt(server->url(QStringLiteral("/a.ics"))));
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), int(ItemModifyFailed));
        QCOMPARE(job->latestResponseCode(), 403);
        QVERIFY(!job->hasConflict());
        // A 403 says nothing about another version on the server, so no copy is fetched: the code
        // stays 0 and the server sees one request only.
        QCOMPARE(job->freshResponseCode(), 0);
        QCOMPARE(server->requests().size(), 1);
        QVERIFY(job->errorText().startsWith(
                QLatin1String("There was a problem with the request. The item was not modified")));
    }

    // ---- conflicts, modify and delete alike ----

    // A 412 fetches the server's copy. Answered 404 or 410, the item is gone: what a delete
    // wanted (RFC 7232 servers answer a conditional DELETE of a missing item with 412), while
    // a modify stays a conflict with that answer recorded.
    void conflictFetchesServerCopy_data()
    {
        QTest::addColumn<bool>("modify");
        QTest::addColumn<int>("fetchStatus");
        QTest::addColumn<bool>("conflict");
        // The conflict column is true for both jobs when a copy exists. For 404 and 410 it equals
        // `modify`: a modify of a vanished item is a conflict, a delete of it is a success.
        for (bool modify : {true, false}) {
            const char *kind = modify ? "modify" : "delete";
            QTest::addRow("%s 412, server copy fetched", kind) << modify << 200 << true;
            QTest::addRow("%s 412, server copy gone (404)", kind) << modify << 404 << modify;
            QTest::addRow("%s 412, server copy gone (410)", kind) << modify << 410 << modify;
        }
    }
    void conflictFetchesServerCopy()
    {
        QFETCH(bool, modify);
        QFETCH(int, fetchStatus);
        QFETCH(bool, conflict);
        // The order matters: the 412 answers the PUT or DELETE, and the reply queued next answers
        // the fetch that follows it.
        server->enqueue(reply(412));
        if (fetchStatus == 200)
            server->enqueue(itemReply("\"theirs\""));
        else
            server->enqueue(reply(fetchStatus));

        const QUrl url = withCredentials(server->url(QStringLiteral("/cal/a.ics")));
        const DavItem given = eventAt(url, QStringLiteral("\"mine\""));
        DavItem fresh;
        int freshCode = 0;
        if (modify) {
            auto *job = new DavItemModifyJob(given);
            QVERIFY(runOnce(job));
            QCOMPARE(job->error(), int(ItemModifyFailed));
            QVERIFY(job->hasConflict());
            QCOMPARE(job->latestResponseCode(), 412);
            // The item itself is left as the caller had it.
            QCOMPARE(job->item().etag(), QStringLiteral("\"mine\""));
            fresh = job->freshItem();
            freshCode = job->freshResponseCode();
        } else {
            auto *job = new DavItemDeleteJob(given);
            QVERIFY(runOnce(job));
            // With the copy gone, the delete ends like a plain success, with no error, no response
            // code and no text. With a 200 it fails as a conflict and keeps the 412.
            QCOMPARE(job->error(), conflict ? int(ItemDeleteFailed) : 0);
            QCOMPARE(job->hasConflict(), conflict);
            QCOMPARE(job->latestResponseCode(), conflict ? 412 : 0);
            QCOMPARE(job->errorText().isEmpty(), !conflict);
            fresh = job->freshItem();
            freshCode = job->freshResponseCode();
        }
        // The fetch's own status is kept in both jobs, even when the delete counts as a success: a
        // 404 stays readable here while error() is 0.
        QCOMPARE(freshCode, fetchStatus);
        const auto requests = server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).method, QByteArray("GET"));
        QCOMPARE(requests.at(1).path, QByteArray("/cal/a.ics"));
        if (fetchStatus == 200) {
            // The fetched copy gets the credentials of the item it belongs to, and its type is the
            // server's Content-Type header with the charset left in.
            QCOMPARE(fresh.url().url(), url);
            QCOMPARE(fresh.data(), serverEventData);
            QCOMPARE(fresh.etag(), QStringLiteral("\"theirs\""));
            QCOMPARE(fresh.contentType(), QStringLiteral("text/calendar; charset=utf-8"));
        } else {
            // A 404 or 410 leaves the fresh item empty instead of filling it with the data the
            // caller passed in.
            QVERIFY(fresh.url().url().isEmpty());
            QVERIFY(fresh.data().isEmpty());
            QVERIFY(fresh.etag().isEmpty());
        }
    }

    // ---- delete ----

    void deleteOutcome_data()
    {
        // 404 and 410 count as success because the item is gone, which is what the caller wanted.
        // On success the latest response code is 0, whichever status the server sent.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("latestCode");
        QTest::newRow("204 deleted") << 204 << 0 << 0;
        QTest::newRow("200 deleted") << 200 << 0 << 0;
        QTest::newRow("404 already gone") << 404 << 0 << 0;
        QTest::newRow("410 already gone") << 410 << 0 << 0;
        QTest::newRow("403 refused at once") << 403 << int(ItemDeleteFailed) << 403;
        QTest::newRow("423 locked") << 423 << int(ItemDeleteFailed) << 423;
    }
    void deleteOutcome()
    {
        QFETCH(int, status);
        QFETCH(int, error);
        QFETCH(int, latestCode);
        server->enqueue(reply(status));
        auto *job = new DavItemDeleteJob(eventAt(server->url(QStringLiteral("/cal/a.ics"))));
        QVERIFY(runOnce(job));
        QCOMPARE(job->error(), error);
        QCOMPARE(job->latestResponseCode(), latestCode);
        QVERIFY(!job->hasConflict());
        // A delete reports -1 while no conflict fetch has run; a modify reports 0 in that case.
        // Callers can't test both jobs for the same value.
        QCOMPARE(job->freshResponseCode(), -1);
        const auto requests = server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("DELETE"));
        QCOMPARE(requests.first().path, QByteArray("/cal/a.ics"));
        QCOMPARE(requests.first().header("If-Match"), QByteArray("\"v1\""));
        QVERIFY(!requests.first().hasHeader("Cookie"));
        if (error) {
            QVERIFY(job->errorText().startsWith(QLatin1String(
                    "There was a problem with the request. The item has not been deleted")));
        }
    }

    void deleteNoContentCodeIsSuccess()
    {
        const QUrl url = server->url(QStringLiteral("/cal/a.ics"));
        // Makes the transfer to this URL end with the NoContent error code of the library. The
        // delete must take that for a success, since an answer to a DELETE needs no body.
        Ferry::Testing::simulateError(url, Ferry::NoContent);
        auto *job = new DavItemDeleteJob(eventAt(url));
        // The results are copied first and checked only after the simulated error is cleared. A
        // failing QVERIFY returns from the function at once, which would leave the error in place
        // for later tests.
        const bool once = runOnce(job);
        const int error = job->error();
        const int freshCode = job->freshResponseCode();
        Ferry::Testing::clearSimulatedErrors();
        QVERIFY(once);
        QCOMPARE(error, 0);
        QCOMPARE(freshCode, -1);
    }

    // ---- an unknown etag never becomes an unconditional write ----

    void unknownEtagRefused_data()
    {
        // Null, empty and blank are three ways of having no usable etag, and all of them must be
        // refused. Sent without a condition, the write could overwrite or delete a version the
        // caller has never seen.
        QTest::addColumn<bool>("modify");
        QTest::addColumn<QString>("etag");
        for (bool modify : {true, false}) {
            const char *kind = modify ? "modify" : "delete";
            QTest::addRow("%s, null etag", kind) << modify << QString();
            QTest::addRow("%s, empty etag", kind) << modify << QStringLiteral("");
            QTest::addRow("%s, blank etag", kind) << modify << QStringLiteral("  ");
        }
    }
    void unknownEtagRefused()
    {
        QFETCH(bool, modify);
        QFETCH(QString, etag);
        const DavItem given = eventAt(server->url(QStringLiteral("/cal/a.ics")), etag);
        std::unique_ptr<DavJobBase> job;
        if (modify)
            job = std::make_unique<DavItemModifyJob>(given);
        else
            job = std::make_unique<DavItemDeleteJob>(given);
        // The unique_ptr owns the job; if the job also deleted itself, it would be deleted twice.
        job->setAutoDelete(false);
        // Connected before start(), because the result is emitted while start() is still running.
        QSignalSpy spy(job.get(), &Errand::result);
        job->start();
        // Nothing could be sent, so the job has reported from within start().
        QCOMPARE(spy.count(), 1);
        QCOMPARE(job->error(), int(modify ? ItemModifyFailed : ItemDeleteFailed));
        // There was no answer from a server, so there is no response code, and the refusal isn't a
        // conflict either.
        QCOMPARE(job->latestResponseCode(), 0);
        QVERIFY(!job->hasConflict());
        QVERIFY(!job->canRetryLater()); // only fetching the item helps, not waiting
        QVERIFY2(job->errorText().contains(QLatin1String("entity tag of the item is unknown")),
                 qPrintable(job->errorText()));
        QCOMPARE(job->errorText(), job->davError().errorText());
        QCOMPARE(spy.count(), 1);

        // A fetch run afterwards is the only request the server sees: a transfer made by the
        // refused job would have gone out first.
        server->enqueue(itemReply("\"now\""));
        auto *probe = new DavItemFetchJob(given);
        probe->exec();
        const auto requests = server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        // The probe ran the event loop, so a late second report from the refused job would have
        // arrived by now.
        QCOMPARE(spy.count(), 1);
    }

    // ---- the Content-Type of a PUT ----

    void uploadContentType_data()
    {
        // "sent" is the header value expected for a given type, data and protocol. Empty types are
        // decided by the data, the types used in listings are replaced by one meant for upload,
        // and other types go out unchanged.
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("sent");

        const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nEND:VCARD\r\n";
        const QString ical = QStringLiteral("text/calendar; charset=utf-8");
        const QString vcard = QStringLiteral("text/vcard; charset=utf-8");
        QTest::newRow("empty type, iCalendar") << QString() << eventData << int(CalDav) << ical;
        QTest::newRow("listed event") << QStringLiteral("application/x-vnd.varnel.calendar.event")
                                      << eventData << int(CalDav) << ical;
        QTest::newRow("listed to-do") << QStringLiteral("application/x-vnd.varnel.calendar.todo")
                                      << eventData << int(CalDav) << ical;
        QTest::newRow("listed journal")
                << QStringLiteral("application/x-vnd.varnel.calendar.journal") << eventData
                << int(CalDav) << ical;
        QTest::newRow("listed contact")
                << QStringLiteral("text/directory") << card << int(CardDav) << vcard;
        QTest::newRow("empty type, vCard") << QString() << card << int(CardDav) << vcard;
        // The protocol matters for contacts only: the same card is sent as text/vcard over CardDAV
        // and as text/x-vcard over GroupDAV, while calendar data has one type for both.
        QTest::newRow("empty type, vCard over GroupDAV")
                << QString() << card << int(GroupDav)
                << QStringLiteral("text/x-vcard; charset=utf-8");
        QTest::newRow("empty type, iCalendar over GroupDAV")
                << QString() << eventData << int(GroupDav) << ical;
        // The data is recognized although three bytes of byte order mark and an empty line come
        // before it and BEGIN is in lower case.
        QTest::newRow("lower case, byte order mark and blank line")
                << QString() << QByteArray("\xEF\xBB\xBF\r\nbegin:vcalendar\r\nEND:VCALENDAR\r\n")
                << int(CalDav) << ical;
        // The data here is a contact card, which doesn't fit the type. It shows that a type given
        // by the caller wins over what the data looks like.
        QTest::newRow("own type kept")
                << QStringLiteral("text/calendar; component=vevent") << card << int(CalDav)
                << QStringLiteral("text/calendar; component=vevent");
        QTest::newRow("other type kept") << QStringLiteral("application/json") << eventData
                                         << int(CalDav) << QStringLiteral("application/json");
        // Data that is neither a calendar nor a card falls back to the general binary type.
        QTest::newRow("unknown data, no type") << QString() << QByteArray("hello") << int(CalDav)
                                               << QStringLiteral("application/octet-stream");
        QTest::newRow("listing type is case-sensitive like the list filter")
                << QStringLiteral("Application/X-Vnd.Varnel.Calendar.Event") << eventData
                << int(CalDav) << QStringLiteral("Application/X-Vnd.Varnel.Calendar.Event");
    }
    // Calls the choosing function directly, without a job or a request, so a failure here points
    // at the choice and not at the transfer.
    void uploadContentType()
    {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, data);
        QFETCH(int, protocol);
        QFETCH(QString, sent);
        QCOMPARE(JobSteps::uploadContentType(contentType, data, Protocol(protocol)), sent);
    }

    // The choice reaches the wire, for both kinds of PUT.
    void putCarriesChosenContentType_data()
    {
        QTest::addColumn<bool>("modify");
        QTest::newRow("create") << false;
        QTest::newRow("modify") << true;
    }
    void putCarriesChosenContentType()
    {
        QFETCH(bool, modify);
        // The strong ETag ends either job after its PUT, so a single reply is enough for both
        // rows.
        server->enqueue(reply(201, {{"ETag", "\"s\""}}));
        DavItem given = eventAt(server->url(QStringLiteral("/a.ics")));
        // This type is one of those used in listings, so the header can only be right if the job
        // replaced it before sending.
        given.setContentType(QStringLiteral("application/x-vnd.varnel.calendar.event"));
        std::unique_ptr<DavJobBase> job;
        if (modify)
            job = std::make_unique<DavItemModifyJob>(given);
        else
            job = std::make_unique<DavItemCreateJob>(given);
        // As the unique_ptr deletes the job, it must not delete itself after exec().
        job->setAutoDelete(false);
        job->exec();
        QCOMPARE(job->error(), 0);
        QCOMPARE(server->requests().first().header("Content-Type"),
                 QByteArray("text/calendar; charset=utf-8"));
    }

private:
    // Created anew by init() and destroyed by cleanup(), so it is valid only while a test function
    // runs.
    std::unique_ptr<ScriptedServer> server;
};

// Runs the tests with an event loop but without a GUI. The moc output has to be included here
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestItemWrites)
#include "tst_itemwrites.moc"
