#include "jobpool.h"

#include <errand.h>

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace OstrelTool;

namespace {

// Reports on the next turn of the event loop, so that jobs overlap as real ones do.
class LaterJob : public Errand
{
public:
    explicit LaterJob(std::function<void()> started) : m_started(std::move(started)) { }
    void start() override
    {
        m_started();
        QTimer::singleShot(0, this, [this]() { emitResult(); });
    }

private:
    std::function<void()> m_started;
};

// Never reports by itself, as a request to a server that stopped answering; `killable` says
// whether kill() stops it.
class SilentJob : public Errand
{
public:
    SilentJob(bool killable, int *started, int *killed)
        : m_killable(killable), m_started(started), m_killed(killed)
    { }
    void start() override { ++*m_started; }

protected:
    bool doKill() override
    {
        ++*m_killed;
        return m_killable;
    }

private:
    bool m_killable;
    int *m_started;
    int *m_killed;
};

} // namespace

class TestOstrelJobPool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsAtMostMaxInFlight_data()
    {
        QTest::addColumn<int>("maxInFlight");
        QTest::addColumn<int>("jobs");
        QTest::newRow("one at a time") << 1 << 4;
        QTest::newRow("two of five") << 2 << 5;
        QTest::newRow("more room than jobs") << 8 << 3;
    }

    void keepsAtMostMaxInFlight()
    {
        QFETCH(int, maxInFlight);
        QFETCH(int, jobs);
        JobPool pool(maxInFlight);
        int running = 0;
        int most = 0;
        int finished = 0;
        for (int i = 0; i < jobs; ++i) {
            pool.add(
                    [&]() -> Errand * {
                        return new LaterJob([&]() { most = qMax(most, ++running); });
                    },
                    [&](Errand *) {
                        --running;
                        ++finished;
                    });
        }
        pool.run();
        QCOMPARE(finished, jobs);
        QCOMPARE(most, qMin(maxInFlight, jobs));
    }

    // The halves of a failed batch go before the batches still waiting.
    void addFirstRunsBeforeTheWaiting()
    {
        JobPool pool(1);
        QStringList started;
        auto job = [&](const QString &name) {
            return [&started, name]() -> Errand * {
                return new LaterJob([&started, name]() { started.append(name); });
            };
        };
        pool.add(job(QStringLiteral("a")), [&](Errand *) {
            pool.addFirst(job(QStringLiteral("y")), [](Errand *) {});
            pool.addFirst(job(QStringLiteral("x")), [](Errand *) {});
        });
        pool.add(job(QStringLiteral("b")), [](Errand *) {});
        pool.run();
        QCOMPARE(started.join(QLatin1Char(' ')), QStringLiteral("a x y b"));
    }

    // A stop returns from run() at once: the running jobs are killed (or, where they cannot
    // be, no longer waited for), none of the waiting starts, and no handler is called.
    void stopEndsTheWait_data()
    {
        QTest::addColumn<bool>("killable");
        QTest::newRow("jobs that can be killed") << true;
        QTest::newRow("jobs that cannot") << false;
    }

    void stopEndsTheWait()
    {
        QFETCH(bool, killable);
        JobPool pool(2);
        int started = 0;
        int killed = 0;
        QList<QPointer<Errand>> made;
        const auto make = [&]() -> Errand * {
            made.append(new SilentJob(killable, &started, &killed));
            return made.constLast();
        };
        for (int i = 0; i < 5; ++i) {
            pool.add(make, [](Errand *) { QFAIL("a stopped job was handled"); });
        }
        QTimer::singleShot(0, &pool, [&pool] { pool.stop(); });
        pool.run();
        QCOMPARE(started, 2);
        QCOMPARE(killed, 2);
        // Stopped for good: what is added later does not start either.
        pool.add(make, [](Errand *) {});
        pool.run();
        QCOMPARE(started, 2);
        qDeleteAll(made);
    }

    void emptyPoolReturnsAtOnce()
    {
        JobPool pool(2);
        pool.run();
        pool.add([]() -> Errand * { return nullptr; }, [](Errand *) { QFAIL("no job ran"); });
        pool.run();
    }

    // A task its policy retries runs again in its place; only its last job reaches the
    // handler, and the pool waits for it.
    void retriedTaskRunsAgain()
    {
        JobPool pool(2);
        int made = 0;
        int handled = 0;
        QList<int> retriesAsked;
        pool.setRetryPolicy([&](Errand *, int retries) {
            retriesAsked.append(retries);
            return retries < 2 ? 0 : -1;
        });
        pool.add(
                [&]() -> Errand * {
                    ++made;
                    return new LaterJob([] {});
                },
                [&](Errand *) { ++handled; });
        pool.run();
        QCOMPARE(made, 3);
        QCOMPARE(handled, 1);
        QCOMPARE(retriesAsked, QList<int>({0, 1, 2}));
    }
};

QTEST_GUILESS_MAIN(TestOstrelJobPool)
#include "tst_ostrel_jobpool.moc"
