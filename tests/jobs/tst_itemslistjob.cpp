/*
 * Runs DavItemsListJob over HTTP against a scripted local server and checks which queries it
 * sends, which responses it takes as items, how it compares etags with the cache to report changed
 * and deleted ids, and how it reports failures. The usual path is to build a reply with the XML
 * helpers, queue it or return it from a handler, run the job with exec(), and then read its lists
 * and error. Tests that need a server start their own, so requests and replies do not carry over.
 * The transfer error simulated in failedAnswer() lives outside the job and has to be cleared
 * there.
 */
#include "davanswers.h"
#include "scriptedserver.h"

#include "daverror.h"
#include "davitemslistjob.h"
#include "etagcache.h"

#include <ferry.h>

#include <QDomDocument>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Ostrel;

using DavAnswers::multistatus;

namespace {

// These types select the CalDAV queries: the event type goes with VEVENT, the to-do type with
// VTODO and the journal type with VJOURNAL, as requestsPerQuery_data() pairs them.
const QString eventType = QStringLiteral("application/x-vnd.varnel.calendar.event");
const QString todoType = QStringLiteral("application/x-vnd.varnel.calendar.todo");
const QString journalType = QStringLiteral("application/x-vnd.varnel.calendar.journal");

// The status is a parameter because the job chooses among the propstats of a response by it; the
// default is the one that makes the properties count.
QByteArray propstat(const QByteArray &props, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<d:propstat><d:prop>" + props + "</d:prop><d:status>" + status
            + "</d:status></d:propstat>";
}

// The empty resourcetype marks a plain member, in contrast to collectionResponse().
QByteArray itemResponse(const QByteArray &href, const QByteArray &etag)
{
    return "<d:response><d:href>" + href + "</d:href>"
            + propstat("<d:getetag>" + etag + "</d:getetag><d:resourcetype/>") + "</d:response>";
}

// A collection carries an etag here just as an item does, so the presence of getetag cannot tell
// the two apart; the resourcetype has to.
QByteArray collectionResponse(const QByteArray &href)
{
    return "<d:response><d:href>" + href + "</d:href>"
            + propstat("<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                       "<d:getetag>\"col\"</d:getetag>")
            + "</d:response>";
}

// Works on a copy, so the URL passed in stays without credentials. failedAnswer() searches the
// error text for this password.
QUrl withAlice(QUrl url)
{
    url.setUserName(QStringLiteral("alice"));
    url.setPassword(QStringLiteral("secret"));
    return url;
}

// The component a calendar-query asks for, read from its filter.
QString queriedComponent(const QByteArray &body)
{
    QDomDocument document;
    // The second argument turns on namespace processing, which elementsByTagNameNS() needs to find
    // the elements whatever prefix the job writes.
    if (!document.setContent(body, true))
        return QString();
    const QDomNodeList filters = document.elementsByTagNameNS(
            QStringLiteral("urn:ietf:params:xml:ns:caldav"), QStringLiteral("comp-filter"));
    // The filters are nested, VCALENDAR outside and the component inside, so the outer name is
    // skipped: VCALENDAR around VTODO gives VTODO. A body without such a filter, like that of a
    // PROPFIND, ends in the null string below.
    for (int i = 0; i < filters.count(); ++i) {
        const QString name = filters.item(i).toElement().attribute(QStringLiteral("name"));
        if (name != QLatin1String("VCALENDAR"))
            return name;
    }
    return QString();
}

// Keeps the order of the list, so comparing the result checks the order too. The display form
// carries no user info: changesAndDeletions() lists with credentials and still compares with ids
// that have none.
QStringList urlsOf(const DavItem::List &items)
{
    QStringList urls;
    for (const DavItem &item : items)
        urls << item.url().toDisplayString();
    return urls;
}

// The first of each pair is the remote id, that is the item's URL in display form. Under a key of
// another form a listed item would look new and its cache entry deleted.
std::shared_ptr<EtagCache> cacheWith(const QList<QPair<QString, QString>> &entries)
{
    auto cache = std::make_shared<EtagCache>();
    for (const auto &entry : entries)
        cache->setEtag(entry.first, entry.second);
    return cache;
}

} // namespace

// Qt Test pairs a slot with the _data() slot of the same name and runs it once per row. Renaming
// one means renaming the other, and the column names and types have to match the QFETCH lines.
class TestItemsListJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestsPerQuery_data();
    void requestsPerQuery();
    void nothingToSend_data();
    void nothingToSend();
    void unknownProtocol();
    void timeRangeOnTheWire_data();
    void timeRangeOnTheWire();
    void propstatChoice_data();
    void propstatChoice();
    void collectionItselfIsNoItem();
    void itemUrls_data();
    void itemUrls();
    void changesAndDeletions_data();
    void changesAndDeletions();
    void nullCacheIsEmpty();
    void unreadableItemIsNotDeleted();
    void firstAnswerWins_data();
    void firstAnswerWins();
    void oneQueryFails();
    void failedAnswer_data();
    void failedAnswer();
};

void TestItemsListJob::requestsPerQuery_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<QByteArray>("method");
    // Runs parallel to contentTypes: entry i of both describes the same query. A null component
    // stands for a PROPFIND, which names none.
    QTest::addColumn<QStringList>("components");
    QTest::addColumn<QStringList>("contentTypes");

    QTest::newRow("CalDAV, no filter: events, to-dos, journals")
            << int(CalDav) << QStringList() << QByteArray("REPORT")
            << QStringList{QStringLiteral("VEVENT"), QStringLiteral("VTODO"),
                           QStringLiteral("VJOURNAL")}
            << QStringList{eventType, todoType, journalType};
    QTest::newRow("CalDAV, to-dos only")
            << int(CalDav) << QStringList{todoType} << QByteArray("REPORT")
            << QStringList{QStringLiteral("VTODO")} << QStringList{todoType};
    // The filter is given in another order than the expected components, and text/plain matches no
    // query, so three types lead to two requests.
    QTest::newRow("CalDAV, events and journals, unknown type ignored")
            << int(CalDav) << QStringList{journalType, QStringLiteral("text/plain"), eventType}
            << QByteArray("REPORT")
            << QStringList{QStringLiteral("VEVENT"), QStringLiteral("VJOURNAL")}
            << QStringList{eventType, journalType};
    QTest::newRow("CardDAV") << int(CardDav) << QStringList() << QByteArray("PROPFIND")
                             << QStringList{QString()}
                             << QStringList{QStringLiteral("text/directory")};
    // The content type of the GroupDAV query is itself empty, so an empty type in the filter
    // selects it. A non-empty one does not, as nothingToSend_data() shows.
    QTest::newRow("GroupDAV, filter with the empty type")
            << int(GroupDav) << QStringList{QString()} << QByteArray("PROPFIND")
            << QStringList{QString()} << QStringList{QString()};
}

void TestItemsListJob::requestsPerQuery()
{
    QFETCH(int, protocol);
    QFETCH(QStringList, filter);
    QFETCH(QByteArray, method);
    QFETCH(QStringList, components);
    QFETCH(QStringList, contentTypes);

    ScriptedServer server;
    QVERIFY(server.start());
    // Each query gets an answer naming one item after the component it asked for.
    server.setHandler([](const ScriptedServer::Request &request) {
        QString component = queriedComponent(request.body);
        // A PROPFIND names no component, so its item is called ANY; the type lookup further down
        // uses the same word.
        if (component.isEmpty())
            component = QStringLiteral("ANY");
        return ScriptedServer::multistatus(
                multistatus(itemResponse("/col/" + component.toLatin1() + ".item", "\"1\"")));
    });

    auto *job = new DavItemsListJob(
            DavUrl(withAlice(server.url(QStringLiteral("/col/"))), Protocol(protocol)),
            std::make_shared<EtagCache>());
    job->setContentMimeTypes(filter);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    const QList<ScriptedServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), components.size());
    QStringList sent;
    for (const ScriptedServer::Request &request : requests) {
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, QByteArray("/col/"));
        // Depth 1 asks for the collection and its direct members. With 0 the server would describe
        // the collection alone.
        QCOMPARE(request.header("Depth"), QByteArray("1"));
        QVERIFY(request.header("Content-Type").startsWith("text/xml"));
        sent << queriedComponent(request.body);
    }
    // The queries do not wait for each other, so the order in which they reach the server is not
    // part of the check.
    sent.sort();
    // A copy is sorted, because components has to keep its order to pair with contentTypes below.
    QStringList expectedSent = components;
    expectedSent.sort();
    QCOMPARE(sent, expectedSent);

    // Every item carries the MIME type of the query that listed it.
    QHash<QString, QString> typeOf;
    for (int i = 0; i < components.size(); ++i)
        typeOf.insert(components.at(i).isEmpty() ? QStringLiteral("ANY") : components.at(i),
                      contentTypes.at(i));
    const DavItem::List items = job->items();
    QCOMPARE(items.size(), components.size());
    for (const DavItem &item : items) {
        // Undoes the naming of the handler: /col/VTODO.item has the file name VTODO.item, and its
        // first section is VTODO.
        const QString name = item.url().url().fileName().section(QLatin1Char('.'), 0, 0);
        QVERIFY2(typeOf.contains(name), qPrintable(name));
        QCOMPARE(item.contentType(), typeOf.value(name));
        QCOMPARE(item.etag(), QStringLiteral("\"1\""));
        // The job was not told to fetch item data, so the items carry an etag and no content.
        QVERIFY(item.data().isEmpty());
        QCOMPARE(item.url().protocol(), Protocol(protocol));
    }
    // Nothing is cached, so each listed item counts as changed and there is no id that could be
    // missing from the answer.
    QCOMPARE(job->changedItems().size(), items.size());
    QVERIFY(job->deletedItems().isEmpty());
}

// In each row the filter rules out all the queries its protocol has, which leaves the job without
// a request to send.
void TestItemsListJob::nothingToSend_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QStringList>("filter");

    QTest::newRow("CalDAV, no query of the type")
            << int(CalDav) << QStringList{QStringLiteral("text/directory")};
    QTest::newRow("CardDAV, calendar types") << int(CardDav) << QStringList{eventType, todoType};
    QTest::newRow("GroupDAV, any non-empty type")
            << int(GroupDav) << QStringList{QStringLiteral("text/directory")};
}

void TestItemsListJob::nothingToSend()
{
    QFETCH(int, protocol);
    QFETCH(QStringList, filter);

    ScriptedServer server;
    QVERIFY(server.start());
    // The QPointer turns null once the job is deleted, which the last check relies on; a plain
    // pointer would dangle there.
    QPointer<DavItemsListJob> job = new DavItemsListJob(
            DavUrl(server.url(QStringLiteral("/col/")), Protocol(protocol)), nullptr);
    job->setContentMimeTypes(filter);
    // Has to be connected before start(), because the result is emitted inside that call and a
    // later spy would miss it.
    QSignalSpy spy(job.data(), &Errand::result);
    job->start();
    // Reported from within start().
    QCOMPARE(spy.count(), 1);
    QCOMPARE(job->error(), int(ItemListNoMimeType));
    QCOMPARE(job->errorText(),
             QStringLiteral("There was a problem with the request. The requested MIME types are "
                            "not supported."));
    // No request went out, so there is no HTTP status to report.
    QCOMPARE(job->latestResponseCode(), 0);
    // Lets the event loop run, so that a request sent by mistake would reach the server and the
    // deferred deletion of the job can take place.
    QTest::qWait(50);
    QVERIFY(server.requests().isEmpty());
    QVERIFY(!job); // deleted after its result, like any job
}

void TestItemsListJob::unknownProtocol()
{
    // Has to come before the code that logs. The test also fails if the message does not appear,
    // so this line checks the log as well.
    QTest::ignoreMessage(QtCriticalMsg, "Unknown protocol: 7");
    // No server is started: the result comes from within start(), before the event loop could
    // carry out a request to that address.
    auto *job = new DavItemsListJob(
            DavUrl(QUrl(QStringLiteral("http://127.0.0.1:1/col/")), Protocol(7)),
            std::make_shared<EtagCache>());
    QSignalSpy spy(job, &Errand::result);
    job->start();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(job->error(), int(ItemListFailed));
    QCOMPARE(job->davError().errorNumber(), ItemListFailed);
    QCOMPARE(job->errorText(),
             QStringLiteral("There was a problem with the request.\nThe collection's protocol (7) "
                            "is not known."));
    QVERIFY(job->items().isEmpty());
}

void TestItemsListJob::timeRangeOnTheWire_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    // One bound is enough for a time-range element; with neither bound the element has to be left
    // out altogether.
    QTest::addColumn<bool>("hasRange");

    QTest::newRow("CalDAV, both bounds") << int(CalDav) << QStringLiteral("20240101T000000Z")
                                         << QStringLiteral("20250101T000000Z") << true;
    QTest::newRow("CalDAV, start only")
            << int(CalDav) << QStringLiteral("20240101T000000Z") << QString() << true;
    // The bounds are passed on as text without being parsed, so even this word has to reach the
    // server as it is.
    QTest::newRow("CalDAV, end only, unchecked format")
            << int(CalDav) << QString() << QStringLiteral("tomorrow") << true;
    QTest::newRow("CalDAV, none") << int(CalDav) << QString() << QString() << false;
    QTest::newRow("CardDAV ignores it") << int(CardDav) << QStringLiteral("20240101T000000Z")
                                        << QStringLiteral("20250101T000000Z") << false;
}

void TestItemsListJob::timeRangeOnTheWire()
{
    QFETCH(int, protocol);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(bool, hasRange);

    ScriptedServer server;
    QVERIFY(server.start());
    // A multistatus without responses is a valid empty listing, so the job succeeds and the test
    // can look at the requests alone.
    server.setHandler([](const ScriptedServer::Request &) {
        return ScriptedServer::multistatus(multistatus(QByteArray()));
    });
    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/col/")), Protocol(protocol)),
                                    std::make_shared<EtagCache>());
    job->setTimeRange(start, end);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    const QList<ScriptedServer::Request> requests = server.requests();
    // CalDAV without a filter sends one query each for events, to-dos and journals, and the loop
    // checks the range in all three.
    QCOMPARE(requests.size(), protocol == CalDav ? 3 : 1);
    for (const ScriptedServer::Request &request : requests) {
        QDomDocument document;
        QVERIFY(document.setContent(request.body, true));
        const QDomNodeList ranges = document.elementsByTagNameNS(
                QStringLiteral("urn:ietf:params:xml:ns:caldav"), QStringLiteral("time-range"));
        QCOMPARE(ranges.count(), hasRange ? 1 : 0);
        if (!hasRange)
            continue;
        const QDomElement range = ranges.item(0).toElement();
        // Inside the filter of the component the query asks for.
        QCOMPARE(range.parentNode().toElement().attribute(QStringLiteral("name")),
                 queriedComponent(request.body));
        // attribute() gives an empty string for a missing attribute too, so hasAttribute() is what
        // proves that an unset bound is left out and not written as an empty value.
        QCOMPARE(range.hasAttribute(QStringLiteral("start")), !start.isEmpty());
        QCOMPARE(range.hasAttribute(QStringLiteral("end")), !end.isEmpty());
        QCOMPARE(range.attribute(QStringLiteral("start")), start);
        QCOMPARE(range.attribute(QStringLiteral("end")), end);
    }
}

void TestItemsListJob::propstatChoice_data()
{
    QTest::addColumn<QByteArray>("propstats");
    QTest::addColumn<QString>("etag"); // null: the response is skipped

    const QByteArray ok = "HTTP/1.1 200 OK";
    const QByteArray missing = "HTTP/1.1 404 Not Found";
    // The two propstats carry different etags, so the etag of the resulting item tells which of
    // them was used: here the first, in the next row the second.
    QTest::newRow("200 then 404") << propstat("<d:getetag>\"a\"</d:getetag>", ok)
                    + propstat("<d:getetag>\"b\"</d:getetag>", missing)
                                  << QStringLiteral("\"a\"");
    QTest::newRow("404 then 200") << propstat("<d:getetag>\"a\"</d:getetag>", missing)
                    + propstat("<d:getetag>\"b\"</d:getetag>", ok)
                                  << QStringLiteral("\"b\"");
    QTest::newRow("two 200: the later one") << propstat("<d:getetag>\"a\"</d:getetag>", ok)
                    + propstat("<d:getetag>\"b\"</d:getetag>", ok)
                                            << QStringLiteral("\"b\"");
    QTest::newRow("only 404: skipped")
            << propstat("<d:getetag>\"a\"</d:getetag>", missing) << QString();
    QTest::newRow("no propstat: skipped") << QByteArray() << QString();
    // A missing getetag does not drop the item. What drops it in the two rows above is the lack of
    // a propstat with status 200.
    QTest::newRow("200 without getetag: empty etag")
            << propstat("<d:resourcetype/>", ok) << QStringLiteral("");
}

void TestItemsListJob::propstatChoice()
{
    QFETCH(QByteArray, propstats);
    QFETCH(QString, etag);

    ScriptedServer server;
    QVERIFY(server.start());
    // CardDAV sends a single request, so one queued reply serves the whole job.
    server.enqueue(ScriptedServer::multistatus(
            multistatus("<d:response><d:href>/col/x.vcf</d:href>" + propstats + "</d:response>")));
    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/col/")), CardDav),
                                    std::make_shared<EtagCache>());
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    // Tests for null and not for empty: the last row expects an item whose etag is empty, and
    // isEmpty() would treat it as skipped.
    if (etag.isNull()) {
        QVERIFY(job->items().isEmpty());
        QVERIFY(job->changedItems().isEmpty());
        return;
    }
    QCOMPARE(job->items().size(), 1);
    QCOMPARE(job->items().first().etag(), etag);
    QCOMPARE(job->items().first().url().url().path(), QStringLiteral("/col/x.vcf"));
}

void TestItemsListJob::collectionItselfIsNoItem()
{
    ScriptedServer server;
    QVERIFY(server.start());
    // The item stands between the collection itself and a sub-collection, so leaving out just the
    // first response, or just the collection's own URL, would not pass.
    server.enqueue(ScriptedServer::multistatus(multistatus(collectionResponse("/col/")
                                                           + itemResponse("/col/a.vcf", "\"a\"")
                                                           + collectionResponse("/col/sub/"))));
    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/col/")), CardDav),
                                    std::make_shared<EtagCache>());
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(urlsOf(job->items()),
             QStringList{server.url(QStringLiteral("/col/a.vcf")).toString()});
}

void TestItemsListJob::itemUrls_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("remoteId"); // "{origin}" stands for http://127.0.0.1:port
    QTest::addColumn<QString>("encodedPath");
    QTest::addColumn<bool>("credentials");

    QTest::newRow("absolute path")
            << QStringLiteral("/col/a.ics") << QStringLiteral("{origin}/col/a.ics")
            << QStringLiteral("/col/a.ics") << true;
    // The remote id is the display form, where %20 turns into a space while %2F and %40 stay. The
    // URL keeps all three escapes, as a decoded %2F would split one path segment into two.
    QTest::newRow("percent-escapes stay escaped in the URL")
            << QStringLiteral("/col/a%20b%2Fc%40d.ics")
            << QStringLiteral("{origin}/col/a b%2Fc%40d.ics")
            << QStringLiteral("/col/a%20b%2Fc%40d.ics") << true;
    QTest::newRow("full URL of the same origin")
            << QStringLiteral("{origin}/col/b.ics") << QStringLiteral("{origin}/col/b.ics")
            << QStringLiteral("/col/b.ics") << true;
    // Another host, port or scheme is another origin. In these three rows the item keeps its URL,
    // but the user name and password of the collection must not go along with it.
    QTest::newRow("full URL of another host") << QStringLiteral("http://calendar.example/col/c.ics")
                                              << QStringLiteral("http://calendar.example/col/c.ics")
                                              << QStringLiteral("/col/c.ics") << false;
    QTest::newRow("full URL of another port") << QStringLiteral("http://127.0.0.1:1/col/d.ics")
                                              << QStringLiteral("http://127.0.0.1:1/col/d.ics")
                                              << QStringLiteral("/col/d.ics") << false;
    QTest::newRow("full URL of another scheme")
            << QStringLiteral("ftp://127.0.0.1/col/e.ics")
            << QStringLiteral("ftp://127.0.0.1/col/e.ics") << QStringLiteral("/col/e.ics") << false;
    // Resolved against /col/, whose trailing slash matters: against /col the same href would give
    // /f.ics.
    QTest::newRow("relative to the collection")
            << QStringLiteral("f.ics") << QStringLiteral("{origin}/col/f.ics")
            << QStringLiteral("/col/f.ics") << true;
}

void TestItemsListJob::itemUrls()
{
    QFETCH(QString, href);
    QFETCH(QString, remoteId);
    QFETCH(QString, encodedPath);
    QFETCH(bool, credentials);

    ScriptedServer server;
    QVERIFY(server.start());
    // The port is known once the server runs, so the rows hold a placeholder that is filled in
    // here. Rows with a foreign URL have none and stay as they are.
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    href.replace(QLatin1String("{origin}"), origin);
    remoteId.replace(QLatin1String("{origin}"), origin);
    server.enqueue(ScriptedServer::multistatus(multistatus(itemResponse(href.toUtf8(), "\"1\""))));

    const QUrl collection = withAlice(server.url(QStringLiteral("/col/")));
    auto cache = cacheWith({{remoteId, QStringLiteral("\"1\"")}});
    auto *job = new DavItemsListJob(DavUrl(collection, CalDav), cache);
    // One type keeps the job to one CalDAV query, which matches the one reply queued above.
    job->setContentMimeTypes({eventType});
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    QCOMPARE(job->items().size(), 1);
    const QUrl url = job->items().first().url().url();
    QCOMPARE(job->items().first().url().toDisplayString(), remoteId);
    // Asks for the encoded path, since path() decodes by default and would show %2F as a plain
    // slash.
    QCOMPARE(url.path(QUrl::FullyEncoded), encodedPath);
    // The cache knows the item under its remote id: not changed, not deleted.
    QVERIFY(job->changedItems().isEmpty());
    QVERIFY(job->deletedItems().isEmpty());
    if (credentials) {
        QCOMPARE(url.userName(), QStringLiteral("alice"));
        QCOMPARE(url.password(), QStringLiteral("secret"));
    } else {
        // userInfo() covers user name and password together, so neither may be left.
        QVERIFY2(url.userInfo().isEmpty(), qPrintable(url.toString()));
    }
}

void TestItemsListJob::changesAndDeletions_data()
{
    using Entries = QList<QPair<QString, QString>>;
    // Pairs of file name and etag; the test turns the names into full ids, as the port differs
    // from run to run. A null etag in listed means a response without getetag.
    QTest::addColumn<Entries>("cached");
    QTest::addColumn<Entries>("listed");
    QTest::addColumn<QStringList>("changed");
    QTest::addColumn<QStringList>("deleted");

    const QString a = QStringLiteral("a.ics");
    const QString b = QStringLiteral("b.ics");
    const QString c = QStringLiteral("c.ics");
    const QString e1 = QStringLiteral("\"1\"");
    const QString e2 = QStringLiteral("\"2\"");
    QTest::newRow("A kept, B gone, C new") << Entries{{a, e1}, {b, e1}} << Entries{{a, e1}, {c, e1}}
                                           << QStringList{c} << QStringList{b};
    QTest::newRow("etag changed") << Entries{{a, e1}, {b, e1}} << Entries{{a, e2}, {b, e1}}
                                  << QStringList{a} << QStringList();
    // Etags are compared as exact strings, so a difference in case is a change.
    QTest::newRow("etag differs in case only")
            << Entries{{a, QStringLiteral("\"x\"")}} << Entries{{a, QStringLiteral("\"X\"")}}
            << QStringList{a} << QStringList();
    // A response without getetag gives an empty etag, which equals the cached empty one. The entry
    // counts as known, so the item is neither new nor changed.
    QTest::newRow("empty etag cached and listed")
            << Entries{{a, QStringLiteral("")}} << Entries{{a, QString()}} << QStringList()
            << QStringList();
    // An item that has lost its etag differs from the cached value and is reported as changed, but
    // it is still listed and so not deleted.
    QTest::newRow("no etag listed, one cached")
            << Entries{{a, e1}} << Entries{{a, QString()}} << QStringList{a} << QStringList();
    QTest::newRow("empty collection: everything deleted, in id order")
            << Entries{{c, e1}, {a, e1}, {b, e1}} << Entries() << QStringList()
            << QStringList{a, b, c};
    // Changed items keep the order of the answer, b before a, whereas the deleted ids in the row
    // above come sorted.
    QTest::newRow("empty cache: everything changed")
            << Entries() << Entries{{b, e1}, {a, e2}} << QStringList{b, a} << QStringList();
}

void TestItemsListJob::changesAndDeletions()
{
    using Entries = QList<QPair<QString, QString>>;
    QFETCH(Entries, cached);
    QFETCH(Entries, listed);
    QFETCH(QStringList, changed);
    QFETCH(QStringList, deleted);

    ScriptedServer server;
    QVERIFY(server.start());
    const auto id = [&server](const QString &name) {
        return server.url(QStringLiteral("/col/") + name).toString();
    };
    QByteArray responses;
    for (const auto &entry : listed) {
        // A null etag leaves the getetag element out altogether; an empty one that is not null
        // would be sent as an empty element.
        responses += entry.second.isNull()
                ? "<d:response><d:href>/col/" + entry.first.toUtf8() + "</d:href>"
                        + propstat("<d:resourcetype/>") + "</d:response>"
                : itemResponse("/col/" + entry.first.toUtf8(), entry.second.toUtf8());
    }
    server.enqueue(ScriptedServer::multistatus(multistatus(responses)));

    auto cache = std::make_shared<EtagCache>();
    for (const auto &entry : cached)
        cache->setEtag(id(entry.first), entry.second);
    // Marks play no part in change detection.
    cache->markAsChanged(id(QStringLiteral("a.ics")));

    // The collection URL has credentials and the cached ids have none, so the job must leave them
    // out when it looks an item up. Otherwise all items would seem new.
    auto *job = new DavItemsListJob(DavUrl(withAlice(server.url(QStringLiteral("/col/"))), CardDav),
                                    cache);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    QStringList listedIds;
    for (const auto &entry : listed)
        listedIds << id(entry.first);
    QStringList changedIds;
    for (const QString &name : changed)
        changedIds << id(name);
    QStringList deletedIds;
    for (const QString &name : deleted)
        deletedIds << id(name);
    QCOMPARE(urlsOf(job->items()), listedIds);
    QCOMPARE(urlsOf(job->changedItems()), changedIds);
    QCOMPARE(job->deletedItems(), deletedIds);
    // The job only reads the cache.
    QCOMPARE(cache->urls().size(), cached.size());
    // The mark set before the run is still there afterwards. Marking alone adds no entry: in the
    // row with the empty cache, urls() stays at size 0.
    QVERIFY(cache->isOutOfDate(id(QStringLiteral("a.ics"))));
}

// A member whose properties the server withholds (403 on every propstat) still exists: it is
// no item of the listing, but reporting it deleted would make the application delete it.
void TestItemsListJob::unreadableItemIsNotDeleted()
{
    ScriptedServer server;
    QVERIFY(server.start());
    const QString a = server.url(QStringLiteral("/col/a.vcf")).toString();
    const QString b = server.url(QStringLiteral("/col/b.vcf")).toString();
    const QString c = server.url(QStringLiteral("/col/c.vcf")).toString();
    server.enqueue(ScriptedServer::multistatus(multistatus(
            itemResponse("/col/a.vcf", "\"1\"") + "<d:response><d:href>/col/b.vcf</d:href>"
            + propstat("<d:getetag/><d:resourcetype/>", "HTTP/1.1 403 Forbidden")
            + "</d:response>"
            // A member answered with a status of its own and no properties is gone.
            + "<d:response><d:href>/col/c.vcf</d:href><d:status>HTTP/1.1 404 Not Found</d:status>"
              "</d:response>")));
    // All three are cached with the etag that a.vcf is listed with, so the outcome depends on the
    // responses alone: a.vcf is unchanged, b.vcf is in none of the lists, and c.vcf is deleted.
    auto cache = cacheWith({{a, QStringLiteral("\"1\"")},
                            {b, QStringLiteral("\"1\"")},
                            {c, QStringLiteral("\"1\"")}});
    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/col/")), CardDav), cache);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(urlsOf(job->items()), QStringList{a});
    QVERIFY(job->changedItems().isEmpty());
    QCOMPARE(job->deletedItems(), QStringList{c});
}

void TestItemsListJob::nullCacheIsEmpty()
{
    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(ScriptedServer::multistatus(multistatus(itemResponse("/col/a.vcf", "\"1\"")
                                                           + itemResponse("/col/b.vcf", "\"2\""))));
    // A job without a cache has no etag to compare with, so both items are changed, and no known
    // id can be missing.
    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/col/")), CardDav), nullptr);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(job->items().size(), 2);
    QCOMPARE(urlsOf(job->changedItems()), urlsOf(job->items()));
    QVERIFY(job->deletedItems().isEmpty());
}

void TestItemsListJob::firstAnswerWins_data()
{
    QTest::addColumn<QString>("slowComponent");
    QTest::addColumn<QString>("contentType");

    QTest::newRow("to-do query answers last: the event wins")
            << QStringLiteral("VTODO") << eventType;
    QTest::newRow("event query answers last: the to-do wins")
            << QStringLiteral("VEVENT") << todoType;
}

// Both queries list shared.ics. The job keeps it once, with the MIME type of the query whose
// answer came first, and the copy in the later answer must not replace or repeat it.
void TestItemsListJob::firstAnswerWins()
{
    QFETCH(QString, slowComponent);
    QFETCH(QString, contentType);

    ScriptedServer server;
    QVERIFY(server.start());
    server.setHandler([slowComponent](const ScriptedServer::Request &request) {
        // Each answer holds shared.ics and one item named after its component, so two answers
        // bring four responses and three different items.
        ScriptedServer::Reply reply = ScriptedServer::multistatus(multistatus(
                itemResponse("/col/shared.ics", "\"1\"")
                + itemResponse("/col/" + queriedComponent(request.body).toLatin1() + ".ics",
                               "\"1\"")));
        // The delay fixes the order of the two answers; without it either could come first and the
        // expected type would be a matter of chance.
        if (queriedComponent(request.body) == slowComponent)
            reply.delayMs = 400;
        return reply;
    });
    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/col/")), CalDav),
                                    std::make_shared<EtagCache>());
    job->setContentMimeTypes({eventType, todoType});
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    const DavItem::List items = job->items();
    QCOMPARE(items.size(), 3);
    int shared = 0;
    for (const DavItem &item : items) {
        if (item.url().url().path() == QLatin1String("/col/shared.ics")) {
            ++shared;
            QCOMPARE(item.contentType(), contentType);
        }
    }
    QCOMPARE(shared, 1);
    // The shared item must not be repeated in this list either: three entries, not four.
    QCOMPARE(job->changedItems().size(), 3);
    // Appended in the order the answers arrived: the slow query's own item comes last.
    QCOMPARE(items.last().url().url().path(), QStringLiteral("/col/%1.ics").arg(slowComponent));
}

void TestItemsListJob::oneQueryFails()
{
    ScriptedServer server;
    QVERIFY(server.start());
    // The failing query answers first; the job must still wait for the other two.
    server.setHandler([](const ScriptedServer::Request &request) {
        const QString component = queriedComponent(request.body);
        if (component == QLatin1String("VTODO")) {
            ScriptedServer::Reply reply;
            reply.status = 503;
            return reply;
        }
        ScriptedServer::Reply reply = ScriptedServer::multistatus(
                multistatus(itemResponse("/col/" + component.toLatin1() + ".ics", "\"1\"")));
        reply.delayMs = 300;
        return reply;
    });
    const QString todoId = server.url(QStringLiteral("/col/VTODO.ics")).toString();
    // The to-do that the failing query would have listed is cached, so the run also shows what a
    // failure does to the deleted ids.
    auto cache = cacheWith({{todoId, QStringLiteral("\"1\"")}});
    auto *job = new DavItemsListJob(DavUrl(server.url(QStringLiteral("/col/")), CalDav), cache);
    QSignalSpy spy(job, &Errand::result);
    QVERIFY(!job->exec());
    // One result for the whole job, although one query fails early and two succeed later.
    QCOMPARE(spy.count(), 1);
    // The failure of one query does not keep the others from being sent.
    QCOMPARE(server.requests().size(), 3);

    QCOMPARE(job->error(), int(ProblemWithRequest));
    QCOMPARE(job->latestResponseCode(), 503);
    // A 503 says that the server is busy for now, so the error counts as one that may pass.
    QVERIFY(job->canRetryLater());
    QCOMPARE(job->errorText(),
             QStringLiteral("There was a problem with the request.\nThe server is busy; try again "
                            "later (503)."));
    QStringList paths;
    for (const DavItem &item : job->items())
        paths << item.url().url().path();
    // The two good answers have the same delay and may arrive in either order.
    paths.sort();
    QCOMPARE(paths,
             (QStringList{QStringLiteral("/col/VEVENT.ics"), QStringLiteral("/col/VJOURNAL.ics")}));
    // The failed query's items count as unlisted; the error says the lists are incomplete.
    QCOMPARE(job->deletedItems(), QStringList{todoId});
}

void TestItemsListJob::failedAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("simulatedError"); // a transfer error instead of an answer when not 0
    // error and errorText are what the job itself reports; jobError and jobErrorText are the
    // underlying cause, read through davError().
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<int>("jobError");
    QTest::addColumn<QString>("jobErrorText");

    // The job's own text is this sentence, a line break and then the reason. The internal text in
    // the last column is the reason alone.
    const QString plainFailure = QStringLiteral("There was a problem with the request.");
    const QString notXmlWhy = QStringLiteral("The server's answer is no readable XML document.");
    const QString notMultistatusWhy =
            QStringLiteral("The server's answer is no DAV multistatus document (a web page, say).");
    const QString brokenOffWhy =
            QStringLiteral("The server's answer ends in the middle of the document.");
    const int why = int(Ferry::ErrorTextComplete);
    QTest::newRow("207, empty body → 430")
            << 207 << QByteArray() << 0 << int(ItemListFailed)
            << plainFailure + QLatin1Char('\n') + notXmlWhy << why << notXmlWhy;
    // The document starts as a proper multistatus but stops before its closing tags, so it is
    // reported as broken off and not as unreadable XML.
    QTest::newRow("207, garbage body → 430")
            << 207 << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>") << 0
            << int(ItemListFailed) << plainFailure + QLatin1Char('\n') + brokenOffWhy << why
            << brokenOffWhy;
    // Well-formed XML with the wrong root element: it parses, so the reason is a different one
    // from that of the empty body.
    QTest::newRow("207, HTML page → 430")
            << 207 << QByteArray("<html><body><p>Maintenance</p></body></html>") << 0
            << int(ItemListFailed) << plainFailure + QLatin1Char('\n') + notMultistatusWhy << why
            << notMultistatusWhy;
    // The local name is right and the namespace is not DAV:, so comparing the element name alone
    // would wrongly accept this document.
    QTest::newRow("207, multistatus of another namespace → 430")
            << 207
            << QByteArray("<m:multistatus xmlns:m=\"urn:example\"><m:response/></m:multistatus>")
            << 0 << int(ItemListFailed) << plainFailure + QLatin1Char('\n') + notMultistatusWhy
            << why << notMultistatusWhy;
    // A success status is not enough: the body has to be a multistatus after a 200 just as after a
    // 207.
    QTest::newRow("200, empty body → 430")
            << 200 << QByteArray() << 0 << int(ItemListFailed)
            << plainFailure + QLatin1Char('\n') + notXmlWhy << why << notXmlWhy;
    QTest::newRow("404 → 300") << 404 << QByteArray() << 0 << int(ProblemWithRequest)
                               << QStringLiteral("There was a problem with the request.\nResource "
                                                 "not found (404).")
                               << int(Ferry::ErrorTextComplete) << QStringLiteral("Not Found");
    QTest::newRow("401 → 300") << 401 << QByteArray() << 0 << int(ProblemWithRequest)
                               << QStringLiteral("There was a problem with the request.\nInvalid "
                                                 "username/password (401).")
                               << int(Ferry::ErrorTextComplete) << QStringLiteral("Unauthorized");
    // No HTTP answer exists, so the text shows the status as 0, and the cause is the transfer
    // error's own code and text.
    QTest::newRow("transfer error → 300")
            << 0 << QByteArray() << int(Ferry::CouldNotConnect) << int(ProblemWithRequest)
            << QStringLiteral("There was a problem with the request.\nHTTP error (0).")
            << int(Ferry::CouldNotConnect) << QStringLiteral("refused");
    // The one row that succeeds: a multistatus with no response in it is a valid listing of an
    // empty collection.
    QTest::newRow("207, multistatus without responses → success")
            << 207 << multistatus(QByteArray()) << 0 << int(NoError) << QString() << 0 << QString();
}

void TestItemsListJob::failedAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, simulatedError);
    QFETCH(int, error);
    QFETCH(QString, errorText);
    QFETCH(int, jobError);
    QFETCH(QString, jobErrorText);

    ScriptedServer server;
    QVERIFY(server.start());
    const QUrl collection = withAlice(server.url(QStringLiteral("/col/")));
    if (simulatedError) {
        // Set for the same URL the job is given. No reply is queued, as this row expects no answer
        // from the server.
        Ferry::Testing::simulateError(collection, simulatedError, QStringLiteral("refused"));
    } else {
        // The helper builds a complete multistatus reply and the status is replaced afterwards, so
        // the error rows differ from the others in nothing but status and body.
        ScriptedServer::Reply reply = ScriptedServer::multistatus(body);
        reply.status = status;
        server.enqueue(reply);
    }
    // Registered just for the rows that log this warning: an expected message that does not appear
    // would make the test fail.
    if (error == ItemListFailed)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("items query of .*/col/.* is no "
                                                               "multistatus")));
    const QString cachedId = server.url(QStringLiteral("/col/a.vcf")).toString();
    auto *job = new DavItemsListJob(DavUrl(collection, CardDav),
                                    cacheWith({{cachedId, QStringLiteral("\"1\"")}}));
    QCOMPARE(job->exec(), error == NoError);
    // Cleared ahead of the checks below, because a failed QCOMPARE leaves the function at once and
    // the simulated error would stay set.
    Ferry::Testing::clearSimulatedErrors();

    QCOMPARE(job->error(), error);
    QCOMPARE(job->errorText(), errorText);
    QVERIFY(job->items().isEmpty());
    // The cached item is unlisted either way: only the error tells a failure from an
    // emptied collection.
    QCOMPARE(job->deletedItems(), QStringList{cachedId});
    const Error davError = job->davError();
    QCOMPARE(int(davError.errorNumber()), error);
    // On success the error object is empty and its response code is 0, although the server
    // answered 207. In the row with the transfer error the status is 0 to begin with.
    QCOMPARE(davError.responseCode(), error == NoError ? 0 : status);
    QCOMPARE(job->latestResponseCode(), davError.responseCode());
    QCOMPARE(davError.jobErrorCode(), jobError);
    QCOMPARE(davError.internalErrorText(), jobErrorText);
    // The collection URL carries a password, and the text meant for the user must not repeat it.
    QVERIFY(!job->errorText().contains(QLatin1String("secret")));
}

// Supplies a QCoreApplication, which is enough for the event loop that sockets and timers need, so
// the tests run without a display.
QTEST_GUILESS_MAIN(TestItemsListJob)
#include "tst_itemslistjob.moc"
