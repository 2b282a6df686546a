#pragma once

#include <QStringList>

// One function per command: takes the arguments after the command's name, returns the exit
// code.
namespace OstrelTool {

int runGet(const QStringList &arguments);
int runPut(const QStringList &arguments);
int runDelete(const QStringList &arguments);

} // namespace OstrelTool
