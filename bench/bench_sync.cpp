// `ostrel sync` end to end, as users run it on collections of many items: the built tool
// mirrors one calendar of N events into a fresh folder, then syncs again with nothing changed
// (discovery alone must do), then after 1% of the events changed on the server.
//
// Servers: a scripted calendar on loopback whose answers are prepared in advance, so that the
// time is the client's own; and Radicale (closes every connection) and Xandikos (keeps them
// alive) from Debian's packages. Mirrors go to memory (tmpfs), which leaves the client's work,
// or to the temporary folder's disk, where every item file is written durably.
//
// Counters per sync: requests (and of them PROPFIND and REPORT), collections listed, the
// tool's CPU time (user + system) and its peak resident set; items/s for the first sync.
// OSTREL_BENCH_TOOL_PREFIX runs the tool under another program, e.g. a profiler:
//   OSTREL_BENCH_TOOL_PREFIX="valgrind --tool=callgrind" bench_sync --benchmark_filter=...
#include "realservers.h"
#include "scriptedserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const measureChildFlag = "--measure-child";
const QString benchUser = QStringLiteral("bench");
const QString benchPassword = QStringLiteral("b3nch p@ss");
const int syncTimeoutMs = 240000;

// Peak RSS and CPU time belong to one process: RUSAGE_CHILDREN keeps the largest child seen so
// far, so this binary runs itself between QProcess and the tool and takes the figures of that
// single child from wait4().
int measureChild(int argc, char **argv)
{
    if (argc < 4)
        return 127;
    const pid_t pid = fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return 127;
    }
    if (FILE *out = std::fopen(argv[2], "w")) {
        const long long cpuUs = (long long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000
                + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
        std::fprintf(out, "%ld %lld\n", usage.ru_maxrss, cpuUs);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

QByteArray uidOf(int index)
{
    return "bench-" + QByteArray::number(index) + "-7c1e40a2";
}

// An event of a typical size (about 600 bytes); `version` changes its text.
QByteArray eventData(int index, int version)
{
    const QByteArray n = QByteArray::number(index);
    const QByteArray day = QByteArray::number(10 + index % 18);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//Bench//EN\r\nBEGIN:VEVENT\r\n"
           "UID:"
            + uidOf(index) + "\r\nDTSTAMP:20240301T090000Z\r\nDTSTART:202403" + day
            + "T100000Z\r\nDTEND:202403" + day + "T110000Z\r\nSUMMARY:Planning meeting number " + n
            + " (revision " + QByteArray::number(version)
            + ")\r\nDESCRIPTION:Agenda: budget and roadmap\\, then questions from the team. "
              "Bring the figures of the last quarter.\r\nLOCATION:Room 4\\, second floor\r\n"
              "ORGANIZER;CN=Alice:mailto:alice@example.org\r\n"
              "ATTENDEE;CN=Bob;PARTSTAT=NEEDS-ACTION:mailto:bob@example.org\r\n"
              "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

QByteArray xmlEscaped(const QByteArray &text)
{
    QByteArray escaped = text;
    return escaped.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}

struct Requests
{
    int total = 0;
    int propfind = 0;
    int report = 0;

    void count(const QByteArray &method)
    {
        ++total;
        if (method == "PROPFIND")
            ++propfind;
        else if (method == "REPORT")
            ++report;
    }
};

// A server holding one calendar of `count` events for the benchmarks.
class Target
{
public:
    virtual ~Target() = default;
    // Fills the calendar with `count` events once; false (and why) if that is impossible.
    virtual bool prepare(int count, QString *whyNot) = 0;
    virtual QUrl syncUrl() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    // Gives these events new content (and etags) on the server.
    virtual bool change(const QList<int> &indices, int version, QString *whyNot) = 0;
    virtual void startCounting() = 0;
    virtual Requests counted() = 0;
};

// CalDAV answers for a principal /dav/ whose home /dav/ holds the calendar /dav/cal/. The
// listing is prepared once per state of the calendar, the multiget answers are put together
// from the hrefs asked for; either costs far less than the client's work on them.
class ScriptedCalendar : public Target
{
public:
    bool prepare(int count, QString *whyNot) override
    {
        if (!m_started) {
            m_started = true;
            if (!m_server.start()) {
                *whyNot = QStringLiteral("the scripted server cannot listen");
                return false;
            }
            m_server.setHandler(
                    [this](const ScriptedServer::Request &request) { return answer(request); });
        }
        if (int(m_versions.size()) != count) {
            m_versions = std::vector<int>(size_t(count), 1);
            ++m_generation;
            m_listing.clear();
            m_dataListing.clear();
        }
        return true;
    }
    QUrl syncUrl() const override { return m_server.url(QStringLiteral("/dav/")); }
    QString user() const override { return benchUser; }
    QString password() const override { return benchPassword; }
    bool change(const QList<int> &indices, int version, QString *) override
    {
        for (int index : indices)
            m_versions[size_t(index)] = version;
        ++m_generation;
        m_listing.clear();
        m_dataListing.clear();
        return true;
    }
    void startCounting() override { m_server.clearRequests(); }
    Requests counted() override
    {
        Requests requests;
        for (const ScriptedServer::Request &request : m_server.requests())
            requests.count(request.method);
        return requests;
    }

private:
    static QByteArray href(int index) { return "/dav/cal/" + uidOf(index) + ".ics"; }
    QByteArray etag(int index) const
    {
        return "\"" + QByteArray::number(index) + "-"
                + QByteArray::number(m_versions[size_t(index)]) + "\"";
    }
    static QByteArray response(const QByteArray &href, const QByteArray &props)
    {
        return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
                + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
    }
    static ScriptedServer::Reply multistatus(const QByteArray &responses)
    {
        return ScriptedServer::multistatus(
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
                "xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
                "xmlns:cs=\"http://calendarserver.org/ns/\">\n"
                + responses + "</d:multistatus>\n");
    }

    ScriptedServer::Reply answer(const ScriptedServer::Request &request)
    {
        const QByteArray depth = request.header("Depth");
        if (request.method == "PROPFIND" && request.path == "/dav/" && depth == "0") {
            return multistatus(response("/dav/",
                                        "<c:calendar-home-set><d:href>/dav/</d:href>"
                                        "</c:calendar-home-set><d:current-user-principal>"
                                        "<d:href>/dav/</d:href></d:current-user-principal>"));
        }
        if (request.method == "PROPFIND" && request.path == "/dav/") {
            return multistatus(
                    response("/dav/", "<d:resourcetype><d:collection/></d:resourcetype>")
                    + response("/dav/cal/",
                               "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                               "<d:displayname>Work</d:displayname><cs:getctag>\"ctag-"
                                       + QByteArray::number(m_generation)
                                       + "\"</cs:getctag><c:supported-calendar-component-set>"
                                         "<c:comp name=\"VEVENT\"/>"
                                         "</c:supported-calendar-component-set>"));
        }
        if (request.method == "REPORT" && request.path == "/dav/cal/") {
            if (request.body.contains("calendar-multiget"))
                return multiget(request.body);
            if (request.body.contains("calendar-query") && request.body.contains("calendar-data")) {
                // The listing with data: one query for every component.
                if (m_dataListing.isEmpty()) {
                    QByteArray responses;
                    for (int i = 0; i < int(m_versions.size()); ++i)
                        responses +=
                                response(href(i),
                                         "<d:getetag>" + etag(i) + "</d:getetag><c:calendar-data>"
                                                 + xmlEscaped(eventData(i, m_versions[size_t(i)]))
                                                 + "</c:calendar-data>");
                    m_dataListing = multistatus(responses).body;
                }
                return ScriptedServer::multistatus(m_dataListing);
            }
            if (request.body.contains("calendar-query")) {
                // Only events live here.
                if (!request.body.contains("\"VEVENT\""))
                    return multistatus(QByteArray());
                if (m_listing.isEmpty()) {
                    QByteArray responses;
                    for (int i = 0; i < int(m_versions.size()); ++i)
                        responses += response(
                                href(i), "<d:getetag>" + etag(i) + "</d:getetag><d:resourcetype/>");
                    m_listing = multistatus(responses).body;
                }
                return ScriptedServer::multistatus(m_listing);
            }
        }
        if (request.method == "GET") {
            const int index = indexOf(request.path);
            if (index >= 0) {
                ScriptedServer::Reply reply;
                reply.headers = {{"Content-Type", "text/calendar; charset=utf-8"},
                                 {"ETag", etag(index)}};
                reply.body = eventData(index, m_versions[size_t(index)]);
                return reply;
            }
        }
        ScriptedServer::Reply notFound;
        notFound.status = 404;
        return notFound;
    }

    ScriptedServer::Reply multiget(const QByteArray &body) const
    {
        static const QRegularExpression hrefs(QStringLiteral("<[^>]*href[^>]*>([^<]*)<"));
        QByteArray responses;
        auto it = hrefs.globalMatch(QString::fromUtf8(body));
        while (it.hasNext()) {
            const QByteArray asked = it.next().captured(1).toUtf8();
            const int index = indexOf(asked);
            if (index < 0)
                continue;
            responses += response(asked,
                                  "<d:getetag>" + etag(index) + "</d:getetag><c:calendar-data>"
                                          + xmlEscaped(eventData(index, m_versions[size_t(index)]))
                                          + "</c:calendar-data>");
        }
        return multistatus(responses);
    }

    int indexOf(const QByteArray &path) const
    {
        static const QRegularExpression item(
                QStringLiteral("^/dav/cal/bench-(\\d+)-7c1e40a2\\.ics$"));
        const QRegularExpressionMatch match = item.match(QString::fromLatin1(path));
        if (!match.hasMatch())
            return -1;
        const int index = match.captured(1).toInt();
        return index < int(m_versions.size()) ? index : -1;
    }

    ScriptedServer m_server;
    bool m_started = false;
    std::vector<int> m_versions; // per event
    int m_generation = 0; // the calendar's change tag
    QByteArray m_listing;
    QByteArray m_dataListing;
};

// PUTs the items, a few at a time.
bool putAll(const RealServer &server, const QList<QPair<QUrl, QByteArray>> &items, QString *whyNot)
{
    QNetworkAccessManager nam;
    const QByteArray authorization = server.user.isEmpty()
            ? QByteArray()
            : "Basic " + (server.user + QLatin1Char(':') + server.password).toUtf8().toBase64();
    int next = 0;
    int running = 0;
    QString failure;
    QEventLoop loop;
    std::function<void()> pump = [&] {
        while (running < 6 && next < items.size() && failure.isEmpty()) {
            QNetworkRequest request(items.at(next).first);
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArray("text/calendar; charset=utf-8"));
            if (!authorization.isEmpty())
                request.setRawHeader("Authorization", authorization);
            QNetworkReply *reply = nam.put(request, items.at(next).second);
            ++next;
            ++running;
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                const int status =
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (status < 200 || status >= 300) {
                    failure = QStringLiteral("PUT %1 gave %2 %3")
                                      .arg(reply->url().toDisplayString())
                                      .arg(status)
                                      .arg(reply->errorString());
                }
                reply->deleteLater();
                --running;
                pump();
            });
        }
        if (running == 0)
            loop.quit();
    };
    pump();
    if (running > 0)
        loop.exec();
    *whyNot = failure;
    return failure.isEmpty();
}

// Radicale or Xandikos with the calendar their fixture makes. Requests are counted in the
// server's own log, so that nothing stands between the tool and the server.
class RealCalendar : public Target
{
public:
    explicit RealCalendar(bool radicale) : m_radicale(radicale) { }
    ~RealCalendar() override
    {
        if (m_started)
            RealServers::stop(m_server);
    }

    bool prepare(int count, QString *whyNot) override
    {
        if (!m_started) {
            m_server = m_radicale ? RealServers::startRadicale() : RealServers::startXandikos();
            m_started = true;
            if (!m_server.ok) {
                m_whyNot = m_server.name + QStringLiteral(": ") + m_server.whyNot;
            } else {
                QString why;
                if (!(m_radicale ? writeToStorage(count, &why) : putEach(count, &why)))
                    m_whyNot = m_server.name + QStringLiteral(": ") + why;
                m_count = count;
            }
        }
        if (m_whyNot.isEmpty() && m_count != count)
            m_whyNot = QStringLiteral("this server is filled with %1 events").arg(m_count);
        *whyNot = m_whyNot;
        return m_whyNot.isEmpty();
    }
    QUrl syncUrl() const override { return m_server.principalUrl; }
    QString user() const override { return m_server.user; }
    QString password() const override { return m_server.password; }
    bool change(const QList<int> &indices, int version, QString *whyNot) override
    {
        QList<QPair<QUrl, QByteArray>> items;
        for (int index : indices)
            items.append({itemUrl(index), eventData(index, version)});
        return putAll(m_server, items, whyNot);
    }
    void startCounting() override { m_logOffset = QFileInfo(m_server.logFile).size(); }
    Requests counted() override
    {
        // Radicale: "PROPFIND request for '/alice/' with depth '0' received from ...";
        // Xandikos (aiohttp): "INFO:aiohttp.access:127.0.0.1 [...] "PROPFIND /user/ HTTP/1.1" 207".
        static const QRegularExpression radicaleLine(QStringLiteral("\\] ([A-Z]+) request for '"));
        static const QRegularExpression xandikosLine(
                QStringLiteral("aiohttp\\.access:.*\"([A-Z]+) [^ ]+ HTTP/"));
        const QRegularExpression &line = m_radicale ? radicaleLine : xandikosLine;
        Requests requests;
        // The last answer may be logged just after the tool has read it.
        QByteArray previous;
        for (int attempt = 0; attempt < 20; ++attempt) {
            QFile log(m_server.logFile);
            if (!log.open(QIODevice::ReadOnly) || !log.seek(m_logOffset))
                return requests;
            const QByteArray text = log.readAll();
            if (attempt > 0 && text == previous)
                break;
            previous = text;
            QEventLoop wait;
            QTimer::singleShot(50, &wait, &QEventLoop::quit);
            wait.exec();
        }
        for (const QByteArray &entry : previous.split('\n')) {
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(entry));
            if (match.hasMatch())
                requests.count(match.captured(1).toLatin1());
        }
        return requests;
    }

private:
    bool putEach(int count, QString *whyNot)
    {
        QList<QPair<QUrl, QByteArray>> items;
        for (int i = 0; i < count; ++i)
            items.append({itemUrl(i), eventData(i, 1)});
        return putAll(m_server, items, whyNot);
    }

    // Radicale looks for a UID clash in the whole collection on every PUT, so filling it that
    // way takes minutes; its storage is one plain file per item, read afresh on every request,
    // and may be filled directly.
    bool writeToStorage(int count, QString *whyNot)
    {
        const QString folder = QFileInfo(m_server.logFile).path()
                + QStringLiteral("/collections/collection-root/%1/calendar/").arg(m_server.user);
        if (!QFileInfo(folder).isDir()) {
            *whyNot = QStringLiteral("no calendar folder at %1").arg(folder);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            QFile file(folder + QString::fromLatin1(uidOf(i)) + QStringLiteral(".ics"));
            if (!file.open(QIODevice::WriteOnly) || file.write(eventData(i, 1)) < 0) {
                *whyNot = QStringLiteral("cannot write %1").arg(file.fileName());
                return false;
            }
        }
        // A PUT would have left each item in Radicale's cache; a first query fills it the same.
        const RealServerReply reply = RealServers::send(
                m_server, "REPORT", m_server.calendarUrl,
                "<?xml version=\"1.0\" encoding=\"utf-8\"?><c:calendar-query xmlns:d=\"DAV:\" "
                "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag/></d:prop><c:filter>"
                "<c:comp-filter name=\"VCALENDAR\"/></c:filter></c:calendar-query>",
                {{"Depth", "1"}});
        if (reply.status != 207) {
            *whyNot = QStringLiteral("the calendar cannot be queried: HTTP %1 %2")
                              .arg(reply.status)
                              .arg(reply.error);
            return false;
        }
        return true;
    }

    QUrl itemUrl(int index) const
    {
        return RealServers::childUrl(m_server.calendarUrl,
                                     QString::fromLatin1(uidOf(index) + ".ics"));
    }

    bool m_radicale;
    bool m_started = false;
    RealServer m_server;
    QString m_whyNot;
    int m_count = 0;
    qint64 m_logOffset = 0;
};

struct SyncRun
{
    bool ok = false;
    QString why;
    double seconds = 0;
    long maxRssKb = 0;
    double cpuSeconds = 0;
    QJsonObject summary;

    int count(const char *side, const char *what) const
    {
        return summary.value(QLatin1String(side)).toObject().value(QLatin1String(what)).toInt(-1);
    }
    // Collections whose items were listed; none when every change tag was as before.
    int listed() const
    {
        int n = 0;
        for (const QJsonValue &c : summary.value(QStringLiteral("collections")).toArray())
            n += c.toObject().value(QStringLiteral("listed")).toBool() ? 1 : 0;
        return n;
    }
};

SyncRun runSync(Target &target, const QString &dir)
{
    SyncRun run;
    QTemporaryDir measureDir;
    const QString measureFile = measureDir.filePath(QStringLiteral("usage"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OSTREL_PASSWORD"), target.password());
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    QStringList arguments = {QLatin1String(measureChildFlag), measureFile};
    arguments += qEnvironmentVariable("OSTREL_BENCH_TOOL_PREFIX")
                         .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    arguments += {QStringLiteral(OSTREL_TOOL_PATH),
                  QStringLiteral("sync"),
                  QStringLiteral("--json"),
                  QStringLiteral("--user"),
                  target.user(),
                  target.syncUrl().toString(),
                  dir};
    // The scripted server lives in this process: the event loop runs while the tool works.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(syncTimeoutMs, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    process.start(QCoreApplication::applicationFilePath(), arguments);
    loop.exec();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        run.why = QStringLiteral("the sync did not finish in time");
        return run;
    }
    const QByteArray err = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        run.why = QStringLiteral("ostrel sync exited with %1: %2")
                          .arg(process.exitCode())
                          .arg(QString::fromUtf8(err.left(500)));
        return run;
    }
    run.summary = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    QFile usage(measureFile);
    if (usage.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = usage.readAll().simplified().split(' ');
        if (fields.size() == 2) {
            run.maxRssKb = fields.at(0).toLong();
            run.cpuSeconds = fields.at(1).toDouble() / 1e6;
        }
    }
    run.ok = true;
    return run;
}

// Every hundredth event, shifted per round so that every round changes other events.
QList<int> onePercent(int count, int round)
{
    QList<int> indices;
    for (int i = round % 100; i < count; i += 100)
        indices.append(i);
    return indices;
}

struct Totals
{
    Requests requests;
    long maxRssKb = 0;
    double cpuSeconds = 0;
    int listed = 0;

    void add(const SyncRun &run, const Requests &counted)
    {
        listed += run.listed();
        requests.total += counted.total;
        requests.propfind += counted.propfind;
        requests.report += counted.report;
        maxRssKb = qMax(maxRssKb, run.maxRssKb);
        cpuSeconds += run.cpuSeconds;
    }
    void report(benchmark::State &state) const
    {
        const auto average = benchmark::Counter::kAvgIterations;
        state.counters["requests"] = benchmark::Counter(requests.total, average);
        state.counters["propfind"] = benchmark::Counter(requests.propfind, average);
        state.counters["report"] = benchmark::Counter(requests.report, average);
        state.counters["listed"] = benchmark::Counter(listed, average);
        state.counters["cpu_s"] = benchmark::Counter(cpuSeconds, average);
        state.counters["peak_rss_MiB"] = double(maxRssKb) / 1024.0;
    }
};

enum class Phase { First, Unchanged, OnePercent };

// Where the mirrors go: the temporary folder's disk, where every item file is written
// durably as users get it, or memory (tmpfs), which leaves the client's own work.
enum class Storage { Disk, Memory };

QString storageRoot(Storage storage)
{
    return storage == Storage::Memory ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

// The folder the last first sync filled, taken over by the phases after it.
struct Mirror
{
    Target *target = nullptr;
    int count = 0;
    Storage storage = Storage::Disk;
    std::unique_ptr<QTemporaryDir> dir;

    bool matches(Target *t, int c, Storage s) const
    {
        return dir && target == t && count == c && storage == s;
    }
};

Mirror &lastMirror()
{
    static Mirror mirror;
    return mirror;
}

std::unique_ptr<QTemporaryDir> newMirrorDir(Storage storage)
{
    return std::make_unique<QTemporaryDir>(storageRoot(storage)
                                           + QStringLiteral("/ostrel-bench-XXXXXX"));
}

QString mirrorPath(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("mirror"));
}

void syncBenchmark(benchmark::State &state, Target *target, int count, Phase phase, Storage storage)
{
    QString why;
    if (storage == Storage::Memory && !QFileInfo(storageRoot(storage)).isWritable()) {
        state.SkipWithError("no tmpfs at /dev/shm");
        return;
    }
    if (!target->prepare(count, &why)) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    Mirror &mirror = lastMirror();
    if (phase != Phase::First && !mirror.matches(target, count, storage)) {
        mirror = Mirror{target, count, storage, newMirrorDir(storage)};
        const SyncRun initial = runSync(*target, mirrorPath(*mirror.dir));
        if (!initial.ok) {
            mirror.dir.reset();
            state.SkipWithError(initial.why.toStdString().c_str());
            return;
        }
    }
    static int round = 0;
    Totals totals;
    for (auto _ : state) {
        QList<int> changed;
        if (phase == Phase::First) {
            // The folder of the previous round goes first: deleting it is no part of a sync.
            mirror = Mirror();
            mirror = Mirror{target, count, storage, newMirrorDir(storage)};
        } else if (phase == Phase::OnePercent) {
            changed = onePercent(count, ++round);
            if (!target->change(changed, round + 1, &why)) {
                state.SkipWithError(why.toStdString().c_str());
                return;
            }
        }
        target->startCounting();
        const SyncRun run = runSync(*target, mirrorPath(*mirror.dir));
        if (!run.ok) {
            mirror.dir.reset();
            state.SkipWithError(run.why.toStdString().c_str());
            return;
        }
        const Requests counted = target->counted();
        state.SetIterationTime(run.seconds);
        totals.add(run, counted);

        const int created = run.count("local", "created");
        const int updated = run.count("local", "updated");
        const int deleted = run.count("local", "deleted");
        const bool right = phase == Phase::First
                ? created == count && updated == 0
                : created == 0 && updated == int(changed.size()) && deleted == 0;
        if (!right) {
            mirror.dir.reset();
            const QString wrong =
                    QStringLiteral("unexpected result: %1 created, %2 updated, %3 deleted")
                            .arg(created)
                            .arg(updated)
                            .arg(deleted);
            state.SkipWithError(wrong.toStdString().c_str());
            return;
        }
    }
    totals.report(state);
    if (phase == Phase::First)
        state.SetItemsProcessed(state.iterations() * count);
}

struct Setup
{
    const char *name;
    Target *target;
    int count;
    Storage storage;
    int firstIterations;
};

// The servers start when a benchmark first needs them, so a filter runs only what it names.
void registerBenchmarks(Target *scripted, Target *radicale, Target *xandikos)
{
    const std::vector<Setup> setups = {
            // The client's own cost, and how it grows with the collection.
            {"Scripted", scripted, 1000, Storage::Memory, 3},
            {"Scripted", scripted, 10000, Storage::Memory, 2},
            {"Scripted", scripted, 30000, Storage::Memory, 1},
            // What a user sees: every file written to disk.
            {"Scripted", scripted, 10000, Storage::Disk, 2},
            // Here the servers' time dominates: Xandikos takes about 15 ms per event served.
            {"Radicale", radicale, 1000, Storage::Disk, 2},
            {"Xandikos", xandikos, 1000, Storage::Disk, 1},
            // The plan's choices against the servers alone (one server size per process: filter
            // by the count).
            {"Radicale", radicale, 1000, Storage::Memory, 2},
            {"Radicale", radicale, 5000, Storage::Memory, 1},
            {"Xandikos", xandikos, 1000, Storage::Memory, 1},
            {"Xandikos", xandikos, 5000, Storage::Memory, 1},
    };
    const std::vector<std::pair<const char *, Phase>> phases = {
            {"FirstSync", Phase::First},
            {"Unchanged", Phase::Unchanged},
            {"OnePercentChanged", Phase::OnePercent},
    };
    for (const Setup &setup : setups) {
        for (const auto &[phaseName, phase] : phases) {
            const std::string name = std::string("BM_Sync") + phaseName + "/" + setup.name + "/"
                    + std::to_string(setup.count) + "/"
                    + (setup.storage == Storage::Memory ? "tmpfs" : "disk");
            Target *const target = setup.target;
            const int count = setup.count;
            const Phase p = phase;
            const Storage storage = setup.storage;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [target, count, p, storage](benchmark::State &state) {
                                             syncBenchmark(state, target, count, p, storage);
                                         })
                    ->Iterations(phase == Phase::First ? setup.firstIterations : 3)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], measureChildFlag) == 0)
        return measureChild(argc, argv);
    QCoreApplication app(argc, argv);
    ScriptedCalendar scripted;
    RealCalendar radicale(true);
    RealCalendar xandikos(false);
    registerBenchmarks(&scripted, &radicale, &xandikos);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    lastMirror() = Mirror();
    RealServers::stopAll();
    return 0;
}
