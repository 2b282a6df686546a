// The User-Agent on the wire: the application's own wins over a job's and over the default.
#include "scriptedserver.h"

#include <ferry.h>

#include <QSignalSpy>
#include <QTest>

class TestFerryUserAgent : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The application's agent outlives a single job, so it is reset after each row; otherwise it
    // would leak into the rows that expect the default or the job's own.
    void cleanup() { Ferry::setApplicationUserAgent(QString()); }

    void sentAgent_data()
    {
        QTest::addColumn<QString>("application");
        QTest::addColumn<QString>("jobAgent");
        QTest::addColumn<QByteArray>("expected");
        // Adjacent literals are joined by the compiler, so the expected text follows the Qt
        // version the test is built with.
        QTest::newRow("default") << QString() << QString()
                                 << QByteArray("Ferry/1.0 (Qt " QT_VERSION_STR ")");
        QTest::newRow("job") << QString() << QStringLiteral("Lib/2") << QByteArray("Lib/2");
        QTest::newRow("application") << QStringLiteral("app/3") << QString() << QByteArray("app/3");
        QTest::newRow("application over job")
                << QStringLiteral("app/3") << QStringLiteral("Lib/2") << QByteArray("app/3");
    }

    void sentAgent()
    {
        QFETCH(QString, application);
        QFETCH(QString, jobAgent);
        QFETCH(QByteArray, expected);

        ScriptedServer server;
        QVERIFY(server.start());
        server.enqueue(200, "x");
        Ferry::setApplicationUserAgent(application);
        QCOMPARE(Ferry::applicationUserAgent(), application);

        Ferry::StoredTransferJob *job = Ferry::storedGet(server.url(QStringLiteral("/a.ics")));
        // An empty column means that the job names no agent; the metadata is then not set at all.
        if (!jobAgent.isEmpty())
            job->addMetaData(QStringLiteral("UserAgent"), jobAgent);
        // After the wait only the spy and the server are used, not the job, which may have been
        // deleted once it had reported.
        QSignalSpy spy(job, &Errand::result);
        QVERIFY(spy.wait(10000));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().header("User-Agent"), expected);
    }
};

QTEST_GUILESS_MAIN(TestFerryUserAgent)
#include "tst_ferryuseragent.moc"
