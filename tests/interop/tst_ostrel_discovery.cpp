// ostrel with an e-mail address or host (service discovery through dnsmasq), and the
// credential commands: the built binary against the scripted server.
#include "davanswers.h"
#include "loopbackdns.h"
#include "realservers.h"
#include "scriptedserver.h"
#include "toolrunner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace DavAnswers;

namespace {

// The domain here is the zone the DNS tests serve, so the address, the record names and
// requireDns() must agree on example.test.
const QString user = QStringLiteral("alice@example.test");
// The value doubles as the bearer token in the token tests. It is pasted between single quotes in
// shell text, so it must not contain one. Its spaces show that the whole first line is taken, not
// its first word.
const QString password = QStringLiteral("pw from the command");

using Run = ToolRun;

Run runTool(const QStringList &arguments, const QHash<QString, QString> &environment = {})
{
    return runToolProcess(QStringLiteral(OSTREL_TOOL_PATH), arguments, environment);
}

// The two hrefs must match the home paths routed in serveAccount(). The prefixes c, card and d are
// not declared here, so the answer wrapped around this fragment has to declare them.
QByteArray homeSets()
{
    return "<c:calendar-home-set><d:href>/calendars/alice/</d:href></c:calendar-home-set>"
           "<card:addressbook-home-set><d:href>/contacts/alice/</d:href>"
           "</card:addressbook-home-set>";
}

} // namespace

// Each test stages its answers, runs the tool as a separate process and judges it by exit code,
// output and, where credentials matter, the requests the server recorded. The handler has to be
// set before runTool(), since the tool starts asking at once.
class TestOstrelDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row. A new server means an
    // empty request list, which the checks on requests() rely on, and possibly a new port, so
    // tests read port() or url() instead of keeping a value.
    void init()
    {
        m_server = std::make_unique<ScriptedServer>();
        QVERIFY(m_server->start());
        QVERIFY(m_dir.isValid());
    }

    // `ostrel discover ADDRESS`: SRV and TXT lead to the account. The target is outside the
    // address's domain, so the address and password (the user's own) stay home.
    void discoverAnAddress()
    {
        LoopbackDns dns;
        dns.addSrv({QStringLiteral("_carddav._tcp.example.test"), QStringLiteral("127.0.0.1"),
                    m_server->port(), 0, 0});
        // The path is the entry point routed by serveAccount(); with another value the lookup
        // would succeed but discovery would start at an address with no route.
        dns.addTxt(QStringLiteral("_carddav._tcp.example.test"), QStringLiteral("path=/dav/"));
        requireDns(dns);
        // Without a challenge the tool has no need of credentials, so an Authorization header in
        // the requests could only have been volunteered.
        serveAccount(false);

        // The protocol is limited to CardDAV because only _carddav records were added. The
        // password command is given even though no password is needed, so that there is one that
        // could leak.
        const Run run = runTool({QStringLiteral("discover"), QStringLiteral("--protocol"),
                                 QStringLiteral("carddav"), QStringLiteral("--allow-http"),
                                 QStringLiteral("--nameserver"), dns.address().toString(),
                                 QStringLiteral("--password-command"), script("echo", 0), user});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QByteArray line =
                m_server->url(QStringLiteral("/contacts/alice/book/")).toEncoded() + "\tBook\t";
        QVERIFY2(run.out.startsWith(line), qPrintable(run.describe()));
        // The whole run is checked, since the header on a single request would already hand the
        // password to a host outside example.test.
        for (const ScriptedServer::Request &r : m_server->requests())
            QVERIFY(!r.hasHeader("Authorization"));
    }

    // `ostrel sync ADDRESS DIR`: the SRV records of both services lead to one server, and one
    // run mirrors its calendar and its address book.
    void syncAnAddress()
    {
        LoopbackDns dns;
        for (const char *service : {"_caldav._tcp.example.test", "_carddav._tcp.example.test"}) {
            dns.addSrv({QString::fromLatin1(service), QStringLiteral("127.0.0.1"), m_server->port(),
                        0, 0});
            dns.addTxt(QString::fromLatin1(service), QStringLiteral("path=/dav/"));
        }
        requireDns(dns);
        // This text goes into the XML answer unescaped, so it must stay free of "<" and "&". The
        // same holds for the card below.
        const QByteArray event = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:e1\r\n"
                                 "SUMMARY:Found by address\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        const QByteArray card =
                "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c1\r\nFN:Found by address\r\nEND:VCARD\r\n";
        // Capturing by reference works because serveAccount() calls the function before it
        // returns, while event and card are still alive.
        serveAccount(false, [&](Routes &routes) {
            routes.add("REPORT", "", "/calendars/alice/cal/",
                       multistatusReply(response("/calendars/alice/cal/e1.ics",
                                                 "<d:getetag>\"e1\"</d:getetag><c:calendar-data>"
                                                         + event + "</c:calendar-data>")));
            routes.add("REPORT", "", "/contacts/alice/book/",
                       multistatusReply(response("/contacts/alice/book/c1.vcf",
                                                 "<d:getetag>\"c1\"</d:getetag>"
                                                 "<card:address-data>"
                                                         + card + "</card:address-data>")));
        });
        // The test names this folder but does not create it.
        const QString dir = m_dir.filePath(QStringLiteral("mirror"));
        const Run run =
                runTool({QStringLiteral("sync"), QStringLiteral("--allow-http"),
                         QStringLiteral("--nameserver"), dns.address().toString(),
                         QStringLiteral("--password-command"), script("echo", 0), user, dir});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // The folder is the last segment of the collection's href, not its display name:
        // /calendars/alice/cal/e1.ics becomes cal/e1.ics, although the calendar is called
        // "Calendar".
        QFile ics(dir + QStringLiteral("/cal/e1.ics"));
        QVERIFY2(ics.open(QIODevice::ReadOnly), qPrintable(run.describe()));
        QVERIFY(ics.readAll().contains("SUMMARY:Found by address"));
        QFile vcf(dir + QStringLiteral("/book/c1.vcf"));
        QVERIFY2(vcf.open(QIODevice::ReadOnly), qPrintable(run.describe()));
        QVERIFY(vcf.readAll().contains("FN:Found by address"));
    }

    // Every step tried is on the error, one per line, and the exit code is 1.
    void discoveryFailure()
    {
        m_server->setHandler([](const ScriptedServer::Request &) { return statusReply(404); });
        const QString host = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
        // The timeout bounds the https step: it opens a TLS handshake with a port that speaks
        // plain HTTP, which can leave a client waiting.
        const Run run = runTool({QStringLiteral("discover"), QStringLiteral("--protocol"),
                                 QStringLiteral("caldav"), QStringLiteral("--allow-http"),
                                 QStringLiteral("--timeout"), QStringLiteral("5"), host});
        QCOMPARE(run.exitCode, 1);
        const QString port = QString::number(m_server->port());
        // The expected text stops after "caldav: " because the reason for a failed TLS connection
        // depends on the platform. The two-argument arg() fills %1 with host and port together and
        // %2 with the port alone.
        QVERIFY2(run.err.contains(QStringLiteral("ostrel discover: %1: No calendar or address book "
                                                 "service was found. Tried:\n  CalDAV: "
                                                 "https://127.0.0.1:%2/.well-known/caldav: ")
                                          .arg(host, port)
                                          .toUtf8()),
                 qPrintable(run.describe()));
        // Matching the end of the output fixes the order of the last two steps, the well-known
        // path and then the root, and shows that nothing is printed after them.
        QVERIFY2(run.err.endsWith(
                         QStringLiteral("\n  CalDAV: http://127.0.0.1:%1/.well-known/caldav: "
                                        "There was a problem with the request. Resource not "
                                        "found (404).\n  CalDAV: http://127.0.0.1:%1/: There "
                                        "was a problem with the request. Resource not found "
                                        "(404).\n")
                                 .arg(port)
                                 .toUtf8()),
                 qPrintable(run.describe()));
    }

    // An address with nothing after the "@" is a usage error, so the code is 2, unlike the 1 of a
    // discovery that ran and found nothing.
    void badAddress()
    {
        const Run run = runTool({QStringLiteral("discover"), QStringLiteral("alice@")});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("ostrel discover: not an e-mail address, host or http(s) "
                                    "URL: alice@\n"),
                 qPrintable(run.describe()));
    }

    void passwordCommand_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("program and arguments") << QStringLiteral("script");
        QTest::newRow("a shell the user writes") << QStringLiteral("shell");
    }

    // The first line of the command's output is the password.
    void passwordCommand()
    {
        QFETCH(QString, how);
        // The server is the judge here: it compares the whole header, so a password with a
        // trailing newline or the second line attached would be refused.
        serveAccount(true);
        // QString::arg() replaces %1 but leaves %s alone, giving: sh -c "printf '%s\nsecond
        // line\n' 'pw from the command'". The double-quoted part must reach sh as one argument, or
        // the shell would run printf without its operands.
        const QString command = how == QLatin1String("shell")
                ? QStringLiteral("sh -c \"printf '%s\\nsecond line\\n' '%1'\"").arg(password)
                : script("echo", 0);
        const Run run = runTool({QStringLiteral("discover"), QStringLiteral("--user"), user,
                                 QStringLiteral("--password-command"), command,
                                 m_server->url(QStringLiteral("/dav/")).toString()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(run.out.contains("\tCalendar\t"));
    }

    void failingPasswordCommand_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("exit status")
                << QStringLiteral("fail") << QByteArray("failed with exit status 3\n");
        QTest::newRow("no output")
                << QStringLiteral("empty") << QByteArray("printed no first line\n");
        // The expected message ends at the colon because the system's own reason follows it.
        QTest::newRow("no such program")
                << QStringLiteral("missing") << QByteArray("cannot run /nonexistent/pass: ");
    }

    // The failure says how the command ended, never what it printed; nothing is sent.
    void failingPasswordCommand()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, message);
        serveAccount(true);
        // "missing" must not go through script(), which would create the file. "empty" exits with
        // 0, so the lack of output is the sole cause of its failure, while "fail" exits with the 3
        // that its message quotes.
        const QString command = kind == QLatin1String("missing")
                ? QStringLiteral("/nonexistent/pass show dav")
                : script(kind.toUtf8(), kind == QLatin1String("fail") ? 3 : 0);
        const Run run = runTool({QStringLiteral("discover"), QStringLiteral("--user"), user,
                                 QStringLiteral("--password-command"), command,
                                 m_server->url(QStringLiteral("/dav/")).toString()});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("ostrel discover: --password-command: "),
                 qPrintable(run.describe()));
        QVERIFY2(run.err.contains(message), qPrintable(run.describe()));
        // The "fail" script prints the password before it exits, so there is something to leak
        // into either stream.
        QVERIFY(!run.err.contains(password.toUtf8()));
        QVERIFY(!run.out.contains(password.toUtf8()));
        QCOMPARE(m_server->requests().size(), 0);
    }

    void token_data()
    {
        QTest::addColumn<bool>("fromCommand");
        QTest::newRow("--token-command") << true;
        QTest::newRow("OSTREL_TOKEN") << false;
    }

    // A token instead of a user and password, sent as "Authorization: Bearer".
    void token()
    {
        QFETCH(bool, fromCommand);
        // The handler lets everything in, so success alone proves nothing about the token; the
        // header check at the end does.
        serveAccount(false);
        QStringList args{QStringLiteral("discover"),
                         m_server->url(QStringLiteral("/dav/")).toString()};
        QHash<QString, QString> env;
        if (fromCommand)
            args << QStringLiteral("--token-command") << script("echo", 0);
        else
            env.insert(QStringLiteral("OSTREL_TOKEN"), password);
        const Run run = runTool(args, env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY(run.out.contains("\tCalendar\t"));
        // An empty list would let the loop below pass without checking anything.
        QVERIFY(!m_server->requests().isEmpty());
        // The server sends no challenge here, so the token has to be on the first request already.
        // The exact comparison also shows that the second line printed by the command was dropped.
        for (const ScriptedServer::Request &r : m_server->requests())
            QCOMPARE(r.header("Authorization"), "Bearer " + password.toUtf8());
    }

    void tokenRefused()
    {
        // Every request is refused, whatever token it carries, so the run ends with the refusal
        // and exit code 1 instead of a usage error.
        m_server->setHandler([](const ScriptedServer::Request &) {
            return challengeReply("Bearer error=\"invalid_token\"");
        });
        const Run run = runTool(
                {QStringLiteral("discover"), m_server->url(QStringLiteral("/dav/")).toString()},
                {{QStringLiteral("OSTREL_TOKEN"), password}});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("The server refused the bearer token (401)."),
                 qPrintable(run.describe()));
        QVERIFY(!run.err.contains(password.toUtf8()));
    }

private:
    // Call this after adding the records and before using dns.address(). A DNS server that does
    // not start counts as a failure unless interopSkipped() allows a skip; the reason is reported
    // either way.
    void requireDns(LoopbackDns &dns)
    {
        if (!dns.start(QStringLiteral("example.test"))) {
            if (RealServers::interopSkipped())
                QSKIP(qPrintable(dns.whyNot()));
            QFAIL(qPrintable(dns.whyNot()));
        }
    }

    // A script in the test's folder: "echo" prints the password and a second line, "fail"
    // prints it and exits with `status`, "empty" prints nothing.
    QString script(const QByteArray &kind, int status)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(kind) + QStringLiteral(".sh"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        QByteArray body = "#!/bin/sh\n";
        // Passing the password as an operand of %s keeps printf from interpreting a "%" or
        // backslash in it. For "fail" with status 3 the script prints the password, then "second
        // line", then runs "exit 3".
        if (kind != "empty")
            body += "printf '%s\\nsecond line\\n' '" + password.toUtf8() + "'\n";
        body += "exit " + QByteArray::number(status) + "\n";
        file.write(body);
        // Closing flushes the buffered text, so the script is complete before the tool runs it.
        file.close();
        // The tool is given the bare path, so the file needs the execute bit; a newly created file
        // does not have it.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // /dav/ names the principal, which names both homes, each holding one collection; with
    // `basic`, only the command's password is let in.
    void serveAccount(bool basic, const std::function<void(Routes &)> &more = {})
    {
        // The client's path is /dav/, /principals/alice/, then the two homes. Depth 0 asks about a
        // home itself, and depth 1 lists the collection in it.
        Routes routes;
        addPrincipal(routes, "/dav/", "/principals/alice/", homeSets());
        routes.propfind("0", "/calendars/alice/",
                        multistatusReply(response("/calendars/alice/", "<d:displayname/>")));
        routes.propfind(
                "1", "/calendars/alice/",
                multistatusReply(response("/calendars/alice/cal/", calendarProps("Calendar"))));
        routes.propfind("0", "/contacts/alice/",
                        multistatusReply(response("/contacts/alice/", "<d:displayname/>")));
        routes.propfind(
                "1", "/contacts/alice/",
                multistatusReply(response("/contacts/alice/book/", addressbookProps("Book"))));
        // The extra routes must be added before the handler below copies the table. An empty
        // std::function tests false, and calling it would throw.
        if (more)
            more(routes);
        const QByteArray expected = basicAuthorization(user, password);
        // The handler outlives this call, so it captures copies. Credentials are checked before
        // routing, so an unauthorised request gets the challenge whatever its path.
        m_server->setHandler([routes, basic, expected](const ScriptedServer::Request &request) {
            if (basic && request.header("Authorization") != expected)
                return challengeReply("Basic realm=\"dav\"");
            return routes.answer(request);
        });
    }

    std::unique_ptr<ScriptedServer> m_server;
    // Created once with the test object and shared by all tests, so a script of the same kind is
    // overwritten by the next test that asks for it. The folder is removed with the object.
    QTemporaryDir m_dir;
};

// The guiless main needs no display. The class is defined in a .cpp file, so the moc output has to
// be included after it.
QTEST_GUILESS_MAIN(TestOstrelDiscovery)
#include "tst_ostrel_discovery.moc"
