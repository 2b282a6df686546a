#include "jobpool.h"

#include <errand.h>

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
        connect(job, &Errand::result, this, [this, done = task.done](Errand *finished) {
            --m_inFlight;
            done(finished);
            pump();
        });
        job->start();
    }
    if (m_inFlight == 0 && m_tasks.isEmpty() && m_loop) {
        m_loop->quit();
    }
}

} // namespace OstrelTool
