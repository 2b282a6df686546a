// The tool's error lines: what a person reads when a command fails, and what to do about it.
// The hints as a table, then the whole lines of the built binary against the scripted server.

#include "errorhints.h"
#include "scriptedserver.h"
#include "toolrunner.h"

#include <ferry.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace OstrelTool;

namespace {

using Run = ToolRun;

// Runs the tool with the event loop going, so that the scripted server in this process answers.
Run runTool(const QStringList &arguments, const QString &password = QString())
{
    QHash<QString, QString> environment;
    if (!password.isEmpty()) {
        environment.insert(QStringLiteral("OSTREL_PASSWORD"), password);
    }
    return runToolProcess(QStringLiteral(OSTREL_TOOL_PATH), arguments, environment);
}

const QByteArray EmptyListing = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"/>";

} // namespace

class TestErrorHints : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hints_data()
    {
        QTest::addColumn<int>("responseCode");
        QTest::addColumn<int>("transferError");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected"); // part of the hint; empty: no hint at all

        QTest::newRow("401, no user") << 401 << 0 << QString() << QStringLiteral("--user");
        QTest::newRow("401 with a user") << 401 << 0 << QStringLiteral("alice")
                                         << QStringLiteral("refused the credentials for alice");
        QTest::newRow("403 with a user")
                << 403 << 0 << QStringLiteral("alice") << QStringLiteral("does not let alice");
        QTest::newRow("404") << 404 << 0 << QStringLiteral("alice") << QStringLiteral("discover");
        QTest::newRow("500") << 500 << 0 << QString() << QStringLiteral("try again later");
        QTest::newRow("412 needs no hint") << 412 << 0 << QString() << QString();
        QTest::newRow("unknown host")
                << 0 << int(Ferry::UnknownHost) << QString() << QStringLiteral("host name");
        QTest::newRow("refused") << 0 << int(Ferry::ConnectionRefused) << QString()
                                 << QStringLiteral("port");
        QTest::newRow("silent server")
                << 0 << int(Ferry::ServerTimeout) << QString() << QStringLiteral("--timeout");
        QTest::newRow("TLS") << 0 << int(Ferry::SslHandshakeFailed) << QString()
                             << QStringLiteral("--ca-file");
        QTest::newRow("broken connection")
                << 0 << int(Ferry::ConnectionBroken) << QString() << QString();
    }

    void hints()
    {
        QFETCH(int, responseCode);
        QFETCH(int, transferError);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        const Ostrel::Error error(Ostrel::ProblemWithRequest, responseCode, QStringLiteral("x"),
                                  transferError);
        FailureContext context;
        context.user = user;
        context.timeoutSeconds = 5;
        const QString hint = errorHint(error, responseCode, context);
        if (expected.isEmpty()) {
            QVERIFY2(hint.isEmpty(), qPrintable(hint));
        } else {
            QVERIFY2(hint.contains(expected, Qt::CaseInsensitive), qPrintable(hint));
        }
    }

    // Whole lines of the binary. `lines` are fragments the error output must contain, in order.
    void toolLines_data()
    {
        QTest::addColumn<int>("status"); // the scripted server's answer to everything; 0: none
        QTest::addColumn<QStringList>("arguments"); // "URL" stands for the scripted server's
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("fragments");
        QTest::addColumn<QStringList>("absent");

        QTest::newRow("refused connection: no HTTP status shown")
                << 0
                << QStringList{QStringLiteral("list"), QStringLiteral("http://127.0.0.1:1/cal/")}
                << QString() << 1
                << QStringList{QStringLiteral("ostrel list: http://127.0.0.1:1/cal/: "),
                               QStringLiteral("refused the connection"), QStringLiteral("port")}
                << QStringList{QStringLiteral("HTTP error (0)")};
        QTest::newRow("401 without --user")
                << 401 << QStringList{QStringLiteral("list"), QStringLiteral("URL")} << QString()
                << 1 << QStringList{QStringLiteral("(401)"), QStringLiteral("--user")}
                << QStringList();
        QTest::newRow("401 with a wrong password")
                << 401
                << QStringList{QStringLiteral("list"), QStringLiteral("--user"),
                               QStringLiteral("alice"), QStringLiteral("URL")}
                << QStringLiteral("wrong-secret") << 1
                << QStringList{QStringLiteral("the credentials for alice")}
                << QStringList{QStringLiteral("wrong-secret")};
        QTest::newRow("404") << 404
                             << QStringList{QStringLiteral("discover"), QStringLiteral("URL")}
                             << QString() << 1 << QStringList{QStringLiteral("ostrel discover")}
                             << QStringList();
        QTest::newRow("silent server")
                << -1
                << QStringList{QStringLiteral("list"), QStringLiteral("--timeout"),
                               QStringLiteral("1"), QStringLiteral("URL")}
                << QString() << 1 << QStringList{QStringLiteral("--timeout")} << QStringList();
        QTest::newRow("not a URL, no scheme")
                << 0 << QStringList{QStringLiteral("list"), QStringLiteral("127.0.0.1:34299")}
                << QString() << 2
                << QStringList{QStringLiteral("not an http or https URL: 127.0.0.1:34299"),
                               QStringLiteral("https://127.0.0.1:34299")}
                << QStringList();
        QTest::newRow("not a URL, user info not echoed")
                << 0
                << QStringList{QStringLiteral("list"), QStringLiteral("ftp://bob:hunter2@host/")}
                << QString() << 2 << QStringList{QStringLiteral("ftp://host/")}
                << QStringList{QStringLiteral("hunter2"), QStringLiteral("bob")};
        QTest::newRow("timeout 0 says what it wants")
                << 0
                << QStringList{QStringLiteral("list"), QStringLiteral("--timeout"),
                               QStringLiteral("0"), QStringLiteral("URL")}
                << QString() << 2 << QStringList{QStringLiteral("from 1 to 86400")}
                << QStringList();
        QTest::newRow("password in the URL: warned, never shown")
                << 207 << QStringList{QStringLiteral("list"), QStringLiteral("URL-WITH-PASSWORD")}
                << QString() << 0
                << QStringList{QStringLiteral("warning"), QStringLiteral("OSTREL_PASSWORD")}
                << QStringList{QStringLiteral("s3cret")};
    }

    void verboseShowsRequestsNotPasswords()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        server.setHandler([](const ScriptedServer::Request &) {
            return ScriptedServer::multistatus(EmptyListing);
        });
        QUrl url = server.url(QStringLiteral("/cal/"));
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("s3cret"));
        const Run run = runTool({QStringLiteral("list"), QStringLiteral("-v"), url.toString()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY2(run.err.contains("REPORT"), qPrintable(run.describe()));
        QVERIFY2(!run.err.contains("s3cret") && !run.err.contains("YWxpY2U6czNjcmV0"),
                 qPrintable(run.describe()));
        const Run quiet = runTool({QStringLiteral("list"), url.toString()});
        QVERIFY2(!quiet.err.contains("REPORT"), qPrintable(quiet.describe()));
    }

    void toolLines()
    {
        QFETCH(int, status);
        QFETCH(QStringList, arguments);
        QFETCH(QString, password);
        QFETCH(int, exitCode);
        QFETCH(QStringList, fragments);
        QFETCH(QStringList, absent);

        ScriptedServer server;
        QVERIFY(server.start());
        server.setHandler([status](const ScriptedServer::Request &) {
            if (status == 207) {
                return ScriptedServer::multistatus(EmptyListing);
            }
            ScriptedServer::Reply reply;
            reply.status = status;
            reply.stall = status < 0;
            if (status == 401) {
                reply.headers = {{"WWW-Authenticate", "Basic realm=\"dav\""}};
            }
            return reply;
        });
        QUrl withPassword = server.url(QStringLiteral("/cal/"));
        withPassword.setUserName(QStringLiteral("alice"));
        withPassword.setPassword(QStringLiteral("s3cret"));
        for (QString &argument : arguments) {
            if (argument == QLatin1String("URL")) {
                argument = server.url(QStringLiteral("/cal/")).toString();
            } else if (argument == QLatin1String("URL-WITH-PASSWORD")) {
                argument = withPassword.toString();
            }
        }
        const Run run = runTool(arguments, password);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        const QString err = QString::fromUtf8(run.err);
        qsizetype from = 0;
        for (const QString &fragment : std::as_const(fragments)) {
            const qsizetype at = err.indexOf(fragment, from);
            QVERIFY2(at >= 0,
                     qPrintable(QStringLiteral("'%1' not in order in: %2").arg(fragment, err)));
            from = at + fragment.size();
        }
        for (const QString &text : std::as_const(absent)) {
            QVERIFY2(!err.contains(text) && !run.out.contains(text.toUtf8()),
                     qPrintable(run.describe()));
        }
        if (exitCode == 1) {
            QCOMPARE(err.trimmed().count(QLatin1Char('\n')), 0);
        }
    }

    // With --json every command answers on stdout, a failure with one object naming the error.
    void jsonFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        const QString dead = QStringLiteral("http://127.0.0.1:1/cal/a.ics");
        QTest::newRow("get") << QStringList{QStringLiteral("get"), QStringLiteral("--json"), dead}
                             << 1;
        QTest::newRow("delete") << QStringList{QStringLiteral("delete"), QStringLiteral("--json"),
                                               dead}
                                << 1;
        QTest::newRow("put") << QStringList{
                QStringLiteral("put"), QStringLiteral("--json"), QStringLiteral("--create"),
                QStringLiteral(OSTREL_SOURCE_DIR "/tests/support/sample-event.ics"),
                dead} << 1;
        QTest::newRow("list") << QStringList{QStringLiteral("list"), QStringLiteral("--json"),
                                             QStringLiteral("http://127.0.0.1:1/cal/")}
                              << 1;
        QTest::newRow("usage error")
                << QStringList{QStringLiteral("delete"), QStringLiteral("--json")} << 2;
    }

    void jsonFailures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        const Run run = runTool(arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        QJsonParseError parseError;
        const QJsonObject object = QJsonDocument::fromJson(run.out, &parseError).object();
        QVERIFY2(parseError.error == QJsonParseError::NoError, qPrintable(run.describe()));
        QVERIFY2(object.value(QStringLiteral("error"))
                         .toString()
                         .startsWith(QStringLiteral("ostrel ")),
                 qPrintable(run.describe()));
        QCOMPARE(object.value(QStringLiteral("exitCode")).toInt(), exitCode);
        QVERIFY(!object.value(QStringLiteral("failures")).toArray().isEmpty());
    }

    // The help of every command, also by "help COMMAND" and --help-all; list shows the data's
    // media type, not the library's listing type.
    void helpAndListing()
    {
        const Run help = runTool({QStringLiteral("help"), QStringLiteral("sync")});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.startsWith("Usage: ostrel sync"));
        const Run helpAll = runTool({QStringLiteral("sync"), QStringLiteral("--help-all")});
        QCOMPARE(helpAll.exitCode, 0);
        QCOMPARE(helpAll.out, help.out);

        ScriptedServer server;
        QVERIFY(server.start());
        server.setHandler([](const ScriptedServer::Request &request) {
            if (request.method == "REPORT" && request.body.contains("VEVENT")) {
                return ScriptedServer::multistatus(
                        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                        "<d:href>/cal/a.ics</d:href><d:propstat><d:prop><d:getetag>\"1\""
                        "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                        "</d:response></d:multistatus>");
            }
            return ScriptedServer::multistatus(EmptyListing);
        });
        const Run list = runTool({QStringLiteral("list"), QStringLiteral("--json"),
                                  server.url(QStringLiteral("/cal/")).toString()});
        QVERIFY2(list.exitCode == 0, qPrintable(list.describe()));
        const QJsonArray items = QJsonDocument::fromJson(list.out).array();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toObject().value(QStringLiteral("contentType")).toString(),
                 QStringLiteral("text/calendar"));
    }
};

QTEST_GUILESS_MAIN(TestErrorHints)
#include "tst_ostrel_errorhints.moc"
