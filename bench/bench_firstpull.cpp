// Memory of a first pull of a large address book: the items list with data (one
// addressbook-query) and a multiget of every vCard, each run in a process of its own against
// the loopback test server in this one. The answer is read as it arrives and never held
// whole, so the puller's peak RSS stays within 1.5 times the answer plus 40 MiB (Qt, the
// items themselves beyond that share of the answer, the reader's buffers).
//
// Counters: answer_MiB (the body of the one answer), peak_MiB (the puller's maximum RSS),
// limit_MiB, within (1 when peak <= limit), items.
#include "scriptedserver.h"

#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "etagcache.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace Ostrel;

namespace {

const char *const pullFlag = "--pull";
constexpr int cardCount = 50000;

QByteArray href(int i)
{
    return "/alice/contacts/" + QByteArray::number(i) + "-5f0c2a9e-contact.vcf";
}

QByteArray answerBody(int count)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">\n";
    body.reserve(qsizetype(count) * 800);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        body += "<response><href>" + href(i) + "</href><propstat><prop><getetag>\"" + n
                + "-1700000000\"</getetag><resourcetype/><C:address-data>BEGIN:VCARD\r\n"
                  "VERSION:3.0\r\nUID:"
                + n + "-5f0c2a9e@example.org\r\nFN:Contact Person " + n + "\r\nN:Person;Contact "
                + n
                + ";;;\r\nORG:Example Corporation;Department of Examples\r\n"
                  "TITLE:Senior Example Engineer\r\nEMAIL;TYPE=INTERNET,WORK:contact."
                + n + "@example.org\r\nTEL;TYPE=WORK,VOICE:+49 30 1234 " + n
                + "\r\nTEL;TYPE=CELL:+49 170 555 " + n + "\r\nADR;TYPE=WORK:;;Examplestrasse " + n
                + ";Berlin;;10115;Germany\r\nNOTE:Met at the example conference; likes long "
                  "walks through examples and well-formed XML.\r\nREV:20240301T090000Z\r\n"
                  "END:VCARD\r\n</C:address-data></prop><status>HTTP/1.1 200 OK</status>"
                  "</propstat></response>\n";
    }
    return body + "</multistatus>\n";
}

// In the child: pull, then print the item count and the peak RSS in KiB.
int pull(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    QCoreApplication app(argc, argv);
    const DavUrl collection(QUrl(QString::fromLocal8Bit(argv[2])), CardDav);
    const bool multiget = std::strcmp(argv[3], "multiget") == 0;
    qsizetype items = 0;
    bool ok = false;
    if (multiget) {
        QStringList urls;
        urls.reserve(cardCount);
        for (int i = 0; i < cardCount; ++i)
            urls << collection.url().resolved(QUrl(QString::fromLatin1(href(i)))).toString();
        auto *job = new DavItemsFetchJob(collection, urls);
        ok = job->exec();
        items = job->items().size();
    } else {
        auto *job = new DavItemsListJob(collection, std::make_shared<EtagCache>());
        job->setFetchItemData(true);
        ok = job->exec();
        items = job->items().size();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%lld %ld\n", static_cast<long long>(ok ? items : -1), usage.ru_maxrss);
    return 0;
}

struct Served
{
    ScriptedServer server;
    qsizetype answerBytes = 0;
    // Sent as fast as the loopback takes it, or at the pace of a server that makes its
    // answer as it goes (50 MB/s).
    bool paced = false;
};

// Made on first use, gone before the application object.
std::unique_ptr<Served> g_served;

Served &served()
{
    if (!g_served) {
        g_served = std::make_unique<Served>();
        g_served->server.start();
        const QByteArray body = answerBody(cardCount);
        g_served->answerBytes = body.size();
        Served *served = g_served.get();
        g_served->server.setHandler([body, served](const ScriptedServer::Request &) {
            ScriptedServer::Reply reply = ScriptedServer::multistatus(body);
            if (served->paced) {
                reply.pieceBytes = 256 * 1024;
                reply.pieceDelayMs = 5;
            }
            return reply;
        });
    }
    return *g_served;
}

void BM_FirstPull(benchmark::State &state, const char *mode, bool paced)
{
    Served &s = served();
    s.paced = paced;
    for (auto _ : state) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        // OSTREL_BENCH_PULL_PREFIX runs the puller under a tool, e.g. "heaptrack".
        QStringList command = qEnvironmentVariable("OSTREL_BENCH_PULL_PREFIX")
                                      .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        command +=
                {QCoreApplication::applicationFilePath(), QLatin1String(pullFlag),
                 s.server.url(QStringLiteral("/alice/contacts/")).toString(), QLatin1String(mode)};
        process.start(command.takeFirst(), command);
        loop.exec();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        const QList<QByteArray> fields = process.readAllStandardOutput().simplified().split(' ');
        if (process.state() != QProcess::NotRunning || fields.size() != 2
            || fields.at(0).toLongLong() != cardCount) {
            process.kill();
            process.waitForFinished();
            state.SkipWithError("the pull did not bring every vCard");
            return;
        }
        const double answerMiB = double(s.answerBytes) / (1024.0 * 1024.0);
        const double peakMiB = fields.at(1).toDouble() / 1024.0;
        const double limitMiB = 1.5 * answerMiB + 40.0;
        state.counters["answer_MiB"] = answerMiB;
        state.counters["peak_MiB"] = peakMiB;
        state.counters["limit_MiB"] = limitMiB;
        state.counters["within"] = peakMiB <= limitMiB ? 1 : 0;
        state.counters["items"] = fields.at(0).toDouble();
    }
}

BENCHMARK_CAPTURE(BM_FirstPull, list_with_data, "list", false)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPull, list_with_data_paced, "list", true)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPull, multiget, "multiget", false)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstPull, multiget_paced, "multiget", true)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], pullFlag) == 0)
        return pull(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_served.reset();
    return 0;
}
