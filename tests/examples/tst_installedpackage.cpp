// An application built only against the installed package, fetching from the scripted server.
#include "scriptedserver.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestInstalledPackage : public QObject
{
    Q_OBJECT
    static bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr,
                    int timeoutMs = 240000)
    {
        QProcess p;
        // Standard error goes into the same buffer, so the warning for a failed cmake run shows
        // the compiler's messages too.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        // Keep the event loop turning: the scripted server lives in this thread.
        if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
            // On a timeout the function returns before the output is read, so *out keeps its
            // former value. The same happens if the loop ends for no other reason than the time
            // limit.
            p.kill();
            qWarning() << program << args << "did not finish";
            return false;
        }
        const QByteArray output = p.readAll();
        // Filled before the exit status is checked, so a caller also gets the output of a program
        // that failed.
        if (out)
            *out = output;
        // The exit code means something only after a normal exit, so a crash is tested for first.
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning().noquote() << program << args.join(QLatin1Char(' ')) << "failed:\n" << output;
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void consumerBuildsAndFetches()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // Installing into the temporary folder leaves the system alone and gives the consumer a
        // package holding nothing but what the install rules put there.
        const QString prefix = tmp.filePath(QStringLiteral("prefix"));
        const QString build = tmp.filePath(QStringLiteral("build"));
        QVERIFY(run(QStringLiteral("cmake"),
                    {QStringLiteral("--install"), QStringLiteral(OSTREL_BINARY_DIR),
                     QStringLiteral("--prefix"), prefix}));
        QVERIFY(QFile::exists(prefix + QStringLiteral("/include/Ostrel/Ostrel")));
        QVERIFY(QFile::exists(prefix + QStringLiteral("/include/Ostrel/DavItemFetchJob")));

        // The example is configured as a project of its own; the prefix path is what leads its
        // package search to the fresh install.
        QVERIFY(run(QStringLiteral("cmake"),
                    {QStringLiteral("-S"), QStringLiteral(OSTREL_SOURCE_DIR "/examples/fetchitem"),
                     QStringLiteral("-B"), build, QStringLiteral("-G"), QStringLiteral("Ninja"),
                     QStringLiteral("-DCMAKE_PREFIX_PATH=") + prefix}));
        QVERIFY(run(QStringLiteral("cmake"), {QStringLiteral("--build"), build}));

        ScriptedServer server;
        QVERIFY(server.start());
        // The answer is queued before the program starts, since the request is served while run()
        // waits in the event loop.
        server.enqueue(200, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
                       {{"Content-Type", "text/calendar"}, {"ETag", "\"e1\""}});
        QByteArray output;
        QVERIFY(run(build + QStringLiteral("/fetchitem"),
                    {server.url(QStringLiteral("/cal/one.ics")).toString()}, &output, 30000));
        QVERIFY2(output.contains("BEGIN:VCALENDAR"), output.constData());
        QVERIFY2(output.contains("etag: \"e1\""), output.constData());
        // One fetch must cost exactly one request, and only one answer was queued.
        QCOMPARE(server.requests().size(), 1);
    }

    void pkgConfigFileDescribesTheLibrary()
    {
        // Read from the build folder and not from the prefix, so this test does not depend on the
        // install made by the other one.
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
