/*
 * Runs the library's query builders and answer readers against live Radicale and Xandikos servers
 * and compares the outcome with what was stored there. Setup starts both servers and uploads an
 * event, a to-do and a contact; the data-driven tests then look a server up by name, let a
 * protocol object build the request body, send it through the request factory and split the
 * multistatus answer into one finding per resource. Resources are matched by percent-encoded path,
 * so host and credentials play no part in the comparison. A failed upload is remembered per
 * server, which keeps the other server's rows meaningful.
 */
#include "davjobsteps_p.h"
#include "davnamespaces_p.h"
#include "davprotocolbase_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "privilegesetparser_p.h"
#include "realservers.h"
#include "urlorigin_p.h"

#include <ferry.h>

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTest>

using namespace Ostrel;

namespace {

// The event fills 10:00 to 11:00 UTC on 11 March 2024. The time ranges in itemListing are chosen
// around that hour, so moving the event means moving them too.
const QByteArray eventData =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//interop//EN\r\n"
        "BEGIN:VEVENT\r\nUID:proto-event@ostrel.test\r\nDTSTAMP:20240301T090000Z\r\n"
        "DTSTART:20240311T100000Z\r\nDTEND:20240311T110000Z\r\nSUMMARY:Planning\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
// Shares the calendar collection with the event, which lets the listing tests prove that a query
// for one component type leaves the other out.
const QByteArray todoData =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//interop//EN\r\n"
        "BEGIN:VTODO\r\nUID:proto-todo@ostrel.test\r\nDTSTAMP:20240301T090000Z\r\n"
        "SUMMARY:Report\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
const QByteArray contactData = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:proto-contact@ostrel.test\r\n"
                               "FN:Anna Maria\r\nN:Maria;Anna;;;\r\nEND:VCARD\r\n";

// Names that must travel as escapes in an href: a space, and a "%" that a server reading the
// href decodes once ("%41" decoded twice would become "A").
const QString eventName = QStringLiteral("event one.ics");
// Fully encoded this is "to-do%205%2541.ics": the space becomes %20 and the percent sign %25.
// Decoded once it gives the name back, decoded twice it gives "to-do 5A.ics", and the path
// comparison fails.
const QString todoName = QStringLiteral("to-do 5%41.ics");
const QString contactName = QStringLiteral("anna maria 5%41.vcf");

// Outcome of one request. The starting values, error -1 and status 0, stand for "nothing reported
// yet", so an answer that was never filled in cannot pass readMultistatus.
struct Answer
{
    int error = -1;
    QString errorText;
    int status = 0;
    QByteArray body;
    QUrl url; // the request URL as finally sent
};

// Turns the asynchronous job into a blocking call: the result handler copies what the tests need
// into a local Answer and sets a flag that the wait below polls. With report set the body goes out
// as a REPORT, otherwise as a PROPFIND.
Answer send(const QUrl &url, bool report, const QDomDocument &document, const QString &depth)
{
    DavRequestFactory *factory = DavRequestFactory::instance();
    const QString text = requestText(document);
    Ferry::DavJob *job = report ? factory->makeReportJob(url, text, depth)
                                : factory->makePropFindJob(url, text, depth);
    job->addMetaData(QStringLiteral("PropagateHttpHeader"), QStringLiteral("true"));
    Answer answer;
    bool done = false;
    // Read in the handler: the job deletes itself after reporting.
    QObject::connect(job, &Errand::result, job, [&](Errand *) {
        answer.error = job->error();
        answer.errorText = job->errorString();
        answer.status = JobSteps::responseCode(job);
        answer.body = job->responseData();
        answer.url = job->url();
        done = true;
    });
    // qWaitFor keeps the event loop turning, which the job needs to make progress. After 30000 ms
    // it gives up; error is then still -1, so readMultistatus rejects the answer and its message
    // shows the timeout text.
    if (!QTest::qWaitFor([&] { return done; }, 30000))
        answer.errorText = QStringLiteral("no result within 30 s");
    return answer;
}

// One response of a multistatus answer, read with the shared steps.
struct Found
{
    QString path; // of the resolved href, encoded
    // Kept next to prop because the readers differ: readContentTypes takes the whole propstat,
    // isProtocolCollection only the prop inside it.
    QDomElement propstat;
    QDomElement prop;
};

// Checks the answer from the outside in (transport, XML, root element) and then appends one Found
// per usable response. On failure it returns false with the reason in whyNot and found untouched.
// True does not mean that something was found: a multistatus without responses also succeeds with
// an empty list, which the journals and out-of-range rows rely on.
bool readMultistatus(const Answer &answer, QList<Found> *found, QDomDocument &document,
                     QString *whyNot)
{
    // Only 207 will do, so even a plain 200 is refused. The last arg() call fills %3 and %4 in one
    // pass, so a percent sequence such as "%41" in the error text is not mistaken for a place
    // marker. The body is cut to 2000 bytes to keep the message readable.
    if (answer.error != 0 || answer.status != 207) {
        *whyNot = QStringLiteral("status %1, error %2: %3\n%4")
                          .arg(answer.status)
                          .arg(answer.error)
                          .arg(answer.errorText, QString::fromUtf8(answer.body.left(2000)));
        return false;
    }
    if (!parseDavAnswer(answer.body, document)) {
        *whyNot = QStringLiteral("not well-formed: ") + QString::fromUtf8(answer.body.left(2000));
        return false;
    }
    const QDomElement root = document.documentElement();
    // Compares namespace and local name instead of the tag name, since each server picks its own
    // prefix: "D:multistatus" and an unprefixed "multistatus" in the DAV: namespace are equal
    // here.
    if (root.namespaceURI() != davNamespace || root.localName() != QLatin1String("multistatus")) {
        *whyNot = QStringLiteral("root is not DAV:multistatus: ")
                + QString::fromUtf8(answer.body.left(2000));
        return false;
    }
    forEachResponse(root, [&](const QDomElement &response) {
        // A response without a successful propstat is left out silently. The tests notice it as a
        // path missing from the result, not as a parse error.
        const QDomElement propstat = successfulPropstat(response);
        if (propstat.isNull())
            return;
        // An href may be a full URL or just a path. Resolving it against the URL finally sent and
        // keeping only the path brings both forms to the same text.
        const QUrl url = resolveHref(answer.url, childHref(response));
        found->append({url.path(QUrl::FullyEncoded), propstat,
                       findChildElement(propstat, davNamespace, QStringLiteral("prop"))});
    });
    return true;
}

// Comparing the encoded form keeps "%2541" and "%41" apart; both sides of a comparison must go
// through this form.
QString encodedPath(const QUrl &url)
{
    return url.path(QUrl::FullyEncoded);
}

// Collections may be reported with or without the final slash. "/user/cal" and "/user/cal/" both
// become "/user/cal/", so the result can serve as a lookup key. An empty path becomes "/".
QString pathWithSlash(const QUrl &url)
{
    QString path = encodedPath(url);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

} // namespace

// Qt Test calls initTestCase once before the rest, and for each test its _data function first,
// then the test once per row. The tests only read from the servers, so the uploads made at the
// start hold for all rows.
class ProtocolsInteropTest : public QObject
{
    Q_OBJECT

private:
    // Keyed by RealServer::name. The names listed in addRows must match these keys, or a row would
    // look up a server that is not there.
    QHash<QString, RealServer> mServers;
    // Server name to the reason why an upload failed. A server that did not start has no entry, so
    // its own state must be checked before this map.
    QHash<QString, QString> mSetupFailures;

    // Crosses both servers with the given variants: three variants make six rows, among them
    // "Radicale, CalDAV". The column names are what QFETCH looks up in the tests.
    void addRows(const QStringList &what)
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("what");
        for (const QString &server : {QStringLiteral("Radicale"), QStringLiteral("Xandikos")}) {
            for (const QString &w : what)
                QTest::newRow(qPrintable(server + QLatin1String(", ") + w)) << server << w;
        }
    }

    // An unknown name yields a default-constructed RealServer, not an error.
    RealServer serverOf(const QString &name) { return mServers.value(name); }

private Q_SLOTS:
    // Upload failures are noted down instead of asserted here, because a failing initTestCase
    // makes Qt Test skip every test function, including those for the server that works.
    void initTestCase()
    {
        for (const RealServer &server :
             {RealServers::startRadicale(), RealServers::startXandikos()}) {
            // Stored even when the start failed, so that the tests can still look the server up
            // and see its state.
            mServers.insert(server.name, server);
            if (!server.ok)
                continue;
            QString whyNot;
            // The chain stops at the first upload that fails, so whyNot holds the reason of that
            // one and the later items are not tried.
            const bool stored =
                    RealServers::putItem(
                            server, RealServers::childUrl(server.calendarUrl, eventName), eventData,
                            "text/calendar; charset=utf-8", nullptr, &whyNot)
                    && RealServers::putItem(
                            server, RealServers::childUrl(server.calendarUrl, todoName), todoData,
                            "text/calendar; charset=utf-8", nullptr, &whyNot)
                    && RealServers::putItem(
                            server, RealServers::childUrl(server.addressbookUrl, contactName),
                            contactData, "text/vcard; charset=utf-8", nullptr, &whyNot);
            if (!stored)
                mSetupFailures.insert(server.name, whyNot);
        }
    }

    void cleanupTestCase() { RealServers::stopAll(); }

    void collectionsPropfind_data()
    {
        addRows({QStringLiteral("CalDAV"), QStringLiteral("CardDAV"), QStringLiteral("GroupDAV")});
    }
    // Lists a home with depth 1, which covers the home and its direct children, then picks the
    // known collection out of the answer and checks how the protocol object classifies it.
    void collectionsPropfind()
    {
        QFETCH(QString, server);
        QFETCH(QString, what);
        const RealServer s = serverOf(server);
        OSTREL_REQUIRE_SERVER(s);
        QVERIFY2(!mSetupFailures.contains(server), qPrintable(mSetupFailures.value(server)));

        const Protocol protocol = what == QLatin1String("CalDAV") ? CalDav
                : what == QLatin1String("CardDAV")                ? CardDav
                                                                  : GroupDav;
        const DavProtocolBase *p = DavRequestFactory::protocolFor(protocol);
        // GroupDAV has no home of its own here and is tried on the calendar home.
        const QUrl home = protocol == CardDav ? s.addressbookHomeUrl : s.calendarHomeUrl;
        const QUrl collection = protocol == CardDav ? s.addressbookUrl : s.calendarUrl;

        const Answer answer = send(s.urlWithCredentials(home), false,
                                   p->collectionListQuery()->buildDocument(), QStringLiteral("1"));
        QList<Found> found;
        QDomDocument document;
        QString whyNot;
        QVERIFY2(readMultistatus(answer, &found, document, &whyNot), qPrintable(whyNot));
        QVERIFY(!found.isEmpty());

        // Keyed with the slash added, because the answer and the configured URL may differ in just
        // that. The lookups below must use pathWithSlash as well.
        QHash<QString, Found> byPath;
        for (const Found &f : std::as_const(found))
            byPath.insert(pathWithSlash(QUrl(f.path)), f);
        QVERIFY2(byPath.contains(pathWithSlash(collection)),
                 qPrintable(QStringList(byPath.keys()).join(QLatin1Char(' '))));
        const Found mine = byPath.value(pathWithSlash(collection));

        if (protocol == GroupDav) {
            // Neither server marks GroupDAV folders; the answer must still be readable.
            QVERIFY(!p->isProtocolCollection(mine.prop));
            return;
        }
        QVERIFY(p->isProtocolCollection(mine.prop));
        const DavCollection::ContentTypes types = p->readContentTypes(mine.propstat);
        if (protocol == CalDav) {
            // Tested flag by flag, since a calendar may hold to-dos or journals besides events; an
            // address book is compared for exactly one type further down.
            QVERIFY(types.testFlag(DavCollection::Events));
            QVERIFY(!types.testFlag(DavCollection::Contacts));
            const QDomElement privileges = findChildElement(
                    mine.prop, davNamespace, QStringLiteral("current-user-privilege-set"));
            // Where the server reports the owner's privileges, reading is among them.
            if (!privileges.isNull()) {
                const Privileges read = readPrivilegeSet(privileges);
                // "All" counts too, because that privilege includes reading and a server may
                // report it alone.
                QVERIFY2(read.testFlag(Read) || read.testFlag(All),
                         qPrintable(QString::number(int(read))));
            }
        } else {
            QCOMPARE(types, DavCollection::ContentTypes(DavCollection::Contacts));
        }
        // The home itself lists as a collection, but not as one of the protocol.
        if (byPath.contains(pathWithSlash(home)))
            QVERIFY(!p->isProtocolCollection(byPath.value(pathWithSlash(home)).prop));
    }

    void itemListing_data()
    {
        addRows({QStringLiteral("CalDAV events"), QStringLiteral("CalDAV to-dos"),
                 QStringLiteral("CalDAV journals"), QStringLiteral("CalDAV events in range"),
                 QStringLiteral("CalDAV events out of range"), QStringLiteral("CardDAV"),
                 QStringLiteral("GroupDAV")});
    }
    // Each row selects a query and the paths it must return; the answer, with collections filtered
    // out, has to match that set exactly, so both a missing and a surplus item fail.
    void itemListing()
    {
        QFETCH(QString, server);
        QFETCH(QString, what);
        const RealServer s = serverOf(server);
        OSTREL_REQUIRE_SERVER(s);
        QVERIFY2(!mSetupFailures.contains(server), qPrintable(mSetupFailures.value(server)));

        const Protocol protocol = what.startsWith(QLatin1String("CalDAV")) ? CalDav
                : what == QLatin1String("CardDAV")                         ? CardDav
                                                                           : GroupDav;
        const DavProtocolBase *p = DavRequestFactory::protocolFor(protocol);
        const QUrl collection = protocol == CardDav ? s.addressbookUrl : s.calendarUrl;
        const QList<XMLQueryBuilder::Ptr> queries = p->itemListQueries();
        // The rows depend on the order of itemListQueries: for CalDAV the first query is for
        // events, the second for to-dos, the third for journals. Rows that choose no other keep
        // the first.
        XMLQueryBuilder::Ptr builder = queries.first();
        // Stays empty for journals and for events out of range. Those rows demand a valid
        // multistatus answer that names no item.
        QStringList expected;
        if (what == QLatin1String("CalDAV to-dos")) {
            builder = queries.at(1);
            expected << encodedPath(RealServers::childUrl(collection, todoName));
        } else if (what == QLatin1String("CalDAV journals")) {
            builder = queries.at(2);
        } else if (what == QLatin1String("CalDAV events in range")) {
            // The window runs from midnight on 11 March to midnight on 12 March 2024, and the
            // stored event, 10:00 to 11:00, lies inside it.
            builder->setQueryParameter(QStringLiteral("start"), QStringLiteral("20240311T000000Z"));
            builder->setQueryParameter(QStringLiteral("end"), QStringLiteral("20240312T000000Z"));
            expected << encodedPath(RealServers::childUrl(collection, eventName));
        } else if (what == QLatin1String("CalDAV events out of range")) {
            // Only the start is set, so the range is open towards the future. The event ended in
            // March 2024 and falls before it.
            builder->setQueryParameter(QStringLiteral("start"), QStringLiteral("20250101T000000Z"));
        } else if (protocol == CardDav) {
            expected << encodedPath(RealServers::childUrl(collection, contactName));
        } else if (protocol == GroupDav) {
            // GroupDAV's listing is not narrowed to a component type, so the event and the to-do
            // are both expected.
            expected << encodedPath(RealServers::childUrl(collection, eventName))
                     << encodedPath(RealServers::childUrl(collection, todoName));
        } else {
            expected << encodedPath(RealServers::childUrl(collection, eventName));
        }

        const Answer answer = send(s.urlWithCredentials(collection), p->listsWithReport(),
                                   builder->buildDocument(), QStringLiteral("1"));
        QList<Found> found;
        QDomDocument document;
        QString whyNot;
        QVERIFY2(readMultistatus(answer, &found, document, &whyNot), qPrintable(whyNot));

        QStringList items;
        for (const Found &f : std::as_const(found)) {
            // A PROPFIND lists the collection itself too; items are what is no collection.
            const QDomElement type =
                    findChildElement(f.prop, davNamespace, QStringLiteral("resourcetype"));
            if (!findChildElement(type, davNamespace, QStringLiteral("collection")).isNull())
                continue;
            // Every listed item must carry an etag; the path in the message tells which one came
            // without.
            QVERIFY2(!findChildElement(f.prop, davNamespace, QStringLiteral("getetag"))
                              .text()
                              .isEmpty(),
                     qPrintable(f.path));
            items << f.path;
        }
        // The order of responses is up to the server, so both lists are sorted. Comparing lists
        // instead of sets also catches an item reported twice.
        items.sort();
        expected.sort();
        QCOMPARE(items, expected);
    }

    void multiget_data() { addRows({QStringLiteral("CalDAV"), QStringLiteral("CardDAV")}); }
    // Fetches the stored items by URL in one REPORT and checks that each comes back with its data
    // and that no other path does.
    void multiget()
    {
        QFETCH(QString, server);
        QFETCH(QString, what);
        const RealServer s = serverOf(server);
        OSTREL_REQUIRE_SERVER(s);
        QVERIFY2(!mSetupFailures.contains(server), qPrintable(mSetupFailures.value(server)));

        const Protocol protocol = what == QLatin1String("CalDAV") ? CalDav : CardDav;
        // Multiget belongs to a derived interface; the cast gives null for a protocol without it,
        // which the next check turns into a failure.
        const auto *p =
                dynamic_cast<const DavMultigetProtocol *>(DavRequestFactory::protocolFor(protocol));
        QVERIFY(p);
        const QUrl collection = protocol == CalDav ? s.calendarUrl : s.addressbookUrl;
        QList<QUrl> items;
        if (protocol == CalDav)
            items << RealServers::childUrl(collection, eventName)
                  << RealServers::childUrl(collection, todoName);
        else
            items << RealServers::childUrl(collection, contactName);
        QStringList urls;
        // The query gets full URLs, with credentials and in encoded form, so the "%2541" in the
        // names survives. What comes back is compared by path alone.
        for (const QUrl &item : std::as_const(items))
            urls << s.urlWithCredentials(item).toString(QUrl::FullyEncoded);

        const Answer answer = send(s.urlWithCredentials(collection), true,
                                   p->multigetQuery(urls)->buildDocument(), QStringLiteral("0"));
        QList<Found> found;
        QDomDocument document;
        QString whyNot;
        QVERIFY2(readMultistatus(answer, &found, document, &whyNot), qPrintable(whyNot));

        QStringList paths;
        for (const Found &f : std::as_const(found)) {
            const QString data =
                    findChildElement(f.prop, p->itemDataNamespace(), p->itemDataName()).text();
            // A response may name the item and yet lack its content, so the data itself is checked
            // for the opening line of its format.
            QVERIFY2(data.contains(
                             QLatin1String(protocol == CalDav ? "BEGIN:VCALENDAR" : "BEGIN:VCARD")),
                     qPrintable(f.path));
            paths << f.path;
        }
        QStringList expected;
        for (const QUrl &item : std::as_const(items))
            expected << encodedPath(item);
        paths.sort();
        expected.sort();
        QCOMPARE(paths, expected);
    }
};

QTEST_GUILESS_MAIN(ProtocolsInteropTest)
#include "tst_protocols_interop.moc"
