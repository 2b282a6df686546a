// Service discovery through a real DNS server on loopback (dnsmasq) and the scripted server.
#include "davanswers.h"
#include "davservicediscoveryjob.h"
#include "loopbackdns.h"
#include "realservers.h"
#include "scriptedserver.h"

#include <QTest>

using namespace Ostrel;
using namespace DavAnswers;

namespace {

// The zone handed to the DNS server. The record names in the tests spell the same domain out, so a
// change here has to be made there too.
const QString domain = QStringLiteral("example.test");
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("s3cret");

// The hrefs are plain paths, so the job has to resolve them against the server that answered; the
// tests expect full URLs with its port.
QByteArray homeSets()
{
    return "<c:calendar-home-set><d:href>/calendars/alice/</d:href></c:calendar-home-set>"
           "<card:addressbook-home-set><d:href>/contacts/alice/</d:href>"
           "</card:addressbook-home-set>";
}

// A context path at /dav/ naming the principal /principals/alice/, which names both homes.
Routes account()
{
    Routes routes;
    addPrincipal(routes, "/dav/", "/principals/alice/", homeSets());
    return routes;
}

// Joins with blanks, so an unexpected second home set would show up in a comparison with a single
// URL. QUrl::toString() keeps user name and password, so a URL carrying credentials would differ
// as well.
QString urls(const DavUrl::List &list)
{
    QStringList out;
    for (const DavUrl &u : list)
        out.append(u.url().toString());
    return out.join(QLatin1Char(' '));
}

} // namespace

// Each test publishes its DNS records, calls startDns(), gives the HTTP server its routes or
// handler, and then runs a job from discovery(). Tests that start from a URL leave the DNS part
// out. What the job did is read from three places: its own list of steps, the queries seen by the
// DNS server and the requests seen by the HTTP server.
class TestServiceDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test and every data row, so queries and requests start out empty each
    // time. The DNS server is only created here; a test starts it once its records are added.
    void init()
    {
        m_server = std::make_unique<ScriptedServer>();
        QVERIFY(m_server->start());
        m_dns = std::make_unique<LoopbackDns>();
    }

    void cleanup()
    {
        m_dns.reset();
        m_server.reset();
    }

    // SRV and TXT name the context path; both protocols are found from an address.
    void srvWithTxtPath()
    {
        // Only the plain services are published, which is why this test has to allow plain http to
        // find anything.
        addSrv(QStringLiteral("_caldav._tcp"), m_server->port());
        addSrv(QStringLiteral("_carddav._tcp"), m_server->port());
        m_dns->addTxt(QStringLiteral("_caldav._tcp.example.test"), QStringLiteral("path=/dav/"));
        m_dns->addTxt(QStringLiteral("_carddav._tcp.example.test"), QStringLiteral("path=/dav/"));
        startDns();
        account().install(*m_server);

        auto *job = discovery(QStringLiteral("alice@example.test"));
        job->setPlainHttpAllowed(true);
        QVERIFY2(job->exec(), qPrintable(job->errorText()));
        QCOMPARE(job->foundProtocols(), (QList<Protocol>{CalDav, CardDav}));
        const QString base = m_server->url(QStringLiteral("/")).toString();
        QCOMPARE(job->principalUrl(CalDav).url().toString(),
                 base + QStringLiteral("principals/alice/"));
        QCOMPARE(urls(job->homeSets(CalDav)), base + QStringLiteral("calendars/alice/"));
        QCOMPARE(urls(job->homeSets(CardDav)), base + QStringLiteral("contacts/alice/"));
        QCOMPARE(job->homeSets(CardDav).first().protocol(), CardDav);
        QCOMPARE(job->foundBy(CalDav), DavServiceDiscoveryJob::DnsStep);
        // TLS first: the secure service is asked before the plain one, and TXT after SRV.
        QCOMPARE(m_dns->queries(),
                 (QStringList{QStringLiteral("SRV _caldavs._tcp.example.test"),
                              QStringLiteral("SRV _caldav._tcp.example.test"),
                              QStringLiteral("TXT _caldav._tcp.example.test"),
                              QStringLiteral("SRV _carddavs._tcp.example.test"),
                              QStringLiteral("SRV _carddav._tcp.example.test"),
                              QStringLiteral("TXT _carddav._tcp.example.test")}));
        // One for each protocol: CalDAV and CardDAV both ask the context path, even though it is
        // the same one.
        QCOMPARE(requestsTo(*m_server, "PROPFIND", "/dav/").size(), 2);
    }

    // Without a TXT path the well-known URL of the SRV target is asked; its redirect is
    // followed to the context path.
    void srvThenWellKnown()
    {
        // No TXT record is added, so the SRV answer gives host and port but no path.
        addSrv(QStringLiteral("_caldav._tcp"), m_server->port());
        startDns();
        Routes routes = account();
        routes.add("PROPFIND", "", "/.well-known/caldav", ScriptedServer::redirect(301, "/dav/"));
        routes.install(*m_server);

        auto *job = discovery(QStringLiteral("example.test"));
        job->setProtocols({CalDav});
        job->setPlainHttpAllowed(true);
        QVERIFY2(job->exec(), qPrintable(job->errorText()));
        QCOMPARE(job->foundBy(CalDav), DavServiceDiscoveryJob::WellKnownStep);
        QCOMPARE(urls(job->homeSets(CalDav)),
                 m_server->url(QStringLiteral("/calendars/alice/")).toString());
        const QString port = QString::number(m_server->port());
        // One entry for each step in the order taken: the secure lookup that finds nothing, the
        // plain lookup, then the well-known URL. The last names the principal reached through the
        // redirect and the home set found there.
        QCOMPARE(job->stepsTried(),
                 (QStringList{
                         QStringLiteral("CalDAV: DNS _caldavs._tcp.example.test: no SRV record "
                                        "(Non existent domain)."),
                         QStringLiteral("CalDAV: DNS _caldav._tcp.example.test: SRV record points "
                                        "to 127.0.0.1:%1, no TXT path.")
                                 .arg(port),
                         QStringLiteral("CalDAV: http://127.0.0.1:%1/.well-known/caldav: the "
                                        "principal http://127.0.0.1:%1/principals/alice/ names "
                                        "the home sets http://127.0.0.1:%1/calendars/alice/.")
                                 .arg(port)}));
    }

    // The plain service is not even looked up unless the caller allows plain http.
    void plainServiceOnlyWhenAllowed()
    {
        // The record exists and the server would answer, so the failure below can only come from
        // plain http not being allowed.
        addSrv(QStringLiteral("_caldav._tcp"), m_server->port());
        startDns();
        account().install(*m_server);

        auto *job = discovery(QStringLiteral("alice@example.test"));
        job->setProtocols({CalDav});
        QVERIFY(!job->exec());
        // The single query shows that _caldav was not even asked for. After the secure lookup the
        // job goes on to the https well-known URL of the domain itself.
        QCOMPARE(m_dns->queries(), QStringList{QStringLiteral("SRV _caldavs._tcp.example.test")});
        QCOMPARE(job->error(), int(ServiceDiscoveryFailed));
        // Compared as a prefix, because the text after the last colon is the reason the https
        // request failed, which this test leaves open.
        QVERIFY2(job->errorText().startsWith(QStringLiteral(
                         "No calendar or address book service was found. Tried:\nCalDAV: DNS "
                         "_caldavs._tcp.example.test: no SRV record (Non existent domain).\n"
                         "CalDAV: https://example.test/.well-known/caldav: ")),
                 qPrintable(job->errorText()));
        QCOMPARE(m_server->requests().size(), 0);
    }

    // RFC 2782: the lower priority first; a target that does not answer gives way to the next.
    void srvPriorityOrder()
    {
        // Takes a port that was just in use by a server of its own and is released at the end of
        // the block, so that connecting to it is refused.
        quint16 closedPort = 0;
        {
            ScriptedServer closed; // nothing listens on its port once it is gone
            QVERIFY(closed.start());
            closedPort = closed.port();
        }

        // The working target is added first but has priority 20, the closed one below has 10. The
        // job must therefore try the closed one first, which the order in which the records are
        // added would not bring about.
        m_dns->addSrv({QStringLiteral("_caldav._tcp.example.test"), QStringLiteral("127.0.0.1"),
                       m_server->port(), 20, 0});
        m_dns->addSrv({QStringLiteral("_caldav._tcp.example.test"), QStringLiteral("127.0.0.1"),
                       closedPort, 10, 0});
        m_dns->addTxt(QStringLiteral("_caldav._tcp.example.test"), QStringLiteral("path=/dav/"));
        startDns();
        account().install(*m_server);

        auto *job = discovery(QStringLiteral("example.test"));
        job->setProtocols({CalDav});
        job->setPlainHttpAllowed(true);
        QVERIFY2(job->exec(), qPrintable(job->errorText()));
        const QStringList steps = job->stepsTried();
        // Secure lookup, plain lookup, refused target, working target.
        QCOMPARE(steps.size(), 4);
        // The targets are listed by priority, so the closed port comes before that of the running
        // server.
        QCOMPARE(steps.at(1),
                 QStringLiteral("CalDAV: DNS _caldav._tcp.example.test: SRV record points to "
                                "127.0.0.1:%1, 127.0.0.1:%2, TXT path /dav/.")
                         .arg(closedPort)
                         .arg(m_server->port()));
        QVERIFY2(steps.at(2).startsWith(
                         QStringLiteral("CalDAV: http://127.0.0.1:%1/dav/: ").arg(closedPort)),
                 qPrintable(steps.at(2)));
        QVERIFY2(steps.at(2).contains(QStringLiteral("refused the connection")),
                 qPrintable(steps.at(2)));
        QCOMPARE(job->foundBy(CalDav), DavServiceDiscoveryJob::DnsStep);
    }

    // An SRV target outside the address's domain gets no credentials; the failure says so.
    void srvTargetOutsideDomainGetsNoCredentials()
    {
        addSrv(QStringLiteral("_caldav._tcp"), m_server->port());
        m_dns->addTxt(QStringLiteral("_caldav._tcp.example.test"), QStringLiteral("path=/dav/"));
        startDns();
        // Every request is challenged, so the job has a reason to send the credentials and must
        // still hold them back.
        m_server->setHandler([](const ScriptedServer::Request &) {
            return challengeReply("Basic realm=\"dav\"");
        });

        auto *job = discovery(QStringLiteral("alice@example.test"));
        job->setProtocols({CalDav});
        job->setPlainHttpAllowed(true);
        job->setCredentials(user, password);
        QVERIFY(!job->exec());
        const QString port = QString::number(m_server->port());
        const QString text = job->errorText();
        // The notice about the credentials has a line of its own, apart from the failed request
        // checked next, and tells the user how to have them used there.
        QVERIFY2(text.contains(QStringLiteral(
                         "CalDAV: The credentials are not sent to 127.0.0.1: it is not within "
                         "example.test. Give its URL to use them there.\n")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("CalDAV: http://127.0.0.1:%1/dav/: There was a "
                                              "problem with the request. Invalid "
                                              "username/password (401). No credentials were "
                                              "sent there.")
                                       .arg(port)),
                 qPrintable(text));
        // Without this check the loop below would also pass if nothing had been sent at all.
        QVERIFY(!m_server->requests().isEmpty());
        for (const ScriptedServer::Request &r : m_server->requests())
            QVERIFY(!r.hasHeader("Authorization"));
    }

    // A well-known URL that answers 404: the context path "/" of the same host is asked.
    void wellKnown404FallsBackToRoot()
    {
        // Only "/" and the principal get routes; the well-known URLs have none, and the first step
        // is expected to report 404 for them.
        Routes routes;
        addPrincipal(routes, "/", "/principals/alice/", homeSets());
        routes.install(*m_server);

        // The address is an http URL, so the job may use plain http without setPlainHttpAllowed().
        auto *job = discovery(m_server->url(QStringLiteral("/")).toString());
        job->setCredentials(user, password);
        QVERIFY2(job->exec(), qPrintable(job->errorText()));
        QCOMPARE(job->foundProtocols(), (QList<Protocol>{CalDav, CardDav}));
        QCOMPARE(job->foundBy(CardDav), DavServiceDiscoveryJob::ContextPathStep);
        const QString port = QString::number(m_server->port());
        QCOMPARE(job->stepsTried().first(),
                 QStringLiteral("CalDAV: http://127.0.0.1:%1/.well-known/caldav: There was a "
                                "problem with the request. Resource not found (404).")
                         .arg(port));
        // The home sets carry the credentials: they are of the origin they were given for.
        QCOMPARE(job->homeSets(CalDav).first().url().userName(), user);
        // Each protocol has its own well-known URL, so the CalDAV result does not spare CardDAV
        // the attempt.
        QCOMPARE(requestsTo(*m_server, "PROPFIND", "/.well-known/carddav").size(), 1);
        for (const ScriptedServer::Request &r : m_server->requests())
            QCOMPARE(r.header("Authorization"), basicAuthorization(user, password));
    }

    // A well-known redirect to another host (localhost instead of 127.0.0.1) is followed
    // without the credentials; the failure there says why it failed.
    void wellKnownRedirectToAnotherHost()
    {
        // Both names lead to the same server and port, but they are different hosts to the job.
        // The Host header is what tells the handler and the final loop which name was used.
        const QByteArray other = "http://localhost:" + QByteArray::number(m_server->port());
        m_server->setHandler([other](const ScriptedServer::Request &request) {
            // Checked before the path, so that whatever is asked of localhost gets the challenge.
            if (request.header("Host").startsWith("localhost"))
                return challengeReply("Basic realm=\"dav\"");
            if (request.path == "/.well-known/caldav")
                return ScriptedServer::redirect(301, other + "/dav/");
            return statusReply(404);
        });

        auto *job = discovery(m_server->url(QStringLiteral("/")).toString());
        job->setProtocols({CalDav});
        job->setCredentials(user, password);
        QVERIFY(!job->exec());
        const QString port = QString::number(m_server->port());
        // Two attempts in one text: the well-known URL with the redirect it followed, ending in
        // 401, and then the context path "/", ending in 404.
        QCOMPARE(job->errorText(),
                 QStringLiteral(
                         "No calendar or address book service was found. Tried:\n"
                         "CalDAV: http://127.0.0.1:%1/.well-known/caldav, then "
                         "http://localhost:%1/dav/: There was a problem with the request. "
                         "Invalid username/password (401). The credentials were not sent to "
                         "localhost: they are for 127.0.0.1 only.\n"
                         "CalDAV: http://127.0.0.1:%1/: There was a problem with the request. "
                         "Resource not found (404).")
                         .arg(port));
        for (const ScriptedServer::Request &r : m_server->requests()) {
            if (r.header("Host").startsWith("localhost"))
                QVERIFY(!r.hasHeader("Authorization"));
            else
                QVERIFY(r.hasHeader("Authorization"));
        }
    }

    // A URL with a path is the context path itself: nothing else is asked.
    void urlWithPathIsTheContextPath()
    {
        account().install(*m_server);
        auto *job = discovery(m_server->url(QStringLiteral("/dav/")).toString());
        job->setProtocols({CardDav});
        QVERIFY2(job->exec(), qPrintable(job->errorText()));
        QCOMPARE(job->foundBy(CardDav), DavServiceDiscoveryJob::ContextPathStep);
        QCOMPARE(job->principalUrl(CardDav).url(),
                 m_server->url(QStringLiteral("/principals/alice/")));
        // The context path and the principal. A well-known URL asked on the way would make it
        // three.
        QCOMPARE(m_server->requests().size(), 2);
    }

    // The first row has nothing after the @, so no host can be taken from it. The second has a
    // usable host name but a protocol that discovery does not cover, so it must stop before any
    // lookup.
    void nothingToAsk_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QList<Protocol>>("protocols");
        QTest::addColumn<QString>("why");
        QTest::newRow("no address") << QStringLiteral("alice@") << QList<Protocol>{CalDav}
                                    << "\"alice@\" is no e-mail address, host name or http(s) URL.";
        QTest::newRow("GroupDAV only")
                << QStringLiteral("example.test") << QList<Protocol>{GroupDav}
                << "Only CalDAV and CardDAV have service discovery.";
    }

    // Nothing is sent, and the error says why.
    void nothingToAsk()
    {
        QFETCH(QString, address);
        QFETCH(QList<Protocol>, protocols);
        QFETCH(QString, why);
        auto *job = discovery(address);
        job->setProtocols(protocols);
        QVERIFY(!job->exec());
        QCOMPARE(job->errorText(),
                 QStringLiteral("No calendar or address book service was found. Tried:\n") + why);
        // Covers HTTP only. The DNS server is not started for these rows, so its query list is not
        // looked at.
        QCOMPARE(m_server->requests().size(), 0);
    }

private:
    // Takes the service without its domain, such as _caldav._tcp, and points it at loopback with
    // priority and weight 0. Tests that need other priorities call the DNS server directly.
    void addSrv(const QString &service, quint16 port)
    {
        m_dns->addSrv({service + QStringLiteral(".example.test"), QStringLiteral("127.0.0.1"), port,
                       0, 0});
    }

    // To be called after the records are added. If the server cannot start, interopSkipped()
    // decides whether the test counts as skipped or failed; the reason is reported in both cases.
    void startDns()
    {
        if (!m_dns->start(domain)) {
            if (RealServers::interopSkipped())
                QSKIP(qPrintable(m_dns->whyNot()));
            QFAIL(qPrintable(m_dns->whyNot()));
        }
    }

    // Sends the job's lookups to the loopback DNS server instead of the system's resolver.
    // Protocols, credentials and permission for plain http stay at the job's defaults for the test
    // to set before exec().
    DavServiceDiscoveryJob *discovery(const QString &address)
    {
        auto *job = new DavServiceDiscoveryJob(address);
        if (m_dns)
            job->setNameserver(m_dns->address());
        return job;
    }

    // Made anew by init() for each test, so neither routes nor records can leak from one test into
    // the next.
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<LoopbackDns> m_dns;
};

QTEST_GUILESS_MAIN(TestServiceDiscovery)
#include "tst_davservicediscoveryjob.moc"
