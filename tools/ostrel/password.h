#pragma once

#include <QString>

namespace OstrelTool {

// Whether standard input is a terminal one can prompt on.
bool stdinIsTerminal();

// Shows `prompt` on stderr and reads one line from the terminal with echo off. Returns false
// when nothing could be read (end of input).
bool readPasswordNoEcho(const QString &prompt, QString *password);

} // namespace OstrelTool
