// What the built tool says about itself: --version, and the User-Agent of its requests.
#include "scriptedserver.h"

#include <QProcess>
#include <QTest>

class TestToolIdentity : public QObject
{
    Q_OBJECT
    struct Run
    {
        int exitCode = -1;
        QByteArray out;
    };

    static Run runTool(const QStringList &arguments)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("OSTREL_PASSWORD"));
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral(OSTREL_TOOL_PATH), arguments);
        // The scripted server lives in this thread: keep its event loop turning.
        Run run;
        if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 60000)) {
            p.kill();
            p.waitForFinished();
            return run;
        }
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = p.readAllStandardOutput();
        return run;
    }

private Q_SLOTS:
    void versionNamesToolLibraryAndQt()
    {
        const Run run = runTool({QStringLiteral("--version")});
        QCOMPARE(run.exitCode, 0);
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QByteArray("ostrel " OSTREL_VERSION));
        QCOMPARE(lines.at(1), QByteArray("Ostrel library " OSTREL_VERSION ", Qt ") + qVersion());
    }

    void requestsCarryTheToolsAgent_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("method");
        // The item fetch job names an agent of its own; the tool's replaces it.
        QTest::newRow("get") << QStringLiteral("get") << QByteArray("GET");
        QTest::newRow("list") << QStringLiteral("list") << QByteArray("REPORT");
    }

    void requestsCarryTheToolsAgent()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, method);
        ScriptedServer server;
        QVERIFY(server.start());
        server.setHandler([](const ScriptedServer::Request &) {
            ScriptedServer::Reply reply;
            reply.status = 404;
            return reply;
        });
        // With the protocol given, the tool asks nothing before the request itself.
        const Run run = runTool({command, QStringLiteral("--protocol"), QStringLiteral("caldav"),
                                 server.url(QStringLiteral("/cal/one.ics")).toString()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!server.requests().isEmpty());
        for (const ScriptedServer::Request &request : server.requests()) {
            QCOMPARE(request.method, method);
            QCOMPARE(request.header("User-Agent"), QByteArray("ostrel/" OSTREL_VERSION));
        }
    }
};

QTEST_GUILESS_MAIN(TestToolIdentity)
#include "tst_toolidentity.moc"
