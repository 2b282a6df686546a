#include "password.h"

#include <QByteArray>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace OstrelTool {

bool stdinIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool readPasswordNoEcho(const QString &prompt, QString *password)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);

    termios saved{};
    const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }

    QByteArray line;
    bool gotLine = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            break;
        }
        if (c == '\n' || c == '\r') {
            gotLine = true;
            break;
        }
        line.append(c);
    }

    if (haveTerminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    *password = QString::fromLocal8Bit(line);
    // Do not leave the secret in a buffer that outlives this call.
    line.fill('\0');
    return gotLine || !password->isEmpty();
}

} // namespace OstrelTool
