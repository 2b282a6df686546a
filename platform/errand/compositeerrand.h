#pragma once

#include "errand.h"

#include <QList>

class CompositeErrandPrivate;

// A job made of sub-jobs: it owns each sub-job until that reports, and hears of it in slotResult.
class ERRAND_EXPORT CompositeErrand : public Errand
{
    Q_OBJECT
public:
    explicit CompositeErrand(QObject *parent = nullptr);
    ~CompositeErrand() override;

protected:
    virtual bool addSubjob(Errand *job);
    virtual bool removeSubjob(Errand *job);
    bool hasSubjobs() const;
    const QList<Errand *> &subjobs() const;
    void clearSubjobs();

    // Kills every sub-job, which then reports nothing to this job.
    bool doKill() override;

protected Q_SLOTS:
    // Called when a sub-job reports. The default copies a failure into this job and reports;
    // on success it removes the sub-job and waits for the others.
    virtual void slotResult(Errand *job);

private:
    std::unique_ptr<CompositeErrandPrivate> const d;
};
