#pragma once

#include <QObject>

#include <functional>

// Ctrl-C (SIGINT) and SIGTERM while a command runs: the first asks the work in every thread
// to stop and keep what it finished; a second one ends the process at once, as by default.
namespace OstrelTool {

class Interruption : public QObject
{
    Q_OBJECT
public:
    // Catches SIGINT and SIGTERM from here on. Main thread, before its event loop runs.
    static void install();
    static bool requested();
    // Runs `stop` in `context`'s thread once a stop is requested; the caller looks at
    // requested() after connecting, as the request may have come before.
    static QMetaObject::Connection whenRequested(QObject *context, std::function<void()> stop);

Q_SIGNALS:
    void stopRequested();

private:
    static Interruption *instance();
};

// For the tests of crash recovery: OSTREL_TEST_CRASH_AT=POINT[:N] kills the process (SIGKILL)
// the N-th time (default: the first) it reaches POINT. Unset, it costs one look at the
// environment. The points: "after-files" (a batch of files flushed, the state not yet
// saved), "after-write" (the server answered a write, the state not yet told).
void crashPointForTests(const char *point);

} // namespace OstrelTool
