// An application built only against the installed package, fetching from the scripted server.
#include "examplebuild.h"
#include "scriptedserver.h"

#include <QTemporaryDir>
#include <QTest>

class TestInstalledPackage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void consumerBuildsAndFetches()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString build = buildInstalledExample(QStringLiteral("fetchitem"), tmp.path());
        QVERIFY(!build.isEmpty());
        const QString prefix = tmp.filePath(QStringLiteral("prefix"));
        QVERIFY(QFile::exists(prefix + QStringLiteral("/include/Ostrel/Ostrel")));
        QVERIFY(QFile::exists(prefix + QStringLiteral("/include/Ostrel/DavItemFetchJob")));

        ScriptedServer server;
        QVERIFY(server.start());
        server.enqueue(200, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
                       {{"Content-Type", "text/calendar"}, {"ETag", "\"e1\""}});
        QByteArray output;
        QVERIFY(runProgram(build + QStringLiteral("/fetchitem"),
                           {server.url(QStringLiteral("/cal/one.ics")).toString()}, &output,
                           30000));
        QVERIFY2(output.contains("BEGIN:VCALENDAR"), output.constData());
        QVERIFY2(output.contains("etag: \"e1\""), output.constData());
        QCOMPARE(server.requests().size(), 1);
    }

    void pkgConfigFileDescribesTheLibrary()
    {
        QFile pc(QStringLiteral(OSTREL_BINARY_DIR "/ostrel.pc"));
        QVERIFY(pc.open(QIODevice::ReadOnly));
        const QByteArray text = pc.readAll();
        QVERIFY(text.contains("Name: Ostrel"));
        QVERIFY(text.contains("-lOstrel"));
        QVERIFY(text.contains("Requires: Qt6Core"));
    }
};

QTEST_GUILESS_MAIN(TestInstalledPackage)
#include "tst_installedpackage.moc"
