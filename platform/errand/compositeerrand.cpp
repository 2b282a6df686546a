#include "compositeerrand.h"

class CompositeErrandPrivate
{
public:
    QList<Errand *> subjobs;
};

CompositeErrand::CompositeErrand(QObject *parent)
    : Errand(parent), d(std::make_unique<CompositeErrandPrivate>())
{ }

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

bool CompositeErrand::addSubjob(Errand *job)
{
    if (!job || d->subjobs.contains(job))
        return false;
    job->setParent(this);
    d->subjobs.append(job);
    connect(job, &Errand::result, this, &CompositeErrand::slotResult);
    return true;
}

bool CompositeErrand::removeSubjob(Errand *job)
{
    if (!d->subjobs.removeOne(job))
        return false;
    job->setParent(nullptr);
    disconnect(job, &Errand::result, this, &CompositeErrand::slotResult);
    return true;
}

bool CompositeErrand::hasSubjobs() const
{
    return !d->subjobs.isEmpty();
}

const QList<Errand *> &CompositeErrand::subjobs() const
{
    return d->subjobs;
}

void CompositeErrand::clearSubjobs()
{
    const QList<Errand *> jobs = d->subjobs;
    for (Errand *job : jobs)
        removeSubjob(job);
}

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
