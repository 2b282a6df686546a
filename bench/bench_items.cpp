// How long the answers of a large collection take to read: a listing and a multiget of 1,000
// to 50,000 items, through the functions the items list and multiget jobs call, beside a bare
// pass of Qt's stream reader over the same bytes (the floor any reader of them stands on).
#include "davnamespaces_p.h"
#include "itemslistingparser_p.h"
#include "multigetparser_p.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDomDocument>
#include <QList>
#include <QMap>
#include <QUrl>
#include <QXmlStreamReader>

using namespace Ostrel;

namespace {

constexpr int itemCount = 10000;
constexpr int largeCount = 50000;

const QUrl requestUrl(QStringLiteral("https://alice:secret@dav.example.org/calendars/alice/work/"));

QByteArray href(int i)
{
    return "/calendars/alice/work/" + QByteArray::number(i) + "-d4c1b7e2-planning.ics";
}

QByteArray listingBody(int count)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<multistatus xmlns=\"DAV:\">\n"
                      "<response><href>/calendars/alice/work/</href><propstat><prop>"
                      "<resourcetype><collection/></resourcetype><getetag>\"c\"</getetag></prop>"
                      "<status>HTTP/1.1 200 OK</status></propstat></response>\n";
    for (int i = 0; i < count; ++i) {
        body += "<response><href>" + href(i) + "</href><propstat><prop><getetag>\""
                + QByteArray::number(i * 7919)
                + "-1700000000\"</getetag><resourcetype/></prop><status>HTTP/1.1 200 OK</status>"
                  "</propstat></response>\n";
    }
    return body + "</multistatus>\n";
}

QByteArray multigetBody(int count)
{
    QByteArray body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        body += "<d:response><d:href>" + href(i) + "</d:href><d:propstat><d:prop><d:getetag>\"" + n
                + "-1700000000\"</d:getetag><c:calendar-data>BEGIN:VCALENDAR&#13;\n"
                  "VERSION:2.0&#13;\nPRODID:-//Example Corp.//CalDAV Client//EN&#13;\n"
                  "BEGIN:VEVENT&#13;\nUID:"
                + n
                + "-d4c1b7e2@example.org&#13;\n"
                  "DTSTAMP:20240301T090000Z&#13;\nDTSTART:20240311T100000Z&#13;\n"
                  "DTEND:20240311T110000Z&#13;\nSUMMARY:Planning meeting number "
                + n
                + "&#13;\n"
                  "DESCRIPTION:Agenda: budget &amp; roadmap, then questions.&#13;\n"
                  "LOCATION:Room 4&#13;\nEND:VEVENT&#13;\nEND:VCALENDAR&#13;\n"
                  "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                  "</d:response>\n";
    }
    return body + "</d:multistatus>\n";
}

void BM_ParseListing(benchmark::State &state)
{
    const QByteArray body = listingBody(int(state.range(0)));
    const DavUrl collection(requestUrl, CalDav);
    const QString mimeType = QStringLiteral("application/x-vnd.varnel.calendar.event");
    for (auto _ : state) {
        QList<ListedItem> items;
        const ItemUrlResolver urls(requestUrl, collection);
        const bool ok = parseItemsListing(body, urls, mimeType, &items);
        if (!ok || items.size() != state.range(0))
            state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * body.size());
}

void BM_ParseMultiget(benchmark::State &state)
{
    const QByteArray body = multigetBody(int(state.range(0)));
    const DavUrl collection(requestUrl, CalDav);
    for (auto _ : state) {
        QMap<QString, DavItem> items;
        const ItemUrlResolver urls(requestUrl, collection);
        parseMultigetAnswer(body, urls, caldavNamespace, QStringLiteral("calendar-data"), &items);
        if (items.size() != state.range(0))
            state.SkipWithError("wrong multiget");
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * body.size());
}

// Every token of the same bytes and nothing else: the readers aim at no more than twice this.
void BM_BareStreamPass(benchmark::State &state)
{
    const QByteArray body =
            state.range(1) ? multigetBody(int(state.range(0))) : listingBody(int(state.range(0)));
    for (auto _ : state) {
        QXmlStreamReader reader(body);
        qint64 tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        if (reader.hasError())
            state.SkipWithError("not well-formed");
        benchmark::DoNotOptimize(tokens);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * body.size());
}

// Qt's DOM over the same bytes: what reading took before the readers streamed.
void BM_DomOnly(benchmark::State &state)
{
    const QByteArray body =
            state.range(1) ? multigetBody(int(state.range(0))) : listingBody(int(state.range(0)));
    for (auto _ : state) {
        QDomDocument document;
        benchmark::DoNotOptimize(document.setContent(body, true));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_DomOnly)
        ->ArgNames({"items", "multiget"})
        ->Args({itemCount, 0})
        ->Args({itemCount, 1})
        ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStreamPass)
        ->ArgNames({"items", "multiget"})
        ->ArgsProduct({{1000, itemCount, largeCount}, {0, 1}})
        ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseListing)
        ->Arg(1000)
        ->Arg(itemCount)
        ->Arg(largeCount)
        ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMultiget)
        ->Arg(1000)
        ->Arg(itemCount)
        ->Arg(largeCount)
        ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
