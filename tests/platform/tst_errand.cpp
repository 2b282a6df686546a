/*
 * Checks the life cycle of Errand and CompositeErrand with jobs that finish from a zero timer: one
 * result per job, deletion after it, exec() and the ownership of subjobs. start() only queues the
 * work, so a test can attach a spy or enter exec() before there is an outcome. Deletion is
 * observed through QPointer, which turns null when the object dies, while QTRY_VERIFY runs the
 * event loop until that has happened.
 */
#include <compositeerrand.h>
#include <errand.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
class TimerJob : public Errand
{
public:
    explicit TimerJob(int error = 0, bool reportTwice = false, QObject *parent = nullptr)
        : Errand(parent), m_error(error), m_twice(reportTwice)
    { }
    void start() override
    {
        ++starts;
        // The job is the timer's context object, so the call is dropped if the job is deleted
        // before the event loop gets to it.
        QTimer::singleShot(0, this, [this] {
            setError(m_error);
            setErrorText(m_error ? QStringLiteral("failed") : QString());
            // A receiver may have deleted the job by the time emitResult() returns.
            const bool twice = m_twice;
            emitResult();
            if (twice)
                emitResult();
        });
    }
    int starts = 0;

private:
    int m_error;
    bool m_twice;
};

class Composite : public CompositeErrand
{
public:
    using CompositeErrand::addSubjob;
    using CompositeErrand::hasSubjobs;
    using CompositeErrand::subjobs;
    void start() override
    {
        // TimerJob reports from the event loop, so no subjob can finish and leave the list while
        // this loop walks it.
        for (Errand *job : subjobs())
            job->start();
    }
    void slotResult(Errand *job) override
    {
        ++results;
        // The base call goes first because hasSubjobs() is read after it. isFinished() then
        // prevents a second result where that call has already ended the composite.
        CompositeErrand::slotResult(job);
        if (!hasSubjobs() && !isFinished())
            emitResult();
    }
    int results = 0;
};
} // namespace

class TestErrand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reportsOnceAndIsDeletedAfterwards()
    {
        QPointer<TimerJob> job = new TimerJob(0, true);
        QSignalSpy spy(job.data(), &Errand::result);
        job->start();
        QVERIFY(spy.wait(2000));
        // Leaves time for a second result to show up; the spy keeps its own count, whatever
        // becomes of the job.
        QTest::qWait(20);
        QCOMPARE(spy.count(), 1);
        QTRY_VERIFY(job.isNull());
    }

    void execReturnsTheOutcomeAndLeavesResultsReadable()
    {
        auto *ok = new TimerJob(0);
        QVERIFY(ok->exec());
        QCOMPARE(ok->starts, 1);
        QCOMPARE(ok->error(), 0);

        QPointer<TimerJob> bad = new TimerJob(42);
        QVERIFY(!bad->exec());
        QVERIFY(!bad.isNull()); // still readable right after exec()
        QCOMPARE(bad->error(), 42);
        QCOMPARE(bad->errorText(), QStringLiteral("failed"));
        QTRY_VERIFY(bad.isNull());
    }

    void receiverMayDeleteTheJob()
    {
        QPointer<TimerJob> job = new TimerJob(0);
        // With auto-deletion off, the delete in the receiver is the only one.
        job->setAutoDelete(false);
        int results = 0;
        connect(job, &Errand::result, this, [&results](Errand *j) {
            ++results;
            delete j;
        });
        job->start();
        QTRY_VERIFY(job.isNull());
        QTest::qWait(20); // no crash on the way out of emitResult, and no second result
        QCOMPARE(results, 1);
    }

    void compositeCompletesAfterItsSubjobs()
    {
        QPointer<Composite> composite = new Composite;
        QPointer<TimerJob> a = new TimerJob(0);
        QPointer<TimerJob> b = new TimerJob(0);
        QVERIFY(composite->addSubjob(a));
        QVERIFY(composite->addSubjob(b));
        QVERIFY(!composite->addSubjob(a));
        QCOMPARE(a->parent(), composite.data());
        QVERIFY(composite->exec());
        // slotResult() ran once per subjob. The counter can still be read because deletion waits
        // for the event loop.
        QCOMPARE(composite->results, 2);
        QVERIFY(!composite->hasSubjobs());
        QTRY_VERIFY(a.isNull() && b.isNull() && composite.isNull());
    }

    void compositeTakesTheFirstFailure()
    {
        auto *composite = new Composite;
        composite->addSubjob(new TimerJob(7));
        composite->addSubjob(new TimerJob(0));
        QVERIFY(!composite->exec());
        QCOMPARE(composite->error(), 7);
        QCOMPARE(composite->errorText(), QStringLiteral("failed"));
    }

    void compositeDeletesUnfinishedSubjobs()
    {
        auto *composite = new Composite;
        QPointer<TimerJob> sub = new TimerJob(0);
        composite->addSubjob(sub);
        // Nothing was started, so only the composite's destructor can have deleted the subjob.
        delete composite;
        QVERIFY(sub.isNull());
    }
};

QTEST_GUILESS_MAIN(TestErrand)
#include "tst_errand.moc"
