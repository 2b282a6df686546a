/*
 * Turns a signal into a Qt signal by way of a socket pair. The handler sets a flag and writes one
 * byte; a notifier in the main thread's event loop reads it and emits stopRequested, which reaches
 * each connected context in its own thread. Code that runs without an event loop can poll the flag
 * through requested().
 */
#include "interruption.h"

#include <QByteArray>
#include <QList>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace OstrelTool {

namespace {

std::atomic<bool> stopWanted{false};
// The handler may only write to a descriptor; the main thread's event loop reads it.
int wakeFds[2] = {-1, -1};

void onSignal(int)
{
    // The write below may change errno while the interrupted code is about to read its own.
    const int savedErrno = errno;
    // A second Ctrl-C ends the process at once.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGINT, &fallback, nullptr);
    ::sigaction(SIGTERM, &fallback, nullptr);
    // Set before the byte is written, so whoever is woken by it finds requested() true.
    stopWanted = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

Interruption *Interruption::instance()
{
    static Interruption interruption;
    return &interruption;
}

void Interruption::install()
{
    Interruption *self = instance();
    // A repeated call changes nothing, and without a socket pair the signals keep their previous
    // handling.
    if (wakeFds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) != 0) {
        return;
    }
    auto *notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, self);
    QObject::connect(notifier, &QSocketNotifier::activated, self, [self, notifier]() {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(wakeFds[1], &byte, 1);
        notifier->setEnabled(false);
        Q_EMIT self->stopRequested();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool Interruption::requested()
{
    return stopWanted;
}

QMetaObject::Connection Interruption::whenRequested(QObject *context, std::function<void()> stop)
{
    return QObject::connect(instance(), &Interruption::stopRequested, context, std::move(stop));
}

void crashPointForTests(const char *point)
{
    static const QByteArray wanted = qgetenv("OSTREL_TEST_CRASH_AT");
    if (wanted.isEmpty()) {
        return;
    }
    const QList<QByteArray> parts = wanted.split(':');
    if (parts.value(0) != point) {
        return;
    }
    static std::atomic<int> reached{0};
    // "after-files:3" kills on the third arrival; a missing or unreadable count is 0 and is raised
    // to 1.
    if (++reached >= qMax(1, parts.value(1).toInt())) {
        ::raise(SIGKILL);
    }
}

} // namespace OstrelTool
