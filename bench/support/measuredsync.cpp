#include "measuredsync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SyncBench {

namespace {

const int syncTimeoutMs = 240000;

} // namespace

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

} // namespace SyncBench
