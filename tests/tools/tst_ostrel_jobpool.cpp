#include "jobpool.h"

#include <errand.h>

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
