/*
 * Keeps a queue of tasks and an event loop that lives only as long as run(). pump() moves tasks
 * from the queue into free slots, and a finished job leads back to it, at once or after a retry's
 * delay, so the jobs' own results drive the pool until queue and slots are empty. stop() clears
 * both, and m_stopped then keeps pump() from starting more.
 */
#include "jobpool.h"
#include "interruption.h"

#include <errand.h>

#include <QTimer>

#include <utility>

namespace OstrelTool {

JobPool::JobPool(int maxInFlight, QObject *parent)
    : QObject(parent), m_maxInFlight(qMax(1, maxInFlight))
{ }

void JobPool::add(Maker make, Handler done)
{
    m_tasks.append({std::move(make), std::move(done)});
}

void JobPool::addFirst(Maker make, Handler done)
{
    m_tasks.prepend({std::move(make), std::move(done)});
}

void JobPool::setRetryPolicy(RetryPolicy policy)
{
    m_retry = std::move(policy);
}

void JobPool::run()
{
    QEventLoop loop;
    m_loop = &loop;
    const QMetaObject::Connection watch = Interruption::whenRequested(this, [this] { stop(); });
    if (Interruption::requested()) {
        stop();
    }
    pump();
    // A quit() before exec() has no effect, so with nothing in flight the loop would never end.
    if (m_inFlight > 0) {
        loop.exec();
    }
    QObject::disconnect(watch);
    m_loop = nullptr;
}

void JobPool::stop()
{
    m_stopped = true;
    m_tasks.clear();
    const QList<QPointer<Errand>> running = std::exchange(m_running, {});
    for (const QPointer<Errand> &job : running) {
        if (job) {
            disconnect(job, nullptr, this, nullptr);
            // A job that cannot be killed runs on unheard: waiting for it could take as long
            // as a server that stopped answering.
            job->kill();
        }
    }
    m_inFlight = 0;
    if (m_loop) {
        m_loop->quit();
    }
}

void JobPool::pump()
{
    while (!m_stopped && m_inFlight < m_maxInFlight && !m_tasks.isEmpty()) {
        Task task = m_tasks.takeFirst();
        Errand *job = task.make();
        if (!job) {
            continue;
        }
        ++m_inFlight;
        m_running.append(job);
        connect(job, &Errand::result, this, [this, task](Errand *finished) {
            m_running.removeOne(finished);
            // A delay of 2 fires the timer after 2000 ms; the task then goes ahead of the waiting
            // ones, and the policy is next asked with retries 1 instead of 0.
            const int delay = m_retry && !m_stopped ? m_retry(finished, task.retries) : -1;
            if (delay >= 0) {
                // Still in flight while it waits, so that the pool does not end meanwhile.
                QTimer::singleShot(delay * 1000, this, [this, again = task] {
                    if (m_stopped) {
                        return; // stop() has let go of every job in flight
                    }
                    --m_inFlight;
                    m_tasks.prepend(again);
                    ++m_tasks.first().retries;
                    pump();
                });
                return;
            }
            // Given back before the handler runs: if that calls stop(), which zeroes the count, a
            // later decrement would leave -1.
            --m_inFlight;
            task.done(finished);
            pump();
        });
        job->start();
    }
    if (m_inFlight == 0 && m_tasks.isEmpty() && m_loop) {
        m_loop->quit();
    }
}

} // namespace OstrelTool
