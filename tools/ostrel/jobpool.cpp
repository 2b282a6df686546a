#include "jobpool.h"

#include <errand.h>

#include <QTimer>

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
    pump();
    if (m_inFlight > 0) {
        loop.exec();
    }
    m_loop = nullptr;
}

void JobPool::pump()
{
    while (m_inFlight < m_maxInFlight && !m_tasks.isEmpty()) {
        Task task = m_tasks.takeFirst();
        Errand *job = task.make();
        if (!job) {
            continue;
        }
        ++m_inFlight;
        connect(job, &Errand::result, this, [this, task](Errand *finished) {
            const int delay = m_retry ? m_retry(finished, task.retries) : -1;
            if (delay >= 0) {
                // Still in flight while it waits, so that the pool does not end meanwhile.
                QTimer::singleShot(delay * 1000, this, [this, again = task] {
                    --m_inFlight;
                    m_tasks.prepend(again);
                    ++m_tasks.first().retries;
                    pump();
                });
                return;
            }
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
