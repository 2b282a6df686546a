/*
 * Checks how deleting a collection turns the server's answer into a job result: success, refusal,
 * a 207 naming members that stayed, a simulated transfer error and a failed connection. All tests
 * but the connection failure share one scripted server, started once; most queue a reply on it,
 * run the job and read its error code, HTTP status, text and retry hint. Simulated errors are
 * cleared after each test, and the recorded requests are cleared by the one test that inspects
 * them.
 */
#include "davanswers.h"
#include "davcollectiondeletejob.h"
#include "daverror.h"
#include "scriptedserver.h"

#include <ferry.h>

#include <QTcpServer>
#include <QTest>

using namespace Ostrel;

// Lets a whole reply be a test data column. The macro has to stand at global scope.
Q_DECLARE_METATYPE(ScriptedServer::Reply)

using DavAnswers::multistatus;

namespace {

// Comes first in each failure text; after the line break follow the detail, if there is one, and
// the HTTP status in brackets, such as "a.ics is protected (207).".
const QString deleteFailedPrefix = QStringLiteral(
        "There was a problem with the request. The collection has not been deleted from the "
        "server.\n");

ScriptedServer::Reply reply(int status, const QByteArray &body = {})
{
    ScriptedServer::Reply r;
    r.status = status;
    r.body = body;
    return r;
}

// A port of 127.0.0.1 where nothing listens.
QUrl closedPortUrl()
{
    // Listening without a port number makes the system pick a free one. The port is read while the
    // probe is still open; when the probe goes out of scope it closes, and connections to that
    // port are then refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    QUrl url(QStringLiteral("http://127.0.0.1/cal/"));
    url.setPort(probe.serverPort());
    return url;
}

} // namespace

class TestDavCollectionDeleteJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void outcome_data();
    void outcome();
    void partialDelete_data();
    void partialDelete();
    void noContentFromTheTransferIsSuccess();
    void connectionFailure();
    void requestOnTheWire();

private:
    // Shared by all tests and rows, so its list of recorded requests grows from one to the next.
    ScriptedServer m_server;
};

void TestDavCollectionDeleteJob::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, none of which could run properly
    // without the server.
    QVERIFY(m_server.start());
}

void TestDavCollectionDeleteJob::cleanup()
{
    // Runs after each test function and each data row, failed ones included. A simulated error
    // left in place would otherwise affect later tests, as they use the same /cal/ URL.
    Ferry::Testing::clearSimulatedErrors();
}

void TestDavCollectionDeleteJob::outcome_data()
{
    QTest::addColumn<ScriptedServer::Reply>("reply");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("responseCode");
    QTest::addColumn<bool>("canRetryLater");

    // On success the job's response code stays 0 and does not become 204 or 200. The retry column
    // has no effect in these two rows, as outcome() looks at it only after an error.
    QTest::newRow("204: deleted") << reply(204) << 0 << 0 << false;
    QTest::newRow("200 with a body: deleted") << reply(200, "gone") << 0 << 0 << false;
    QTest::newRow("403: refused") << reply(403) << int(CollectionDeleteFailed) << 403 << false;
    QTest::newRow("404: nothing there")
            << reply(404) << int(CollectionDeleteFailed) << 404 << false;
    QTest::newRow("423 locked: may pass")
            << reply(423) << int(CollectionDeleteFailed) << 423 << true;
    QTest::newRow("503: may pass") << reply(503) << int(CollectionDeleteFailed) << 503 << true;
}

void TestDavCollectionDeleteJob::outcome()
{
    // This local variable hides the helper function reply() for the rest of the test.
    QFETCH(ScriptedServer::Reply, reply);
    QFETCH(int, error);
    QFETCH(int, responseCode);
    QFETCH(bool, canRetryLater);

    m_server.enqueue(reply);
    auto *job = new DavCollectionDeleteJob(DavUrl(m_server.url(QStringLiteral("/cal/")), CalDav));
    // The return value is not checked, as some rows succeed and others fail; error() is compared
    // with the row's value instead.
    job->exec();

    QCOMPARE(job->error(), error);
    QCOMPARE(job->latestResponseCode(), responseCode);
    QCOMPARE(job->davError().responseCode(), responseCode);
    if (error) {
        QCOMPARE(job->canRetryLater(), canRetryLater);
        QVERIFY2(job->errorText().startsWith(deleteFailedPrefix), qPrintable(job->errorText()));
        QVERIFY2(job->errorText().endsWith(QStringLiteral("(%1).").arg(responseCode)),
                 qPrintable(job->errorText()));
        // For a refused request the transfer itself reports an error, and its code is kept next to
        // the HTTP status. A 207 differs in this, see partialDelete().
        QVERIFY(job->davError().jobErrorCode() != 0);
    } else {
        QVERIFY(job->errorText().isEmpty());
    }
}

void TestDavCollectionDeleteJob::partialDelete_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("internalText");

    QTest::newRow("RFC 4918 9.6.2: a locked member, status line")
            << multistatus("<d:response><d:href>/cal/locked.ics</d:href>"
                           "<d:status>HTTP/1.1 423 Locked</d:status>"
                           "<d:error><d:lock-token-submitted><d:href>/cal/</d:href>"
                           "</d:lock-token-submitted></d:error></d:response>")
            << QStringLiteral("HTTP/1.1 423 Locked");
    QTest::newRow("the failing member's description before its status")
            << multistatus("<d:response><d:href>/cal/a.ics</d:href>"
                           "<d:status>HTTP/1.1 403 Forbidden</d:status>"
                           "<d:responsedescription> a.ics is protected </d:responsedescription>"
                           "</d:response>")
            << QStringLiteral("a.ics is protected");
    // The 204 for a.ics is no failure, so the text comes from b.ics with its 423; c.ics failed as
    // well but comes later.
    QTest::newRow("the first failing member, successes passed over")
            << multistatus("<d:response><d:href>/cal/a.ics</d:href>"
                           "<d:status>HTTP/1.1 204 No Content</d:status></d:response>"
                           "<d:response><d:href>/cal/b.ics</d:href>"
                           "<d:status>HTTP/1.1 423 Locked</d:status></d:response>"
                           "<d:response><d:href>/cal/c.ics</d:href>"
                           "<d:status>HTTP/1.1 403 Forbidden</d:status></d:response>")
            << QStringLiteral("HTTP/1.1 423 Locked");
    QTest::newRow("only the multistatus' own description")
            << multistatus("<d:responsedescription>Some members stayed</d:responsedescription>")
            << QStringLiteral("Some members stayed");
    // A body that cannot be parsed still means failure. The detail is empty, so the error text is
    // the prefix followed by " (207).".
    QTest::newRow("a body that says nothing") << QByteArray("not xml") << QString();
}

void TestDavCollectionDeleteJob::partialDelete()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, internalText);

    // The body column holds bare bytes and is made into a reply only here, which is how the last
    // row can send something that is not XML.
    m_server.enqueue(ScriptedServer::multistatus(body));
    auto *job = new DavCollectionDeleteJob(DavUrl(m_server.url(QStringLiteral("/cal/")), CalDav));
    QVERIFY(!job->exec());

    QCOMPARE(job->error(), int(CollectionDeleteFailed));
    QCOMPARE(job->latestResponseCode(), 207);
    QCOMPARE(job->davError().internalErrorText(), internalText);
    // The transfer went through and only its content tells of the failure, so there is a job error
    // but no transfer error code. There is no retry hint either, even when a member reports 423,
    // whereas a 423 for the whole request does give one.
    QCOMPARE(job->davError().jobErrorCode(), 0);
    QCOMPARE(job->errorText(), deleteFailedPrefix + QStringLiteral("%1 (207).").arg(internalText));
    QVERIFY(!job->canRetryLater());
}

void TestDavCollectionDeleteJob::noContentFromTheTransferIsSuccess()
{
    const QUrl url = m_server.url(QStringLiteral("/cal/"));
    // No reply is queued, since the outcome is set by the simulated error. The transfer layer
    // reports an empty answer as an error, and the job has to take it as a completed deletion.
    Ferry::Testing::simulateError(url, Ferry::NoContent);
    auto *job = new DavCollectionDeleteJob(DavUrl(url, CalDav));
    QVERIFY(job->exec());
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->latestResponseCode(), 0);
    QCOMPARE(job->davError().jobErrorCode(), 0);
    QVERIFY(job->errorText().isEmpty());
}

void TestDavCollectionDeleteJob::connectionFailure()
{
    auto *job = new DavCollectionDeleteJob(DavUrl(closedPortUrl(), CalDav));
    QVERIFY(!job->exec());
    QCOMPARE(job->error(), int(CollectionDeleteFailed));
    // No HTTP answer arrived, so the status is 0 and the text ends in "(0).". The transfer's error
    // code is what tells this from a success, which also leaves the status at 0.
    QCOMPARE(job->latestResponseCode(), 0);
    QVERIFY(job->davError().jobErrorCode() != 0);
    QVERIFY(job->canRetryLater());
    QVERIFY2(job->errorText().startsWith(deleteFailedPrefix), qPrintable(job->errorText()));
    QVERIFY2(job->errorText().endsWith(QStringLiteral(" (0).")), qPrintable(job->errorText()));
}

void TestDavCollectionDeleteJob::requestOnTheWire()
{
    // Requests of earlier tests are still recorded on the shared server and would spoil the count
    // and the first() below.
    m_server.clearRequests();
    m_server.enqueue(reply(204));
    QUrl url = m_server.url(QStringLiteral("/ann/work%20calendar/"));
    url.setUserName(QStringLiteral("ann"));
    url.setPassword(QStringLiteral("s3cret"));
    auto *job = new DavCollectionDeleteJob(DavUrl(url, CalDav));
    QVERIFY(job->exec());

    // A single request means that the login went out with the first one, without waiting for a
    // 401.
    QCOMPARE(m_server.requests().size(), 1);
    const ScriptedServer::Request request = m_server.requests().first();
    QCOMPARE(request.method, QByteArray("DELETE"));
    // The escaped space must arrive as it was given, neither decoded nor escaped again to %2520.
    QCOMPARE(request.path, QByteArray("/ann/work%20calendar/"));
    QVERIFY(request.body.isEmpty());
    QVERIFY(!request.hasHeader("Content-Type"));
    QVERIFY(!request.hasHeader("Cookie"));
    QCOMPARE(request.header("Authorization"),
             QByteArray("Basic " + QByteArray("ann:s3cret").toBase64()));
}

QTEST_GUILESS_MAIN(TestDavCollectionDeleteJob)
#include "tst_davcollectiondeletejob.moc"
