#pragma once

#include <QLockFile>
#include <QString>

// One sync at a time per folder: the lock in DIR/.ostrel/, held for the whole run.
namespace OstrelTool {

// Creates the state folder and takes its lock (a dead holder's lock is taken over). False with
// the line to print when another sync holds it or the state folder cannot be written.
bool lockSyncFolder(const QString &root, const QString &stateDir, QLockFile *lock,
                    QString *message);

} // namespace OstrelTool
