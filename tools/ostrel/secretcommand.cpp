/*
 * Runs an external command to its end, captures its standard output and takes the first line as
 * the secret. Each failure is turned into a message that names the option, and the captured output
 * is overwritten before returning.
 */
#include "secretcommand.h"

#include <QProcess>

namespace OstrelTool {

bool runSecretCommand(const QString &option, const QString &command, QString *secret,
                      QString *error)
{
    const QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty()) {
        *error = QStringLiteral("--%1 is empty").arg(option);
        return false;
    }
    const QString &program = words.constFirst();
    QProcess process;
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, words.mid(1), QIODevice::ReadOnly);
    // No time limit here or below, because the command may be waiting for the user to type a
    // passphrase.
    if (!process.waitForStarted(-1)) {
        *error = QStringLiteral("--%1: cannot run %2: %3")
                         .arg(option, program, process.errorString());
        return false;
    }
    process.waitForFinished(-1);
    QByteArray output = process.readAllStandardOutput();
    const auto wipe = [&output] { output.fill('\0'); };
    // Checked before the exit code, which means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit) {
        wipe();
        *error = QStringLiteral("--%1: %2 was killed (signal or crash)").arg(option, program);
        return false;
    }
    if (process.exitCode() != 0) {
        wipe();
        *error = QStringLiteral("--%1: %2 failed with exit status %3")
                         .arg(option, program)
                         .arg(process.exitCode());
        return false;
    }
    // Later lines are ignored, so output that starts with a line break gives an empty secret and
    // fails below.
    const int end = output.indexOf('\n');
    QByteArray line = end < 0 ? output : output.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    *secret = QString::fromLocal8Bit(line);
    line.fill('\0');
    wipe();
    if (secret->isEmpty()) {
        *error = QStringLiteral("--%1: %2 printed no first line").arg(option, program);
        return false;
    }
    return true;
}

} // namespace OstrelTool
