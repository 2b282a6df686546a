#include <ferry.h>
#include <scriptedserver.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

using Headers = ScriptedServer::HeaderList;

// Answers every request on a TLS connection with 200 "secure" (or the next queued Location as
// a 302), enough to see whether the handshake succeeds.
class TlsServer : public QObject
{
public:
    bool start(const QString &name)
    {
        QFile certFile(QStringLiteral(OSTREL_SOURCE_DIR "/tests/unit/data/ferry/%1.crt").arg(name));
        QFile keyFile(QStringLiteral(OSTREL_SOURCE_DIR "/tests/unit/data/ferry/%1.key").arg(name));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return false;
        certificate = QSslCertificate(certFile.readAll());
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(certificate);
        conf.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(conf);
        connect(&server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    buffer += s->readAll();
                    while (buffer.contains("\r\n\r\n")) {
                        buffer.remove(0, buffer.indexOf("\r\n\r\n") + 4);
                        ++requests;
                        QByteArray out;
                        if (!locations.isEmpty())
                            out = "HTTP/1.1 302 Found\r\nLocation: " + locations.takeFirst()
                                    + "\r\nContent-Length: 0\r\n\r\n";
                        else
                            out = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure";
                        s->write(out);
                    }
                });
            }
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()) + path);
    }

    QSslServer server;
    QSslCertificate certificate;
    QList<QByteArray> locations;
    QByteArray buffer;
    int requests = 0;
};

// Runs the job to its result without ever calling start(): it must start itself. Returns how
// often it reported.
int waitForResult(Errand *job)
{
    job->setAutoDelete(false);
    int count = 0;
    QEventLoop loop;
    QObject::connect(job, &Errand::result, &loop, [&count, &loop] {
        ++count;
        loop.quit();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    // A second report, were there one, would be queued behind the first.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return count;
}

template<typename T>
std::unique_ptr<T> owned(T *job)
{
    job->setAutoDelete(false);
    return std::unique_ptr<T>(job);
}

int countHeader(const ScriptedServer::Request &req, const QByteArray &name)
{
    int n = 0;
    for (const auto &h : req.headers)
        n += h.first.compare(name, Qt::CaseInsensitive) == 0;
    return n;
}

QMap<QByteArray, QByteArray> digestParams(const QByteArray &authorization)
{
    QMap<QByteArray, QByteArray> out;
    QByteArray rest = authorization.mid(authorization.indexOf(' ') + 1);
    while (!rest.isEmpty()) {
        const int eq = rest.indexOf('=');
        if (eq < 0)
            break;
        const QByteArray name = rest.left(eq).trimmed();
        rest = rest.mid(eq + 1).trimmed();
        QByteArray value;
        if (rest.startsWith('"')) {
            const int close = rest.indexOf('"', 1);
            value = rest.mid(1, close - 1);
            rest = rest.mid(close + 1);
        } else {
            const int comma = rest.indexOf(',');
            value = rest.left(comma < 0 ? rest.size() : comma).trimmed();
            rest = comma < 0 ? QByteArray() : rest.mid(comma);
        }
        out.insert(name, value);
        const int comma = rest.indexOf(',');
        rest = comma < 0 ? QByteArray() : rest.mid(comma + 1).trimmed();
    }
    return out;
}

// The value a server expects in the response parameter (RFC 7616 3.4.1).
QByteArray expectedDigest(const QMap<QByteArray, QByteArray> &p, const QByteArray &method,
                          const QByteArray &password)
{
    QByteArray algorithm = p.value("algorithm", "MD5").toUpper();
    const bool sess = algorithm.endsWith("-SESS");
    if (sess)
        algorithm.chop(5);
    const auto h = [&](const QByteArray &d) {
        return QCryptographicHash::hash(d,
                                        algorithm == "SHA-256" ? QCryptographicHash::Sha256
                                                               : QCryptographicHash::Md5)
                .toHex();
    };
    QByteArray ha1 = h(p.value("username") + ':' + p.value("realm") + ':' + password);
    if (sess)
        ha1 = h(ha1 + ':' + p.value("nonce") + ':' + p.value("cnonce"));
    const QByteArray ha2 = h(method + ':' + p.value("uri"));
    return h(ha1 + ':' + p.value("nonce") + ':' + p.value("nc") + ':' + p.value("cnonce") + ':'
             + p.value("qop") + ':' + ha2);
}

QUrl withUserInfo(QUrl url, const QString &user, const QString &password)
{
    url.setUserName(user);
    url.setPassword(password);
    return url;
}

QMutex g_logMutex;
QStringList g_log;

void collectMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&g_logMutex);
    g_log.append(message);
}

enum class Factory { Get, Put, Delete, PropFind, Report, PropPatch, Custom };

Ferry::SimpleJob *makeJob(Factory f, const QUrl &url, const QByteArray &body, const QString &depth,
                          const QByteArray &customMethod = QByteArray())
{
    switch (f) {
    case Factory::Get:
        return Ferry::storedGet(url, Ferry::Reload, Ferry::HideProgressInfo);
    case Factory::Put:
        return Ferry::storedPut(body, url, -1, Ferry::HideProgressInfo);
    case Factory::Delete:
        return Ferry::del(url, Ferry::HideProgressInfo);
    case Factory::PropFind:
        return Ferry::davPropFind(url, QString::fromUtf8(body), depth, Ferry::HideProgressInfo);
    case Factory::Report:
        return Ferry::davReport(url, QString::fromUtf8(body), depth, Ferry::HideProgressInfo);
    case Factory::PropPatch:
        return Ferry::davPropPatch(url, QString::fromUtf8(body), Ferry::HideProgressInfo);
    case Factory::Custom:
        return Ferry::storedHttpRequest(customMethod, url, body, Ferry::HideProgressInfo);
    }
    return nullptr;
}

void addLibraryMetaData(Ferry::Job *job)
{
    job->addMetaData(QStringLiteral("PropagateHttpHeader"), QStringLiteral("true"));
    job->addMetaData(QStringLiteral("cookies"), QStringLiteral("none"));
    job->addMetaData(QStringLiteral("no-auth-prompt"), QStringLiteral("true"));
}

} // namespace

Q_DECLARE_METATYPE(Factory)

class TestFerry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redirectPolicy_data()
    {
        QTest::addColumn<QUrl>("from");
        QTest::addColumn<QUrl>("to");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("http to https")
                << QUrl(QStringLiteral("http://a/")) << QUrl(QStringLiteral("https://a/")) << true;
        QTest::newRow("https to https elsewhere")
                << QUrl(QStringLiteral("https://a/")) << QUrl(QStringLiteral("https://b/")) << true;
        QTest::newRow("https to http is refused")
                << QUrl(QStringLiteral("https://a/")) << QUrl(QStringLiteral("http://a/")) << false;
        QTest::newRow("other scheme is refused")
                << QUrl(QStringLiteral("http://a/")) << QUrl(QStringLiteral("file:///etc/passwd"))
                << false;
    }
    void redirectPolicy()
    {
        QFETCH(QUrl, from);
        QFETCH(QUrl, to);
        QFETCH(bool, allowed);
        QCOMPARE(Ferry::isRedirectAllowed(from, to), allowed);
    }

    void init()
    {
        Ferry::Testing::clearSimulatedErrors();
        Ferry::Testing::clearAuthenticationCache();
        Ferry::setDefaultTimeout(60000);
    }

    void wire_data();
    void wire();
    void answerMetaData();
    void httpErrors_data();
    void httpErrors();
    void basicAuthIsPreemptiveAndNeverLogged();
    void digestChallengeAnsweredOnce_data();
    void digestChallengeAnsweredOnce();
    void digestSecondUnauthorizedEndsJob();
    void digestChallengeReusedOnSameOrigin();
    void credentialsAcrossRedirect_data();
    void credentialsAcrossRedirect();
    void manualRedirectEndsWithoutError();
    void followedRedirect_data();
    void followedRedirect();
    void redirectLoopIsBounded();
    void stalledServerTimesOut();
    void cutShortInTheBody_data();
    void cutShortInTheBody();
    void connectionRefused();
    void brokenConnectionReportsOnce();
    void explicitStartSendsOnce_data();
    void explicitStartSendsOnce();
    void killReportsOnce_data();
    void killReportsOnce();
    void finishedJobDeletesItself();
    void keepAliveAndNoCookies();
    void eachThreadHasItsOwnConnections();
    void simulatedError_data();
    void simulatedError();
    void tlsFailureAndTrustedCa();
    void httpsToHttpRedirectRefused();
    void buildErrorString_data();
    void buildErrorString();
    void streamedBody_data();
    void streamedBody();
    void killWhileStreaming();
    void streamCutShort_data();
    void streamCutShort();
    void cutShortAfterAnAbort();
};

void TestFerry::wire_data()
{
    QTest::addColumn<Factory>("factory");
    QTest::addColumn<QByteArray>("customMethod");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("depth");
    QTest::addColumn<QString>("customHeader");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("rawPath");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("wireDepth");
    QTest::addColumn<QByteArray>("extraHeader");
    QTest::addColumn<QByteArray>("extraValue");

    const QByteArray xml =
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop/></d:propfind>";
    const QByteArray xmlType = "text/xml; charset=utf-8";
    QTest::newRow("GET, escaped path kept as sent")
            << Factory::Get << QByteArray() << QStringLiteral("/cal/a%20b%40c.ics") << QByteArray()
            << QString() << QString() << QByteArray("GET") << QByteArray("/cal/a%20b%40c.ics")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("PUT without content type of its own")
            << Factory::Put << QByteArray() << QStringLiteral("/c/x.ics")
            << QByteArray("BEGIN:VCALENDAR\r\n") << QString() << QString() << QByteArray("PUT")
            << QByteArray("/c/x.ics") << QByteArray() << QByteArray() << QByteArray()
            << QByteArray();
    QTest::newRow("PUT with custom headers")
            << Factory::Put << QByteArray() << QStringLiteral("/c/x.vcf")
            << QByteArray("BEGIN:VCARD\r\n") << QString()
            << QStringLiteral("Content-Type: text/vcard; charset=utf-8\r\nIf-Match: \"e1\"")
            << QByteArray("PUT") << QByteArray("/c/x.vcf")
            << QByteArray("text/vcard; charset=utf-8") << QByteArray() << QByteArray("If-Match")
            << QByteArray("\"e1\"");
    QTest::newRow("DELETE with If-Match")
            << Factory::Delete << QByteArray() << QStringLiteral("/c/x.ics") << QByteArray()
            << QString() << QStringLiteral("If-Match: \"e2\"") << QByteArray("DELETE")
            << QByteArray("/c/x.ics") << QByteArray() << QByteArray() << QByteArray("If-Match")
            << QByteArray("\"e2\"");
    QTest::newRow("PROPFIND depth 1")
            << Factory::PropFind << QByteArray() << QStringLiteral("/c/") << xml
            << QStringLiteral("1") << QString() << QByteArray("PROPFIND") << QByteArray("/c/")
            << xmlType << QByteArray("1") << QByteArray() << QByteArray();
    QTest::newRow("PROPFIND, custom Content-Type wins")
            << Factory::PropFind << QByteArray() << QStringLiteral("/c/") << xml
            << QStringLiteral("0") << QStringLiteral("Content-Type: application/xml")
            << QByteArray("PROPFIND") << QByteArray("/c/") << QByteArray("application/xml")
            << QByteArray("0") << QByteArray() << QByteArray();
    QTest::newRow("REPORT depth 0 with Prefer")
            << Factory::Report << QByteArray() << QStringLiteral("/c/") << xml
            << QStringLiteral("0") << QStringLiteral("Prefer: return-minimal")
            << QByteArray("REPORT") << QByteArray("/c/") << xmlType << QByteArray("0")
            << QByteArray("Prefer") << QByteArray("return-minimal");
    QTest::newRow("PROPPATCH has no Depth")
            << Factory::PropPatch << QByteArray() << QStringLiteral("/c/") << xml << QString()
            << QString() << QByteArray("PROPPATCH") << QByteArray("/c/") << xmlType << QByteArray()
            << QByteArray() << QByteArray();
    QTest::newRow("MKCALENDAR with its body type")
            << Factory::Custom << QByteArray("MKCALENDAR") << QStringLiteral("/new/") << xml
            << QString() << QStringLiteral("Content-Type: application/xml; charset=utf-8")
            << QByteArray("MKCALENDAR") << QByteArray("/new/")
            << QByteArray("application/xml; charset=utf-8") << QByteArray() << QByteArray()
            << QByteArray();
    QTest::newRow("MKCOL without body")
            << Factory::Custom << QByteArray("MKCOL") << QStringLiteral("/new/") << QByteArray()
            << QString() << QString() << QByteArray("MKCOL") << QByteArray("/new/") << QByteArray()
            << QByteArray() << QByteArray() << QByteArray();
}

void TestFerry::wire()
{
    QFETCH(Factory, factory);
    QFETCH(QByteArray, customMethod);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, depth);
    QFETCH(QString, customHeader);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, rawPath);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, wireDepth);
    QFETCH(QByteArray, extraHeader);
    QFETCH(QByteArray, extraValue);

    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(200);

    auto job = owned(makeJob(factory, server.url(path), body, depth, customMethod));
    addLibraryMetaData(job.get());
    job->addMetaData(QStringLiteral("UserAgent"), QStringLiteral("Ostrel-Test/7"));
    if (!customHeader.isEmpty())
        job->addMetaData(QStringLiteral("customHTTPHeader"), customHeader);
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), 0);

    QCOMPARE(server.requests().size(), 1);
    const ScriptedServer::Request req = server.requests().first();
    QCOMPARE(req.method, method);
    QCOMPARE(req.path, rawPath);
    QCOMPARE(req.body, body);
    QCOMPARE(req.header("User-Agent"), QByteArray("Ostrel-Test/7"));
    QCOMPARE(countHeader(req, "Content-Type"), contentType.isEmpty() ? 0 : 1);
    QCOMPARE(req.header("Content-Type"), contentType);
    QCOMPARE(countHeader(req, "Depth"), wireDepth.isEmpty() ? 0 : 1);
    QCOMPARE(req.header("Depth"), wireDepth);
    QCOMPARE(countHeader(req, "Cookie"), 0);
    QCOMPARE(countHeader(req, "Authorization"), 0);
    if (!extraHeader.isEmpty())
        QCOMPARE(req.header(extraHeader), extraValue);
    if (!body.isEmpty() || method == "PUT")
        QCOMPARE(req.header("Content-Length"), QByteArray::number(body.size()));
}

void TestFerry::answerMetaData()
{
    ScriptedServer server;
    QVERIFY(server.start());
    const QByteArray body = "<d:multistatus xmlns:d=\"DAV:\"/>";
    server.enqueue(207, body,
                   {{"Content-Type", "application/xml; charset=utf-8"},
                    {"ETag", "\"abc\""},
                    {"DAV", "1, 2, calendar-access"}});

    auto job = owned(
            Ferry::davPropFind(server.url(QStringLiteral("/c/")), QString(), QStringLiteral("0")));
    addLibraryMetaData(job.get());
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QStringLiteral("207"));
    QCOMPARE(job->queryMetaData(QStringLiteral("content-type")),
             QStringLiteral("application/xml; charset=utf-8"));
    const QStringList lines =
            job->queryMetaData(QStringLiteral("HTTP-Headers")).split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("ETag: \"abc\"")), qPrintable(lines.join(u'|')));
    QVERIFY(lines.contains(QStringLiteral("DAV: 1, 2, calendar-access")));
    QVERIFY(lines.contains(QStringLiteral("Content-Type: application/xml; charset=utf-8")));
    QVERIFY(!lines.first().startsWith(QLatin1String("HTTP/")));
    QCOMPARE(job->responseData(), body);
    QCOMPARE(job->queryMetaData(QStringLiteral("no-such-key")), QString());
}

void TestFerry::httpErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QString>("text");

    QTest::newRow("404 with the server's phrase")
            << 404 << QByteArray("Nicht gefunden") << QStringLiteral("Nicht gefunden");
    QTest::newRow("412") << 412 << QByteArray("Precondition Failed")
                         << QStringLiteral("Precondition Failed");
    QTest::newRow("500 without phrase falls back")
            << 500 << QByteArray() << QStringLiteral("Internal Server Error");
    QTest::newRow("507 without phrase falls back")
            << 507 << QByteArray() << QStringLiteral("Insufficient Storage");
    QTest::newRow("401 without credentials")
            << 401 << QByteArray("Unauthorized") << QStringLiteral("Unauthorized");
    QTest::newRow("403") << 403 << QByteArray("Forbidden") << QStringLiteral("Forbidden");
}

void TestFerry::httpErrors()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QString, text);

    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply r;
    r.status = status;
    r.reason = reason;
    r.body = "<error>details of " + QByteArray::number(status) + "</error>";
    r.headers = {{"Content-Type", "text/xml"}, {"WWW-Authenticate", "Basic realm=\"x\""}};
    server.enqueue(r);

    auto job = owned(Ferry::storedGet(server.url(QStringLiteral("/x"))));
    addLibraryMetaData(job.get());
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), int(Ferry::ErrorTextComplete));
    QCOMPARE(job->errorText(), text);
    QCOMPARE(Ferry::buildErrorString(job->error(), job->errorText()), text);
    QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QString::number(status));
    QCOMPARE(job->data(), r.body);
    QCOMPARE(server.requests().size(), 1);
}

void TestFerry::basicAuthIsPreemptiveAndNeverLogged()
{
    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(207, "<multistatus/>");

    const QString password = QStringLiteral("s3cr\u00e9t:p@ss w");
    QLoggingCategory::setFilterRules(QStringLiteral("ferry.debug=true"));
    g_log.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);

    auto job = owned(Ferry::davPropFind(
            withUserInfo(server.url(QStringLiteral("/dav/")), QStringLiteral("anna"), password),
            QString(), QStringLiteral("1")));
    addLibraryMetaData(job.get());
    const int results = waitForResult(job.get());
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    QCOMPARE(results, 1);
    QCOMPARE(job->error(), 0);
    QCOMPARE(server.requests().size(), 1);
    const QByteArray expected =
            "Basic " + QByteArray(QByteArray("anna:") + password.toUtf8()).toBase64();
    QCOMPARE(server.requests().first().header("Authorization"), expected);
    QCOMPARE(job->url().password(), password);

    QVERIFY(!g_log.isEmpty()); // the debug output was on, so the check below means something
    for (const QString &message : std::as_const(g_log)) {
        QVERIFY2(!message.contains(QLatin1String("s3cr")), qPrintable(message));
        QVERIFY2(!message.contains(QString::fromLatin1(expected.mid(6))), qPrintable(message));
    }
    for (const QString &value : job->metaData())
        QVERIFY(!value.contains(QLatin1String("s3cr")));
}

void TestFerry::digestChallengeAnsweredOnce_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QByteArray>("algorithm");

    QTest::newRow("MD5") << QByteArray("Digest realm=\"dav@example.org\", qop=\"auth\", "
                                       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                                       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"")
                         << QByteArray("MD5");
    QTest::newRow("SHA-256 preferred over MD5")
            << QByteArray("Digest realm=\"r\", qop=\"auth,auth-int\", algorithm=MD5, nonce=\"n1\", "
                          "Digest realm=\"r\", qop=\"auth\", algorithm=SHA-256, nonce=\"n2\"")
            << QByteArray("SHA-256");
    QTest::newRow("Digest beside Basic") << QByteArray("Basic realm=\"r\", Digest realm=\"r\", "
                                                       "nonce=\"abc\", algorithm=MD5-sess, "
                                                       "qop=auth")
                                         << QByteArray("MD5-sess");
}

void TestFerry::digestChallengeAnsweredOnce()
{
    QFETCH(QByteArray, challenge);
    QFETCH(QByteArray, algorithm);

    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(401, "no", {{"WWW-Authenticate", challenge}});
    server.enqueue(207, "<multistatus/>");

    const QUrl url = withUserInfo(server.url(QStringLiteral("/dav/cal?x=1")),
                                  QStringLiteral("Mufasa"), QStringLiteral("Circle of Life"));
    auto job = owned(Ferry::davReport(url, QStringLiteral("<r/>"), QStringLiteral("1")));
    addLibraryMetaData(job.get());
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QStringLiteral("207"));
    QCOMPARE(server.requests().size(), 2);

    const ScriptedServer::Request answer = server.requests().at(1);
    QVERIFY(answer.header("Authorization").startsWith("Digest "));
    const auto p = digestParams(answer.header("Authorization"));
    QCOMPARE(p.value("username"), QByteArray("Mufasa"));
    QCOMPARE(p.value("uri"), answer.path);
    QCOMPARE(p.value("qop"), QByteArray("auth"));
    QCOMPARE(p.value("nc"), QByteArray("00000001"));
    QCOMPARE(p.value("algorithm", "MD5"), algorithm);
    QVERIFY(!p.value("cnonce").isEmpty());
    QCOMPARE(p.value("response"), expectedDigest(p, "REPORT", "Circle of Life"));
    if (challenge.contains("opaque"))
        QCOMPARE(p.value("opaque"), QByteArray("FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS"));
    QCOMPARE(answer.body, QByteArray("<r/>"));
}

void TestFerry::digestSecondUnauthorizedEndsJob()
{
    ScriptedServer server;
    QVERIFY(server.start());
    const Headers challenge = {
            {"WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", qop=\"auth\""}};
    server.enqueue(401, "first", challenge);
    server.enqueue(401, "second", challenge);
    server.enqueue(200, "must not be reached");

    const QUrl url = withUserInfo(server.url(QStringLiteral("/x")), QStringLiteral("u"),
                                  QStringLiteral("wrong"));
    auto job = owned(Ferry::storedGet(url));
    addLibraryMetaData(job.get());
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), int(Ferry::ErrorTextComplete));
    QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QStringLiteral("401"));
    QCOMPARE(server.requests().size(), 2);
    QVERIFY(!job->errorText().contains(QLatin1String("wrong")));

    // Refused credentials are not offered again from the kept challenge.
    server.enqueue(401, "third", {{"WWW-Authenticate", "Basic realm=\"r\""}});
    auto again = owned(Ferry::storedGet(url));
    QCOMPARE(waitForResult(again.get()), 1);
    QVERIFY(server.requests().at(2).header("Authorization").startsWith("Basic "));
}

void TestFerry::digestChallengeReusedOnSameOrigin()
{
    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(401, {}, {{"WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", qop=auth"}});
    server.enqueue(200, "one");
    server.enqueue(200, "two");

    const QUrl url = withUserInfo(server.url(QStringLiteral("/a")), QStringLiteral("u"),
                                  QStringLiteral("pw"));
    auto first = owned(Ferry::storedGet(url));
    QCOMPARE(waitForResult(first.get()), 1);
    QCOMPARE(first->error(), 0);
    QUrl second = url;
    second.setPath(QStringLiteral("/b"));
    auto job = owned(Ferry::storedGet(second));
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->data(), QByteArray("two"));

    QCOMPARE(server.requests().size(), 3);
    const auto p = digestParams(server.requests().at(2).header("Authorization"));
    QCOMPARE(p.value("uri"), QByteArray("/b"));
    QCOMPARE(p.value("nc"), QByteArray("00000002"));
    QCOMPARE(p.value("response"), expectedDigest(p, "GET", "pw"));
}

void TestFerry::credentialsAcrossRedirect_data()
{
    QTest::addColumn<bool>("otherOrigin");
    QTest::addColumn<bool>("viaCustomHeader");
    QTest::addColumn<bool>("sentAfterRedirect");

    QTest::newRow("same origin, user info") << false << false << true;
    QTest::newRow("other port, user info") << true << false << false;
    QTest::newRow("other port, custom Authorization") << true << true << false;
    QTest::newRow("same origin, custom Authorization") << false << true << true;
}

void TestFerry::credentialsAcrossRedirect()
{
    QFETCH(bool, otherOrigin);
    QFETCH(bool, viaCustomHeader);
    QFETCH(bool, sentAfterRedirect);

    ScriptedServer first;
    ScriptedServer other;
    QVERIFY(first.start());
    QVERIFY(other.start());
    ScriptedServer &target = otherOrigin ? other : first;
    first.enqueue(302, {}, {{"Location", target.url(QStringLiteral("/moved")).toEncoded()}});
    target.enqueue(200, "here");

    QUrl url = first.url(QStringLiteral("/start"));
    if (!viaCustomHeader)
        url = withUserInfo(url, QStringLiteral("u"), QStringLiteral("pw"));
    auto job = owned(Ferry::storedGet(url));
    addLibraryMetaData(job.get());
    if (viaCustomHeader)
        job->addMetaData(QStringLiteral("customHTTPHeader"),
                         QStringLiteral("Authorization: Bearer token"));
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->data(), QByteArray("here"));

    const QList<ScriptedServer::Request> seen =
            first.requests() + (otherOrigin ? other.requests() : QList<ScriptedServer::Request>());
    QCOMPARE(seen.size(), 2);
    QVERIFY(!seen.at(0).header("Authorization").isEmpty());
    QCOMPARE(seen.at(1).path, QByteArray("/moved"));
    QCOMPARE(!seen.at(1).header("Authorization").isEmpty(), sentAfterRedirect);
    if (sentAfterRedirect)
        QCOMPARE(seen.at(1).header("Authorization"), seen.at(0).header("Authorization"));

    QUrl expected = target.url(QStringLiteral("/moved"));
    if (!viaCustomHeader && !otherOrigin)
        expected = withUserInfo(expected, QStringLiteral("u"), QStringLiteral("pw"));
    QCOMPARE(job->url(), expected);
}

void TestFerry::manualRedirectEndsWithoutError()
{
    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(302, "moved", {{"Location", "/elsewhere/x.ics"}});

    auto job = owned(Ferry::storedPut("BEGIN:VCALENDAR", server.url(QStringLiteral("/x.ics")), -1));
    addLibraryMetaData(job.get());
    job->setRedirectionHandlingEnabled(false);
    QVERIFY(!job->isRedirectionHandlingEnabled());
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QStringLiteral("302"));
    QVERIFY(job->queryMetaData(QStringLiteral("HTTP-Headers"))
                    .split(QLatin1Char('\n'))
                    .contains(QStringLiteral("Location: /elsewhere/x.ics")));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(job->url(), server.url(QStringLiteral("/x.ics")));
}

void TestFerry::followedRedirect_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("bodyKept");

    QTest::newRow("301 keeps PUT") << 301 << QByteArray("/new/x.ics") << QByteArray("PUT") << true;
    QTest::newRow("302 relative") << 302 << QByteArray("y.ics") << QByteArray("PUT") << true;
    QTest::newRow("303 turns into GET")
            << 303 << QByteArray("/new/x.ics") << QByteArray("GET") << false;
    QTest::newRow("307 keeps PUT") << 307 << QByteArray("/new/x.ics") << QByteArray("PUT") << true;
    QTest::newRow("308 keeps PUT") << 308 << QByteArray("/new/x.ics") << QByteArray("PUT") << true;
}

void TestFerry::followedRedirect()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, method);
    QFETCH(bool, bodyKept);

    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(status, {}, {{"Location", location}});
    server.enqueue(201, {}, {{"ETag", "\"new\""}});

    const QByteArray body = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    auto job = owned(Ferry::storedPut(body, server.url(QStringLiteral("/old/x.ics")), -1));
    addLibraryMetaData(job.get());
    job->addMetaData(QStringLiteral("customHTTPHeader"),
                     QStringLiteral("Content-Type: text/calendar"));
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QStringLiteral("201"));

    QCOMPARE(server.requests().size(), 2);
    const ScriptedServer::Request second = server.requests().at(1);
    QCOMPARE(second.method, method);
    QCOMPARE(second.body, bodyKept ? body : QByteArray());
    QCOMPARE(second.header("Content-Type").isEmpty(), !bodyKept);
    const QUrl expected =
            server.url(QStringLiteral("/old/x.ics")).resolved(QUrl::fromEncoded(location));
    QCOMPARE(second.path, expected.path(QUrl::FullyEncoded).toUtf8());
    QCOMPARE(job->url(), expected);
}

void TestFerry::redirectLoopIsBounded()
{
    ScriptedServer server;
    QVERIFY(server.start());
    for (int i = 0; i < 20; ++i)
        server.enqueue(302, {}, {{"Location", "/loop"}});

    auto job = owned(Ferry::storedGet(withUserInfo(server.url(QStringLiteral("/loop")),
                                                   QStringLiteral("u"), QStringLiteral("pw"))));
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), int(Ferry::TooManyRedirects));
    QCOMPARE(server.requests().size(), 11);
    QVERIFY(!job->errorString().contains(QLatin1String("pw")));
    QVERIFY(job->errorString().contains(QLatin1String("/loop")));
}

void TestFerry::stalledServerTimesOut()
{
    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply stall;
    stall.stall = true;
    server.enqueue(stall);

    auto job = owned(Ferry::storedGet(server.url(QStringLiteral("/slow"))));
    job->setTimeout(300);
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), int(Ferry::ServerTimeout));
    QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QString());
    QVERIFY(job->errorString().contains(QLatin1String("127.0.0.1")));
    QCOMPARE(server.requests().size(), 1);

    // New jobs take the default; an answer arriving in time is no timeout.
    Ferry::setDefaultTimeout(300);
    QCOMPARE(Ferry::defaultTimeout(), 300);
    server.enqueue(200, "late but fine");
    auto quick = owned(Ferry::storedGet(server.url(QStringLiteral("/fast"))));
    QCOMPARE(waitForResult(quick.get()), 1);
    QCOMPARE(quick->error(), 0);
    QCOMPARE(quick->data(), QByteArray("late but fine"));
}

void TestFerry::cutShortInTheBody_data()
{
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("error");
    QTest::newRow("stalls halfway") << false << int(Ferry::ServerTimeout);
    QTest::newRow("closed halfway") << true << int(Ferry::ConnectionBroken);
}

void TestFerry::cutShortInTheBody()
{
    QFETCH(bool, close);
    QFETCH(int, error);

    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply r;
    r.body = "<multistatus>twenty-odd bytes</multistatus>";
    r.sendBodyBytes = 5;
    r.closeAfter = close;
    server.enqueue(r);

    auto job = owned(Ferry::storedGet(server.url(QStringLiteral("/half"))));
    job->setTimeout(300);
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), error);
    // The status line came, so it is known; the body is not taken for complete.
    QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QStringLiteral("200"));
    QVERIFY(job->data() != r.body);
}

void TestFerry::connectionRefused()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QUrl url(QStringLiteral("http://127.0.0.1:%1/dav/").arg(port));
    url = withUserInfo(url, QStringLiteral("anna"), QStringLiteral("topsecret"));

    auto job = owned(Ferry::davPropFind(url, QString(), QStringLiteral("0")));
    addLibraryMetaData(job.get());
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), int(Ferry::ConnectionRefused));
    QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QString());
    const QString text = Ferry::buildErrorString(job->error(), job->errorText());
    QCOMPARE(text,
             QStringLiteral("Could not connect to host 127.0.0.1:%1: Connection refused.")
                     .arg(port));
    QCOMPARE(job->errorString(), text);
    QVERIFY(!job->errorText().contains(QLatin1String("topsecret")));
}

void TestFerry::brokenConnectionReportsOnce()
{
    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply close;
    close.closeWithoutAnswer = true;
    for (int i = 0; i < 5; ++i)
        server.enqueue(close);

    auto job = owned(Ferry::storedGet(server.url(QStringLiteral("/x"))));
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), int(Ferry::ConnectionBroken));
    QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QString());
    QVERIFY(!server.requests().isEmpty());
}

void TestFerry::explicitStartSendsOnce_data()
{
    QTest::addColumn<int>("when");
    QTest::newRow("start() right after creation") << 0;
    QTest::newRow("start() twice") << 1;
    QTest::newRow("start() after the result") << 2;
    QTest::newRow("exec()") << 3;
}

void TestFerry::explicitStartSendsOnce()
{
    QFETCH(int, when);

    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(207, "<a/>");
    server.enqueue(500, "second request");

    auto job = owned(
            Ferry::davPropFind(server.url(QStringLiteral("/c/")), QString(), QStringLiteral("1")));
    if (when == 0 || when == 1)
        job->start();
    if (when == 1)
        job->start();
    if (when == 3) {
        QVERIFY(job->exec());
    } else {
        QCOMPARE(waitForResult(job.get()), 1);
    }
    if (when == 2)
        job->start();
    QTest::qWait(50); // a second request, had one been sent, arrives meanwhile
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->responseData(), QByteArray("<a/>"));
    QCOMPARE(server.requests().size(), 1);
}

void TestFerry::killReportsOnce_data()
{
    QTest::addColumn<bool>("beforeStart");
    QTest::newRow("while waiting for the answer") << false;
    QTest::newRow("before it started") << true;
}

void TestFerry::killReportsOnce()
{
    QFETCH(bool, beforeStart);

    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply stall;
    stall.stall = true;
    server.enqueue(stall);

    auto job = owned(Ferry::storedGet(server.url(QStringLiteral("/x"))));
    int results = 0;
    connect(job.get(), &Errand::result, this, [&results] { ++results; });
    if (!beforeStart)
        QTRY_COMPARE(server.requests().size(), 1);
    QVERIFY(job->kill());
    QCOMPARE(results, 1);
    QCOMPARE(job->error(), int(Ferry::UserCanceled));
    QTest::qWait(50);
    QCOMPARE(results, 1);
    QCOMPARE(server.requests().size(), beforeStart ? 0 : 1);
}

void TestFerry::finishedJobDeletesItself()
{
    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(204);

    QPointer<Ferry::DeleteJob> job = Ferry::del(server.url(QStringLiteral("/x.ics")));
    int results = 0;
    int error = -1;
    connect(job, &Errand::result, this, [&](Errand *j) {
        ++results;
        error = j->error();
        QVERIFY(qobject_cast<Ferry::DeleteJob *>(j));
    });
    QTRY_VERIFY(job.isNull());
    QCOMPARE(results, 1);
    QCOMPARE(error, 0);
}

void TestFerry::keepAliveAndNoCookies()
{
    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(200, "one", {{"Set-Cookie", "session=abc; Path=/"}});
    server.enqueue(200, "two");

    auto first = owned(Ferry::storedGet(server.url(QStringLiteral("/1"))));
    addLibraryMetaData(first.get());
    QCOMPARE(waitForResult(first.get()), 1);
    auto second = owned(Ferry::storedGet(server.url(QStringLiteral("/2"))));
    addLibraryMetaData(second.get());
    QCOMPARE(waitForResult(second.get()), 1);

    QCOMPARE(first->data(), QByteArray("one"));
    QCOMPARE(second->data(), QByteArray("two"));
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(server.requests().at(1).connectionId, server.requests().at(0).connectionId);
    QCOMPARE(countHeader(server.requests().at(1), "Cookie"), 0);
}

void TestFerry::eachThreadHasItsOwnConnections()
{
    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(200, "main");
    server.enqueue(200, "worker");
    server.enqueue(200, "main again");

    auto first = owned(Ferry::storedGet(server.url(QStringLiteral("/main"))));
    QCOMPARE(waitForResult(first.get()), 1);

    // The worker's manager lives and dies with its thread.
    QThread worker;
    worker.start();
    QObject context;
    context.moveToThread(&worker);
    QByteArray workerData;
    int workerError = -1;
    QAtomicInt done = 0;
    const QUrl workerUrl = server.url(QStringLiteral("/worker"));
    QMetaObject::invokeMethod(&context, [&] {
        Ferry::StoredTransferJob *job = Ferry::storedGet(workerUrl);
        QObject::connect(job, &Errand::result, job, [&, job](Errand *) {
            workerData = job->data();
            workerError = job->error();
            done = 1;
        });
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.loadAcquire() == 1, 20000);
    worker.quit();
    QVERIFY(worker.wait(20000));
    QCOMPARE(workerError, 0);
    QCOMPARE(workerData, QByteArray("worker"));

    auto again = owned(Ferry::storedGet(server.url(QStringLiteral("/main2"))));
    QCOMPARE(waitForResult(again.get()), 1);
    QCOMPARE(again->data(), QByteArray("main again"));
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(server.requests().at(2).connectionId, server.requests().at(0).connectionId);
}

void TestFerry::simulatedError_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("userInfoInJobUrl");

    QTest::newRow("no content") << int(Ferry::NoContent) << QString() << false;
    QTest::newRow("complete text")
            << int(Ferry::ErrorTextComplete) << QStringLiteral("Server says no") << false;
    QTest::newRow("refused, job URL with user info")
            << int(Ferry::ConnectionRefused) << QStringLiteral("127.0.0.1") << true;
}

void TestFerry::simulatedError()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(bool, userInfoInJobUrl);

    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(200, "real");
    const QUrl url = server.url(QStringLiteral("/sim"));
    Ferry::Testing::simulateError(url, code, text);

    const QUrl jobUrl =
            userInfoInJobUrl ? withUserInfo(url, QStringLiteral("u"), QStringLiteral("p")) : url;
    auto job = owned(Ferry::del(jobUrl));
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), code);
    QCOMPARE(job->errorText(), text);
    QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QString());
    QCOMPARE(server.requests().size(), 0);

    // Other URLs, and this one once cleared, go to the network.
    Ferry::Testing::clearSimulatedErrors();
    auto real = owned(Ferry::storedGet(url));
    QCOMPARE(waitForResult(real.get()), 1);
    QCOMPARE(real->error(), 0);
    QCOMPARE(real->data(), QByteArray("real"));
}

void TestFerry::tlsFailureAndTrustedCa()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    TlsServer untrusted;
    TlsServer trusted;
    QVERIFY(untrusted.start(QStringLiteral("untrusted")));
    QVERIFY(trusted.start(QStringLiteral("trusted")));

    auto refused = owned(Ferry::storedGet(untrusted.url()));
    QCOMPARE(waitForResult(refused.get()), 1);
    QCOMPARE(refused->error(), int(Ferry::SslHandshakeFailed));
    QCOMPARE(refused->queryMetaData(QStringLiteral("responsecode")), QString());
    QVERIFY(!refused->queryMetaData(QStringLiteral("ssl-errors")).isEmpty());
    QCOMPARE(untrusted.requests, 0);

    Ferry::addCaCertificates({trusted.certificate});
    auto accepted = owned(Ferry::storedGet(trusted.url()));
    QCOMPARE(waitForResult(accepted.get()), 1);
    QCOMPARE(accepted->error(), 0);
    QCOMPARE(accepted->data(), QByteArray("secure"));

    // Trusting one certificate does not open the door for another.
    auto stillRefused = owned(Ferry::storedGet(untrusted.url(QStringLiteral("/again"))));
    QCOMPARE(waitForResult(stillRefused.get()), 1);
    QCOMPARE(stillRefused->error(), int(Ferry::SslHandshakeFailed));
}

void TestFerry::httpsToHttpRedirectRefused()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    TlsServer secure;
    QVERIFY(secure.start(QStringLiteral("trusted")));
    Ferry::addCaCertificates({secure.certificate});
    ScriptedServer plain;
    QVERIFY(plain.start());
    plain.enqueue(200, "downgraded");
    secure.locations.append(plain.url(QStringLiteral("/x")).toEncoded());

    auto job = owned(Ferry::storedGet(
            withUserInfo(secure.url(), QStringLiteral("u"), QStringLiteral("pw"))));
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), int(Ferry::InsecureRedirect));
    QCOMPARE(plain.requests().size(), 0);
    QVERIFY(!job->errorString().contains(QLatin1String("pw")));
}

void TestFerry::buildErrorString_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("refused") << int(Ferry::ConnectionRefused) << QStringLiteral("example.org")
                             << QStringLiteral("Could not connect to host example.org: "
                                               "Connection refused.");
    QTest::newRow("complete text as is")
            << int(Ferry::ErrorTextComplete) << QStringLiteral("Precondition Failed")
            << QStringLiteral("Precondition Failed");
    QTest::newRow("unknown code as is")
            << 9999 << QStringLiteral("whatever happened") << QStringLiteral("whatever happened");
    QTest::newRow("user info never shown")
            << int(Ferry::ErrorTextComplete)
            << QStringLiteral("Failed at https://anna:secret@dav.example.org/cal/")
            << QStringLiteral("Failed at https://dav.example.org/cal/");
}

void TestFerry::buildErrorString()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Ferry::buildErrorString(code, text), expected);
}

void TestFerry::streamedBody_data()
{
    QTest::addColumn<QList<ScriptedServer::Reply>>("replies");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QByteArray>("streamed");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<int>("error");

    QByteArray big;
    for (int i = 0; i < 400; ++i)
        big += "<response><href>/c/" + QByteArray::number(i) + ".ics</href></response>\n";
    ScriptedServer::Reply pieces = ScriptedServer::multistatus(big);
    pieces.pieceBytes = 97;
    QTest::newRow("many small pieces, kept")
            << QList<ScriptedServer::Reply>{pieces} << true << big << big << 0;
    QTest::newRow("many small pieces, not kept")
            << QList<ScriptedServer::Reply>{pieces} << false << big << QByteArray() << 0;

    ScriptedServer::Reply challenge;
    challenge.status = 401;
    challenge.body = "<html>the 401 page, never an answer</html>";
    challenge.headers = {{"WWW-Authenticate", "Digest realm=\"r\", qop=\"auth\", nonce=\"n\""}};
    QTest::newRow("401 answered, then sent again")
            << QList<ScriptedServer::Reply>{challenge, ScriptedServer::multistatus("<final/>")}
            << false << QByteArray("<final/>") << QByteArray() << 0;

    ScriptedServer::Reply moved = ScriptedServer::redirect(301, "/elsewhere/");
    moved.body = "<html>moved</html>";
    QTest::newRow("redirect followed")
            << QList<ScriptedServer::Reply>{moved, ScriptedServer::multistatus("<final/>")} << false
            << QByteArray("<final/>") << QByteArray() << 0;

    ScriptedServer::Reply missing;
    missing.status = 404;
    missing.body = "<error page/>";
    missing.pieceBytes = 3;
    QTest::newRow("error status: kept, not streamed")
            << QList<ScriptedServer::Reply>{missing} << false << QByteArray()
            << QByteArray("<error page/>") << int(Ferry::ErrorTextComplete);
}

void TestFerry::streamedBody()
{
    QFETCH(QList<ScriptedServer::Reply>, replies);
    QFETCH(bool, keep);
    QFETCH(QByteArray, streamed);
    QFETCH(QByteArray, kept);
    QFETCH(int, error);

    ScriptedServer server;
    QVERIFY(server.start());
    for (const ScriptedServer::Reply &reply : std::as_const(replies))
        server.enqueue(reply);

    const QUrl url = withUserInfo(server.url(QStringLiteral("/dav/cal/")), QStringLiteral("u"),
                                  QStringLiteral("p"));
    auto job = owned(Ferry::davReport(url, QStringLiteral("<r/>"), QStringLiteral("1")));
    job->setKeepBody(keep);
    QByteArray received;
    int pieceCount = 0;
    bool afterResult = false;
    connect(job.get(), &Errand::result, this, [&afterResult] { afterResult = true; });
    connect(job.get(), &Ferry::TransferJob::bodyData, this, [&](const QByteArray &piece) {
        QVERIFY(!afterResult);
        received += piece;
        ++pieceCount;
    });
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), error);
    QCOMPARE(received, streamed);
    QCOMPARE(job->responseData(), kept);
    QCOMPARE(server.requests().size(), replies.size());
    if (replies.first().pieceBytes > 0 && !streamed.isEmpty())
        QVERIFY2(pieceCount > 1, "the body came in one piece: nothing was streamed");
}

void TestFerry::killWhileStreaming()
{
    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply slow = ScriptedServer::multistatus(QByteArray(4000, 'x'));
    slow.pieceBytes = 100;
    slow.pieceDelayMs = 5;
    server.enqueue(slow);

    auto job = owned(
            Ferry::davReport(server.url(QStringLiteral("/c/")), QString(), QStringLiteral("1")));
    int results = 0;
    int pieces = 0;
    connect(job.get(), &Errand::result, this, [&results] { ++results; });
    connect(job.get(), &Ferry::TransferJob::bodyData, this, [&](const QByteArray &) {
        ++pieces;
        job->kill();
    });
    QTRY_COMPARE(results, 1);
    QTest::qWait(100);
    QCOMPARE(results, 1);
    QCOMPARE(pieces, 1);
    QCOMPARE(job->error(), int(Ferry::UserCanceled));
}

void TestFerry::streamCutShort_data()
{
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("error");
    QTest::newRow("stalls halfway") << false << int(Ferry::ServerTimeout);
    QTest::newRow("closed halfway") << true << int(Ferry::ConnectionBroken);
}

void TestFerry::streamCutShort()
{
    QFETCH(bool, close);
    QFETCH(int, error);

    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply r = ScriptedServer::multistatus("<multistatus>twenty-odd</multistatus>");
    r.sendBodyBytes = 5;
    r.closeAfter = close;
    server.enqueue(r);

    auto job = owned(
            Ferry::davReport(server.url(QStringLiteral("/half/")), QString(), QStringLiteral("1")));
    job->setTimeout(300);
    job->setKeepBody(false);
    QByteArray received;
    connect(job.get(), &Ferry::TransferJob::bodyData, this,
            [&received](const QByteArray &piece) { received += piece; });
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), error);
    QCOMPARE(received, QByteArray("<mult"));
}

// Qt has been seen to end such a reply without an error once an earlier transfer was aborted.
void TestFerry::cutShortAfterAnAbort()
{
    {
        ScriptedServer stalling;
        QVERIFY(stalling.start());
        ScriptedServer::Reply stall;
        stall.stall = true;
        stalling.enqueue(stall);
        auto aborted = owned(Ferry::davReport(stalling.url(QStringLiteral("/a/")), QString(),
                                              QStringLiteral("1")));
        aborted->setTimeout(200);
        QCOMPARE(waitForResult(aborted.get()), 1);
        QCOMPARE(aborted->error(), int(Ferry::ServerTimeout));
    }

    ScriptedServer server;
    QVERIFY(server.start());
    ScriptedServer::Reply r = ScriptedServer::multistatus(QByteArray(3000, 'x'));
    r.sendBodyBytes = 2000;
    r.closeAfter = true;
    server.enqueue(r);
    auto job = owned(
            Ferry::davReport(server.url(QStringLiteral("/b/")), QString(), QStringLiteral("1")));
    QCOMPARE(waitForResult(job.get()), 1);
    QCOMPARE(job->error(), int(Ferry::ConnectionBroken));
}

QTEST_GUILESS_MAIN(TestFerry)
#include "tst_ferry.moc"
