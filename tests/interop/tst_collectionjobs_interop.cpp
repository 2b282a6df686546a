#include "davcollectiondeletejob.h"
#include "davcollectionmodifyjob.h"
#include "davcollectionsfetchjob.h"
#include "daverror.h"
#include "davprincipalsearchjob.h"
#include "realservers.h"

#include <ferry.h>

#include <QDomDocument>
#include <QFile>
#include <QHash>
#include <QTest>

#include <optional>

using namespace Ostrel;

namespace {

const QString dav = QStringLiteral("DAV:");
const QString caldav = QStringLiteral("urn:ietf:params:xml:ns:caldav");
const QString apple = QStringLiteral("http://apple.com/ns/ical/");
const QString example = QStringLiteral("http://example.org/ns/");

/*
 * How the two servers differ in what these tests do, found in their sources and answers.
 * Neither supports principal-property-search.
 *
 * Radicale 3.1
 *   - keeps any property a PROPPATCH sets, dead ones included, and removes any.
 *   - principal-collection-set is "/"; a principal-property-search REPORT gets an empty 207
 *     whatever it asks ("Unsupported REPORT method" in its log): a search finds nothing and
 *     fails nothing. Its log names the depth of every request.
 *   - a plain MKCOL needs the right to write the principal itself; owner_only grants it only
 *     for collections with a type (MKCALENDAR, extended MKCOL of an address book).
 * Xandikos 0.2
 *   - knows a fixed set of properties: an unknown one is refused with a 404 propstat (and the
 *     rest of the PROPPATCH is applied all the same).
 *   - cannot remove any property: for calendar-color, displayname and the others it reads
 *     the text of the missing new value and answers 500; calendar-timezone, the one that
 *     would take a removal, it cannot store at all (409 propstat).
 *   - has no principal-collection-set property (404 propstat): a search ends before any
 *     REPORT is sent.
 */
struct Quirks
{
    bool removes; // a PROPPATCH "remove" works
    bool keepsDeadProperties;
    QString lookupLogLine; // what the server logs for the principal-collection-set PROPFIND
    QString searchLogLine; // what the server logs for the search; empty: no REPORT is sent
};
const QHash<QString, Quirks> quirks = {
        {QStringLiteral("Radicale"),
         {true, true, QStringLiteral("PROPFIND request for '/alice/' with depth '1'"),
          QStringLiteral("REPORT request for '/' with depth '0'")}},
        {QStringLiteral("Xandikos"),
         {false, false, QStringLiteral("unknown property {DAV:}principal-collection-set on /user/"),
          QString()}},
};

QString readLog(const RealServer &s)
{
    QFile file(s.logFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

int responseCode(const Ferry::Job *job)
{
    return job->queryMetaData(QStringLiteral("responsecode")).toInt();
}

// MKCALENDAR, or an extended MKCOL (RFC 5689) of an address book, through the transfer
// library, as an application without the setup helpers would make its collection.
bool makeCollection(const RealServer &s, const QByteArray &method, const QUrl &url, QString *why)
{
    const QByteArray body = method == "MKCALENDAR"
            ? "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
              "<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
              "<D:set><D:prop><D:displayname>Made by the test</D:displayname></D:prop></D:set>"
              "</C:mkcalendar>"
            : "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
              "<D:mkcol xmlns:D=\"DAV:\" xmlns:A=\"urn:ietf:params:xml:ns:carddav\">"
              "<D:set><D:prop><D:resourcetype><D:collection/><A:addressbook/></D:resourcetype>"
              "<D:displayname>Made by the test</D:displayname></D:prop></D:set></D:mkcol>";
    Ferry::StoredTransferJob *job =
            Ferry::storedHttpRequest(method, s.urlWithCredentials(url), body);
    job->addMetaData(QStringLiteral("customHTTPHeader"),
                     QStringLiteral("Content-Type: application/xml; charset=utf-8"));
    job->exec();
    const int code = responseCode(job);
    if (code == 201)
        return true;
    *why = QStringLiteral("%1 %2: %3 %4")
                   .arg(QString::fromLatin1(method), url.toDisplayString())
                   .arg(code)
                   .arg(job->errorText());
    return false;
}

// The collection as discovery finds it from the server's root now; null when it is not
// among the collections found.
std::optional<DavCollection> discover(const RealServer &s, const QUrl &url, Protocol protocol)
{
    auto *job = new DavCollectionsFetchJob(DavUrl(s.urlWithCredentials(s.rootUrl), protocol));
    if (!job->exec()) {
        qWarning("discovery failed: %s", qPrintable(job->errorText()));
        return std::nullopt;
    }
    for (const DavCollection &collection : job->collections()) {
        if (collection.url().toDisplayString() == url.toDisplayString())
            return collection;
    }
    return std::nullopt;
}

// One property of a collection by a PROPFIND of its own, for what discovery does not read.
// Null when the server does not report it.
QString readProperty(const RealServer &s, const QUrl &url, const QString &ns, const QString &name)
{
    const QString request = QStringLiteral("<propfind xmlns=\"DAV:\"><prop><%1 xmlns=\"%2\"/>"
                                           "</prop></propfind>")
                                    .arg(name, ns);
    Ferry::DavJob *job =
            Ferry::davPropFind(s.urlWithCredentials(url), request, QStringLiteral("0"));
    job->exec();
    QDomDocument document;
    if (responseCode(job) != 207 || !document.setContent(job->responseData(), true))
        return QString();
    const QDomNodeList propstats = document.elementsByTagNameNS(dav, QStringLiteral("propstat"));
    for (int i = 0; i < propstats.count(); ++i) {
        const QDomElement propstat = propstats.item(i).toElement();
        if (!propstat.firstChildElement(QStringLiteral("status"))
                     .text()
                     .contains(QLatin1String("200")))
            continue;
        const QDomNodeList values = propstat.elementsByTagNameNS(ns, name);
        if (!values.isEmpty())
            return values.item(0).toElement().text();
    }
    return QString();
}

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
    void deadProperty_data();
    void deadProperty();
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
    const QUrl url = RealServers::childUrl(s.calendarHomeUrl, name + QLatin1Char('/'));
    QString why;
    if (!makeCollection(s, "MKCALENDAR", url, &why)) {
        qWarning("%s", qPrintable(why));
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
    const std::optional<DavCollection> before = discover(s, url, CalDav);
    QVERIFY(before);
    QCOMPARE(before->displayName(), QStringLiteral("Made by the test"));

    const QString name = QStringLiteral("Übungen & Termine <2024>");
    auto *job = new DavCollectionModifyJob(DavUrl(s.urlWithCredentials(url), CalDav));
    job->setProperty(QStringLiteral("displayname"), name, dav);
    job->setProperty(QStringLiteral("calendar-color"), QStringLiteral("#3A7BD5FF"), apple);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    const std::optional<DavCollection> after = discover(s, url, CalDav);
    QVERIFY(after);
    QCOMPARE(after->displayName(), name);
    QCOMPARE(after->color().rgba(), QColor(0x3A, 0x7B, 0xD5, 0xFF).rgba());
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
    const bool removes = quirks.value(server).removes;
    const QUrl url = freshCalendar(s, QStringLiteral("uncoloured"));
    QVERIFY(url.isValid());
    const DavUrl davUrl(s.urlWithCredentials(url), CalDav);
    const QColor red(0xFF, 0, 0, 0xFF);

    auto *set = new DavCollectionModifyJob(davUrl);
    set->setProperty(QStringLiteral("calendar-color"), QStringLiteral("#FF0000FF"), apple);
    QVERIFY2(set->exec(), qPrintable(set->errorText()));
    QCOMPARE(discover(s, url, CalDav).value_or(DavCollection()).color().rgba(), red.rgba());

    auto *job = new DavCollectionModifyJob(davUrl);
    job->removeProperty(QStringLiteral("calendar-color"), apple);
    QCOMPARE(job->exec(), removes);
    // Read before the next job's loop deletes it.
    const int error = job->error();
    const int responseCode = job->latestResponseCode();

    const std::optional<DavCollection> now = discover(s, url, CalDav);
    QVERIFY(now);
    QCOMPARE(now->displayName(), QStringLiteral("Made by the test"));
    if (removes) {
        QVERIFY2(!now->color().isValid(), qPrintable(now->color().name(QColor::HexArgb)));
    } else {
        QCOMPARE(error, int(CollectionModifyFailed));
        QCOMPARE(responseCode, 500);
        QCOMPARE(now->color().rgba(), red.rgba());
    }
}

void TestCollectionJobs::deadProperty_data()
{
    addServerRows();
}

void TestCollectionJobs::deadProperty()
{
    QFETCH(QString, server);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);
    const bool kept = quirks.value(server).keepsDeadProperties;
    const QUrl url = freshCalendar(s, QStringLiteral("moody"));
    QVERIFY(url.isValid());
    const QString mood = QStringLiteral("mood");

    auto *job = new DavCollectionModifyJob(DavUrl(s.urlWithCredentials(url), CalDav));
    job->setProperty(QStringLiteral("x:mood"), QStringLiteral("sunny"), example);
    QCOMPARE(job->exec(), kept);

    if (kept) {
        QCOMPARE(readProperty(s, url, example, mood), QStringLiteral("sunny"));
    } else {
        QCOMPARE(job->error(), int(CollectionModifyResponse));
        // The request went through; the property was refused inside the multistatus.
        QCOMPARE(job->latestResponseCode(), 0);
        QVERIFY(readProperty(s, url, example, mood).isNull());
    }
}

void TestCollectionJobs::deleteCollection_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QByteArray>("method");
    for (const QString &server : {QStringLiteral("Radicale"), QStringLiteral("Xandikos")}) {
        QTest::addRow("%s, MKCALENDAR, with an event", qPrintable(server))
                << server << QByteArray("MKCALENDAR");
        QTest::addRow("%s, extended MKCOL of an address book", qPrintable(server))
                << server << QByteArray("MKCOL");
    }
}

void TestCollectionJobs::deleteCollection()
{
    QFETCH(QString, server);
    QFETCH(QByteArray, method);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    const bool calendar = method == "MKCALENDAR";
    const Protocol protocol = calendar ? CalDav : CardDav;
    const QUrl url = RealServers::childUrl(calendar ? s.calendarHomeUrl : s.addressbookHomeUrl,
                                           QStringLiteral("doomed one/"));
    QString why;
    QVERIFY2(makeCollection(s, method, url, &why), qPrintable(why));
    const QUrl member = RealServers::childUrl(url, QStringLiteral("e.ics"));
    if (calendar) {
        const QByteArray event = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//tests//EN\r\n"
                                 "BEGIN:VEVENT\r\nUID:doomed@ostrel.test\r\n"
                                 "DTSTAMP:20240301T090000Z\r\nDTSTART:20240311T100000Z\r\n"
                                 "SUMMARY:Doomed\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        QVERIFY2(RealServers::putItem(s, member, event, "text/calendar; charset=utf-8", nullptr,
                                      &why),
                 qPrintable(why));
    }
    QVERIFY(discover(s, url, protocol));

    auto *job = new DavCollectionDeleteJob(DavUrl(s.urlWithCredentials(url), protocol));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    QVERIFY(!discover(s, url, protocol));
    QCOMPARE(RealServers::send(s, "GET", url).status, 404);
    if (calendar)
        QCOMPARE(RealServers::send(s, "GET", member).status, 404);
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

    const QUrl url = RealServers::childUrl(s.calendarHomeUrl, QStringLiteral("never-made/"));
    auto *job = new DavCollectionDeleteJob(DavUrl(s.urlWithCredentials(url), CalDav));
    QVERIFY(!job->exec());
    QCOMPARE(job->error(), int(CollectionDeleteFailed));
    QCOMPARE(job->latestResponseCode(), 404);
    QVERIFY(!job->canRetryLater());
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
    const Quirks quirk = quirks.value(server);
    const qsizetype logged = readLog(s).size();

    auto *job = new DavPrincipalSearchJob(DavUrl(s.urlWithCredentials(s.principalUrl), CalDav),
                                          DavPrincipalSearchJob::DisplayName, s.user);
    job->fetchProperty(QStringLiteral("displayname"));
    job->fetchProperty(QStringLiteral("calendar-home-set"), caldav);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    // Neither server implements the report: nothing is found, and nothing fails.
    QCOMPARE(job->error(), 0);
    QVERIFY(job->results().isEmpty());
    QCOMPARE(job->latestResponseCode(), 0);

    // Xandikos logs a request once it has answered it: a request sent after the search and
    // seen in the log means every line of the search is there too.
    const QUrl marker = s.url(QStringLiteral("/ostrel-log-marker"));
    RealServers::send(s, "GET", marker);
    QString log;
    QVERIFY(QTest::qWaitFor([&] {
        log = readLog(s).mid(logged);
        return log.contains(QLatin1String("ostrel-log-marker"));
    }));
    QVERIFY2(log.contains(quirk.lookupLogLine), qPrintable(log));
    if (quirk.searchLogLine.isEmpty()) {
        QVERIFY2(!log.contains(QLatin1String("REPORT")), qPrintable(log));
    } else {
        // Radicale's principal collection is on its own origin: the search carried the
        // credentials (no 401), and went out with Depth 0.
        QVERIFY2(log.contains(quirk.searchLogLine), qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("principal-property-search")), qPrintable(log));
    }
}

QTEST_GUILESS_MAIN(TestCollectionJobs)
#include "tst_collectionjobs_interop.moc"
