// The program of "Getting started" (examples/sync), built against the installed package, syncs
// a Radicale account both ways: first download, nothing to do, changes on both sides with a
// conflict, nothing to do again.
#include "examplebuild.h"
#include "realservers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A minimal iCalendar object with the CRLF line ends the format asks for. The times are fixed, so
// two versions under one UID differ in SUMMARY alone, and that is the text the checks below look
// for.
QByteArray calendarEvent(const QByteArray &uid, const QByteArray &summary)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//tests//EN\r\nBEGIN:VEVENT\r\nUID:"
            + uid + "\r\nDTSTAMP:20260101T100000Z\r\nDTSTART:20260105T100000Z\r\nSUMMARY:" + summary
            + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A file that cannot be opened gives "(missing)", so a check for a SUMMARY fails on it and the
// placeholder tells it apart from an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// True only if every byte was taken. The file is closed, and so flushed, when f goes out of scope,
// which is before the example program next reads the folder.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

class TestGettingStarted : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void syncsBothWaysWithAConflict()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString build = buildInstalledExample(QStringLiteral("sync"), tmp.path());
        QVERIFY(!build.isEmpty());

        const RealServer s = RealServers::startRadicale();
        OSTREL_REQUIRE_SERVER(s);
        const auto item = [&s](const char *name) {
            return RealServers::childUrl(s.calendarUrl, QString::fromLatin1(name));
        };
        const QByteArray type("text/calendar");
        // d is left out on purpose: it is created in the folder later, to be uploaded as a new
        // item. The first run therefore has four items to fetch.
        for (const char *uid : {"a", "b", "c", "e"}) {
            const QByteArray name = QByteArray(uid) + ".ics";
            QVERIFY(RealServers::putItem(s, item(name.constData()), calendarEvent(uid, "first"),
                                         type));
        }

        const QString program = build + QStringLiteral("/ostrelsync");
        // The account is named by a URL that carries the credentials, which is why the output is
        // searched for the password after the first run.
        const QStringList args = {s.urlWithCredentials(s.rootUrl).toString(),
                                  tmp.filePath(QStringLiteral("mirror"))};
        const QDir folder(tmp.filePath(QStringLiteral("mirror/calendar")));
        QByteArray out;

        QVERIFY(runProgram(program, args, &out, 60000));
        QVERIFY2(out.contains("calendar: 4 fetched, 0 removed, 0 written, 0 created, 0 conflicts"),
                 out.constData());
        QVERIFY(readFile(folder.filePath(QStringLiteral("b.ics"))).contains("SUMMARY:first"));
        QVERIFY2(!out.contains(s.password.toUtf8()), out.constData());

        // Nothing changed since the first run, so the files that run wrote itself must not count
        // as local changes.
        QVERIFY(runProgram(program, args, &out, 60000));
        QVERIFY2(out.contains("calendar: 0 fetched, 0 removed, 0 written, 0 created, 0 conflicts"),
                 out.constData());

        // The server changes a and c and drops e; the folder changes b and c and adds d.
        QVERIFY(RealServers::putItem(s, item("a.ics"), calendarEvent("a", "server"), type));
        QVERIFY(RealServers::putItem(s, item("c.ics"), calendarEvent("c", "server"), type));
        QVERIFY(RealServers::remove(s, item("e.ics")));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("b.ics")), calendarEvent("b", "local")));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("c.ics")), calendarEvent("c", "local")));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("d.ics")), calendarEvent("d", "local")));

        QVERIFY(runProgram(program, args, &out, 60000));
        // Each count stands for one item: a is fetched, e removed, b written, d created and c in
        // conflict. c counts neither as fetched nor as written, although its file is replaced by
        // the server's copy.
        QVERIFY2(out.contains("calendar: 1 fetched, 1 removed, 1 written, 1 created, 1 conflicts"),
                 out.constData());
        QVERIFY2(out.contains("conflict: c.ics changed on the server; your version is in "
                              "c.ics.local"),
                 out.constData());
        QVERIFY(readFile(folder.filePath(QStringLiteral("a.ics"))).contains("SUMMARY:server"));
        QVERIFY(!folder.exists(QStringLiteral("e.ics")));
        QVERIFY(RealServers::send(s, "GET", item("b.ics")).body.contains("SUMMARY:local"));
        QVERIFY(RealServers::send(s, "GET", item("d.ics")).body.contains("SUMMARY:local"));
        // The conflict keeps both: the server's copy in the file, the local one beside it.
        QVERIFY(RealServers::send(s, "GET", item("c.ics")).body.contains("SUMMARY:server"));
        QVERIFY(readFile(folder.filePath(QStringLiteral("c.ics"))).contains("SUMMARY:server"));
        QVERIFY(readFile(folder.filePath(QStringLiteral("c.ics.local"))).contains("SUMMARY:local"));

        // The run after a conflict must settle: c is not reported again, and c.ics.local is not
        // uploaded as a new item, which would show as 1 created.
        QVERIFY(runProgram(program, args, &out, 60000));
        QVERIFY2(out.contains("calendar: 0 fetched, 0 removed, 0 written, 0 created, 0 conflicts"),
                 out.constData());
    }
};

QTEST_GUILESS_MAIN(TestGettingStarted)
#include "tst_gettingstarted.moc"
