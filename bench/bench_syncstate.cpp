// The cost of one checkpoint of `ostrel sync` on a collection of N items of which a few
// changed: the release's whole-state JSON file, rewritten and committed durably (QSaveFile),
// against the database, where only the changed rows are written in one transaction. Both on
// the temporary folder's disk.
#include "syncstate.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstring>

using namespace OstrelTool;

namespace {

constexpr int ChangedPerCheckpoint = 10;

CollectionState makeState(int count)
{
    CollectionState state;
    state.url = QStringLiteral("http://127.0.0.1:5232/bench/calendar/");
    state.folder = QStringLiteral("calendar");
    state.protocol = QStringLiteral("CalDav");
    for (int i = 0; i < count; ++i) {
        SyncEntry entry;
        entry.file = QStringLiteral("event-%1.ics").arg(i);
        entry.setEtag(QStringLiteral("\"%1\"").arg(QString(64, QLatin1Char('a' + i % 26))));
        entry.sha256 = FileDigest::fromHex(QByteArray(64, char('0' + i % 10)));
        entry.size = 300 + i % 100;
        entry.mtime = 1700000000000 + i;
        state.items.insert(
                QStringLiteral("http://127.0.0.1:5232/bench/calendar/event-%1.ics").arg(i), entry);
    }
    return state;
}

void changeSome(CollectionState *state, int round)
{
    const int count = int(state->items.size());
    for (int i = 0; i < ChangedPerCheckpoint; ++i) {
        const int n = (round * ChangedPerCheckpoint + i) * 7919 % count;
        SyncEntry &entry =
                state->items[QStringLiteral("http://127.0.0.1:5232/bench/calendar/event-%1.ics")
                                     .arg(n)];
        entry.setEtag(QStringLiteral("\"round-%1\"").arg(round));
        entry.mtime += 1;
    }
}

void BM_CheckpointWholeJson(benchmark::State &bench)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ostrel-bench-XXXXXX"));
    CollectionState state = makeState(int(bench.range(0)));
    int round = 0;
    for (auto _ : bench) {
        changeSome(&state, ++round);
        QSaveFile file(dir.filePath(QStringLiteral("calendar.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(SyncStateStore::toJson(state)) < 0
            || !file.commit()) {
            bench.SkipWithError("cannot write the JSON file");
            return;
        }
    }
}

void BM_CheckpointDatabaseChanges(benchmark::State &bench)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ostrel-bench-XXXXXX"));
    SyncStateStore store(dir.path());
    CollectionState state = makeState(int(bench.range(0)));
    QString error;
    if (!store.saveChanges(&state, &error)) {
        bench.SkipWithError(error.toStdString().c_str());
        return;
    }
    int round = 0;
    for (auto _ : bench) {
        changeSome(&state, ++round);
        if (!store.saveChanges(&state, &error)) {
            bench.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
}

// A first download's save: every row is new (a first pull saves every 5,000 files).
void BM_SaveNewEntries(benchmark::State &bench)
{
    const CollectionState full = makeState(int(bench.range(0)));
    for (auto _ : bench) {
        bench.PauseTiming();
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ostrel-bench-XXXXXX"));
        SyncStateStore store(dir.path());
        CollectionState state = full;
        QString error;
        bench.ResumeTiming();
        if (!store.saveChanges(&state, &error)) {
            bench.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
    bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}

// What every run pays first, changed or not: reading the state of the collection.
void BM_LoadJson(benchmark::State &bench)
{
    const QByteArray json = SyncStateStore::toJson(makeState(int(bench.range(0))));
    for (auto _ : bench) {
        CollectionState state;
        QString error;
        if (!SyncStateStore::fromJson(json, &state, &error)) {
            bench.SkipWithError(error.toStdString().c_str());
            return;
        }
        benchmark::DoNotOptimize(state);
    }
}

void BM_LoadDatabase(benchmark::State &bench)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ostrel-bench-XXXXXX"));
    QString error;
    {
        SyncStateStore store(dir.path());
        CollectionState state = makeState(int(bench.range(0)));
        if (!store.saveChanges(&state, &error)) {
            bench.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
    for (auto _ : bench) {
        SyncStateStore store(dir.path());
        QList<CollectionState> states;
        if (!store.load(&states, &error)) {
            bench.SkipWithError(error.toStdString().c_str());
            return;
        }
        benchmark::DoNotOptimize(states);
    }
}

} // namespace

BENCHMARK(BM_LoadJson)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDatabase)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckpointWholeJson)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveNewEntries)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckpointDatabaseChanges)
        ->Arg(1000)
        ->Arg(10000)
        ->Arg(50000)
        ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
