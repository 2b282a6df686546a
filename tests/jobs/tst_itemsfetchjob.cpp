/*
 * Tests DavItemsFetchJob, which asks for many items with one REPORT request and sorts the
 * multistatus answer into items that are looked up by remote id. Small helpers build the XML of
 * single responses, a scripted server sends them, and the tests compare the items, the request on
 * the wire and the error state. Data-driven tests pair a _data method, which lists the rows, with
 * a method of the same name that runs once per row. Replies and simulated errors have to be in
 * place before the job runs.
 */
#include "davanswers.h"
#include "scriptedserver.h"

#include "daverror.h"
#include "davitemsfetchjob.h"

#include <ferry.h>

#include <QDomDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Ostrel;

using DavAnswers::multistatus;

namespace {

// Calendar text as it stands inside XML. An XML parser turns a raw CR LF into LF, so the CR is
// written as the character reference &#13; to survive parsing. The literal is split after \x9c
// because a hex escape takes in all hex digits that follow, and the "b" of "bung" is one.
const QByteArray calendarData = "BEGIN:VCALENDAR&#13;\nVERSION:2.0&#13;\nBEGIN:VEVENT&#13;\n"
                                "UID:a&#13;\nSUMMARY:\xc3\x9c"
                                "bung &amp; Tee&#13;\nEND:VEVENT&#13;\nEND:VCALENDAR&#13;\n";
// The bytes an item must hold once calendarData has been parsed: &#13; has become CR, &amp; has
// become &, and the two UTF-8 bytes \xc3\x9c are unchanged.
const QByteArray calendarBytes = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n"
                                 "UID:a\r\nSUMMARY:\xc3\x9c"
                                 "bung & Tee\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// The data element is inserted as it is, so callers can pass CDATA, nested elements or nothing at
// all. The status goes inside the propstat, not directly under the response. An empty etag still
// writes a getetag element, just without text.
QByteArray dataResponse(const QByteArray &href, const QByteArray &etag,
                        const QByteArray &dataElement, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag
            + "</d:getetag>" + dataElement + "</d:prop><d:status>" + status
            + "</d:status></d:propstat></d:response>";
}

QByteArray calendarResponse(const QByteArray &href, const QByteArray &etag = "\"1\"")
{
    return dataResponse(href, etag, "<c:calendar-data>" + calendarData + "</c:calendar-data>");
}

// Takes its argument by value, so the caller's URL stays free of credentials and can be compared
// with the result.
QUrl withAlice(QUrl url)
{
    url.setUserName(QStringLiteral("alice"));
    url.setPassword(QStringLiteral("secret"));
    return url;
}

} // namespace

class TestItemsFetchJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedFromStart_data();
    void refusedFromStart();
    void requestOnTheWire_data();
    void requestOnTheWire();
    void readingOneResponse_data();
    void readingOneResponse();
    void itemsByRemoteId();
    void splitDataStaysWithItsItem();
    void failures_data();
    void failures();
};

void TestItemsFetchJob::refusedFromStart_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("GroupDAV") << int(GroupDav);
    // 9 is cast to Protocol in the test and reaches the job as a value it does not know; the
    // refusal must be the same as for GroupDAV.
    QTest::newRow("no such protocol") << 9;
}

void TestItemsFetchJob::refusedFromStart()
{
    QFETCH(int, protocol);
    // The expected message is registered before the DavUrl and the job exist, because it may be
    // logged at any point from there on. The test fails if it never comes.
    if (protocol == 9)
        QTest::ignoreMessage(QtCriticalMsg, "Unknown protocol: 9");

    ScriptedServer server;
    QVERIFY(server.start());
    QPointer<DavItemsFetchJob> job =
            new DavItemsFetchJob(DavUrl(server.url(QStringLiteral("/col/")), Protocol(protocol)),
                                 {server.url(QStringLiteral("/col/a.ics")).toString()});
    QSignalSpy spy(job.data(), &Errand::result);
    job->start();
    // Checked straight after start(), with no event loop turn in between, so the refusal has to be
    // reported from within start() itself.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(job->error(), int(NoMultiget));
    QCOMPARE(job->errorText(),
             QStringLiteral("Protocol for the collection does not support MULTIGET"));
    QVERIFY(job->items().isEmpty());
    // Lets the event loop run for a moment. A request sent by mistake would reach the server in
    // that time; without the wait, the empty request list would prove nothing.
    QTest::qWait(50);
    QVERIFY(server.requests().isEmpty());
}

// The fullUrls column records how the two protocols differ: the CalDAV request names items by
// path, such as /col/a.ics, and the CardDAV request by whole URL. An empty root means that no XML
// body is expected.
void TestItemsFetchJob::requestOnTheWire_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("fullUrls");

    QTest::newRow("CalDAV, three URLs")
            << int(CalDav)
            << QStringList{QStringLiteral("/col/a.ics"), QStringLiteral("/col/b%20c.ics"),
                           QStringLiteral("/col/d.ics")}
            << QStringLiteral("calendar-multiget") << false;
    QTest::newRow("CardDAV, two URLs")
            << int(CardDav)
            << QStringList{QStringLiteral("/col/a.vcf"), QStringLiteral("/col/b.vcf")}
            << QStringLiteral("addressbook-multiget") << true;
    QTest::newRow("CalDAV, no URL: empty body")
            << int(CalDav) << QStringList() << QString() << false;
}

void TestItemsFetchJob::requestOnTheWire()
{
    QFETCH(int, protocol);
    QFETCH(QStringList, paths);
    QFETCH(QString, root);
    QFETCH(bool, fullUrls);

    ScriptedServer server;
    QVERIFY(server.start());
    // An answer without any response element lets the job succeed with no items, so the test can
    // concentrate on the request.
    server.enqueue(ScriptedServer::multistatus(multistatus(QByteArray())));
    QStringList urls;
    for (const QString &path : paths)
        urls << withAlice(server.url(path)).toString();
    auto *job = new DavItemsFetchJob(
            DavUrl(withAlice(server.url(QStringLiteral("/col/"))), Protocol(protocol)), urls);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QVERIFY(job->items().isEmpty());

    const QList<ScriptedServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    const ScriptedServer::Request &request = requests.first();
    QCOMPARE(request.method, QByteArray("REPORT"));
    QCOMPARE(request.path, QByteArray("/col/"));
    QCOMPARE(request.header("Depth"), QByteArray("0"));
    // The collection URL and each requested URL carry alice's password, so this fails if one of
    // them is copied into the body with its user info.
    QVERIFY(!request.body.contains("secret"));
    if (root.isEmpty()) {
        QVERIFY(request.body.trimmed().isEmpty());
        // An empty body is not an XML document, so the parsing below would fail for this row.
        return;
    }

    QDomDocument document;
    // The second argument turns on namespace processing. Without it localName() and namespaceURI()
    // would be empty and the checks below could not work whatever prefix the job uses.
    QVERIFY(document.setContent(request.body, true));
    QCOMPARE(document.documentElement().localName(), root);
    QStringList hrefs;
    // Looks only at direct children of the root and passes over those that are not DAV: href
    // elements, so the list holds the requested items in the order they were sent.
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement()) {
        if (e.localName() == QLatin1String("href") && e.namespaceURI() == QLatin1String("DAV:"))
            hrefs << e.text();
    }
    // For CalDAV the path is expected exactly as given, so /col/b%20c.ics must keep its %20 and
    // not arrive with a space. For CardDAV the expected URL is built without alice's user info.
    QStringList expected;
    for (const QString &path : paths)
        expected << (fullUrls ? server.url(path).toString(QUrl::FullyEncoded) : path);
    QCOMPARE(hrefs, expected);
}

// Each row is one response to a CalDAV job. The rows also fix how line ends are treated: data
// without any CR gets CR LF for each LF, while data that already has a CR is left as it is. So
// "X:<&>\n" in the CDATA row gains a CR, but the lone LF after "b" in the row with etag "e4"
// stays.
void TestItemsFetchJob::readingOneResponse_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QByteArray>("data"); // null: the response is dropped
    QTest::addColumn<QString>("etag");

    const QByteArray ok = "HTTP/1.1 200 OK";
    QTest::newRow("text data, line ends kept") << calendarResponse("/col/a.ics", "\"e1\"")
                                               << calendarBytes << QStringLiteral("\"e1\"");
    // Inside CDATA the characters < and & are plain text, so X:<&> must come through without being
    // read as markup.
    QTest::newRow("CDATA data") << dataResponse(
            "/col/a.ics", "\"e2\"",
            "<c:calendar-data><![CDATA[BEGIN:VCALENDAR\nX:<&>\nEND:VCALENDAR\n]]>"
            "</c:calendar-data>")
                                << QByteArray("BEGIN:VCALENDAR\r\nX:<&>\r\nEND:VCALENDAR\r\n")
                                << QStringLiteral("\"e2\"");
    // The parser delivers this element as several nodes: text, CDATA, text, a comment and text
    // again. Reading just the first would lose the rest. The comment vanishes without leaving a
    // gap, so "x" and "y" join to "xy".
    QTest::newRow("text and CDATA side by side: all of it")
            << dataResponse("/col/a.ics", "\"e3\"",
                            "<c:calendar-data>BEGIN:VCALENDAR\n<![CDATA[SUMMARY:<b>\n]]>"
                            "LOCATION:x<!-- cut -->y\nEND:VCALENDAR\n</c:calendar-data>")
            << QByteArray("BEGIN:VCALENDAR\r\nSUMMARY:<b>\r\nLOCATION:xy\r\nEND:VCALENDAR\r\n")
            << QStringLiteral("\"e3\"");
    // Line ends the XML parser made LF (the server wrote them raw) are CR LF again.
    QTest::newRow("raw CR LF in the answer")
            << dataResponse(
                       "/col/a.ics", "\"e5\"",
                       "<c:calendar-data>BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n</c:calendar-data>")
            << QByteArray("BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n") << QStringLiteral("\"e5\"");
    // Text that is only white space sits between the pieces; it is data all the same.
    QTest::newRow("line ends and spaces between CDATA sections")
            << dataResponse("/col/a.ics", "\"e4\"",
                            "<c:calendar-data><![CDATA[BEGIN:VCALENDAR]]>&#13;\n"
                            "<![CDATA[SUMMARY:a]]> <!-- cut --> <![CDATA[b]]>\n"
                            "<![CDATA[END:VCALENDAR]]>&#13;\n</c:calendar-data>")
            << QByteArray("BEGIN:VCALENDAR\r\nSUMMARY:a  b\nEND:VCALENDAR\r\n")
            << QStringLiteral("\"e4\"");
    // An empty getetag does not cost the item its data. "X" has no line end, and none is added.
    QTest::newRow("no etag") << dataResponse("/col/a.ics", "",
                                             "<c:calendar-data>X</c:calendar-data>")
                             << QByteArray("X") << QString();
    QTest::newRow("404 status: dropped") << dataResponse(
            "/col/a.ics", "\"1\"", "<c:calendar-data>X</c:calendar-data>", "HTTP/1.1 404 Not Found")
                                         << QByteArray() << QString();
    // The usable data sits in the second propstat, but the first one has status 404 and settles
    // the matter; later ones are not searched.
    QTest::newRow("200 only in the second propstat: dropped") << QByteArray(
            "<d:response><d:href>/col/a.ics</d:href>"
            "<d:propstat><d:prop/><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
            "<d:propstat><d:prop><c:calendar-data>X</c:calendar-data></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")
                                                              << QByteArray() << QString();
    QTest::newRow("empty data: dropped")
            << dataResponse("/col/a.ics", "\"1\"", "<c:calendar-data/>") << QByteArray()
            << QString();
    QTest::newRow("no data element: dropped")
            << dataResponse("/col/a.ics", "\"1\"", "") << QByteArray() << QString();
    // The job runs as CalDAV, so address data does not count as item data even though the status
    // is 200 and the element has text.
    QTest::newRow("data element of another protocol: dropped")
            << dataResponse("/col/a.ics", "\"1\"", "<card:address-data>X</card:address-data>")
            << QByteArray() << QString();
    // The data element has to be a direct child of prop; a search through all descendants would
    // wrongly find this one.
    QTest::newRow("data element nested deeper: dropped") << dataResponse(
            "/col/a.ics", "\"1\"", "<d:x><c:calendar-data>X</c:calendar-data></d:x>")
                                                         << QByteArray() << QString();
    // A 200 status directly under the response does not replace a propstat, which is where the
    // properties are read from.
    QTest::newRow("no propstat: dropped")
            << QByteArray("<d:response><d:href>/col/a.ics</d:href><d:status>HTTP/1.1 200 "
                          "OK</d:status></d:response>")
            << QByteArray() << QString();
}

void TestItemsFetchJob::readingOneResponse()
{
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, data);
    QFETCH(QString, etag);

    ScriptedServer server;
    QVERIFY(server.start());
    server.enqueue(ScriptedServer::multistatus(multistatus(response)));
    // The id is the absolute URL, while the answer holds only the path /col/a.ics. The lookup
    // below works only if the job resolves the href against the collection URL.
    const QString id = server.url(QStringLiteral("/col/a.ics")).toString();
    auto *job = new DavItemsFetchJob(DavUrl(server.url(QStringLiteral("/col/")), CalDav), {id});
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    // Tests for null and not for empty: QByteArray() in a row marks a dropped response. Asking for
    // the id of a dropped response gives an item with an empty URL.
    if (data.isNull()) {
        QVERIFY(job->items().isEmpty());
        QVERIFY(job->item(id).url().url().isEmpty());
        return;
    }
    QCOMPARE(job->items().size(), 1);
    const DavItem item = job->item(id);
    QCOMPARE(item.data(), data);
    QCOMPARE(item.etag(), etag);
    // The answers carry no content type for the single items, and the job must not fill one in.
    QVERIFY(item.contentType().isEmpty());
}

void TestItemsFetchJob::itemsByRemoteId()
{
    ScriptedServer server;
    QVERIFY(server.start());
    const QByteArray elsewhere = "http://elsewhere.example/col/o.ics";
    // The answer differs from the question on purpose: another order, a.ics twice with different
    // etags, one URL on another host, one that was not asked for, and nothing for missing.ics. Six
    // responses therefore leave five items.
    server.enqueue(ScriptedServer::multistatus(multistatus(
            calendarResponse("/col/c.ics", "\"c\"") + calendarResponse("/col/a.ics", "\"a-old\"")
            + calendarResponse(elsewhere) + calendarResponse("/col/B.ics", "\"B\"")
            + calendarResponse("/col/unasked.ics", "\"u\"")
            + calendarResponse("/col/a.ics", "\"a\""))));
    // Builds a remote id, which is the absolute URL without user name or password.
    const auto id = [&server](const QString &path) { return server.url(path).toString(); };
    auto *job = new DavItemsFetchJob(
            DavUrl(withAlice(server.url(QStringLiteral("/col/"))), CalDav),
            {id(QStringLiteral("/col/a.ics")), id(QStringLiteral("/col/c.ics")),
             id(QStringLiteral("/col/B.ics")), id(QStringLiteral("/col/missing.ics")),
             QString::fromLatin1(elsewhere)});
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    // Ascending by remote id, not in the order asked or answered; the later "a" replaced the
    // earlier one; an answered URL that was not asked for is kept.
    QStringList ids;
    // The items' URLs include alice's credentials, yet their display form must equal the plain
    // remote id.
    for (const DavItem &item : job->items())
        ids << item.url().toDisplayString();
    QStringList expected{QString::fromLatin1(elsewhere), id(QStringLiteral("/col/B.ics")),
                         id(QStringLiteral("/col/a.ics")), id(QStringLiteral("/col/c.ics")),
                         id(QStringLiteral("/col/unasked.ics"))};
    // Sorted here because the server's address is known only at run time, and with it the place of
    // the URL on the other host. The sort is case-sensitive, so B.ics comes before a.ics.
    expected.sort();
    QCOMPARE(ids, expected);

    const DavItem a = job->item(id(QStringLiteral("/col/a.ics")));
    // Shows which of the two answers for a.ics was kept: the first one had the etag "a-old".
    QCOMPARE(a.etag(), QStringLiteral("\"a\""));
    QCOMPARE(a.data(), calendarBytes);
    // The answered path had no user info; the credentials come from the collection URL, so the
    // item can be used for further requests to the same server.
    QCOMPARE(a.url().url(), withAlice(server.url(QStringLiteral("/col/a.ics"))));
    QCOMPARE(a.url().protocol(), CalDav);
    // Credentials stay with their server.
    const DavItem other = job->item(QString::fromLatin1(elsewhere));
    QCOMPARE(other.url().url(), QUrl(QString::fromLatin1(elsewhere)));
    QVERIFY(other.url().url().userInfo().isEmpty());

    // Only the remote-id form finds an item.
    QVERIFY(job->item(withAlice(server.url(QStringLiteral("/col/a.ics"))).toString())
                    .data()
                    .isEmpty());
    QVERIFY(job->item(id(QStringLiteral("/col/missing.ics"))).url().url().isEmpty());
    // A text that is no URL at all must be handled like an unknown id and give an empty item.
    const DavItem none = job->item(QStringLiteral("nothing"));
    QVERIFY(none.url().url().isEmpty() && none.data().isEmpty() && none.etag().isEmpty()
            && none.contentType().isEmpty());
}

void TestItemsFetchJob::splitDataStaysWithItsItem()
{
    ScriptedServer server;
    QVERIFY(server.start());
    // Builds data in two CDATA sections with only a CR LF between them. That white space belongs
    // to the data, whereas white space between response elements belongs to no item.
    const auto split = [](const QByteArray &href, const QByteArray &line) {
        return dataResponse(href, "\"1\"",
                            "<c:calendar-data><![CDATA[BEGIN:VCALENDAR]]>&#13;\n<![CDATA[" + line
                                    + "]]>&#13;\n</c:calendar-data>");
    };
    // Split and whole data side by side, on one line and on several.
    server.enqueue(ScriptedServer::multistatus(
            multistatus(split("/col/a.ics", "UID:a") + calendarResponse("/col/b.ics") + "\n"
                        + split("/col/c.ics", "UID:c") + "\n  " + split("/col/d.ics", "UID:d"))));
    const auto id = [&server](const char *path) {
        return server.url(QString::fromLatin1(path)).toString();
    };
    // No URLs are asked for, so the four items come from the answer alone.
    auto *job = new DavItemsFetchJob(DavUrl(server.url(QStringLiteral("/col/")), CalDav), {});
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(job->items().size(), 4);
    // The first section, the CR LF between the sections, the second section and the closing CR LF,
    // in that order. A piece lost or taken from a neighbouring item would change these bytes.
    QCOMPARE(job->item(id("/col/a.ics")).data(), QByteArray("BEGIN:VCALENDAR\r\nUID:a\r\n"));
    QCOMPARE(job->item(id("/col/b.ics")).data(), calendarBytes);
    QCOMPARE(job->item(id("/col/c.ics")).data(), QByteArray("BEGIN:VCALENDAR\r\nUID:c\r\n"));
    QCOMPARE(job->item(id("/col/d.ics")).data(), QByteArray("BEGIN:VCALENDAR\r\nUID:d\r\n"));
}

// A transferError other than 0 replaces the server's answer with a simulated failure, and status
// is then 0 because no HTTP answer arrives. The error column is the job's own code, jobError the
// one from the transfer below it.
void TestItemsFetchJob::failures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("transferError");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("jobError");

    // The body holds a complete, valid response, so the row also shows that items in the body of a
    // failed request are not taken over.
    QTest::newRow("500 → 300") << 500 << calendarResponse("/col/a.ics") << 0
                               << int(ProblemWithRequest) << int(Ferry::ErrorTextComplete);
    QTest::newRow("403 → 300") << 403 << QByteArray() << 0 << int(ProblemWithRequest)
                               << int(Ferry::ErrorTextComplete);
    QTest::newRow("transfer error → 300") << 0 << QByteArray() << int(Ferry::ServerTimeout)
                                          << int(ProblemWithRequest) << int(Ferry::ServerTimeout);
    // A broken body under status 207 counts as success with an empty result, so a caller cannot
    // tell it from a collection without matching items by the error code.
    QTest::newRow("207, not XML: no items, no error")
            << 207 << QByteArray("<d:multistatus") << 0 << int(NoError) << 0;
}

void TestItemsFetchJob::failures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, transferError);
    QFETCH(int, error);
    QFETCH(int, jobError);

    ScriptedServer server;
    QVERIFY(server.start());
    const QUrl collection = server.url(QStringLiteral("/col/"));
    if (transferError) {
        // Tied to the collection URL, since that is where the job sends its one request, whatever
        // items are asked for.
        Ferry::Testing::simulateError(collection, transferError, QStringLiteral("timed out"));
    } else {
        ScriptedServer::Reply reply = ScriptedServer::multistatus(multistatus(body));
        reply.status = status;
        // Error rows send their body wrapped in a valid multistatus. For 207 the raw body replaces
        // it, so that the broken XML reaches the job as written in the row.
        if (status == 207)
            reply.body = body;
        server.enqueue(reply);
    }
    auto *job = new DavItemsFetchJob(DavUrl(collection, CalDav),
                                     {server.url(QStringLiteral("/col/a.ics")).toString()});
    QCOMPARE(job->exec(), error == NoError);
    // Cleared ahead of the remaining checks, as a failed check returns at once and would leave the
    // simulated error in place for later rows.
    Ferry::Testing::clearSimulatedErrors();

    QCOMPARE(job->error(), error);
    QVERIFY(job->items().isEmpty());
    if (error == NoError) {
        // After a success the response code is 0, not 207; it is set only for failures.
        QCOMPARE(job->latestResponseCode(), 0);
        return;
    }
    QCOMPARE(job->latestResponseCode(), status);
    QCOMPARE(job->davError().jobErrorCode(), jobError);
    QCOMPARE(job->errorText(), job->davError().errorText());
}

// Runs the tests with a QCoreApplication, which supplies the event loop for the network traffic
// without needing a display. The moc file is included below because the Q_OBJECT class is defined
// in a source file.
QTEST_GUILESS_MAIN(TestItemsFetchJob)
#include "tst_itemsfetchjob.moc"
