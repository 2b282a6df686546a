#include "synclock.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <csignal>

namespace OstrelTool {

namespace {

QString notWritable(const QString &stateDir, const QString &why)
{
    return QStringLiteral("cannot write the sync state in %1 (%2); the sync needs to write "
                          "there")
            .arg(stateDir, why);
}

bool isAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

bool lockSyncFolder(const QString &root, const QString &stateDir, QLockFile *lock, QString *message)
{
    const QFileInfo info(stateDir);
    if (info.exists() && !info.isDir()) {
        *message = notWritable(stateDir, QStringLiteral("it is not a folder"));
        return false;
    }
    if (!QDir().mkpath(stateDir)) {
        *message = QStringLiteral("cannot create the state folder %1").arg(stateDir);
        return false;
    }
    // A long sync holds the lock for long; a dead holder is recognised by its process id.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        return true;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    // A lock that stays after its holder died is one that could not be removed: the folder
    // refuses writes then, and saying "running" would send the user looking for a process.
    if (lock->error() == QLockFile::LockFailedError && lock->getLockInfo(&pid, &host, &application)
        && (isAlive(pid) || host != QSysInfo::machineHostName())) {
        *message = QStringLiteral("another sync into %1 is running (process %2%3); try again "
                                  "when it has finished")
                           .arg(root)
                           .arg(pid)
                           .arg(host != QSysInfo::machineHostName()
                                        ? QStringLiteral(" on %1").arg(host)
                                        : QString());
        return false;
    }
    const bool denied =
            lock->error() == QLockFile::PermissionError || !QFileInfo(stateDir).isWritable();
    *message = notWritable(stateDir,
                           denied ? QStringLiteral("permission denied")
                                  : QStringLiteral("a lock file cannot be made there"));
    return false;
}

} // namespace OstrelTool
