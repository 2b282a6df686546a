/*
 * Prompts on stderr and reads one line from standard input, with echo off if that is a terminal.
 * While echo is off, signal handlers stand ready to put the saved terminal settings back before
 * the process dies.
 */
#include "password.h"

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace OstrelTool {

namespace {
// Global because a signal handler is passed nothing but the signal number; filled before the
// handlers are installed.
termios savedTerminal{};

// Ctrl-C at the prompt must not leave the terminal without echo.
extern "C" void restoreTerminalAndDie(int sig)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    // Raising the signal again under its default action lets the parent process see a death by
    // that signal.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
} // namespace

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
    struct sigaction previousInt
    {
    }, previousTerm{}, previousHup{};
    if (haveTerminal) {
        savedTerminal = saved;
        struct sigaction restore
        {
        };
        restore.sa_handler = restoreTerminalAndDie;
        sigemptyset(&restore.sa_mask);
        sigaction(SIGINT, &restore, &previousInt);
        sigaction(SIGTERM, &restore, &previousTerm);
        sigaction(SIGHUP, &restore, &previousHup);
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter key, so later output starts on a new line.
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
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
        sigaction(SIGHUP, &previousHup, nullptr);
    }
    *password = QString::fromLocal8Bit(line);
    // Do not leave the secret in a buffer that outlives this call.
    line.fill('\0');
    // An empty line counts as read; only end of input with nothing typed gives false.
    return gotLine || !password->isEmpty();
}

} // namespace OstrelTool
