/*
 * Runs the jobs that read calendar and contact items together with their data against a scripted
 * local server, and checks both the requests sent and the items handed back. A test first scripts
 * the server's answers, then runs a listing or a multiget job, and last compares the job's items,
 * etags or error with what was scripted and with the requests the server recorded. Tests that hold
 * for both kinds of job take a "multiget" column and get their job from dataJob(), which hides the
 * two job types behind a base pointer and a reader function. That reader uses the job itself, so
 * it may be called only while the job is alive.
 */
#include "davanswers.h"
#include "scriptedserver.h"

#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "etagcache.h"

#include <ferry.h>

#include <QDomDocument>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace Ostrel;

namespace {

const QString eventType = QStringLiteral("application/x-vnd.varnel.calendar.event");
const QString todoType = QStringLiteral("application/x-vnd.varnel.calendar.todo");
const QString journalType = QStringLiteral("application/x-vnd.varnel.calendar.journal");
const QString caldavNs = QStringLiteral("urn:ietf:params:xml:ns:caldav");
const QString carddavNs = QStringLiteral("urn:ietf:params:xml:ns:carddav");

// Builds the smallest object the tests need, with the component name in both the BEGIN and the END
// line. Tests compare an item's data with these exact bytes, so the CRLF line ends count too.
QByteArray calendarObject(const QByteArray &component, const QByteArray &uid)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:" + component + "\r\nUID:" + uid
            + "\r\nEND:" + component + "\r\nEND:VCALENDAR\r\n";
}

// An answer's response with etag and data; `data` goes into the XML escaped as text.
QByteArray dataResponse(const QByteArray &href, const QByteArray &etag, const QByteArray &data,
                        const QByteArray &dataElement = "c:calendar-data")
{
    // The data passes through QString for escaping, so it must be valid UTF-8. Without the
    // escaping, the bare ampersand in the card of carddavQuery() would make the whole answer
    // ill-formed XML. The empty resourcetype says that the resource is not a collection.
    return DavAnswers::response(
            href,
            "<d:getetag>" + etag + "</d:getetag><d:resourcetype/><" + dataElement + ">"
                    + QString::fromUtf8(data).toHtmlEscaped().toUtf8() + "</" + dataElement + ">");
}

// Works on its own copy of the URL. The credentials let a job answer the Digest challenge, and let
// a test check that item URLs carry the password on.
QUrl withAlice(QUrl url)
{
    url.setUserName(QStringLiteral("alice"));
    url.setPassword(QStringLiteral("secret"));
    return url;
}

// The parts of a request body that the tests compare, so that prefixes, whitespace and attribute
// order in the XML don't matter.
struct RequestShape
{
    QString root; // {namespace}local name of the document element
    QStringList components; // comp-filter names below VCALENDAR
    bool asksData = false;
};

// Reduces a request body to its shape. A body that doesn't parse gives an empty root, which
// matches no row of requests_data(), so malformed XML fails the test there.
RequestShape shapeOf(const QByteArray &body)
{
    RequestShape shape;
    QDomDocument document;
    // The second argument turns on namespace processing. Without it the root would have no
    // namespace URI and the lookups by namespace below would find nothing.
    if (!document.setContent(body, true))
        return shape;
    const QDomElement root = document.documentElement();
    shape.root = QLatin1Char('{') + root.namespaceURI() + QLatin1Char('}') + root.localName();
    // This search finds filters at every depth, so the outer VCALENDAR filter comes back along
    // with those nested in it.
    const QDomNodeList filters =
            document.elementsByTagNameNS(caldavNs, QStringLiteral("comp-filter"));
    for (int i = 0; i < filters.count(); ++i) {
        const QString name = filters.item(i).toElement().attribute(QStringLiteral("name"));
        // The outer filter is skipped because it restricts nothing to a component; a query with
        // VCALENDAR alone therefore gives an empty list.
        if (name != QLatin1String("VCALENDAR"))
            shape.components << name;
    }
    shape.asksData =
            !document.elementsByTagNameNS(caldavNs, QStringLiteral("calendar-data")).isEmpty()
            || !document.elementsByTagNameNS(carddavNs, QStringLiteral("address-data")).isEmpty();
    return shape;
}

// Sorted, so that a comparison doesn't depend on the order in which a job returns its items. The
// ids are compared with strings built from a URL without credentials, even where the job was given
// some.
QStringList idsOf(const DavItem::List &items)
{
    QStringList ids;
    for (const DavItem &item : items)
        ids << item.url().toDisplayString();
    ids.sort();
    return ids;
}

// A job that reads items with their data from `url`: a multiget of `urls`, or a listing with
// data. `items` reads its result.
DavJobBase *dataJob(const DavUrl &url, bool multiget, const QStringList &urls,
                    std::function<DavItem::List()> *items)
{
    // Only the multiget uses `urls`; the listing finds its items from the collection URL. Both
    // readers capture the raw job pointer and don't keep the job alive.
    if (multiget) {
        auto *fetch = new DavItemsFetchJob(url, urls);
        *items = [fetch] { return fetch->items(); };
        return fetch;
    }
    // The listing starts from an empty etag cache of its own, so no item counts as known
    // beforehand.
    auto *list = new DavItemsListJob(url, std::make_shared<EtagCache>());
    list->setFetchItemData(true);
    *items = [list] { return list->items(); };
    return list;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and the suffix _data. The
// tests share no state in this class: each one starts its own server.
class TestItemsWithData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requests_data();
    void requests();
    void singleQueryContentTypes();
    void carddavQuery();
    void answerInSmallPieces_data();
    void answerInSmallPieces();
    void unauthorizedBodyIsNotRead_data();
    void unauthorizedBodyIsNotRead();
    void brokenOffMidway_data();
    void brokenOffMidway();
};

void TestItemsWithData::requests_data()
{
    // The names in "components" must be in alphabetical order, because requests() sorts what it
    // collected before comparing. The filter row shows this: it passes to-do before event, yet
    // expects VEVENT before VTODO.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<QString>("rangeStart");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("components");
    QTest::addColumn<bool>("asksData");

    const QString calendarQuery = QLatin1Char('{') + caldavNs + QStringLiteral("}calendar-query");
    QTest::newRow("CalDAV unrestricted: one query, VCALENDAR alone")
            << int(CalDav) << QStringList() << QString() << QByteArray("REPORT") << calendarQuery
            << QStringList() << true;
    QTest::newRow("CalDAV with a MIME filter: per component")
            << int(CalDav) << QStringList{todoType, eventType} << QString() << QByteArray("REPORT")
            << calendarQuery << QStringList{QStringLiteral("VEVENT"), QStringLiteral("VTODO")}
            << true;
    // The end of the range stays empty, so a start alone is enough to split the query. With no
    // MIME filter the split covers three components, which makes three requests.
    QTest::newRow("CalDAV with a time range: per component")
            << int(CalDav) << QStringList() << QStringLiteral("20260101T000000Z")
            << QByteArray("REPORT") << calendarQuery
            << QStringList{QStringLiteral("VEVENT"), QStringLiteral("VJOURNAL"),
                           QStringLiteral("VTODO")}
            << true;
    QTest::newRow("CardDAV: addressbook-query")
            << int(CardDav) << QStringList() << QString() << QByteArray("REPORT")
            << QLatin1Char('{') + carddavNs + QStringLiteral("}addressbook-query") << QStringList()
            << true;
    // Item data is requested from the job in this row as well, but the PROPFIND must not ask for
    // any.
    QTest::newRow("GroupDAV: the PROPFIND, no data")
            << int(GroupDav) << QStringList() << QString() << QByteArray("PROPFIND")
            << QStringLiteral("{DAV:}propfind") << QStringList() << false;
}

void TestItemsWithData::requests()
{
    QFETCH(int, protocol);
    QFETCH(QStringList, filter);
    QFETCH(QString, rangeStart);
    QFETCH(QByteArray, method);
    QFETCH(QString, root);
    QFETCH(QStringList, components);
    QFETCH(bool, asksData);

    ScriptedServer server;
    QVERIFY(server.start());
    // A handler answers here instead of a queue because the number of requests differs by row,
    // from one to three. The empty multistatus is a valid answer to each of them, and lets the job
    // succeed without items.
    server.setHandler([](const ScriptedServer::Request &) {
        return DavAnswers::multistatusReply(QByteArray());
    });
    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/col/")), Protocol(protocol)),
                                    std::make_shared<EtagCache>());
    job->setFetchItemData(true);
    job->setContentMimeTypes(filter);
    job->setTimeRange(rangeStart, QString());
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    const QList<ScriptedServer::Request> requests = server.requests();
    // One request per component, but at least one: no components gives max(1, 0) = 1, and the time
    // range gives max(1, 3) = 3.
    QCOMPARE(requests.size(), qMax<qsizetype>(1, components.size()));
    QStringList sent;
    for (const ScriptedServer::Request &request : requests) {
        QCOMPARE(request.method, method);
        QCOMPARE(request.header("Depth"), QByteArray("1"));
        const RequestShape shape = shapeOf(request.body);
        QCOMPARE(shape.root, root);
        QCOMPARE(shape.asksData, asksData);
        sent << shape.components;
    }
    // The names are gathered over all requests first, so the order in which the queries go out
    // doesn't matter.
    sent.sort();
    QCOMPARE(sent, components);
}

// One query lists every component; each item's type comes from its data, and the etag cache
// decides what changed and what is gone.
void TestItemsWithData::singleQueryContentTypes()
{
    ScriptedServer server;
    QVERIFY(server.start());
    const QByteArray event = calendarObject("VEVENT", "e");
    // The time zone and its nested STANDARD block come before the VTODO. Taking the first
    // component after VCALENDAR as the item's type would get this one wrong.
    const QByteArray todo = "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
                            "BEGIN:STANDARD\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
                            "BEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    const QByteArray journal = calendarObject("VJOURNAL", "j");
    const QByteArray freeBusy = calendarObject("VFREEBUSY", "f");
    // Five responses give three items: the collection lists itself first and the free/busy object
    // has no item type, so neither may appear among the items.
    server.enqueue(DavAnswers::multistatusReply(
            DavAnswers::response("/col/",
                                 "<d:resourcetype><d:collection/><c:calendar/>"
                                 "</d:resourcetype>")
            + dataResponse("/col/e.ics", "\"e1\"", event)
            + dataResponse("/col/t.ics", "\"t1\"", todo)
            + dataResponse("/col/j.ics", "\"j2\"", journal)
            + dataResponse("/col/f.ics", "\"f1\"", freeBusy)));

    auto cache = std::make_shared<EtagCache>();
    const QString base = server.url(QStringLiteral("/col/")).toDisplayString();
    // The cached etags set up one case each: e.ics matches the answer, j.ics is older than it
    // ("j1" against "j2"), f.ics matches but is no item, and gone.ics is not in the answer at all.
    // t.ics is left out of the cache on purpose.
    cache->setEtag(base + QStringLiteral("e.ics"), QStringLiteral("\"e1\""));
    cache->setEtag(base + QStringLiteral("j.ics"), QStringLiteral("\"j1\""));
    cache->setEtag(base + QStringLiteral("f.ics"), QStringLiteral("\"f1\""));
    cache->setEtag(base + QStringLiteral("gone.ics"), QStringLiteral("\"g\""));

    auto *job = new DavItemsListJob(DavUrl(withAlice(server.url(QStringLiteral("/col/"))), CalDav),
                                    cache);
    job->setFetchItemData(true);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(server.requests().size(), 1);

    const DavItem::List items = job->items();
    QCOMPARE(items.size(), 3);
    // Keyed by file name, so that the checks below don't rely on the order of the items.
    QHash<QString, DavItem> byName;
    for (const DavItem &item : items)
        byName.insert(item.url().url().fileName(), item);
    QCOMPARE(byName.value(QStringLiteral("e.ics")).contentType(), eventType);
    QCOMPARE(byName.value(QStringLiteral("t.ics")).contentType(), todoType);
    QCOMPARE(byName.value(QStringLiteral("j.ics")).contentType(), journalType);
    QCOMPARE(byName.value(QStringLiteral("e.ics")).data(), event);
    QCOMPARE(byName.value(QStringLiteral("t.ics")).data(), todo);
    QCOMPARE(byName.value(QStringLiteral("j.ics")).etag(), QStringLiteral("\"j2\""));
    // The server's hrefs hold no credentials, so the item's password must come from the URL the
    // job was given.
    QCOMPARE(byName.value(QStringLiteral("e.ics")).url().url().password(),
             QStringLiteral("secret"));

    // j.ics changed because its etag differs, t.ics because the cache doesn't know it. e.ics has
    // the cached etag and stays out, although its data was read.
    QCOMPARE(idsOf(job->changedItems()),
             (QStringList{base + QStringLiteral("j.ics"), base + QStringLiteral("t.ics")}));
    // The free/busy object is no item, but it is still there.
    QCOMPARE(job->deletedItems(), QStringList{base + QStringLiteral("gone.ics")});
}

void TestItemsWithData::carddavQuery()
{
    ScriptedServer server;
    QVERIFY(server.start());
    // The ampersand in FN shows that the data is unescaped exactly once on its way into the item.
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:a\r\nFN:A & B\r\nEND:VCARD\r\n";
    server.enqueue(DavAnswers::multistatusReply(
            DavAnswers::response("/book/",
                                 "<d:resourcetype><d:collection/>"
                                 "<card:addressbook/></d:resourcetype>")
            + dataResponse("/book/a.vcf", "\"a1\"", card, "card:address-data")));
    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/book/")), CardDav),
                                    std::make_shared<EtagCache>());
    job->setFetchItemData(true);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    const DavItem::List items = job->items();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().contentType(), QStringLiteral("text/directory"));
    QCOMPARE(items.first().data(), card);
    QCOMPARE(items.first().etag(), QStringLiteral("\"a1\""));
}

void TestItemsWithData::answerInSmallPieces_data()
{
    QTest::addColumn<bool>("multiget");
    QTest::newRow("listing") << false;
    QTest::newRow("multiget") << true;
}

// Split anywhere, even inside a name or a multi-byte character, an answer gives the same
// items.
void TestItemsWithData::answerInSmallPieces()
{
    QFETCH(bool, multiget);

    ScriptedServer server;
    QVERIFY(server.start());
    QByteArray responses;
    QHash<QString, QByteArray> expected;
    const QString base = server.url(QStringLiteral("/col/")).toDisplayString();
    for (int i = 0; i < 300; ++i) {
        // The UID ends in a two-byte and a three-byte UTF-8 character, which gives the cuts
        // between pieces a chance to fall inside one.
        const QByteArray uid = "item-" + QByteArray::number(i) + "-\xc3\xa4\xe2\x82\xac";
        const QByteArray data = calendarObject(i % 2 ? "VTODO" : "VEVENT", uid);
        const QByteArray name = "i" + QByteArray::number(i) + ".ics";
        responses += dataResponse("/col/" + name, "\"" + QByteArray::number(i) + "\"", data);
        expected.insert(base + QString::fromLatin1(name), data);
    }
    ScriptedServer::Reply reply = DavAnswers::multistatusReply(responses);
    // A single response is longer than 61 bytes, so none arrives whole in one piece and the reader
    // must carry its state across pieces.
    reply.pieceBytes = 61;
    reply.pieceDelayMs = 0;
    server.enqueue(reply);

    const DavUrl url(server.url(QStringLiteral("/col/")), CalDav);
    std::function<DavItem::List()> read;
    DavJobBase *job = dataJob(url, multiget, QStringList(expected.keys()), &read);
    // exec() keeps the finished job readable until control returns to the event loop.
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    const DavItem::List items = read();
    // With the count equal, the lookup by URL checks the rest: an item at an unexpected URL would
    // be compared with empty data and fail.
    QCOMPARE(items.size(), expected.size());
    for (const DavItem &item : std::as_const(items))
        QCOMPARE(item.data(), expected.value(item.url().toDisplayString()));
}

void TestItemsWithData::unauthorizedBodyIsNotRead_data()
{
    QTest::addColumn<bool>("multiget");
    QTest::newRow("listing") << false;
    QTest::newRow("multiget") << true;
}

// The body of a 401 that Digest answers is no answer to the request, even when it looks
// like one.
void TestItemsWithData::unauthorizedBodyIsNotRead()
{
    QFETCH(bool, multiget);

    ScriptedServer server;
    QVERIFY(server.start());
    // The challenge carries a complete, well-formed multistatus with an item in it. A job that
    // parsed the body before looking at the status would pick up decoy.ics.
    ScriptedServer::Reply challenge = DavAnswers::multistatusReply(
            dataResponse("/col/decoy.ics", "\"d\"", calendarObject("VEVENT", "decoy")));
    challenge.status = 401;
    challenge.headers.emplaceBack("WWW-Authenticate",
                                  "Digest realm=\"r\", qop=\"auth\", nonce=\"n\"");
    // Replies are used up in the order they are queued: the first request gets the challenge, the
    // repeated one gets the real item.
    server.enqueue(challenge);
    server.enqueue(DavAnswers::multistatusReply(
            dataResponse("/col/real.ics", "\"r\"", calendarObject("VEVENT", "real"))));

    const DavUrl url(withAlice(server.url(QStringLiteral("/col/"))), CalDav);
    std::function<DavItem::List()> read;
    DavJobBase *job =
            dataJob(url, multiget, {server.url(QStringLiteral("/col/real.ics")).toString()}, &read);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    const DavItem::List items = read();
    QCOMPARE(server.requests().size(), 2);
    // The second request must be the authenticated repeat. Only the scheme is checked, since the
    // rest of the header depends on values the client chooses.
    QVERIFY(server.requests().at(1).header("Authorization").startsWith("Digest "));
    QCOMPARE(idsOf(items),
             QStringList{server.url(QStringLiteral("/col/real.ics")).toDisplayString()});
}

void TestItemsWithData::brokenOffMidway_data()
{
    QTest::addColumn<bool>("multiget");
    QTest::addColumn<bool>("close");
    QTest::newRow("listing, connection closed") << false << true;
    QTest::newRow("listing, stalls") << false << false;
    QTest::newRow("multiget, connection closed") << true << true;
    QTest::newRow("multiget, stalls") << true << false;
}

// Items read before the transfer broke are no result: the job fails, once, and has none.
void TestItemsWithData::brokenOffMidway()
{
    QFETCH(bool, multiget);
    QFETCH(bool, close);

    ScriptedServer server;
    QVERIFY(server.start());
    QByteArray responses;
    for (int i = 0; i < 50; ++i)
        responses += dataResponse("/col/i" + QByteArray::number(i) + ".ics", "\"1\"",
                                  calendarObject("VEVENT", QByteArray::number(i)));
    ScriptedServer::Reply reply = DavAnswers::multistatusReply(responses);
    // Two thirds of the body hold roughly 33 of the 50 responses, so the job has had complete
    // items to read when the transfer breaks.
    reply.sendBodyBytes = int(reply.body.size() * 2 / 3);
    reply.closeAfter = close;
    server.enqueue(reply);
    // In the rows that stall, the connection stays open and only the timeout can end the job. It
    // is lowered so that this happens within the wait below, and set back afterwards because it
    // applies to later transfers as well.
    Ferry::setDefaultTimeout(400);

    const DavUrl url(server.url(QStringLiteral("/col/")), CalDav);
    std::function<DavItem::List()> items;
    DavJobBase *job =
            dataJob(url, multiget, {server.url(QStringLiteral("/col/i1.ics")).toString()}, &items);
    // The waits below run the event loop, which would delete a finished job before its error and
    // items are read. The test therefore owns the job and deletes it at the end.
    job->setAutoDelete(false);
    QSignalSpy results(job, &Errand::result);
    job->start();
    QVERIFY(results.wait(5000));
    // Keeps the event loop running a little longer, so that a second result signal would still be
    // counted.
    QTest::qWait(100);
    Ferry::setDefaultTimeout(60000);
    QCOMPARE(results.size(), 1);
    QCOMPARE(job->error(), int(ProblemWithRequest));
    QVERIFY(items().isEmpty());
    delete job;
}

// The tests need an event loop for the network but no GUI. The moc output is included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestItemsWithData)
#include "tst_itemswithdata.moc"
