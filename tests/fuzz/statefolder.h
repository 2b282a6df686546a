#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

// The sync's state folder (DIR/.ostrel/) that a state target fills with the input, emptied
// before each run. On tmpfs where there is one: the store syncs every file it writes.
namespace Fuzz {

inline QCoreApplication *application()
{
    // Qt's SQL drivers are plugins, loaded only with an application object.
    static int argc = 1;
    static char name[] = "ostrel-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return &app;
}

inline const QString &syncFolder()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                     ? QStringLiteral("/dev/shm/ostrel-fuzz-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/ostrel-fuzz-XXXXXX"));
    static const QString path = dir.path();
    return path;
}

// An empty DIR/.ostrel/ with one file in it, `name`, holding `bytes`.
inline QString stateFolderWith(const QString &name, const QByteArray &bytes)
{
    QDir state(syncFolder() + QStringLiteral("/.ostrel"));
    state.removeRecursively();
    QDir().mkpath(state.path());
    QFile file(state.filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return syncFolder();
}

} // namespace Fuzz
