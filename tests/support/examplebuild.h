#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a program to its end with stdout and stderr merged, keeping the event loop of this
// thread turning (a scripted server may live in it). True when it exited with 0; otherwise a
// warning shows what it printed.
bool runProgram(const QString &program, const QStringList &args, QByteArray *out = nullptr,
                int timeoutMs = 240000);

// Installs the build tree under workDir/prefix and builds examples/<example> against that
// package alone, in workDir/build. Returns the build folder, or an empty string on failure.
QString buildInstalledExample(const QString &example, const QString &workDir);
