#pragma once

#include <QString>

namespace OstrelTool {

// Runs the user's command for a password or token (`pass show dav`, `secret-tool lookup ...`):
// split into program and arguments with QProcess::splitCommand and started without a shell
// (the user writes `sh -c '...'` for one). Its standard input and error stay the terminal's,
// so that it can ask for a passphrase. The first line of its output is the secret. On failure
// *error says why, with its exit status and never its output; `option` names it there.
bool runSecretCommand(const QString &option, const QString &command, QString *secret,
                      QString *error);

} // namespace OstrelTool
