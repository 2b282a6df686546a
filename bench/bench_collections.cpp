// How long discovery takes for a server that lists many collections in one answer: one
// GroupDAV listing of N folders, answered by the loopback test server.
#include "davanswers.h"
#include "davcollectionsfetchjob.h"
#include "scriptedserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace Ostrel;

namespace {

QByteArray listing(int count)
{
    QByteArray responses;
    for (int i = 0; i < count; ++i) {
        responses +=
                DavAnswers::response("/groupdav/folder-" + QByteArray::number(i) + '/',
                                     "<d:displayname>Folder " + QByteArray::number(i)
                                             + "</d:displayname><d:resourcetype><d:collection/>"
                                               "<g:vevent-collection/></d:resourcetype>");
    }
    return responses;
}

void BM_DiscoverCollections(benchmark::State &state)
{
    const int count = int(state.range(0));
    ScriptedServer server;
    if (!server.start()) {
        state.SkipWithError("no server");
        return;
    }
    DavAnswers::Routes routes;
    routes.propfind("1", "/groupdav/", DavAnswers::multistatusReply(listing(count)));
    routes.install(server);
    const DavUrl url(server.url(QStringLiteral("/groupdav/")), GroupDav);

    for (auto _ : state) {
        auto *job = new DavCollectionsFetchJob(url);
        job->setAutoDelete(false);
        const bool ok = job->exec();
        if (!ok || job->collections().size() != count)
            state.SkipWithError("wrong discovery");
        delete job;
        server.clearRequests();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
}

} // namespace

BENCHMARK(BM_DiscoverCollections)
        ->RangeMultiplier(2)
        ->Range(512, 4096)
        ->Unit(benchmark::kMillisecond)
        ->Complexity();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
