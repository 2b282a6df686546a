#pragma once

#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class Errand;

namespace OstrelTool {

// Runs jobs with at most `maxInFlight` at a time and waits for the last one. Once a stop is
// requested (Interruption), no job starts, the running ones are killed and none is waited
// for: their handlers are not called.
class JobPool : public QObject
{
    Q_OBJECT
public:
    using Maker = std::function<Errand *()>;
    using Handler = std::function<void(Errand *)>;
    // Asked of every job that ended: the seconds to wait before a new job of the same task
    // runs in its place (its handler not called), or -1 to hand it to the handler. `retries`
    // counts the task's retries so far.
    using RetryPolicy = std::function<int(Errand *job, int retries)>;

    explicit JobPool(int maxInFlight, QObject *parent = nullptr);

    // `make` creates the job when its turn comes; `done` sees it finished. Jobs may be added
    // while the pool runs, from `done` too.
    void add(Maker make, Handler done);
    // Like add(), but its turn comes before those of every job waiting.
    void addFirst(Maker make, Handler done);
    void run();
    // What a requested stop does; the pool stays stopped.
    void stop();
    void setRetryPolicy(RetryPolicy policy);

private:
    void pump();

    struct Task
    {
        Maker make;
        Handler done;
        int retries = 0;
    };
    RetryPolicy m_retry;
    QList<Task> m_tasks;
    int m_maxInFlight;
    int m_inFlight = 0;
    bool m_stopped = false;
    QList<QPointer<Errand>> m_running;
    QEventLoop *m_loop = nullptr;
};

} // namespace OstrelTool
