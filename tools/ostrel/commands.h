#pragma once

#include <QStringList>

// One function per command: takes the arguments after the command's name, returns the exit
// code.
namespace OstrelTool {

int runDiscover(const QStringList &arguments);
int runList(const QStringList &arguments);
int runGet(const QStringList &arguments);
int runPut(const QStringList &arguments);
int runDelete(const QStringList &arguments);
int runSync(const QStringList &arguments);
int runAccounts(const QStringList &arguments);

} // namespace OstrelTool
