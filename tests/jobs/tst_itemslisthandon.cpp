/*
 * Checks how DavItemsListJob hands items on through its itemListed signal while it lists a
 * collection from a scripted local server. Each test scripts the answer, connects collect() before
 * the job starts, and reads the HandedOn record once the job is done. The first two tests hold
 * that record against the item bytes in the answer and the job's own result lists, with keeping
 * items switched off and left at its default. The third cuts the answer short and checks what was
 * handed on until then.
 */
#include "davanswers.h"
#include "scriptedserver.h"

#include "davitemslistjob.h"
#include "etagcache.h"

#include <ferry.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Ostrel;

namespace {

const QString todoType = QStringLiteral("application/x-vnd.varnel.calendar.todo");
const QString eventType = QStringLiteral("application/x-vnd.varnel.calendar.event");

QByteArray calendarObject(const QByteArray &component, const QByteArray &uid)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:" + component + "\r\nUID:" + uid
            + "\r\nEND:" + component + "\r\nEND:VCALENDAR\r\n";
}

QByteArray card(const QByteArray &uid)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + uid + "\r\nEND:VCARD\r\n";
}

// The data goes into the XML unescaped, so it must hold no markup characters; the caller passes
// dataElement with its prefix, as in c:calendar-data.
QByteArray dataResponse(const QByteArray &href, const QByteArray &etag, const QByteArray &data,
                        const QByteArray &dataElement)
{
    return DavAnswers::response(href,
                                "<d:getetag>" + etag + "</d:getetag><d:resourcetype/><"
                                        + dataElement + ">" + data + "</" + dataElement + ">");
}

// What itemListed() handed on, by remote id.
struct HandedOn
{
    QHash<QString, QByteArray> data;
    // Ids in signal order, so an id handed on twice would show up twice here, while the hash above
    // would hide it.
    QStringList changed;
    int calls = 0;
};

void collect(DavItemsListJob *job, HandedOn *out)
{
    // The connection lasts until the job is destroyed, so out must stay valid for as long as the
    // job can emit.
    QObject::connect(job, &DavItemsListJob::itemListed, [out](const DavItem &item, bool changed) {
        ++out->calls;
        // The same display form that handedOnOnce() uses for its cache keys.
        const QString id = item.url().toDisplayString();
        out->data.insert(id, item.data());
        if (changed)
            out->changed << id;
    });
}

} // namespace

// Qt Test runs these slots in order and calls handedOnOnce() once for each row of
// handedOnOnce_data().
class TestItemsListHandOn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handedOnOnce_data();
    void handedOnOnce();
    void keptItemsAreHandedOnToo();
    void handedOnBeforeTheAnswerEnds();
};

void TestItemsListHandOn::handedOnOnce_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<bool>("withCache");

    QTest::newRow("CalDAV, one query, no cache") << int(CalDav) << QStringList() << false;
    QTest::newRow("CalDAV, one query, cache") << int(CalDav) << QStringList() << true;
    // Both queries get the same answer: each item is handed on once all the same.
    QTest::newRow("CalDAV, two queries, cache")
            << int(CalDav) << QStringList{eventType, todoType} << true;
    QTest::newRow("CardDAV, cache") << int(CardDav) << QStringList() << true;
}

// Without kept items every item is handed on once, with its data and whether it changed,
// and the deleted ids still come from the cache.
void TestItemsListHandOn::handedOnOnce()
{
    QFETCH(int, protocol);
    QFETCH(QStringList, filter);
    QFETCH(bool, withCache);

    ScriptedServer server;
    QVERIFY(server.start());
    const bool cards = protocol == CardDav;
    const QByteArray element = cards ? "card:address-data" : "c:calendar-data";
    const QByteArray a = cards ? card("a") : calendarObject("VEVENT", "a");
    const QByteArray b = cards ? card("b") : calendarObject("VEVENT", "b");
    // The collection lists itself first. It must not count as an item, so three responses lead to
    // two calls.
    const QByteArray answer = DavAnswers::response("/col/",
                                                   "<d:resourcetype><d:collection/>"
                                                   "</d:resourcetype>")
            + dataResponse("/col/a.x", "\"a1\"", a, element)
            + dataResponse("/col/b.x", "\"b2\"", b, element);
    server.setHandler([answer](const ScriptedServer::Request &) {
        return DavAnswers::multistatusReply(answer);
    });

    const QString base = server.url(QStringLiteral("/col/")).toDisplayString();
    auto cache = std::make_shared<EtagCache>();
    if (withCache) {
        // One entry for each outcome: a.x has the listed etag, b.x has b1 where the answer says
        // b2, and gone.x is not in the answer.
        cache->setEtag(base + QStringLiteral("a.x"), QStringLiteral("\"a1\""));
        cache->setEtag(base + QStringLiteral("b.x"), QStringLiteral("\"b1\""));
        cache->setEtag(base + QStringLiteral("gone.x"), QStringLiteral("\"g\""));
    }
    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/col/")), Protocol(protocol)),
                                    cache);
    job->setFetchItemData(true);
    job->setKeepItems(false);
    job->setContentMimeTypes(filter);
    HandedOn handed;
    collect(job, &handed);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    // With item data fetched, an empty filter makes a single request, max(1, 0) = 1, for CalDAV
    // too; two types make two.
    QCOMPARE(server.requests().size(), qMax<qsizetype>(1, filter.size()));
    QCOMPARE(handed.calls, 2);
    QCOMPARE(handed.data.value(base + QStringLiteral("a.x")), a);
    QCOMPARE(handed.data.value(base + QStringLiteral("b.x")), b);
    // Compared unsorted: ids come in the order of the answer. Without cache entries both items
    // count as changed.
    QCOMPARE(handed.changed,
             withCache ? QStringList{base + QStringLiteral("b.x")}
                       : QStringList({base + QStringLiteral("a.x"), base + QStringLiteral("b.x")}));
    QVERIFY(job->items().isEmpty());
    QVERIFY(job->changedItems().isEmpty());
    QCOMPARE(job->deletedItems(),
             withCache ? QStringList{base + QStringLiteral("gone.x")} : QStringList());
}

// By default the signal comes as well, and the result holds the same items.
void TestItemsListHandOn::keptItemsAreHandedOnToo()
{
    ScriptedServer server;
    QVERIFY(server.start());
    // One reply is enough, since fetching data without a filter takes one request; the answer
    // mixes an event and a to-do.
    server.enqueue(DavAnswers::multistatusReply(
            dataResponse("/col/a.ics", "\"a1\"", calendarObject("VEVENT", "a"), "c:calendar-data")
            + dataResponse("/col/b.ics", "\"b1\"", calendarObject("VTODO", "b"),
                           "c:calendar-data")));
    // With no cache both items count as changed, so the changed ids can be compared with all the
    // kept ones.
    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/col/")), CalDav), nullptr);
    job->setFetchItemData(true);
    HandedOn handed;
    collect(job, &handed);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(job->items().size(), 2);
    QStringList kept;
    for (const DavItem &item : job->items()) {
        kept << item.url().toDisplayString();
        QCOMPARE(handed.data.value(item.url().toDisplayString()), item.data());
    }
    QCOMPARE(handed.calls, 2);
    kept.sort();
    handed.changed.sort();
    QCOMPARE(handed.changed, kept);
}

// One query's items come as its answer is read: those before a break stay handed on, and the
// job fails once.
void TestItemsListHandOn::handedOnBeforeTheAnswerEnds()
{
    ScriptedServer server;
    QVERIFY(server.start());
    QByteArray responses;
    for (int i = 0; i < 60; ++i) {
        responses +=
                dataResponse("/col/i" + QByteArray::number(i) + ".ics", "\"1\"",
                             calendarObject("VEVENT", QByteArray::number(i)), "c:calendar-data");
    }
    ScriptedServer::Reply reply = DavAnswers::multistatusReply(responses);
    // Half of the body holds roughly 30 of the 60 items, well inside the bounds of 10 and 60
    // checked below.
    reply.sendBodyBytes = int(reply.body.size() / 2);
    reply.closeAfter = true;
    server.enqueue(reply);

    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/col/")), CalDav), nullptr);
    job->setFetchItemData(true);
    job->setKeepItems(false);
    // The job is read after the event loop has run again, so it must not delete itself; the delete
    // at the end does it instead.
    job->setAutoDelete(false);
    HandedOn handed;
    collect(job, &handed);
    QSignalSpy results(job, &Errand::result);
    job->start();
    QVERIFY(results.wait(5000));
    // Gives a second result signal time to arrive; without it the count of 1 would prove little.
    QTest::qWait(50);
    QCOMPARE(results.size(), 1);
    QCOMPARE(job->error(), int(ProblemWithRequest));
    QVERIFY(handed.calls > 10);
    QVERIFY(handed.calls < 60);
    // The item cut by the break must not be handed on in part: what was handed on still has its
    // last line.
    for (auto it = handed.data.cbegin(); it != handed.data.cend(); ++it)
        QVERIFY(it.value().endsWith("END:VCALENDAR\r\n"));
    delete job;
}

// The class is declared in a .cpp, so the moc output has to be included here for its meta-object
// code.
QTEST_GUILESS_MAIN(TestItemsListHandOn)
#include "tst_itemslisthandon.moc"
