// `ostrel sync` cut short and run again: killed (SIGKILL) after seeded delays or at hook points,
// stopped by SIGINT or SIGTERM, run twice at once, and run where its state cannot be written.
// The built binary against Radicale and the scripted server.

#include "davanswers.h"
#include "realservers.h"
#include "scriptedserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Run
{
    int exitCode = -1; // -1: killed
    QByteArray out;
    QByteArray err;

    QJsonObject object() const { return QJsonDocument::fromJson(out).object(); }
    int count(const char *side, const char *what) const
    {
        return object().value(QLatin1String(side)).toObject().value(QLatin1String(what)).toInt(-1);
    }
    QString describe() const
    {
        return QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
                .arg(exitCode)
                .arg(QString::fromUtf8(out), QString::fromUtf8(err));
    }
};

QByteArray makeEvent(const QString &uid, const QString &summary)
{
    return QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//Tests//EN\r\n"
                          "BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:20240101T000000Z\r\n"
                          "DTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\nSUMMARY:%2\r\n"
                          "END:VEVENT\r\nEND:VCALENDAR\r\n")
            .arg(uid, summary)
            .toUtf8();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Item files and conflict copies of a folder, by name.
QMap<QString, QByteArray> folderContents(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    const QStringList names = QDir(folder).entryList(
            {QStringLiteral("*.ics"), QStringLiteral("*.conflict")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        contents.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return contents;
}

QStringList uidsOf(const QList<QByteArray> &items)
{
    static const QRegularExpression uid(QStringLiteral("\r?\nUID:([^\r\n]*)"));
    QStringList uids;
    for (const QByteArray &item : items) {
        auto it = uid.globalMatch(QString::fromUtf8(item));
        while (it.hasNext()) {
            uids.append(it.next().captured(1));
        }
    }
    uids.sort();
    return uids;
}

// The paths of a collection's items on the server.
QStringList serverItems(const RealServer &s, const QUrl &collection)
{
    const RealServerReply listing = RealServers::send(
            s, "PROPFIND", collection,
            "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><getetag/></prop></propfind>",
            {{"Depth", "1"}, {"Content-Type", "application/xml"}});
    static const QRegularExpression href(QStringLiteral("<(?:\\w+:)?href>([^<]*\\.ics)</"));
    QStringList paths;
    auto it = href.globalMatch(QString::fromUtf8(listing.body));
    while (it.hasNext()) {
        paths.append(it.next().captured(1));
    }
    return paths;
}

// The items of a collection on the server, by the last segment of their href.
QMap<QString, QByteArray> serverContents(const RealServer &s, const QUrl &collection)
{
    QMap<QString, QByteArray> contents;
    for (const QString &path : serverItems(s, collection)) {
        contents.insert(path.section(QLatin1Char('/'), -1),
                        RealServers::send(s, "GET", s.url(path)).body);
    }
    return contents;
}

// Starts the tool with the password in the environment (never argv), `crashAt` as its crash
// hook, and stdin closed.
void startTool(QProcess *process, const QStringList &arguments, const QString &password = {},
               const QString &crashAt = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("OSTREL_PASSWORD"));
    env.remove(QStringLiteral("OSTREL_TEST_CRASH_AT"));
    if (!password.isEmpty()) {
        env.insert(QStringLiteral("OSTREL_PASSWORD"), password);
    }
    if (!crashAt.isEmpty()) {
        env.insert(QStringLiteral("OSTREL_TEST_CRASH_AT"), crashAt);
    }
    process->setProcessEnvironment(env);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(QStringLiteral(OSTREL_TOOL_PATH), arguments);
}

// Waits for the tool with the event loop running (the scripted server lives in this process);
// with `killAfterMs` of 0 or more, SIGKILL ends it then if it still runs.
Run finishTool(QProcess *process, int killAfterMs = -1)
{
    QEventLoop loop;
    QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    if (killAfterMs >= 0) {
        QTimer::singleShot(killAfterMs, process, [process] {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
            }
        });
    }
    QTimer::singleShot(240000, &loop, &QEventLoop::quit);
    if (process->state() != QProcess::NotRunning) {
        loop.exec();
    }
    Run run;
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished();
        run.err = "timed out";
        return run;
    }
    run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    run.out = process->readAllStandardOutput();
    run.err = process->readAllStandardError();
    return run;
}

Run runTool(const QStringList &arguments, const QString &password = {}, const QString &crashAt = {},
            int killAfterMs = -1)
{
    QProcess process;
    startTool(&process, arguments, password, crashAt);
    return finishTool(&process, killAfterMs);
}

// Sends `signalNumber` to the tool once `ready` holds, and waits for its end. A tool that
// ended before is not signalled: its exit code tells.
Run interrupt(QProcess *process, const std::function<bool()> &ready, int signalNumber)
{
    if (QTest::qWaitFor(ready, 120000) && process->state() == QProcess::Running) {
        ::kill(pid_t(process->processId()), signalNumber);
    }
    return finishTool(process);
}

// The counts of the line an interrupted sync prints (here: created, updated, deleted; then on
// the server); empty unless that line is all there is on stderr.
QList<int> savedCounts(const Run &run)
{
    static const QRegularExpression line(QStringLiteral(
            "^ostrel sync: interrupted; saved what was finished: here (\\d+) created, (\\d+) "
            "updated, (\\d+) deleted; on the server (\\d+) created, (\\d+) updated, (\\d+) "
            "deleted\\. The next run does the rest\\.\n$"));
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(run.err));
    QList<int> counts;
    for (int i = 1; match.hasMatch() && i <= 6; ++i) {
        counts.append(match.captured(i).toInt());
    }
    return counts;
}

// One account on its own Radicale and a folder mirrored from it.
struct Side
{
    RealServer server;
    QString dir;
    QString folder;

    QStringList arguments() const
    {
        QStringList arguments = {QStringLiteral("sync"), QStringLiteral("--json")};
        if (!server.user.isEmpty()) {
            arguments << QStringLiteral("--user") << server.user;
        }
        return arguments << server.principalUrl.toString() << dir;
    }
    Run sync(const QString &crashAt = {}, int killAfterMs = -1) const
    {
        return runTool(arguments(), server.password, crashAt, killAfterMs);
    }
    QUrl item(const QString &uid) const
    {
        return RealServers::childUrl(server.calendarUrl, uid + QStringLiteral(".ics"));
    }
    bool putOnServer(const QString &uid, const QString &summary) const
    {
        return RealServers::putItem(server, item(uid), makeEvent(uid, summary), "text/calendar");
    }
    QString file(const QString &uid) const
    {
        return folder + QLatin1Char('/') + uid + QStringLiteral(".ics");
    }
};

constexpr int InitialItems = 20;

// In step after a first sync, then changed on both sides: creates, updates and deletes each
// way, and the three kinds of conflict.
bool prepare(Side *side, const QString &dir)
{
    side->dir = dir;
    side->folder = dir + QStringLiteral("/calendar");
    const auto uid = [](int i) { return QStringLiteral("s-%1").arg(i); };
    for (int i = 0; i < InitialItems; ++i) {
        if (!side->putOnServer(uid(i), QStringLiteral("Server %1").arg(i))) {
            return false;
        }
    }
    const Run first = side->sync();
    if (first.exitCode != 0) {
        qWarning("%s", qPrintable(first.describe()));
        return false;
    }
    const QString here = QStringLiteral("Changed here");
    const QString there = QStringLiteral("Changed there");
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
        ok = ok && side->putOnServer(QStringLiteral("new-there-%1").arg(i), there);
    }
    for (int i = 0; i < 3; ++i) {
        ok = ok && side->putOnServer(uid(i), there);
    }
    for (int i = 3; i < 5; ++i) {
        ok = ok && RealServers::remove(side->server, side->item(uid(i)));
    }
    for (int i = 0; i < 30; ++i) {
        const QString fresh = QStringLiteral("new-here-%1").arg(i);
        ok = ok && writeFile(side->file(fresh), makeEvent(fresh, here));
    }
    for (int i = 5; i < 9; ++i) {
        ok = ok && writeFile(side->file(uid(i)), makeEvent(uid(i), here));
    }
    for (int i = 9; i < 11; ++i) {
        ok = ok && QFile::remove(side->file(uid(i)));
    }
    // Changed on both sides; deleted here and changed there; changed here and deleted there.
    ok = ok && writeFile(side->file(uid(11)), makeEvent(uid(11), here))
            && side->putOnServer(uid(11), there);
    ok = ok && QFile::remove(side->file(uid(12))) && side->putOnServer(uid(12), there);
    ok = ok && writeFile(side->file(uid(13)), makeEvent(uid(13), here))
            && RealServers::remove(side->server, side->item(uid(13)));
    return ok;
}

// An address book on the scripted server whose fetches can be made slow, so that a sync can
// be stopped in the middle of its downloads.
struct SlowBook
{
    QMap<QByteArray, QByteArray> items; // path -> vCard; the etag is the path's
    int fetchDelayMs = 0;

    ScriptedServer::Reply answer(const ScriptedServer::Request &request) const
    {
        using namespace DavAnswers;
        const auto item = [this](const QByteArray &path, bool withData) {
            return response(path,
                            "<d:getetag>\"" + path + "\"</d:getetag>"
                                    + (withData ? "<card:address-data>" + items.value(path)
                                                       + "</card:address-data>"
                                                : QByteArray()));
        };
        if (request.method == "PROPFIND" && request.header("Depth") == "0") {
            return multistatusReply(response(request.path,
                                             "<card:addressbook-home-set><d:href>/dav/</d:href>"
                                             "</card:addressbook-home-set>"));
        }
        if (request.method == "PROPFIND" && request.path == "/dav/") {
            return multistatusReply(response("/dav/book/", addressbookProps("Book")));
        }
        const bool query = request.body.contains("addressbook-query");
        if ((request.method == "PROPFIND" && request.path == "/dav/book/") || query) {
            QByteArray responses;
            for (auto it = items.cbegin(); it != items.cend(); ++it) {
                responses += item(it.key(), query);
            }
            return multistatusReply(responses);
        }
        ScriptedServer::Reply reply = statusReply(404);
        if (request.method == "REPORT") {
            static const QRegularExpression hrefs(QStringLiteral("<[^>]*href[^>]*>([^<]*)<"));
            QByteArray responses;
            auto it = hrefs.globalMatch(QString::fromUtf8(request.body));
            while (it.hasNext()) {
                const QByteArray asked = it.next().captured(1).toUtf8();
                if (items.contains(asked)) {
                    responses += item(asked, true);
                }
            }
            reply = multistatusReply(responses);
        } else if (request.method == "GET" && items.contains(request.path)) {
            reply = statusReply(200);
            reply.headers = {{"Content-Type", "text/vcard"}, {"ETag", "\"" + request.path + "\""}};
            reply.body = items.value(request.path);
        }
        reply.delayMs = fetchDelayMs;
        return reply;
    }

    void add(int first, int count)
    {
        for (int i = first; i < first + count; ++i) {
            items.insert("/dav/book/" + QByteArray::number(i) + ".vcf",
                         "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + QByteArray::number(i)
                                 + "\r\nFN:Person " + QByteArray::number(i) + "\r\nEND:VCARD\r\n");
        }
    }
};

int fetchesOf(const ScriptedServer &server)
{
    int fetches = 0;
    for (const ScriptedServer::Request &request : server.requests()) {
        fetches += request.method == "GET" || request.body.contains("addressbook-multiget");
    }
    return fetches;
}

int recordedInStep(const QString &dir)
{
    int count = -1;
    {
        QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(dir + QStringLiteral("/.ostrel/state.sqlite"));
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT count(*) FROM items WHERE sha256 != ''"))
            && query.next()) {
            count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return count;
}

} // namespace

class TestSyncCrash : public QObject
{
    Q_OBJECT

private:
    // Both sides of `crashed` equal those of `reference`; each UID once on either side; and
    // one more run finds nothing to do.
    static void compareWithReference(const Side &crashed, const Side &reference)
    {
        const QMap<QString, QByteArray> localCrashed = folderContents(crashed.folder);
        const QMap<QString, QByteArray> localReference = folderContents(reference.folder);
        QCOMPARE(localCrashed.keys(), localReference.keys());
        QCOMPARE(localCrashed, localReference);
        const QMap<QString, QByteArray> serverCrashed =
                serverContents(crashed.server, crashed.server.calendarUrl);
        QCOMPARE(serverCrashed.keys(),
                 serverContents(reference.server, reference.server.calendarUrl).keys());
        QCOMPARE(serverCrashed, serverContents(reference.server, reference.server.calendarUrl));

        QList<QByteArray> localItems;
        for (auto it = localCrashed.cbegin(); it != localCrashed.cend(); ++it) {
            if (it.key().endsWith(QLatin1String(".ics"))) {
                localItems.append(it.value());
            }
        }
        const QStringList localUids = uidsOf(localItems);
        QCOMPARE(QSet<QString>(localUids.cbegin(), localUids.cend()).size(), localUids.size());
        const QStringList serverUids = uidsOf(serverCrashed.values());
        QCOMPARE(QSet<QString>(serverUids.cbegin(), serverUids.cend()).size(), serverUids.size());
        QCOMPARE(localUids, serverUids);

        const Run again = crashed.sync();
        // The conflicts' copies are still there to resolve.
        QVERIFY2(again.exitCode == 3, qPrintable(again.describe()));
        QCOMPARE(again.count("local", "created") + again.count("local", "updated")
                         + again.count("local", "deleted") + again.count("server", "created")
                         + again.count("server", "updated") + again.count("server", "deleted"),
                 0);
        QVERIFY2(again.object().value(QStringLiteral("conflicts")).toArray().isEmpty(),
                 qPrintable(again.describe()));
    }

    static QSet<QString> conflictsOf(const Run &run)
    {
        QSet<QString> conflicts;
        const QJsonArray list = run.object().value(QStringLiteral("conflicts")).toArray();
        for (const QJsonValue &value : list) {
            conflicts.insert(value.toObject().value(QStringLiteral("file")).toString()
                             + QStringLiteral(": ")
                             + value.toObject().value(QStringLiteral("reason")).toString());
        }
        return conflicts;
    }

private Q_SLOTS:
    void cleanupTestCase() { RealServers::stopAll(); }

    // Killed again and again until a run completes: by a seeded delay, or at a hook point
    // (the N-th answer to a write not yet recorded; files written, state not yet saved).
    void killedAndRunAgain_data()
    {
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QString>("crashAt");
        const QString radicale = QStringLiteral("Radicale");
        for (const quint32 seed : {1u, 2u, 3u, 4u}) {
            QTest::addRow("Radicale, seed %u", seed) << radicale << seed << QString();
        }
        QTest::newRow("Radicale, after the first write")
                << radicale << 0u << QStringLiteral("after-write:1");
        QTest::newRow("Radicale, after the 12th write")
                << radicale << 0u << QStringLiteral("after-write:12");
        QTest::newRow("Radicale, after the 30th write")
                << radicale << 0u << QStringLiteral("after-write:30");
        QTest::newRow("Radicale, files written, state not")
                << radicale << 0u << QStringLiteral("after-files:1");
        // Xandikos keeps the bytes as sent and answers sync-collection.
        const QString xandikos = QStringLiteral("Xandikos");
        QTest::newRow("Xandikos, seed 5") << xandikos << 5u << QString();
        QTest::newRow("Xandikos, after the 12th write")
                << xandikos << 0u << QStringLiteral("after-write:12");
    }

    void killedAndRunAgain()
    {
        QFETCH(QString, serverName);
        QFETCH(quint32, seed);
        QFETCH(QString, crashAt);
        const auto start = serverName == QLatin1String("Radicale") ? &RealServers::startRadicale
                                                                   : &RealServers::startXandikos;
        Side reference{start(), {}, {}};
        OSTREL_REQUIRE_SERVER(reference.server);
        Side crashed{start(), {}, {}};
        OSTREL_REQUIRE_SERVER(crashed.server);
        QTemporaryDir work;
        QVERIFY(prepare(&reference, work.filePath(QStringLiteral("reference"))));
        QVERIFY(prepare(&crashed, work.filePath(QStringLiteral("crashed"))));

        QElapsedTimer clock;
        clock.start();
        const Run uninterrupted = reference.sync();
        const int syncMsecs = int(clock.elapsed());
        // 3: conflicts are left to resolve, as every row makes some.
        QVERIFY2(uninterrupted.exitCode == 3, qPrintable(uninterrupted.describe()));
        const QSet<QString> madeConflicts = conflictsOf(uninterrupted);
        QCOMPARE(madeConflicts.size(), 3);

        QSet<QString> conflicts;
        int kills = 0;
        if (!crashAt.isEmpty()) {
            const Run killed = crashed.sync(crashAt);
            QVERIFY2(killed.exitCode == -1, qPrintable(killed.describe()));
            ++kills;
        } else {
            // Anywhere in the first half of what the uninterrupted sync took, so that the
            // first run is killed however much faster it may be; the runs after it have less
            // to do and may finish first.
            QRandomGenerator random(seed);
            for (int attempt = 0; attempt < 12; ++attempt) {
                const Run run =
                        crashed.sync({}, 20 + int(random.bounded(quint32(syncMsecs / 2 + 1))));
                if (run.exitCode == -1) {
                    ++kills;
                    continue;
                }
                QVERIFY2(run.exitCode == 0 || run.exitCode == 3, qPrintable(run.describe()));
                conflicts += conflictsOf(run);
                break;
            }
        }
        const Run finished = crashed.sync();
        QVERIFY2(finished.exitCode == 3, qPrintable(finished.describe()));
        conflicts += conflictsOf(finished);
        qInfo("killed %d times", kills);
        QVERIFY(kills > 0);
        // No conflict that nobody made; those made are found at most once (a run killed after
        // keeping both versions reports nothing, its copy shows in the folder).
        QVERIFY2(
                madeConflicts.contains(conflicts),
                qPrintable(
                        QStringList(conflicts.cbegin(), conflicts.cend()).join(QLatin1Char('\n'))));
        compareWithReference(crashed, reference);
        RealServers::stop(reference.server);
        RealServers::stop(crashed.server);
    }

    // SIGINT or SIGTERM in the middle of the uploads: the transfers stop, what was answered is
    // recorded, one line says so, exit 130; the next run does the rest.
    void interruptedBySignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    void interruptedBySignal()
    {
        QFETCH(int, signalNumber);
        Side side{RealServers::startRadicale(), {}, {}};
        OSTREL_REQUIRE_SERVER(side.server);
        QTemporaryDir work;
        side.dir = work.filePath(QStringLiteral("mirror"));
        side.folder = side.dir + QStringLiteral("/calendar");
        Run run = side.sync();
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        constexpr int Files = 300;
        for (int i = 0; i < Files; ++i) {
            const QString uid = QStringLiteral("local-%1").arg(i);
            QVERIFY(writeFile(side.file(uid), makeEvent(uid, QStringLiteral("Local %1").arg(i))));
        }

        QProcess process;
        startTool(&process, side.arguments(), side.server.password);
        run = interrupt(
                &process,
                [&] { return serverItems(side.server, side.server.calendarUrl).size() >= 20; },
                signalNumber);
        QVERIFY2(run.exitCode == 130, qPrintable(run.describe()));
        const QList<int> counts = savedCounts(run);
        const int saved = counts.value(3);
        QVERIFY2(counts == (QList<int>{0, 0, 0, saved, 0, 0}), qPrintable(run.describe()));
        // With --json, stdout holds the failure as one object, nothing else.
        QVERIFY2(QJsonDocument::fromJson(run.out).object().value(QStringLiteral("exitCode")).toInt()
                         == 130,
                 qPrintable(run.describe()));

        // What it said it saved is in the state; at most the writes in flight arrived unheard.
        QCOMPARE(recordedInStep(side.dir), saved);
        const int onServer = int(serverItems(side.server, side.server.calendarUrl).size());
        QVERIFY2(onServer >= saved && onServer <= saved + 4 && onServer < Files,
                 qPrintable(QStringLiteral("%1 saved, %2 on the server").arg(saved).arg(onServer)));

        run = side.sync();
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(run.count("server", "created"), Files - saved);
        QVERIFY2(run.object().value(QStringLiteral("conflicts")).toArray().isEmpty(),
                 qPrintable(run.describe()));
        const QMap<QString, QByteArray> server =
                serverContents(side.server, side.server.calendarUrl);
        QCOMPARE(server.size(), Files);
        QCOMPARE(uidsOf(server.values()), uidsOf(folderContents(side.folder).values()));
        run = side.sync();
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(run.count("server", "created"), 0);
        QCOMPARE(run.count("local", "created"), 0);
        RealServers::stop(side.server);
    }

    // SIGINT in the middle of the downloads: the files that came are whole and recorded, the
    // others are fetched by the next run.
    void interruptedWhileFetching()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        SlowBook book;
        book.add(0, 2);
        server.setHandler([&book](const ScriptedServer::Request &r) { return book.answer(r); });
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("book"));
        const QString folder = dir + QStringLiteral("/book");
        const QStringList arguments = {QStringLiteral("sync"),
                                       QStringLiteral("--json"),
                                       QStringLiteral("--protocol"),
                                       QStringLiteral("carddav"),
                                       server.url(QStringLiteral("/dav/")).toString(),
                                       dir};
        Run run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));

        constexpr int Added = 200;
        book.add(2, Added);
        book.fetchDelayMs = 150;
        server.clearRequests();
        QProcess process;
        startTool(&process, arguments);
        run = interrupt(
                &process, [&server] { return fetchesOf(server) >= 6; }, SIGINT);
        QVERIFY2(run.exitCode == 130, qPrintable(run.describe()));
        const QList<int> counts = savedCounts(run);
        const int saved = counts.value(0);
        QVERIFY2(counts == (QList<int>{saved, 0, 0, 0, 0, 0}), qPrintable(run.describe()));
        QVERIFY2(saved > 0 && saved < Added, qPrintable(run.describe()));
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.vcf")}, QDir::Files);
        QCOMPARE(files.size(), 2 + saved);
        for (const QString &name : files) {
            QFile file(folder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll().endsWith("END:VCARD\r\n"), qPrintable(name));
        }
        QCOMPARE(recordedInStep(dir), 2 + saved);

        book.fetchDelayMs = 0;
        run = runTool(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(run.count("local", "created"), Added - saved);
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.vcf")}, QDir::Files).size(), 2 + Added);
        QCOMPARE(recordedInStep(dir), 2 + Added);
    }

    // A second sync into the same folder refuses while the first runs; the first, stopped
    // while it waits for the server, says that nothing was changed.
    void secondSyncRefused()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        server.setHandler([](const ScriptedServer::Request &) {
            ScriptedServer::Reply reply;
            reply.stall = true;
            return reply;
        });
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        const QStringList arguments = {QStringLiteral("sync"),
                                       server.url(QStringLiteral("/dav/")).toString(), dir};
        QProcess first;
        startTool(&first, arguments);
        QVERIFY(server.waitForRequests(1, 60000));

        for (int i = 0; i < 2; ++i) {
            const Run second = runTool(arguments);
            QCOMPARE(second.exitCode, 1);
            QCOMPARE(QString::fromUtf8(second.err),
                     QStringLiteral("ostrel sync: another sync into %1 is running (process %2); "
                                    "try again when it has finished\n")
                             .arg(dir)
                             .arg(first.processId()));
        }

        QCOMPARE(first.state(), QProcess::Running);
        ::kill(pid_t(first.processId()), SIGINT);
        const Run stopped = finishTool(&first);
        QCOMPARE(stopped.exitCode, 130);
        QCOMPARE(stopped.err,
                 QByteArray("ostrel sync: interrupted before anything was finished. The next run "
                            "does it all.\n"));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/.ostrel/lock")));
    }

    // A state folder that cannot be written is reported as that, on every run; as root
    // (whom permissions do not stop) the read-only case runs the tool as nobody.
    void stateFolderNotWritable_data()
    {
        QTest::addColumn<bool>("fileInstead");
        QTest::addColumn<bool>("deadLock"); // the lock of a sync that died is left in it
        QTest::addColumn<QString>("why");
        QTest::newRow("a file where the folder goes")
                << true << false << QStringLiteral("it is not a folder");
        QTest::newRow("a read-only folder")
                << false << false << QStringLiteral("permission denied");
        QTest::newRow("a read-only folder with a dead sync's lock")
                << false << true << QStringLiteral("permission denied");
    }

    void stateFolderNotWritable()
    {
        QFETCH(bool, fileInstead);
        QFETCH(bool, deadLock);
        QFETCH(QString, why);
        ScriptedServer server;
        QVERIFY(server.start());
        QTemporaryDir work;
        const QString dir = work.filePath(QStringLiteral("mirror"));
        const QString stateDir = dir + QStringLiteral("/.ostrel");
        QVERIFY(QDir().mkpath(dir));
        const bool asNobody = !fileInstead && ::geteuid() == 0;
        if (fileInstead) {
            QVERIFY(writeFile(stateDir, "not a folder"));
        } else {
            QVERIFY(QDir().mkpath(stateDir));
            if (deadLock) {
                // QLockFile's format: process id, application, host.
                QProcess gone;
                gone.start(QStringLiteral("sleep"), {QStringLiteral("0.1")});
                QVERIFY(gone.waitForStarted());
                const qint64 pid = gone.processId();
                QVERIFY(pid > 0 && gone.waitForFinished());
                QVERIFY(writeFile(stateDir + QStringLiteral("/lock"),
                                  QByteArray::number(pid) + "\nostrel\n"
                                          + QSysInfo::machineHostName().toUtf8() + '\n'));
            }
            QVERIFY(::chmod(QFile::encodeName(work.path()).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(stateDir).constData(), 0555) == 0);
        }
        const QStringList arguments = {QStringLiteral("sync"),
                                       server.url(QStringLiteral("/dav/")).toString(), dir};
        for (int i = 0; i < 2; ++i) {
            QProcess process;
            if (asNobody) {
                process.setChildProcessModifier([] {
                    const gid_t nogroup = 65534;
                    if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0
                        || ::setuid(65534) != 0) {
                        ::_exit(99);
                    }
                    // A build in a private folder (a clone in a mktemp folder) is out of
                    // nobody's reach.
                    if (::access(OSTREL_TOOL_PATH, X_OK) != 0) {
                        ::_exit(98);
                    }
                });
            }
            startTool(&process, arguments);
            const Run run = finishTool(&process);
            if (run.exitCode == 99) {
                QSKIP("running as root, and the tool cannot be started as nobody (uid 65534)");
            }
            if (run.exitCode == 98) {
                QSKIP("running as root, and the tool's build folder is private: nobody (uid "
                      "65534) cannot start it");
            }
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(QString::fromUtf8(run.err),
                     QStringLiteral("ostrel sync: cannot write the sync state in %1 (%2); the "
                                    "sync needs to write there\n")
                             .arg(stateDir, why));
        }
        QVERIFY(server.requests().isEmpty());
        ::chmod(QFile::encodeName(stateDir).constData(), 0755);
    }
};

QTEST_GUILESS_MAIN(TestSyncCrash)
#include "tst_synccrash.moc"
