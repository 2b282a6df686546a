/*
 * Drives the tool's retry helpers against a ScriptedServer on this machine, with no real DAV
 * server involved. One test lets runJobRetrying() run a job until it succeeds or the retries are
 * used up, then compares its result, its notices and the number of requests the server saw. The
 * other runs a single refused job and asks retryDelay() and retryNotice() about it directly, so
 * the long waits are computed but not spent.
 */
#include "retry.h"

#include "scriptedserver.h"

#include <QTest>

using namespace OstrelTool;

// A server that answers "busy" a number of times before it answers: the tool retries the
// request as often as allowed, after the wait the server names, capped, and says so.
class TestOstrelRetry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows that wait name "0" as Retry-After, so the retries cost no time. The 500 row names it
    // too and still expects no notice: the status decides on a retry, not the header.
    void retriesWhileBusy_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<int>("busyAnswers");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QStringList>("notices");

        // Builds the expected notices for `count` retries, numbered from 1: notices(503, 2) gives
        // "retry 1 of 3" and "retry 2 of 3".
        const auto notices = [](int status, int count) {
            QStringList said;
            for (int i = 1; i <= count; ++i) {
                said << QStringLiteral("the server is busy (%1); trying again in 0 seconds "
                                       "(retry %2 of 3)")
                                .arg(status)
                                .arg(i);
            }
            return said;
        };
        QTest::newRow("503 twice, then the answer")
                << 503 << QByteArray("0") << 2 << true << notices(503, 2);
        QTest::newRow("429 once, then the answer")
                << 429 << QByteArray("0") << 1 << true << notices(429, 1);
        // 100 busy answers are far more than the retries can use up, so the server never gets to
        // its good answer.
        QTest::newRow("503 for ever: three retries, then the failure")
                << 503 << QByteArray("0") << 100 << false << notices(503, 3);
        QTest::newRow("404 is not retried") << 404 << QByteArray() << 1 << false << QStringList();
        QTest::newRow("500 is not retried")
                << 500 << QByteArray("0") << 1 << false << QStringList();
    }
    void retriesWhileBusy()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, busyAnswers);
        QFETCH(bool, succeeds);
        QFETCH(QStringList, notices);

        ScriptedServer server;
        QVERIFY(server.start());
        int busyLeft = busyAnswers;
        server.setHandler([&](const ScriptedServer::Request &) {
            // Counts down once per request: with busyAnswers 2, requests one and two are refused
            // and the third gets the empty multistatus.
            if (busyLeft-- > 0) {
                ScriptedServer::Reply busy;
                busy.status = status;
                if (!retryAfter.isEmpty())
                    busy.headers = {{"Retry-After", retryAfter}};
                return busy;
            }
            return ScriptedServer::multistatus("<d:multistatus xmlns:d=\"DAV:\"/>");
        });

        QStringList said;
        std::unique_ptr<Ostrel::DavItemsListJob> job;
        // Each call gives a new job with an empty cache, so no attempt inherits state from the one
        // before.
        const std::function<Ostrel::DavItemsListJob *()> make = [&] {
            return new Ostrel::DavItemsListJob(
                    Ostrel::DavUrl(server.url(QStringLiteral("/col/")), Ostrel::CardDav),
                    std::make_shared<Ostrel::EtagCache>());
        };
        const bool ok = runJobRetrying(job, make, [&](const QString &notice) { said << notice; });
        QCOMPARE(ok, succeeds);
        // `job` began empty; the last attempt must be left in it, since the caller reads the error
        // from there.
        QVERIFY(job);
        QCOMPARE(job->error() == 0, succeeds);
        QCOMPARE(said, notices);
        // The first request plus one for each notice: 4 for the endless 503, 1 for the 404.
        QCOMPARE(server.requests().size(), 1 + notices.size());
    }

    void waitIsCapped_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<int>("delay");
        QTest::newRow("as asked") << QByteArray("7") << 7;
        QTest::newRow("an hour asked, a minute waited")
                << QByteArray("3600") << MaxRetryWaitSeconds;
        QTest::newRow("none named") << QByteArray() << DefaultRetryWaitSeconds;
    }
    void waitIsCapped()
    {
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, delay);
        ScriptedServer server;
        QVERIFY(server.start());
        ScriptedServer::Reply busy;
        busy.status = 503;
        if (!retryAfter.isEmpty())
            busy.headers = {{"Retry-After", retryAfter}};
        server.enqueue(busy);
        std::unique_ptr<Ostrel::DavItemsListJob> job(new Ostrel::DavItemsListJob(
                Ostrel::DavUrl(server.url(QStringLiteral("/col/")), Ostrel::CardDav),
                std::make_shared<Ostrel::EtagCache>()));
        // Without this the job would delete itself once finished, while the unique_ptr still owns
        // it and the helpers below read it.
        job->setAutoDelete(false);
        QVERIFY(!job->exec());
        QCOMPARE(retryDelay(job.get(), 0), delay);
        // With MaxRetries retries already made, -1 means no further one, whatever the server asked
        // for.
        QCOMPARE(retryDelay(job.get(), MaxRetries), -1);
        // A wait of 1 takes the singular "second".
        QCOMPARE(retryNotice(job.get(), 1, 2),
                 QStringLiteral("the server is busy (503); trying again in 1 second (retry 2 of "
                                "3)"));
    }
};

QTEST_GUILESS_MAIN(TestOstrelRetry)
#include "tst_ostrel_retry.moc"
