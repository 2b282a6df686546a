// `ostrel sync` end to end, as users run it on collections of many items: the built tool
// mirrors one calendar of N events into a fresh folder, then syncs again with nothing changed
// (discovery alone must do), then after 1% of the events changed on the server.
//
// Servers: a scripted calendar on loopback whose answers are prepared in advance, so that the
// time is the client's own; and Radicale (closes every connection) and Xandikos (keeps them
// alive) from Debian's packages. Mirrors go to memory (tmpfs), which leaves the client's work,
// or to the temporary folder's disk, where every item file is written durably.
//
// Counters per sync: requests (and of them PROPFIND and REPORT), collections listed, the
// tool's CPU time (user + system) and its peak resident set; items/s for the first sync.
// OSTREL_BENCH_TOOL_PREFIX runs the tool under another program, e.g. a profiler:
//   OSTREL_BENCH_TOOL_PREFIX="valgrind --tool=callgrind" bench_sync --benchmark_filter=...
#include "measuredsync.h"
#include "realcalendar.h"
#include "scriptedcalendar.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <memory>

using namespace SyncBench;

namespace {

// Every hundredth event, shifted per round so that every round changes other events.
QList<int> onePercent(int count, int round)
{
    QList<int> indices;
    for (int i = round % 100; i < count; i += 100)
        indices.append(i);
    return indices;
}

struct Totals
{
    Requests requests;
    long maxRssKb = 0;
    double cpuSeconds = 0;
    int listed = 0;

    void add(const SyncRun &run, const Requests &counted)
    {
        listed += run.listed();
        requests.total += counted.total;
        requests.propfind += counted.propfind;
        requests.report += counted.report;
        maxRssKb = qMax(maxRssKb, run.maxRssKb);
        cpuSeconds += run.cpuSeconds;
    }
    void report(benchmark::State &state) const
    {
        const auto average = benchmark::Counter::kAvgIterations;
        state.counters["requests"] = benchmark::Counter(requests.total, average);
        state.counters["propfind"] = benchmark::Counter(requests.propfind, average);
        state.counters["report"] = benchmark::Counter(requests.report, average);
        state.counters["listed"] = benchmark::Counter(listed, average);
        state.counters["cpu_s"] = benchmark::Counter(cpuSeconds, average);
        state.counters["peak_rss_MiB"] = double(maxRssKb) / 1024.0;
    }
};

enum class Phase { First, Unchanged, OnePercent };

// Where the mirrors go: the temporary folder's disk, where every item file is written
// durably as users get it, or memory (tmpfs), which leaves the client's own work.
enum class Storage { Disk, Memory };

QString storageRoot(Storage storage)
{
    return storage == Storage::Memory ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

// The folder the last first sync filled, taken over by the phases after it.
struct Mirror
{
    Target *target = nullptr;
    int count = 0;
    Storage storage = Storage::Disk;
    std::unique_ptr<QTemporaryDir> dir;

    bool matches(Target *t, int c, Storage s) const
    {
        return dir && target == t && count == c && storage == s;
    }
};

Mirror &lastMirror()
{
    static Mirror mirror;
    return mirror;
}

std::unique_ptr<QTemporaryDir> newMirrorDir(Storage storage)
{
    return std::make_unique<QTemporaryDir>(storageRoot(storage)
                                           + QStringLiteral("/ostrel-bench-XXXXXX"));
}

QString mirrorPath(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("mirror"));
}

void syncBenchmark(benchmark::State &state, Target *target, int count, Phase phase, Storage storage)
{
    QString why;
    if (storage == Storage::Memory && !QFileInfo(storageRoot(storage)).isWritable()) {
        state.SkipWithError("no tmpfs at /dev/shm");
        return;
    }
    if (!target->prepare(count, &why)) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    Mirror &mirror = lastMirror();
    if (phase != Phase::First && !mirror.matches(target, count, storage)) {
        mirror = Mirror{target, count, storage, newMirrorDir(storage)};
        const SyncRun initial = runSync(*target, mirrorPath(*mirror.dir));
        if (!initial.ok) {
            mirror.dir.reset();
            state.SkipWithError(initial.why.toStdString().c_str());
            return;
        }
    }
    static int round = 0;
    Totals totals;
    for (auto _ : state) {
        QList<int> changed;
        if (phase == Phase::First) {
            // The folder of the previous round goes first: deleting it is no part of a sync.
            mirror = Mirror();
            mirror = Mirror{target, count, storage, newMirrorDir(storage)};
        } else if (phase == Phase::OnePercent) {
            changed = onePercent(count, ++round);
            if (!target->change(changed, round + 1, &why)) {
                state.SkipWithError(why.toStdString().c_str());
                return;
            }
        }
        target->startCounting();
        const SyncRun run = runSync(*target, mirrorPath(*mirror.dir));
        if (!run.ok) {
            mirror.dir.reset();
            state.SkipWithError(run.why.toStdString().c_str());
            return;
        }
        const Requests counted = target->counted();
        state.SetIterationTime(run.seconds);
        totals.add(run, counted);

        const int created = run.count("local", "created");
        const int updated = run.count("local", "updated");
        const int deleted = run.count("local", "deleted");
        const bool right = phase == Phase::First
                ? created == count && updated == 0
                : created == 0 && updated == int(changed.size()) && deleted == 0;
        if (!right) {
            mirror.dir.reset();
            const QString wrong =
                    QStringLiteral("unexpected result: %1 created, %2 updated, %3 deleted")
                            .arg(created)
                            .arg(updated)
                            .arg(deleted);
            state.SkipWithError(wrong.toStdString().c_str());
            return;
        }
    }
    totals.report(state);
    if (phase == Phase::First)
        state.SetItemsProcessed(state.iterations() * count);
}

struct Setup
{
    const char *name;
    Target *target;
    int count;
    Storage storage;
    int firstIterations;
};

// The servers start when a benchmark first needs them, so a filter runs only what it names.
void registerBenchmarks(Target *scripted, Target *radicale, Target *xandikos)
{
    const std::vector<Setup> setups = {
            // The client's own cost, and how it grows with the collection.
            {"Scripted", scripted, 1000, Storage::Memory, 3},
            {"Scripted", scripted, 10000, Storage::Memory, 2},
            {"Scripted", scripted, 30000, Storage::Memory, 1},
            // What a user sees: every file written to disk.
            {"Scripted", scripted, 10000, Storage::Disk, 2},
            // Here the servers' time dominates: Xandikos takes about 15 ms per event served.
            {"Radicale", radicale, 1000, Storage::Disk, 2},
            {"Xandikos", xandikos, 1000, Storage::Disk, 1},
            // The plan's choices against the servers alone; a new size starts a fresh Radicale
            // (Xandikos, filled by PUTs, takes minutes: filter by the count).
            {"Radicale", radicale, 1000, Storage::Memory, 2},
            {"Radicale", radicale, 5000, Storage::Memory, 1},
            {"Xandikos", xandikos, 1000, Storage::Memory, 1},
            {"Xandikos", xandikos, 5000, Storage::Memory, 1},
    };
    const std::vector<std::pair<const char *, Phase>> phases = {
            {"FirstSync", Phase::First},
            {"Unchanged", Phase::Unchanged},
            {"OnePercentChanged", Phase::OnePercent},
    };
    for (const Setup &setup : setups) {
        for (const auto &[phaseName, phase] : phases) {
            const std::string name = std::string("BM_Sync") + phaseName + "/" + setup.name + "/"
                    + std::to_string(setup.count) + "/"
                    + (setup.storage == Storage::Memory ? "tmpfs" : "disk");
            Target *const target = setup.target;
            const int count = setup.count;
            const Phase p = phase;
            const Storage storage = setup.storage;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [target, count, p, storage](benchmark::State &state) {
                                             syncBenchmark(state, target, count, p, storage);
                                         })
                    ->Iterations(phase == Phase::First ? setup.firstIterations : 3)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], measureChildFlag) == 0)
        return measureChild(argc, argv);
    QCoreApplication app(argc, argv);
    ScriptedCalendar scripted;
    RealCalendar radicale(true);
    RealCalendar xandikos(false);
    registerBenchmarks(&scripted, &radicale, &xandikos);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    lastMirror() = Mirror();
    RealServers::stopAll();
    return 0;
}
