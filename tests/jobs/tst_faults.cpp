/*
 * Runs an item listing or a collection discovery against a local server that misbehaves in one
 * chosen way, and checks the error text, the retry advice and the clean end of the job. Each row
 * of faults_data() names a fault, a kind of job and the expected outcome; faults() lets answerTo()
 * shape the server's replies for that fault and then starts the job. Timeout, deadline and size
 * limit are Ferry's defaults, shared by all transfers, so faults() sets them before the job under
 * test is made and cleanup() puts them back after each row.
 */
#include "scriptedserver.h"

#include "davcollectionsfetchjob.h"
#include "davitemslistjob.h"
#include "etagcache.h"

#include <ferry.h>

#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Ostrel;

// What a hostile or broken server can do to a job, each fault against the real transfer
// layer: the job ends, reports once, and says what happened.
namespace {

// Most of these select a reply in answerTo(). Refused and SecureToPlain are staged in faults()
// instead, by taking the server down and by putting a redirecting https server in front of it.
enum Fault {
    Refused,
    NeverAnswers,
    NeverAnswersAgain,
    Trickle,
    CutMidBody,
    ShortOfLength,
    Busy503Seconds,
    Busy429Date,
    RedirectLoop,
    Repeated401,
    Repeated401Digest,
    DeepNesting,
    DeeperNesting,
    EntityBomb,
    HugeMultistatus,
    LargeWholeAnswer,
    GzipBomb,
    HtmlPage,
    SecureToPlain,
};

// Listing runs a DavItemsListJob, Discovery a DavCollectionsFetchJob. The same answer can end
// differently: 100,000 nested levels are read by the first and turned down by the second.
enum Kind { Listing, Discovery };

// The root element is left open. Whoever uses it appends the end tag, or leaves it off on purpose
// as DeeperNesting does.
const QByteArray multistatusHead = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
// One complete member, also used as the unit that the large answers repeat; its size decides how
// often.
const QByteArray oneResponse = "<d:response><d:href>/col/a.vcf</d:href><d:propstat><d:prop>"
                               "<d:getetag>\"1\"</d:getetag><d:resourcetype/></d:prop>"
                               "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";

// Builds a document of less than 1 KB that would grow enormously if its entities were expanded.
// Entity a is 10 characters, and each of the ten entities b to k refers ten times to the one
// before: b gives 100 characters, c 1,000, and k 10 to the power of 11.
QByteArray entityBomb()
{
    QByteArray doc = "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'k'; ++c) {
        // c - 1 is an int; the cast makes it a character again, so that the letter and not a
        // number is appended.
        const char previous = char(c - 1);
        doc += QByteArray("<!ENTITY ") + c + " \"" + QByteArray("&") + previous + ";";
        // QByteArray around "&" makes the + join text; a bare literal plus a char would be pointer
        // arithmetic. This line and the ones around it add up to ten references for each entity.
        doc += QByteArray("&") + previous + ";" + QByteArray("&") + previous + ";";
        doc += QByteArray("&") + previous + ";" + QByteArray("&") + previous + ";";
        doc += QByteArray("&") + previous + ";" + QByteArray("&") + previous + ";";
        doc += QByteArray("&") + previous + ";" + QByteArray("&") + previous + ";";
        doc += QByteArray("&") + previous + ";\">";
    }
    // The reference sits in the href, a text the jobs have to read, so the expansion would not be
    // passed over as unknown content.
    return doc
            + "]><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&k;</d:href>"
              "</d:response></d:multistatus>";
}

// `nth`: 1 for the first request the server got, 2 for the next, ...
ScriptedServer::Reply answerTo(Fault fault, const ScriptedServer::Request &request, int nth)
{
    // Start from a complete, correct answer and spoil one thing about it. The cases that assign a
    // new Reply drop this body as well.
    ScriptedServer::Reply reply =
            ScriptedServer::multistatus(multistatusHead + oneResponse + "</d:multistatus>");
    switch (fault) {
    // No request gets here, because faults() removes the server before the job starts.
    case Refused:
        break;
    case NeverAnswers:
        reply.stall = true;
        break;
    case NeverAnswersAgain:
        // The first answer keeps its connection open; the request after it gets nothing.
        reply.stall = nth > 1;
        break;
    case Trickle:
        reply.headers.emplaceBack("Content-Length", "100000000");
        // One byte every 20 ms is 50 bytes a second, so the 100,000,000 announced would take over
        // 23 days. Data keeps coming, so the inactivity timeout does not strike; the deadline has
        // to.
        reply.pieceBytes = 1;
        reply.pieceDelayMs = 20;
        reply.endless = true;
        break;
    case CutMidBody:
        // Half of the body leaves elements open, and then the connection closes.
        reply.sendBodyBytes = int(reply.body.size() / 2);
        reply.closeAfter = true;
        break;
    case ShortOfLength:
        // The XML itself is complete here; just the announced length shows that 100 bytes have not
        // come. Closing matters: on an open connection the client would go on waiting for them.
        reply.headers.emplaceBack("Content-Length", QByteArray::number(reply.body.size() + 100));
        reply.closeAfter = true;
        break;
    case Busy503Seconds:
        reply = ScriptedServer::Reply();
        reply.status = 503;
        reply.headers = {{"Retry-After", "120"}};
        break;
    case Busy429Date:
        reply = ScriptedServer::Reply();
        reply.status = 429;
        // The wait is the difference between the two headers, 12:01:30 less 12:00:00, so 90
        // seconds. Sending Date along makes the result independent of the clock of the machine
        // that runs the test.
        reply.headers = {{"Date", "Tue, 22 Dec 2026 12:00:00 GMT"},
                         {"Retry-After", "Tue, 22 Dec 2026 12:01:30 GMT"}};
        break;
    case RedirectLoop:
        // The paths alternate: /col/ leads to /col/again/, and that leads back to /col/.
        reply = ScriptedServer::redirect(
                301, request.path.endsWith("/again/") ? "/col/" : "/col/again/");
        break;
    case Repeated401:
        reply = ScriptedServer::Reply();
        // The reply is the same whatever credentials the request carries, so the job has to decide
        // for itself when to stop.
        reply.status = 401;
        reply.headers = {{"WWW-Authenticate", "Basic realm=\"dav\""}};
        break;
    case Repeated401Digest:
        reply = ScriptedServer::Reply();
        reply.status = 401;
        // The nonce stays n1 and nothing marks it as stale, so the second challenge means that the
        // credentials were turned down.
        reply.headers = {{"WWW-Authenticate", "Digest realm=\"dav\", nonce=\"n1\", qop=\"auth\""}};
        break;
    case DeepNesting:
        // The tags are balanced, so the document is well-formed and about 2.5 MB long; its depth
        // is the one unusual thing about it.
        reply.body = multistatusHead + QByteArray("<d:response>").repeated(100000)
                + QByteArray("</d:response>").repeated(100000) + "</d:multistatus>";
        break;
    case DeeperNesting:
        // 10 million levels in 110 MB, never held whole.
        reply.body = multistatusHead;
        // Eight bytes times 10,000,000 is 80 MB, below the default limit of 256 MiB, so the depth
        // has to end this and not the size. No level is ever closed.
        reply.repeat = "<d:prop>";
        reply.repeatCount = 10 * 1000 * 1000;
        break;
    case EntityBomb:
        reply.body = entityBomb();
        break;
    case HugeMultistatus:
        // 200 MB of responses, announced by Content-Length.
        reply.body = multistatusHead;
        reply.repeat = oneResponse;
        // The division rounds down, so the repeated part comes to 200 MB or slightly less. That is
        // far above the 64 MiB faults() allows for this fault.
        reply.repeatCount = 200 * 1000 * 1000 / oneResponse.size();
        reply.tail = "</d:multistatus>";
        break;
    case LargeWholeAnswer:
        // 20 MB: fine for a listing, too much for an answer read whole.
        reply.body = multistatusHead;
        reply.repeat = oneResponse;
        reply.repeatCount = 20 * 1000 * 1000 / oneResponse.size();
        reply.tail = "</d:multistatus>";
        break;
    case GzipBomb:
        // The qint64 has to come first: 4 * 1024 * 1024 * 1024 is 4,294,967,296 and would overflow
        // an int. The size limit must count the expanded bytes for the row's message to appear.
        reply = ScriptedServer::gzipBomb(qint64(4) * 1024 * 1024 * 1024);
        // The status is set afterwards so that the job takes the body for a multistatus and starts
        // to read it.
        reply.status = 207;
        break;
    // The plain server keeps its good answer. A job that followed the redirect would therefore
    // succeed, and the test would notice.
    case SecureToPlain:
        break;
    case HtmlPage:
        reply = ScriptedServer::Reply();
        // The 207 promises a multistatus, so the job has to find out from the content that this is
        // a web page.
        reply.status = 207;
        reply.headers = {{"Content-Type", "text/html"}};
        reply.body = "<html><body><p>Maintenance</p></body></html>";
        break;
    }
    return reply;
}

// An https server that redirects every request to the same path on plain http.
class RedirectToPlain : public QObject
{
public:
    bool start(const QSslConfiguration &tls, quint16 plainPort)
    {
        m_server.setSslConfiguration(tls);
        // plainPort is captured by value because the lambda runs long after start() has returned.
        // The loop is there because several connections may be waiting by the time the signal is
        // handled.
        connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this, plainPort] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket, plainPort] {
                    const QByteArray head = socket->readAll();
                    if (!head.contains("\r\n\r\n"))
                        return;
                    // The second word of the request line is the path: "PROPFIND /col/ HTTP/1.1"
                    // gives /col/.
                    const QByteArray path = head.split(' ').value(1);
                    socket->write("HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:"
                                  + QByteArray::number(plainPort) + path
                                  + "\r\nContent-Length: 0\r\n\r\n");
                });
                // The sockets outlive the lambda that took them, so each one deletes itself when
                // its peer has gone.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system choose a free port, so port() gives a usable number once this has
        // succeeded.
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QSslServer m_server;
};

// A certificate for 127.0.0.1 made for the test, trusted by the transfers.
bool trustedLoopbackCertificate(QSslConfiguration *tls, QString *why)
{
    // The directory and both files disappear when the function returns, so everything is read into
    // memory before that.
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    // waitForFinished() also returns false if the program could not be started or still runs after
    // 60 seconds.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        *why = QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    QFile certFile(cert);
    QFile keyFile(key);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no certificate written");
        return false;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(certFile.readAll());
    *tls = QSslConfiguration::defaultConfiguration();
    tls->setLocalCertificateChain(certificates);
    tls->setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    // The certificate signed itself, so it is its own authority and has to be added as one.
    // Without this the TLS handshake would fail before any redirect could be seen. cleanup() does
    // not take it back.
    Ferry::addCaCertificates(certificates);
    return !certificates.isEmpty();
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void faults_data();
    void faults();
};

// Qt Test calls this after every row, failed ones included. faults() sets timeout and deadline for
// each row but the size limit for one fault alone, so the rows after that one depend on the 256
// MiB being restored here.
void TestFaults::cleanup()
{
    Ferry::setDefaultTimeout(60000);
    Ferry::setDefaultDeadline(3600 * 1000);
    Ferry::setDefaultMaximumBodySize(qint64(256) * 1024 * 1024);
}

void TestFaults::faults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("kind");
    // %1 is the server's host and port, %2 its URL of the collection.
    QTest::addColumn<QString>("expected");
    // The last two columns are what the error tells the caller: whether trying later makes sense,
    // and after how many seconds. -1 means that the server named no time.
    QTest::addColumn<bool>("canRetryLater");
    QTest::addColumn<int>("retryAfter");

    // The first line of the text depends on the job and on where it failed. Transfer faults begin
    // the same for both kinds, while an answer that discovery cannot read begins with fetchFailed.
    const QString problem = QStringLiteral("There was a problem with the request.\n");
    const QString listFailed = QStringLiteral("There was a problem with the request.\n");
    const QString fetchFailed = QStringLiteral("Invalid responses from backend\n");
    QTest::newRow("connection refused") << int(Refused) << int(Listing)
                                        << problem
                    + QStringLiteral("The server %1 refused the connection; it may not be "
                                     "running.")
                                        << true << -1;
    QTest::newRow("accepted, never answered: inactivity timeout") << int(NeverAnswers)
                                                                  << int(Listing)
                                                                  << problem
                    + QStringLiteral("The server %1 sent nothing for too long; the request "
                                     "was given up.") << true << -1;
    QTest::newRow("never answered on a connection kept alive") << int(NeverAnswersAgain)
                                                               << int(Listing)
                                                               << problem
                    + QStringLiteral("The server %1 sent nothing for too long; the request "
                                     "was given up.") << true << -1;
    QTest::newRow("a byte now and then, never done: deadline") << int(Trickle) << int(Listing)
                                                               << problem
                    + QStringLiteral("The answer of the server %1 took too long to arrive; "
                                     "the request was given up.")
                                                               << true << -1;
    // Both rows below share this text: for the job it makes no difference whether broken XML or an
    // unmet Content-Length gave the break away.
    const QString broken = problem
            + QStringLiteral("The connection to the server %1 broke off before the whole answer "
                             "had arrived.");
    QTest::newRow("cut in the middle of the body")
            << int(CutMidBody) << int(Listing) << broken << false << -1;
    QTest::newRow("body shorter than its Content-Length")
            << int(ShortOfLength) << int(Listing) << broken << false << -1;
    QTest::newRow("503, Retry-After in seconds") << int(Busy503Seconds) << int(Listing)
                                                 << problem
                    + QStringLiteral("The server is busy and asks to try again in 120 s "
                                     "(503).") << true
                                                 << 120;
    QTest::newRow("429, Retry-After as an HTTP-date") << int(Busy429Date) << int(Listing)
                                                      << problem
                    + QStringLiteral("The server is busy and asks to try again in 90 s "
                                     "(429).") << true << 90;
    QTest::newRow("redirect loop") << int(RedirectLoop) << int(Listing)
                                   << problem
                    + QStringLiteral("The server redirects the request for %2 again and again "
                                     "(a redirect loop); the request was given up.")
                                   << false << -1;
    // %2 is the plain http address here, since faults() takes the shown URL before it switches to
    // the https one.
    QTest::newRow("https redirected to http") << int(SecureToPlain) << int(Listing)
                                              << problem
                    + QStringLiteral("The server redirected the secure request to the insecure "
                                     "address %2; the redirect was refused.")
                                              << false << -1;
    QTest::newRow("401 again after the credentials went")
            << int(Repeated401) << int(Listing)
            << problem + QStringLiteral("Invalid username/password (401).") << true << -1;
    QTest::newRow("401 again after a Digest answer")
            << int(Repeated401Digest) << int(Listing)
            << problem + QStringLiteral("Invalid username/password (401).") << true << -1;
    // The streaming reader passes over what it does not know in one pass.
    QTest::newRow("listing: nested 100,000 levels is read")
            << int(DeepNesting) << int(Listing) << QString() << false << -1;
    // Together with the row above this brackets the listing's limit: 100,000 levels are read,
    // 10,000,000 are not.
    QTest::newRow("listing: nested 10,000,000 levels") << int(DeeperNesting) << int(Listing)
                                                       << listFailed
                    + QStringLiteral("The server's answer nests its elements deeper than any DAV "
                                     "answer does; it was not read.")
                                                       << false << -1;
    QTest::newRow("discovery: nested 100,000 levels") << int(DeepNesting) << int(Discovery)
                                                      << fetchFailed
                    + QStringLiteral("The server's answer nests its elements deeper than any DAV "
                                     "answer does; it was not read.")
                                                      << false << -1;
    QTest::newRow("listing: entity-expansion bomb") << int(EntityBomb) << int(Listing)
                                                    << listFailed
                    + QStringLiteral("The server's answer declares XML entities, which no DAV "
                                     "answer needs; it was not read.")
                                                    << false << -1;
    // The same document is turned down by both jobs but described differently: the listing names
    // the entity declarations, discovery just calls it unreadable.
    QTest::newRow("discovery: entity-expansion bomb")
            << int(EntityBomb) << int(Discovery)
            << fetchFailed + QStringLiteral("The server's answer is no readable XML document.")
            << false << -1;
    const QString tooLarge = problem
            + QStringLiteral("The answer of the server %1 is larger than the limit for answers; "
                             "the request was given up.");
    QTest::newRow("listing: 200 MB multistatus")
            << int(HugeMultistatus) << int(Listing) << tooLarge << false << -1;
    QTest::newRow("discovery: 200 MB multistatus")
            << int(HugeMultistatus) << int(Discovery) << tooLarge << false << -1;
    // 20 MB is well below the default limit of 256 MiB, so this row passes if discovery holds
    // answers it reads whole to a smaller limit.
    QTest::newRow("discovery: 20 MB multistatus, read whole")
            << int(LargeWholeAnswer) << int(Discovery) << tooLarge << false << -1;
    QTest::newRow("listing: gzip expanding to 4 GB")
            << int(GzipBomb) << int(Listing) << tooLarge << false << -1;
    QTest::newRow("listing: HTML page") << int(HtmlPage) << int(Listing)
                                        << listFailed
                    + QStringLiteral("The server's answer is no DAV multistatus document (a web "
                                     "page, say).")
                                        << false << -1;
}

void TestFaults::faults()
{
    QFETCH(int, fault);
    QFETCH(int, kind);
    QFETCH(QString, expected);
    QFETCH(bool, canRetryLater);
    QFETCH(int, retryAfter);

    // Held by a pointer so that the Refused row can remove the server in the middle of the test.
    auto server = std::make_unique<ScriptedServer>();
    QVERIFY(server->start());
    const Fault f = Fault(fault);
    ScriptedServer *answering = server.get();
    server->setHandler([f, answering](const ScriptedServer::Request &request) {
        // The list of requests already includes the one being answered, so its size is 1 for the
        // first request.
        return answerTo(f, request, int(answering->requests().size()));
    });
    QUrl url = server->url(QStringLiteral("/col/"));
    // Address and port are noted while the server still exists. The shown URL is taken before the
    // credentials go in, so the expected text has neither name nor password.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server->port());
    const QString shownUrl = url.toDisplayString();
    if (f == Refused)
        server.reset(); // nothing listens on the port any longer
    RedirectToPlain secure;
    if (f == SecureToPlain) {
        QSslConfiguration tls;
        QString why;
        QVERIFY2(trustedLoopbackCertificate(&tls, &why), qPrintable(why));
        QVERIFY(secure.start(tls, server->port()));
        url = QUrl(QStringLiteral("https://127.0.0.1:%1/col/").arg(secure.port()));
    }
    url.setUserName(QStringLiteral("alice"));
    url.setPassword(QStringLiteral("secret"));

    // 300 ms keeps the rows with a silent server short. Trickle keeps the full minute, so its
    // one-second deadline is sure to come first.
    Ferry::setDefaultTimeout(f == NeverAnswers || f == NeverAnswersAgain ? 300 : 60000);
    if (f == NeverAnswersAgain) {
        // This job gets a normal answer and leaves its connection open. It has to finish before
        // the job under test starts, so that the silence falls on a reused connection.
        auto *first = new DavItemsListJob(DavUrl(url, CardDav), std::make_shared<EtagCache>());
        QVERIFY(first->exec());
    }
    Ferry::setDefaultDeadline(f == Trickle ? 1000 : 3600 * 1000);
    // Adjusted below the default, which is above 200 MB, as a program would.
    if (f == HugeMultistatus)
        Ferry::setDefaultMaximumBodySize(64 * 1024 * 1024);

    DavJobBase *job = nullptr;
    if (kind == Listing) {
        // The cache is new and empty, so nothing known from an earlier row can influence the
        // listing.
        job = new DavItemsListJob(DavUrl(url, CardDav), std::make_shared<EtagCache>());
    } else {
        job = new DavCollectionsFetchJob(DavUrl(url, GroupDav));
    }
    QPointer<DavJobBase> alive(job);
    QSignalSpy results(job, &Errand::result);
    // Text and error are copied while the result is being delivered, because the job deletes
    // itself afterwards and could not be asked any more.
    QString text;
    Error error;
    connect(job, &Errand::result, this, [&text, &error](Errand *finished) {
        text = finished->errorText();
        error = static_cast<DavJobBase *>(finished)->davError();
    });
    // This matches the listing rows for depth, entities and the HTML page; the size rows say "The
    // answer of the server". It must be set before the start, and Qt Test fails the row if the
    // warning does not appear.
    if (kind == Listing && expected.contains(QLatin1String("The server's answer")))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is no multistatus")));
    job->start();
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 60000);
    // Nothing more comes, and the finished job goes away.
    QTRY_VERIFY(!alive);
    // Counted again now that the job is gone, so a second result sent between the first one and
    // the deletion would show.
    QCOMPARE(results.size(), 1);

    // replace() leaves a text without markers alone, whereas arg() would warn about the rows that
    // have none.
    QCOMPARE(text,
             QString(expected)
                     .replace(QLatin1String("%1"), host)
                     .replace(QLatin1String("%2"), shownUrl));
    // The URL given to the job holds the password, and error texts are meant to be shown.
    QVERIFY(!text.contains(QLatin1String("secret")));
    QCOMPARE(error.canRetryLater(), canRetryLater);
    QCOMPARE(error.retryAfter(), retryAfter);
    if (f == NeverAnswersAgain) // the silent request went over the first one's connection
        QCOMPARE(server->connectionCount(), 1);
    if (f == Repeated401) // credentials sent at once: no second try, no loop
        QCOMPARE(server->requests().size(), 1);
    if (f == Repeated401Digest) { // Basic at first, the challenge answered once, then no more
        QCOMPARE(server->requests().size(), 2);
        QVERIFY(server->requests().last().header("Authorization").startsWith("Digest "));
    }
    // There is no server left to ask in the Refused row. One open connection is allowed because
    // the client may keep it for a further request.
    if (server) // every connection closed or idle: none is left hanging on an answer
        QTRY_VERIFY(server->openConnectionCount() <= 1);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
