/*
 * Runs the collection modify, collection delete and principal search jobs against live Radicale
 * and Xandikos servers, with each test repeated for both. The servers are started once, kept by
 * name in m_servers and stopped after the last test; the data rows carry only the name to look up.
 * Collections are made and read back with plain Ferry requests instead of the jobs under test, so
 * a fault in a job cannot hide itself. The servers keep their contents from one test to the next,
 * so each test works on a path of its own.
 */
#include "davcollectiondeletejob.h"
#include "davcollectionmodifyjob.h"
#include "daverror.h"
#include "davprincipalsearchjob.h"
#include "realservers.h"

#include <ferry.h>

#include <QDomDocument>
#include <QFile>
#include <QHash>
#include <QTest>

using namespace Ostrel;

namespace {

const QString dav = QStringLiteral("DAV:");
const QString apple = QStringLiteral("http://apple.com/ns/ical/");

/*
 * What the two servers do with a principal search, as seen in their sources and answers.
 * Neither supports principal-property-search.
 *
 *   Radicale 3.1  principal-collection-set is "/"; a principal-property-search REPORT is
 *                 answered with an empty 207 whatever it asks ("Unsupported REPORT method"
 *                 in its log), so a search finds nothing and fails nothing. Its log names the
 *                 depth of every request, which shows the report goes out with Depth 0.
 *   Xandikos 0.2  has no principal-collection-set property (404 propstat): the search ends
 *                 before any REPORT is sent.
 */
struct SearchQuirk
{
    QString reportLogLine; // what the server logs for the search; empty: no REPORT is sent
};
// Keyed by the same names as the data rows and m_servers; a server added to the rows needs an
// entry here as well, or principalSearch() fails.
const QHash<QString, SearchQuirk> searchQuirks = {
        {QStringLiteral("Radicale"), {QStringLiteral("REPORT request for '/' with depth '0'")}},
        {QStringLiteral("Xandikos"), {QString()}},
};

// The whole log as text, or an empty string if it cannot be opened. principalSearch() uses the
// length of one reading as an offset into the next.
QString readLog(const RealServer &s)
{
    QFile file(s.logFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Ferry hands the HTTP status over as text in the job's metadata; without a usable number there
// the result is 0, which matches no status the tests expect.
int responseCode(const Ferry::Job *job)
{
    return job->queryMetaData(QStringLiteral("responsecode")).toInt();
}

// MKCALENDAR or MKCOL through the transfer library, as an application without the setup
// helpers would make its collection.
bool makeCollection(const RealServer &s, const QByteArray &method, const QUrl &url, QString *why)
{
    // Stays empty for MKCOL, which then asks for a plain collection with no properties, and no
    // Content-Type is sent for it.
    QByteArray body;
    if (method == "MKCALENDAR")
        body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
               "<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
               "<D:set><D:prop><D:displayname>Made by the test</D:displayname></D:prop></D:set>"
               "</C:mkcalendar>";
    Ferry::StoredTransferJob *job =
            Ferry::storedHttpRequest(method, s.urlWithCredentials(url), body);
    if (!body.isEmpty())
        job->addMetaData(QStringLiteral("customHTTPHeader"),
                         QStringLiteral("Content-Type: application/xml; charset=utf-8"));
    job->exec();
    const int code = responseCode(job);
    // Only 201 counts as made. A path that already exists is an error here, so callers must use a
    // name no earlier test has taken.
    if (code == 201)
        return true;
    *why = QStringLiteral("%1 %2: %3 %4")
                   .arg(QString::fromLatin1(method), url.toDisplayString())
                   .arg(code)
                   .arg(job->errorText());
    return false;
}

struct Properties
{
    int status = 0;
    // Properties the server lists as not found are left out, so contains() tells a missing
    // property from an empty one.
    QHash<QString, QString> values; // "{ns}name" of every property the server has
};

// The collection's display name and colour as the server reports them now.
// TODO: read back with DavCollectionsFetchJob once discovery is in.
Properties readBack(const RealServer &s, const QUrl &url)
{
    // The colour element declares its own default namespace, which puts it outside DAV: while its
    // neighbours stay inside.
    const QString request = QStringLiteral(
            "<propfind xmlns=\"DAV:\"><prop><displayname/>"
            "<calendar-color xmlns=\"http://apple.com/ns/ical/\"/></prop></propfind>");
    Ferry::DavJob *job =
            Ferry::davPropFind(s.urlWithCredentials(url), request, QStringLiteral("0"));
    job->exec();
    Properties properties;
    // Set before the body is parsed, so the status is known even if the answer is not XML.
    // deleteCollection() relies on this to see the 404 of a collection that is gone.
    properties.status = responseCode(job);
    QDomDocument document;
    // The second argument turns on namespace processing; without it the search by namespace below
    // and the keys built from namespaceURI() would not work.
    if (!document.setContent(job->responseData(), true))
        return properties;
    const QDomNodeList propstats = document.elementsByTagNameNS(dav, QStringLiteral("propstat"));
    for (int i = 0; i < propstats.count(); ++i) {
        const QDomElement propstat = propstats.item(i).toElement();
        // A multistatus groups properties by status. Those under a 404 propstat are skipped, since
        // they would otherwise be stored with an empty value and removeProperty() would still find
        // the colour after its removal.
        if (!propstat.firstChildElement(QStringLiteral("status"))
                     .text()
                     .contains(QLatin1String("200")))
            continue;
        const QDomElement prop = propstat.firstChildElement(QStringLiteral("prop"));
        // The key does not depend on the prefix the server chose: D:displayname and displayname in
        // the DAV: namespace both become {DAV:}displayname.
        for (QDomElement p = prop.firstChildElement(); !p.isNull(); p = p.nextSiblingElement())
            properties.values.insert(QStringLiteral("{%1}%2").arg(p.namespaceURI(), p.localName()),
                                     p.text());
    }
    return properties;
}

// These must be spelled as readBack() builds its keys, with the namespace in braces before the
// local name.
const QString displayNameKey = QStringLiteral("{DAV:}displayname");
const QString colorKey = QStringLiteral("{http://apple.com/ns/ical/}calendar-color");

} // namespace

class TestCollectionJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void renameAndRecolour_data();
    void renameAndRecolour();
    void removeProperty_data();
    void removeProperty();
    void deleteCollection_data();
    void deleteCollection();
    void deleteMissingCollection_data();
    void deleteMissingCollection();
    void principalSearch_data();
    void principalSearch();

private:
    void addServerRows();
    // A fresh calendar for one test, so that tests do not see each other's changes.
    QUrl freshCalendar(const RealServer &s, const QString &name);

    QHash<QString, RealServer> m_servers;
};

void TestCollectionJobs::initTestCase()
{
    // The key is the name each server reports, so it must match the names in the data rows;
    // looking up any other name yields a default-constructed RealServer.
    for (const RealServer &server : {RealServers::startRadicale(), RealServers::startXandikos()})
        m_servers.insert(server.name, server);
}

void TestCollectionJobs::cleanupTestCase()
{
    RealServers::stopAll();
}

void TestCollectionJobs::addServerRows()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("Radicale") << QStringLiteral("Radicale");
    QTest::newRow("Xandikos") << QStringLiteral("Xandikos");
}

QUrl TestCollectionJobs::freshCalendar(const RealServer &s, const QString &name)
{
    // The trailing slash marks the URL as a collection, so that children are resolved below it.
    const QUrl url = RealServers::childUrl(s.calendarHomeUrl, name + QLatin1Char('/'));
    QString why;
    if (!makeCollection(s, "MKCALENDAR", url, &why)) {
        qWarning("%s", qPrintable(why));
        // An empty QUrl is not valid, so the isValid() check in the calling test stops it there;
        // the reason has already gone to the log.
        return QUrl();
    }
    return url;
}

void TestCollectionJobs::renameAndRecolour_data()
{
    addServerRows();
}

void TestCollectionJobs::renameAndRecolour()
{
    QFETCH(QString, server);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);
    const QUrl url = freshCalendar(s, QStringLiteral("renamed"));
    QVERIFY(url.isValid());
    // The starting name is checked first, so the later comparison proves a change and not a value
    // that was there all along.
    QCOMPARE(readBack(s, url).values.value(displayNameKey), QStringLiteral("Made by the test"));

    // Umlauts test the encoding, and the ampersand and angle brackets must be escaped in the
    // request's XML and come back unchanged.
    const QString name = QStringLiteral("Übungen & Termine <2024>");
    auto *job = new DavCollectionModifyJob(DavUrl(s.urlWithCredentials(url), CalDav));
    job->setProperty(QStringLiteral("displayname"), name, dav);
    job->setProperty(QStringLiteral("calendar-color"), QStringLiteral("#3A7BD5FF"), apple);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    const Properties now = readBack(s, url);
    QCOMPARE(now.status, 207);
    QCOMPARE(now.values.value(displayNameKey), name);
    // Compared in upper case, so a server may return the hex digits in either case.
    QCOMPARE(now.values.value(colorKey).toUpper(), QStringLiteral("#3A7BD5FF"));
}

void TestCollectionJobs::removeProperty_data()
{
    addServerRows();
}

void TestCollectionJobs::removeProperty()
{
    QFETCH(QString, server);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);
    const QUrl url = freshCalendar(s, QStringLiteral("uncoloured"));
    QVERIFY(url.isValid());
    const DavUrl davUrl(s.urlWithCredentials(url), CalDav);

    // The colour is set and seen on the server first; otherwise its absence at the end would prove
    // nothing.
    auto *colour = new DavCollectionModifyJob(davUrl);
    colour->setProperty(QStringLiteral("calendar-color"), QStringLiteral("#FF0000FF"), apple);
    QVERIFY2(colour->exec(), qPrintable(colour->errorText()));
    QVERIFY(readBack(s, url).values.contains(colorKey));

    auto *job = new DavCollectionModifyJob(davUrl);
    job->removeProperty(QStringLiteral("calendar-color"), apple);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    const Properties now = readBack(s, url);
    QCOMPARE(now.status, 207);
    QVERIFY2(!now.values.contains(colorKey), qPrintable(now.values.value(colorKey)));
    // Removing one property must leave the others alone.
    QCOMPARE(now.values.value(displayNameKey), QStringLiteral("Made by the test"));
}

void TestCollectionJobs::deleteCollection_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("withItem");
    // Two rows for each server, four in all: a calendar holding an event, and a plain collection
    // with nothing in it.
    for (const QString &server : {QStringLiteral("Radicale"), QStringLiteral("Xandikos")}) {
        QTest::addRow("%s, MKCALENDAR, with an event", qPrintable(server))
                << server << QByteArray("MKCALENDAR") << true;
        QTest::addRow("%s, MKCOL, empty", qPrintable(server))
                << server << QByteArray("MKCOL") << false;
    }
}

void TestCollectionJobs::deleteCollection()
{
    QFETCH(QString, server);
    QFETCH(QByteArray, method);
    QFETCH(bool, withItem);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    // The method is part of the name, so the two rows for one server do not meet on the same path.
    // The space also makes the job handle a URL that needs percent-encoding.
    const QUrl url = RealServers::childUrl(
            s.calendarHomeUrl, QStringLiteral("doomed %1/").arg(QString::fromLatin1(method)));
    QString why;
    QVERIFY2(makeCollection(s, method, url, &why), qPrintable(why));
    if (withItem) {
        const QByteArray event = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//tests//EN\r\n"
                                 "BEGIN:VEVENT\r\nUID:doomed@ostrel.test\r\n"
                                 "DTSTAMP:20240301T090000Z\r\nDTSTART:20240311T100000Z\r\n"
                                 "SUMMARY:Doomed\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        QVERIFY2(RealServers::putItem(s, RealServers::childUrl(url, QStringLiteral("e.ics")), event,
                                      "text/calendar; charset=utf-8", nullptr, &why),
                 qPrintable(why));
    }
    // Shows that the collection is there before the delete, so the 404 afterwards is the job's
    // doing.
    QCOMPARE(readBack(s, url).status, 207);

    auto *job = new DavCollectionDeleteJob(DavUrl(s.urlWithCredentials(url), CalDav));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(job->error(), 0);

    QCOMPARE(readBack(s, url).status, 404);
    // In the rows with an event this shows that the member went with its collection; in the empty
    // rows e.ics never existed.
    QCOMPARE(
            RealServers::send(s, "GET", RealServers::childUrl(url, QStringLiteral("e.ics"))).status,
            404);
}

void TestCollectionJobs::deleteMissingCollection_data()
{
    addServerRows();
}

void TestCollectionJobs::deleteMissingCollection()
{
    QFETCH(QString, server);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    // No other test creates this path, so the DELETE meets a 404 whatever order the tests run in.
    const QUrl url = RealServers::childUrl(s.calendarHomeUrl, QStringLiteral("never-made/"));
    auto *job = new DavCollectionDeleteJob(DavUrl(s.urlWithCredentials(url), CalDav));
    QVERIFY(!job->exec());
    // The job has an error code of its own, and the HTTP status is kept beside it. A 404 counts as
    // final, so no later retry is offered.
    QCOMPARE(job->error(), int(CollectionDeleteFailed));
    QCOMPARE(job->latestResponseCode(), 404);
    QVERIFY(!job->canRetryLater());
    // Every string contains the empty one, so without this condition the check would fail for a
    // server that has no password.
    if (!s.password.isEmpty())
        QVERIFY(!job->errorText().contains(s.password));
}

void TestCollectionJobs::principalSearch_data()
{
    addServerRows();
}

void TestCollectionJobs::principalSearch()
{
    QFETCH(QString, server);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);
    QVERIFY(searchQuirks.contains(server));
    const SearchQuirk quirk = searchQuirks.value(server);
    // The server has been running since initTestCase(), so its log already holds other requests.
    // Only what follows this length belongs to the search: with 5000 characters logged before,
    // mid(5000) gives the new part.
    const qsizetype logged = readLog(s).size();

    auto *job = new DavPrincipalSearchJob(DavUrl(s.urlWithCredentials(s.principalUrl), CalDav),
                                          DavPrincipalSearchJob::DisplayName, s.user);
    job->fetchProperty(QStringLiteral("displayname"));
    job->fetchProperty(QStringLiteral("calendar-home-set"),
                       QStringLiteral("urn:ietf:params:xml:ns:caldav"));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(job->error(), 0);
    // Neither server implements the report: nothing is found, and nothing fails.
    QVERIFY(job->results().isEmpty());
    // Expected to be 0 for both servers, even though Radicale does answer the REPORT with a 207.
    QCOMPARE(job->latestResponseCode(), 0);

    const QString log = readLog(s).mid(logged);
    // An empty quirk means the search must end before a REPORT goes out, so the word may not
    // appear in the new part of the log. Otherwise the log must show both the depth and the kind
    // of report.
    if (quirk.reportLogLine.isEmpty()) {
        QVERIFY2(!log.contains(QLatin1String("REPORT")), qPrintable(log));
    } else {
        QVERIFY2(log.contains(quirk.reportLogLine), qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("principal-property-search")), qPrintable(log));
    }
}

QTEST_GUILESS_MAIN(TestCollectionJobs)
#include "tst_collectionjobs.moc"
