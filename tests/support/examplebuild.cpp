/*
 * Runs outside programs under a time limit and uses that to chain three cmake runs: install the
 * build tree, configure an example against the installed prefix, build it. The order matters,
 * because the configure step finds the package through the prefix that the install step fills.
 */
#include "examplebuild.h"

#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QTest>

bool runProgram(const QString &program, const QStringList &args, QByteArray *out, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // qWaitFor() processes events while it waits; a blocking wait would stall a server in this
    // thread that the program may be talking to.
    if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
        p.kill();
        // Reaps the killed process before p is destroyed.
        p.waitForFinished();
        qWarning() << program << args << "did not finish";
        return false;
    }
    const QByteArray output = p.readAll();
    // The output is handed over before the exit code is checked, so a caller also gets it from a
    // failed run, but not after a timeout.
    if (out)
        *out = output;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << program << args.join(QLatin1Char(' ')) << "failed:\n" << output;
        return false;
    }
    return true;
}

QString buildInstalledExample(const QString &example, const QString &workDir)
{
    const QDir dir(workDir);
    const QString prefix = dir.filePath(QStringLiteral("prefix"));
    const QString build = dir.filePath(QStringLiteral("build"));
    const QString cmake = QStringLiteral("cmake");
    // The && chain stops at the first step that fails.
    const bool built =
            runProgram(cmake,
                       {QStringLiteral("--install"), QStringLiteral(OSTREL_BINARY_DIR),
                        QStringLiteral("--prefix"), prefix})
            && runProgram(
                    cmake,
                    {QStringLiteral("-S"), QStringLiteral(OSTREL_SOURCE_DIR "/examples/") + example,
                     QStringLiteral("-B"), build, QStringLiteral("-G"), QStringLiteral("Ninja"),
                     QStringLiteral("-DCMAKE_PREFIX_PATH=") + prefix})
            && runProgram(cmake, {QStringLiteral("--build"), build});
    return built ? build : QString();
}
