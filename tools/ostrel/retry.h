#pragma once

#include <Ostrel/Ostrel>

#include <QString>

#include <functional>
#include <memory>

namespace OstrelTool {

// A request the server turned away as busy (429, 503) is sent again this many times at most,
// after the wait it asks for, but never longer than MaxRetryWaitSeconds.
constexpr int MaxRetries = 3;
constexpr int MaxRetryWaitSeconds = 60;
// The wait when the server names none.
constexpr int DefaultRetryWaitSeconds = 5;

// The seconds to wait before the request of the failed `job` goes out again, after
// `retriesSoFar` retries of it; -1 when it is not to be retried.
int retryDelay(const Ostrel::DavJobBase *job, int retriesSoFar);
// What the tool says before the retry number `retry`, e.g. "the server is busy (503); trying
// again in 5 seconds (retry 1 of 3)".
QString retryNotice(const Ostrel::DavJobBase *job, int seconds, int retry);
// Waits with the event loop running.
void waitSeconds(int seconds);

// A JobPool::RetryPolicy by retryDelay that tells `say` of every retry.
std::function<int(Errand *job, int retries)>
busyServerRetries(const std::function<void(const QString &)> &say);

// Runs the job `make` creates to its end and keeps it in `job` (no auto-delete); while the
// server is busy, tells `say` and runs a new one, as retryDelay allows. Returns whether the
// last one succeeded.
bool runJobRetrying(std::unique_ptr<Ostrel::DavJobBase> &job,
                    const std::function<Ostrel::DavJobBase *()> &make,
                    const std::function<void(const QString &)> &say);

// The same for a job of a known type, so that the caller reads its results.
template<typename Job>
bool runJobRetrying(std::unique_ptr<Job> &job, const std::function<Job *()> &make,
                    const std::function<void(const QString &)> &say)
{
    std::unique_ptr<Ostrel::DavJobBase> last;
    const bool ok = runJobRetrying(
            last, [&make] { return make(); }, say);
    job.reset(static_cast<Job *>(last.release()));
    return ok;
}

} // namespace OstrelTool
