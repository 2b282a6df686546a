/*
 * Runs Radicale and Xandikos as child processes for tests and sets them up over plain HTTP. A
 * start function adds an entry to the shared registry, launches the program with its output in a
 * log file, polls that log and the port until the server listens, then fills in the URLs and sends
 * a PROPFIND to both collections. Any failure on that path goes through failed(), which stops the
 * child and returns the reason. The setup helpers go through RealServers::send(), which blocks in
 * a local event loop, so an application object must exist. The registry owns processes,
 * directories and the network manager, and stopAll() empties it.
 */
#include "realservers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

// Bounds both the wait for the process to start and the wait for it to listen, one after the
// other. The failure texts spell out "20 s", so they must change along with these values.
const int startTimeoutMs = 20000;
const int requestTimeoutMs = 20000;

// What keeps one server alive. The process is declared after the directory and so is destroyed
// before it, which means the child is gone when its files are removed.
struct Running
{
    int id = 0;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> process;
};

struct Registry
{
    std::vector<Running> running;
    std::unique_ptr<QNetworkAccessManager> nam;
    int lastId = 0;
    bool cleanupInstalled = false;
};

// Built on first use and shared by all functions here. There is no locking, so servers are to be
// started and stopped from one thread.
Registry &registry()
{
    static Registry r;
    return r;
}

void stopAllAtExit()
{
    RealServers::stopAll();
}

// Made at the first request, because a network manager needs the application object. After
// stopAll() dropped it, the next request makes a new one.
QNetworkAccessManager &nam()
{
    Registry &r = registry();
    if (!r.nam)
        r.nam = std::make_unique<QNetworkAccessManager>();
    return *r.nam;
}

// The last lines of a log, for failure messages. Blank lines at the end are dropped first so that
// they don't use up the limit: 40 remaining lines give lines.mid(25), and 10 give lines.mid(0),
// the whole file. A file that can't be opened gives an empty string.
QString readTail(const QString &path, int maxLines = 15)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines.mid(qMax(0, int(lines.size()) - maxLines)).join(QLatin1Char('\n'));
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Port 0 lets the system choose. The probe closes on return, so the port is merely likely to be
// free still, and the caller has to cope with losing it. Returns 0 when nothing could be bound.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Blocks for up to a second. The connection carries no request and is closed on return.
bool portAccepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Debian's interpreter with Debian's modules only.
    for (const char *name : {"PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "VIRTUAL_ENV"})
        env.remove(QString::fromLatin1(name));
    // Output goes to a file, where Python would otherwise hold it back in a buffer, and the lines
    // polled for in the log would show up late.
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    return env;
}

// A child that dies with us: tests that crash must not leave servers behind.
std::unique_ptr<QProcess> makeProcess(const QString &logFile)
{
    auto process = std::make_unique<QProcess>();
    // Merged so that errors written to stderr reach the log too, where the waiting code and the
    // failure messages look.
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Opened in truncating mode, so a new attempt with the same log file can't match lines left by
    // the previous one.
    process->setStandardOutputFile(logFile);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessEnvironment(childEnvironment());
#ifdef Q_OS_LINUX
    // Runs in the child between fork and exec, so it may do no more than simple system calls. The
    // kernel sends the signal when the thread that started the child ends, so that thread has to
    // live as long as the server is needed.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    return process;
}

// Exited is kept apart from TimedOut because a server that quit may be worth another attempt,
// while one that hangs is not.
enum class Wait { Ready, Exited, TimedOut };

// Waits until the log shows the server bound its port (the pattern's first group) and is
// ready (the marker, when given), and the port accepts connections.
Wait waitUntilListening(QProcess &process, const QString &logFile, const QRegularExpression &bound,
                        const QString &readyMarker, quint16 *port)
{
    QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        // The whole log is read again on each pass, so a line that was half written last time is
        // seen complete later.
        const QString log = readAll(logFile);
        const QRegularExpressionMatch match = bound.match(log);
        if (match.hasMatch() && (readyMarker.isEmpty() || log.contains(readyMarker))) {
            *port = quint16(match.captured(1).toUInt());
            // The log line alone is not enough: a port of 0 is refused and a real connection must
            // succeed. *port may therefore be set even when the result is not Ready.
            if (*port && portAccepts(*port))
                return Wait::Ready;
        }
        // Checked after the log, so that a child which has quit is reported at once instead of
        // after the full timeout.
        if (process.state() == QProcess::NotRunning)
            return Wait::Exited;
        // Serves as the pause between polls and also lets QProcess notice the child's exit. No
        // event loop runs here, so with a plain sleep state() would go stale.
        process.waitForFinished(50);
    }
    return Wait::TimedOut;
}

// Common exit for failed starts. Stopping removes the temporary directory, and the log with it, so
// callers put the log's tail into the reason before they call this.
RealServer failed(RealServer server, const QString &why)
{
    server.ok = false;
    server.whyNot = why;
    RealServers::stop(server);
    return server;
}

// One line for failure messages: the transport error if there is one, else for example "HTTP 409:
// Conflict" from a 409 whose body is "Conflict\n". At most 300 bytes of the body are used, with
// white space collapsed.
QString describe(const RealServerReply &reply)
{
    if (!reply.error.isEmpty())
        return reply.error;
    QString text = QStringLiteral("HTTP %1").arg(reply.status);
    if (!reply.body.isEmpty())
        text += QStringLiteral(": ") + QString::fromUtf8(reply.body.left(300)).simplified();
    return text;
}

// Compares exact status codes, not classes such as 2xx. *whyNot is written on failure alone, and
// may be null.
bool expect(const RealServerReply &reply, std::initializer_list<int> statuses, QString *whyNot)
{
    for (int status : statuses) {
        if (reply.status == status)
            return true;
    }
    if (whyNot)
        *whyNot = describe(reply);
    return false;
}

// The HTML escapes for <, >, & and the double quote are predefined in XML as well, so the result
// is valid in XML text.
QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

const char *const propfindBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                 "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/>"
                                 "</d:prop></d:propfind>";

// Collections a test account needs, checked to answer a PROPFIND.
bool collectionsAnswer(const RealServer &server, QString *whyNot)
{
    // Stops at the first collection that doesn't answer 207. Depth 0 asks about the collection
    // itself, not its members. whyNot must not be null here.
    for (const QUrl &url : {server.calendarUrl, server.addressbookUrl}) {
        const RealServerReply reply =
                RealServers::send(server, "PROPFIND", url, propfindBody, {{"Depth", "0"}});
        if (reply.status != 207) {
            *whyNot = QStringLiteral("PROPFIND %1 gave %2")
                              .arg(url.toDisplayString(), describe(reply));
            return false;
        }
    }
    return true;
}

// The reference points into a vector: adding or erasing an entry may invalidate it, so use it no
// longer than until the next start or stop.
Running &addRunning()
{
    Registry &r = registry();
    if (!r.cleanupInstalled) {
        // Registered once per process, however many servers are started. The routine runs while
        // the application object is being destroyed.
        qAddPostRoutine(stopAllAtExit);
        r.cleanupInstalled = true;
    }
    r.running.emplace_back();
    Running &running = r.running.back();
    // Ids begin at 1, so a RealServer that was never started, with id 0, matches no entry.
    running.id = ++r.lastId;
    running.dir = std::make_unique<QTemporaryDir>(QDir::tempPath()
                                                  + QStringLiteral("/ostrel-server-XXXXXX"));
    // Keeps the directories, logs included, after the run for inspection.
    if (qEnvironmentVariableIntValue("OSTREL_KEEP_SERVER_DIRS") == 1)
        running.dir->setAutoRemove(false);
    return running;
}

} // namespace

// DecodedMode takes user and password literally and escapes what needs it, so an @ in the password
// doesn't end the user info and a % is not read as an escape.
QUrl RealServer::urlWithCredentials(const QUrl &url) const
{
    QUrl result = url;
    if (!user.isEmpty()) {
        result.setUserName(user, QUrl::DecodedMode);
        result.setPassword(password, QUrl::DecodedMode);
    }
    return result;
}

// An absolute path replaces the root's: "/user/" on a server at port 40001 gives that host and
// port followed by /user/. The path is parsed as a URL, so a ? in it begins a query.
QUrl RealServer::url(const QString &path) const
{
    return rootUrl.resolved(QUrl(path));
}

// Returns the first match, ignoring case. A missing header and an empty one look the same.
QByteArray RealServerReply::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// Starts the server through a shell script, learns its port from the log, then creates the two
// collections. The result has ok set once all steps have succeeded.
RealServer RealServers::startRadicale()
{
    RealServer server;
    server.name = QStringLiteral("Radicale");
    // A password with characters that need escaping in a URL's user info.
    server.user = QStringLiteral("alice");
    server.password = QStringLiteral("s3cret p@ss:w0rd");

    Running &running = addRunning();
    // Must be set before the first failed(), because stop() finds the entry by this id.
    server.id = running.id;
    if (!running.dir->isValid())
        return failed(server,
                      QStringLiteral("no temporary directory: ") + running.dir->errorString());
    const QString dir = running.dir->path();
    server.logFile = dir + QStringLiteral("/radicale.log");

    const QString script = QStringLiteral(OSTREL_SOURCE_DIR "/tests/support/start-radicale.sh");
    running.process = makeProcess(server.logFile);
    // processEnvironment() returns a copy, so the changed one has to be set again before start().
    // The password travels in the environment and stays out of the argument list.
    QProcessEnvironment env = running.process->processEnvironment();
    env.insert(QStringLiteral("RADICALE_PASSWORD"), server.password);
    running.process->setProcessEnvironment(env);
    running.process->start(QStringLiteral("/bin/sh"), {script, dir, server.user});
    // Proves just that the shell was launched. A script that fails afterwards shows up as
    // Wait::Exited below.
    if (!running.process->waitForStarted(startTimeoutMs))
        return failed(
                server,
                QStringLiteral("cannot run %1: %2").arg(script, running.process->errorString()));

    quint16 port = 0;
    // The port is the captured group: a line ending in ]:41234' gives 41234.
    static const QRegularExpression listening(
            QStringLiteral("Listening on '\\[127\\.0\\.0\\.1\\]:(\\d+)'"));
    const Wait wait = waitUntilListening(*running.process, server.logFile, listening,
                                         QStringLiteral("Radicale server ready"), &port);
    if (wait != Wait::Ready) {
        return failed(
                server,
                QStringLiteral(
                        "%1 (is python3-radicale installed? ./run setup installs it). Log:\n%2")
                        .arg(wait == Wait::Exited
                                     ? QStringLiteral("Radicale exited")
                                     : QStringLiteral("Radicale did not listen within 20 s"),
                             readTail(server.logFile)));
    }

    server.rootUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    server.principalUrl = server.url(QStringLiteral("/%1/").arg(server.user));
    server.calendarHomeUrl = server.principalUrl;
    server.addressbookHomeUrl = server.principalUrl;
    server.calendarUrl = server.url(QStringLiteral("/%1/calendar/").arg(server.user));
    server.addressbookUrl = server.url(QStringLiteral("/%1/contacts/").arg(server.user));

    // Radicale starts empty: the account gets its collections here.
    QString why;
    if (!makeCalendar(server, server.calendarUrl, QStringLiteral("Calendar"), &why))
        return failed(server,
                      QStringLiteral("MKCALENDAR %1 gave %2")
                              .arg(server.calendarUrl.toDisplayString(), why));
    if (!makeAddressbook(server, server.addressbookUrl, QStringLiteral("Contacts"), &why))
        return failed(server,
                      QStringLiteral("MKCOL %1 gave %2")
                              .arg(server.addressbookUrl.toDisplayString(), why));
    // Run after both collections were created, since it expects them to exist.
    if (!collectionsAnswer(server, &why))
        return failed(server, why);
    server.ok = true;
    return server;
}

// Unlike Radicale, this server gets its port from here, so the start is retried when the port is
// lost. No account is set, so send() adds no Authorization header, and the collections are checked
// but not created here.
RealServer RealServers::startXandikos()
{
    RealServer server;
    server.name = QStringLiteral("Xandikos");

    Running &running = addRunning();
    server.id = running.id;
    if (!running.dir->isValid())
        return failed(server,
                      QStringLiteral("no temporary directory: ") + running.dir->errorString());
    const QString dir = running.dir->path();
    server.logFile = dir + QStringLiteral("/xandikos.log");
    const QString program = QStringLiteral("/usr/bin/xandikos");

    // Xandikos cannot be asked to pick a port itself; a port taken between the probe and the
    // bind makes it exit, and another one is tried.
    quint16 port = 0;
    QString why;
    // Five attempts at most, each with a new port and a new process.
    for (int attempt = 0; attempt < 5 && !port; ++attempt) {
        const quint16 candidate = freePort();
        running.process = makeProcess(server.logFile);
        running.process->start(program,
                               {QStringLiteral("-d"), dir + QStringLiteral("/data"),
                                QStringLiteral("--defaults"), QStringLiteral("-l"),
                                QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                QString::number(candidate)});
        if (!running.process->waitForStarted(startTimeoutMs)) {
            return failed(
                    server,
                    QStringLiteral(
                            "cannot run %1: %2 (is xandikos installed? ./run setup installs it)")
                            .arg(program, running.process->errorString()));
        }
        // aiohttp prints this line only once the socket is bound.
        static const QRegularExpression runningOn(
                QStringLiteral("Running on http://127\\.0\\.0\\.1:(\\d+)"));
        quint16 bound = 0;
        const Wait wait =
                waitUntilListening(*running.process, server.logFile, runningOn, {}, &bound);
        // The port in the log must be the one asked for, or the answer isn't taken as a success.
        if (wait == Wait::Ready && bound == candidate) {
            port = bound;
            break;
        }
        // Built while the log still belongs to this attempt. It survives the loop, so after five
        // lost ports the last reason is reported.
        why = QStringLiteral("%1. Log:\n%2")
                      .arg(wait == Wait::Exited
                                   ? QStringLiteral("Xandikos exited")
                                   : QStringLiteral("Xandikos did not listen within 20 s"),
                           readTail(server.logFile));
        // Another port helps only when the process quit because its port was taken. A timeout or
        // any other exit ends the attempts.
        if (wait == Wait::TimedOut
            || !readAll(server.logFile).contains(QLatin1String("address already in use")))
            return failed(server, why);
        running.process.reset();
    }
    if (!port)
        return failed(server, why);

    server.rootUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    server.principalUrl = server.url(QStringLiteral("/user/"));
    server.calendarHomeUrl = server.url(QStringLiteral("/user/calendars/"));
    server.addressbookHomeUrl = server.url(QStringLiteral("/user/contacts/"));
    server.calendarUrl = server.url(QStringLiteral("/user/calendars/calendar/"));
    server.addressbookUrl = server.url(QStringLiteral("/user/contacts/addressbook/"));
    if (!collectionsAnswer(server, &why))
        return failed(server, why);
    server.ok = true;
    return server;
}

// Does nothing when no entry has this id, so stopping the same server twice is harmless.
void RealServers::stop(const RealServer &server)
{
    std::vector<Running> &running = registry().running;
    for (auto it = running.begin(); it != running.end(); ++it) {
        if (it->id == server.id) {
            if (it->process && it->process->state() != QProcess::NotRunning) {
                it->process->kill();
                // Waits for the exit before erasing. Erasing moves later entries down by
                // assignment, which replaces the directory before the process, so the child must
                // be dead by then.
                it->process->waitForFinished(5000);
            }
            running.erase(it);
            return;
        }
    }
}

// Servers can be started again afterwards. The id counter runs on, so a RealServer from before
// can't match a newer entry.
void RealServers::stopAll()
{
    Registry &r = registry();
    for (Running &running : r.running) {
        if (running.process && running.process->state() != QProcess::NotRunning) {
            running.process->kill();
            running.process->waitForFinished(5000);
        }
    }
    r.running.clear();
    // Dropped here because this also runs as the application object goes away, and the static
    // registry would otherwise keep the manager beyond it.
    r.nam.reset();
}

// Just the exact value 1 counts; "true" or an empty value leaves a missing server a failure.
bool RealServers::interopSkipped()
{
    return qEnvironmentVariable("OSTREL_SKIP_INTEROP") == QLatin1String("1");
}

// Sends one request and waits for its end. The local event loop delivers other events of this
// thread too, so slots and timers of the test may run during the call.
RealServerReply RealServers::send(const RealServer &server, const QByteArray &method,
                                  const QUrl &url, const QByteArray &body,
                                  const HeaderList &headers)
{
    QNetworkRequest request(url);
    // Redirects are returned as they are, so that callers see the 3xx status and its headers.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    bool hasContentType = false;
    for (const auto &h : headers) {
        request.setRawHeader(h.first, h.second);
        hasContentType =
                hasContentType || h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    // The XML default applies when there is a body and the caller named no type, in whatever
    // letter case.
    if (!body.isEmpty() && !hasContentType)
        request.setRawHeader("Content-Type", "text/xml; charset=utf-8");
    if (!server.user.isEmpty()) {
        const QByteArray credentials = (server.user + QLatin1Char(':') + server.password).toUtf8();
        request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    }

    std::unique_ptr<QNetworkReply> reply(nam().sendCustomRequest(request, method, body));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        // Set before abort(), which makes the reply finish and so ends the loop. The flag later
        // tells a timeout from other failures.
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(requestTimeoutMs);
    // A reply that has already finished won't emit finished() again, and the loop would miss its
    // quit.
    if (!reply->isFinished())
        loop.exec();

    RealServerReply result;
    // Without an HTTP answer the attribute is invalid and becomes 0. A 404 keeps its status and
    // leaves error empty, although QNetworkReply counts it as an error.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    for (const auto &pair : reply->rawHeaderPairs())
        result.headers.append(pair);
    if (timedOut)
        result.error = QStringLiteral("%1 %2: no answer within 20 s")
                               .arg(QString::fromLatin1(method), url.toDisplayString());
    else if (result.status == 0)
        result.error = QStringLiteral("%1 %2: %3")
                               .arg(QString::fromLatin1(method), url.toDisplayString(),
                                    reply->errorString());
    return result;
}

// Sends no body, and hence no Content-Type. Any status but 201 is a failure.
bool RealServers::makeCollection(const RealServer &server, const QUrl &url, QString *whyNot)
{
    return expect(send(server, "MKCOL", url), {201}, whyNot);
}

bool RealServers::makeCalendar(const RealServer &server, const QUrl &url,
                               const QString &displayName, QString *whyNot)
{
    const QByteArray body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<c:mkcalendar xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
            "<d:set><d:prop><d:displayname>"
            + xmlEscaped(displayName).toUtf8() + "</d:displayname></d:prop></d:set></c:mkcalendar>";
    return expect(send(server, "MKCALENDAR", url, body), {201}, whyNot);
}

bool RealServers::makeAddressbook(const RealServer &server, const QUrl &url,
                                  const QString &displayName, QString *whyNot)
{
    // CardDAV has no method of its own for this, so MKCOL names both resource types: a collection
    // that is also an address book.
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                            "<d:mkcol xmlns:d=\"DAV:\" xmlns:a=\"urn:ietf:params:xml:ns:carddav\">"
                            "<d:set><d:prop><d:resourcetype><d:collection/><a:addressbook/>"
                            "</d:resourcetype><d:displayname>"
            + xmlEscaped(displayName).toUtf8() + "</d:displayname></d:prop></d:set></d:mkcol>";
    return expect(send(server, "MKCOL", url, body), {201}, whyNot);
}

bool RealServers::putItem(const RealServer &server, const QUrl &url, const QByteArray &data,
                          const QByteArray &contentType, QByteArray *etag, QString *whyNot)
{
    const RealServerReply reply = send(server, "PUT", url, data, {{"Content-Type", contentType}});
    // Taken from whatever answer came, so check the result before relying on it.
    if (etag)
        *etag = reply.header("ETag");
    // 201 stands for a new item, 200 and 204 for a replaced one.
    return expect(reply, {200, 201, 204}, whyNot);
}

// A missing resource is a failure too: 404 is not accepted.
bool RealServers::remove(const RealServer &server, const QUrl &url, QString *whyNot)
{
    return expect(send(server, "DELETE", url), {200, 204}, whyNot);
}

// For example "/user/calendars/" and "a b/" give "/user/calendars/a%20b/". A slash inside the name
// is encoded as %2F and stays part of the one segment.
QUrl RealServers::childUrl(const QUrl &collection, const QString &name)
{
    QUrl url = collection;
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    const bool isCollection = name.endsWith(QLatin1Char('/'));
    // The trailing slash is taken off before encoding, which would turn it into %2F, and is put
    // back afterwards.
    const QString segment = isCollection ? name.chopped(1) : name;
    path += QString::fromLatin1(QUrl::toPercentEncoding(segment));
    if (isCollection)
        path += QLatin1Char('/');
    // The path is already encoded. DecodedMode would encode its % signs a second time.
    url.setPath(path, QUrl::StrictMode);
    return url;
}

// Call it from a test's _data function. QFETCH must use these column names and types.
void RealServers::addServerAndKindRows()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("calendar");
    QTest::newRow("Radicale calendar") << QStringLiteral("Radicale") << true;
    QTest::newRow("Radicale address book") << QStringLiteral("Radicale") << false;
    QTest::newRow("Xandikos calendar") << QStringLiteral("Xandikos") << true;
    QTest::newRow("Xandikos address book") << QStringLiteral("Xandikos") << false;
}
