#include "compositeerrand.h"

class CompositeErrandPrivate
{
public:
    QList<Errand *> subjobs;
};

/*!
    \class CompositeErrand
    \brief A job made of sub-jobs, which it owns until each of them has reported.

    A subclass adds sub-jobs with addSubjob() and hears of each one in slotResult(). The
    default slotResult() copies the first failure into this job and reports it; a success is
    removed and the job waits for the others. Sub-jobs that never reported are deleted with
    the composite job.

    Like every Errand, the job and its sub-jobs live in one thread.
*/

/*!
    Creates a job without sub-jobs, owned by \a parent.
*/
CompositeErrand::CompositeErrand(QObject *parent)
    : Errand(parent), d(std::make_unique<CompositeErrandPrivate>())
{ }

/*!
    Destroys the job and every sub-job that has not reported yet, without their results.
*/
CompositeErrand::~CompositeErrand()
{
    // Sub-jobs that never reported are still ours.
    const QList<Errand *> jobs = d->subjobs;
    d->subjobs.clear();
    for (Errand *job : jobs) {
        job->disconnect(this);
        job->setAutoDelete(false);
        delete job;
    }
}

/*!
    Makes \a job a sub-job: this job becomes its parent and slotResult() hears of its result.
    Returns false for a null job or one that is a sub-job already.
*/
bool CompositeErrand::addSubjob(Errand *job)
{
    if (!job || d->subjobs.contains(job))
        return false;
    job->setParent(this);
    d->subjobs.append(job);
    connect(job, &Errand::result, this, &CompositeErrand::slotResult);
    return true;
}

/*!
    Gives \a job up: it is no longer a sub-job, has no parent, and its result is no longer
    heard. Returns false when it was no sub-job.
*/
bool CompositeErrand::removeSubjob(Errand *job)
{
    if (!d->subjobs.removeOne(job))
        return false;
    job->setParent(nullptr);
    disconnect(job, &Errand::result, this, &CompositeErrand::slotResult);
    return true;
}

/*!
    Whether any sub-job has not reported yet.
*/
bool CompositeErrand::hasSubjobs() const
{
    return !d->subjobs.isEmpty();
}

/*!
    The sub-jobs that have not reported yet, in the order they were added.
*/
const QList<Errand *> &CompositeErrand::subjobs() const
{
    return d->subjobs;
}

/*!
    Gives up every sub-job (see removeSubjob()) without deleting it.
*/
void CompositeErrand::clearSubjobs()
{
    const QList<Errand *> jobs = d->subjobs;
    for (Errand *job : jobs)
        removeSubjob(job);
}

/*!
    Called when the sub-job \a job has reported. The default copies a failure (error() and
    errorText()) into this job, removes the sub-job and emits result(); a success is removed
    and the job waits for the others. Subclasses that report after the last success override
    it.
*/
void CompositeErrand::slotResult(Errand *job)
{
    if (job->error() && !error()) {
        setError(job->error());
        setErrorText(job->errorText());
        removeSubjob(job);
        emitResult();
        return;
    }
    removeSubjob(job);
}

bool CompositeErrand::doKill()
{
    // Still children: one that does not delete itself goes with this job.
    const QList<Errand *> jobs = d->subjobs;
    d->subjobs.clear();
    for (Errand *job : jobs) {
        job->disconnect(this);
        job->kill();
    }
    return true;
}
