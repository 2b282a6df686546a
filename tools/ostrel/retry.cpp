/*
 * Decides whether a failed request is worth sending again, words the notice and waits. One way in
 * is a policy function that only returns the delay to its caller; the other is a loop that runs,
 * waits and repeats by itself.
 */
#include "retry.h"

#include <QEventLoop>
#include <QTimer>

namespace OstrelTool {

int retryDelay(const Ostrel::DavJobBase *job, int retriesSoFar)
{
    const int code = job->latestResponseCode();
    if (!job->error() || (code != 429 && code != 503) || retriesSoFar >= MaxRetries)
        return -1;
    // A negative value means the server named no wait: -1 gives 5 seconds, 120 is cut to 60, and 0
    // retries at once.
    const int asked = job->davError().retryAfter();
    return qMin(asked >= 0 ? asked : DefaultRetryWaitSeconds, MaxRetryWaitSeconds);
}

QString retryNotice(const Ostrel::DavJobBase *job, int seconds, int retry)
{
    return QStringLiteral("the server is busy (%1); trying again in %2 (retry %3 of %4)")
            .arg(job->latestResponseCode())
            .arg(seconds == 1 ? QStringLiteral("1 second")
                              : QStringLiteral("%1 seconds").arg(seconds))
            .arg(retry)
            .arg(MaxRetries);
}

void waitSeconds(int seconds)
{
    if (seconds <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

std::function<int(Errand *job, int retries)>
busyServerRetries(const std::function<void(const QString &)> &say)
{
    // Captures say by copy, since the returned function outlives this call.
    return [say](Errand *job, int retries) {
        // Errands of another type give null here and are not retried.
        const auto *dav = qobject_cast<const Ostrel::DavJobBase *>(job);
        const int delay = dav ? retryDelay(dav, retries) : -1;
        if (delay >= 0)
            say(retryNotice(dav, delay, retries + 1));
        return delay;
    };
}

bool runJobRetrying(std::unique_ptr<Ostrel::DavJobBase> &job,
                    const std::function<Ostrel::DavJobBase *()> &make,
                    const std::function<void(const QString &)> &say)
{
    // Each round runs a new job, at most four in all; after a failure the last one stays in job
    // for its error.
    for (int retries = 0;; ++retries) {
        job.reset(make());
        job->setAutoDelete(false);
        if (job->exec())
            return true;
        const int delay = retryDelay(job.get(), retries);
        if (delay < 0)
            return false;
        say(retryNotice(job.get(), delay, retries + 1));
        waitSeconds(delay);
    }
}

} // namespace OstrelTool
