/*
 * Checks the real-server helpers themselves, so that failures in tests built on them can be told
 * apart from a badly prepared server. Both servers are started once and shared through a map keyed
 * by name; each test takes a copy of the entry and talks to the server with raw requests. The
 * tests cover the collections, the principal's home sets, Radicale's password check and a full
 * round of storing, reading and deleting an item. The last one starts a further Radicale of its
 * own, because it has to shut it down.
 */
#include "realservers.h"

#include <QHash>
#include <QTcpSocket>
#include <QTest>

namespace {

// One body serves three tests: the resource type for the collections, the principal and home sets
// for discovery, and for the password test any valid PROPFIND would do, as only its status and
// challenge matter.
const char *const homeSetsBody =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\""
        " xmlns:a=\"urn:ietf:params:xml:ns:carddav\"><d:prop><d:current-user-principal/>"
        "<c:calendar-home-set/><a:addressbook-home-set/><d:resourcetype/></d:prop></d:propfind>";

// putItemStoresIt searches the stored copy for this UID and SUMMARY, so a change here has to be
// repeated there.
const QByteArray sampleEvent = "BEGIN:VCALENDAR\r\n"
                               "VERSION:2.0\r\n"
                               "PRODID:-//Ostrel//tests//EN\r\n"
                               "BEGIN:VEVENT\r\n"
                               "UID:0b1f6d2e-interop@ostrel.test\r\n"
                               "DTSTAMP:20240301T090000Z\r\n"
                               "DTSTART:20240311T100000Z\r\n"
                               "DTEND:20240311T110000Z\r\n"
                               "SUMMARY:Planning\r\n"
                               "END:VEVENT\r\n"
                               "END:VCALENDAR\r\n";

} // namespace

class TestRealServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void collectionsAnswerPropfind_data();
    void collectionsAnswerPropfind();
    void principalNamesTheHomeSets_data();
    void principalNamesTheHomeSets();
    void radicaleWantsThePassword_data();
    void radicaleWantsThePassword();
    void putItemStoresIt_data();
    void putItemStoresIt();
    void stopEndsTheServer();

private:
    // Called first in the _data functions that use it, because a row's values are matched to
    // columns in order and the server name leads.
    void addServerColumn();
    // Filled in initTestCase and only read afterwards. A test that needs different settings
    // changes its own copy.
    QHash<QString, RealServer> m_servers;
};

void TestRealServers::initTestCase()
{
    for (const RealServer &server : {RealServers::startRadicale(), RealServers::startXandikos()})
        m_servers.insert(server.name, server);
}

void TestRealServers::cleanupTestCase()
{
    RealServers::stopAll();
}

void TestRealServers::addServerColumn()
{
    QTest::addColumn<QString>("server");
}

void TestRealServers::collectionsAnswerPropfind_data()
{
    addServerColumn();
    QTest::addColumn<QString>("which");
    QTest::addColumn<QByteArray>("resourceType");
    QTest::newRow("Radicale calendar") << "Radicale"
                                       << "calendar" << QByteArray("calendar");
    QTest::newRow("Radicale address book") << "Radicale"
                                           << "addressbook" << QByteArray("addressbook");
    QTest::newRow("Xandikos calendar") << "Xandikos"
                                       << "calendar" << QByteArray("calendar");
    QTest::newRow("Xandikos address book") << "Xandikos"
                                           << "addressbook" << QByteArray("addressbook");
}

void TestRealServers::collectionsAnswerPropfind()
{
    QFETCH(QString, server);
    QFETCH(QString, which);
    QFETCH(QByteArray, resourceType);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);
    // The URLs carry no credentials; user and password are separate fields of the server.
    QVERIFY(s.rootUrl.userInfo().isEmpty());

    const QUrl url = which == QLatin1String("calendar") ? s.calendarUrl : s.addressbookUrl;
    // Depth 0 limits the answer to the collection itself, so a matching element cannot come from
    // one of its children.
    const RealServerReply reply =
            RealServers::send(s, "PROPFIND", url, homeSetsBody, {{"Depth", "0"}});
    QCOMPARE(reply.status, 207);
    // The resource type element, whatever prefix the server gives the namespace.
    const QRegularExpression element(
            QStringLiteral("<([A-Za-z0-9]+:)?%1\\s*/>").arg(QString::fromLatin1(resourceType)));
    // For "calendar" the pattern accepts "<C:calendar/>" and "<calendar />", but not
    // "<calendar-home-set/>", since only white space may stand between the name and "/>".
    QVERIFY2(element.match(QString::fromUtf8(reply.body)).hasMatch(), reply.body.constData());
}

void TestRealServers::principalNamesTheHomeSets_data()
{
    addServerColumn();
    QTest::newRow("Radicale") << "Radicale";
    QTest::newRow("Xandikos") << "Xandikos";
}

// Asks the principal for its own address and both home sets and holds each href against the URL
// the helpers published.
void TestRealServers::principalNamesTheHomeSets()
{
    QFETCH(QString, server);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    const RealServerReply reply =
            RealServers::send(s, "PROPFIND", s.principalUrl, homeSetsBody, {{"Depth", "0"}});
    QCOMPARE(reply.status, 207);
    const QString body = QString::fromUtf8(reply.body);
    for (const QString &name :
         {QStringLiteral("current-user-principal"), QStringLiteral("calendar-home-set"),
          QStringLiteral("addressbook-home-set")}) {
        // Matches the end of the property's opening tag, whatever its prefix, and the href right
        // after it. From "<C:calendar-home-set><href>/user/</href>" the second capture is
        // "/user/"; the first is only the href's prefix.
        const QRegularExpression href(
                QStringLiteral("%1>\\s*<([A-Za-z0-9]+:)?href>([^<]*)<").arg(name));
        const QRegularExpressionMatch match = href.match(body);
        QVERIFY2(match.hasMatch(), qPrintable(name + QLatin1Char(' ') + body));
        const QUrl expected = name == QLatin1String("current-user-principal") ? s.principalUrl
                : name == QLatin1String("calendar-home-set")                  ? s.calendarHomeUrl
                                                             : s.addressbookHomeUrl;
        // The raw text is compared with a path, so the server has to answer with a bare path; a
        // full URL would not be equal.
        QCOMPARE(match.captured(2), expected.path());
    }
}

void TestRealServers::radicaleWantsThePassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("withUser");
    QTest::addColumn<int>("status");
    // An empty password means "keep the server's own". This row therefore differs from the last
    // one only in the missing user.
    QTest::newRow("no credentials") << QString() << false << 401;
    QTest::newRow("wrong password") << QStringLiteral("s3cret") << true << 401;
    QTest::newRow("right password") << QString() << true << 207;
}

void TestRealServers::radicaleWantsThePassword()
{
    QFETCH(QString, password);
    QFETCH(bool, withUser);
    QFETCH(int, status);
    // A copy, so clearing the user or changing the password below leaves the shared entry intact
    // for the other tests.
    RealServer s = m_servers.value(QStringLiteral("Radicale"));
    OSTREL_REQUIRE_SERVER(s);
    if (!withUser)
        s.user.clear();
    if (!password.isEmpty())
        s.password = password;

    const RealServerReply reply =
            RealServers::send(s, "PROPFIND", s.calendarUrl, homeSetsBody, {{"Depth", "0"}});
    QCOMPARE(reply.status, status);
    // A refusal must also name the scheme the client is to use; the accepted request has no such
    // header to check.
    if (status == 401)
        QVERIFY(reply.header("WWW-Authenticate").startsWith("Basic"));
}

void TestRealServers::putItemStoresIt_data()
{
    addServerColumn();
    QTest::addColumn<QString>("name");
    QTest::newRow("Radicale plain name") << "Radicale"
                                         << "planning.ics";
    // The space has to be escaped in a URL path while "@" may stand as it is, so this name tries
    // both cases.
    QTest::newRow("Radicale name to escape") << "Radicale"
                                             << "team meeting@2024.ics";
    QTest::newRow("Xandikos plain name") << "Xandikos"
                                         << "planning.ics";
    QTest::newRow("Xandikos name to escape") << "Xandikos"
                                             << "team meeting@2024.ics";
}

void TestRealServers::putItemStoresIt()
{
    QFETCH(QString, server);
    QFETCH(QString, name);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    const QUrl url = RealServers::childUrl(s.calendarUrl, name);
    // The item must lie below the calendar, and fileName(), which decodes, must give the original
    // name back. Together they show that the name was escaped exactly once.
    QVERIFY(url.path(QUrl::FullyEncoded).startsWith(s.calendarUrl.path(QUrl::FullyEncoded)));
    QCOMPARE(url.fileName(), name);
    QByteArray etag;
    QString why;
    QVERIFY2(RealServers::putItem(s, url, sampleEvent, "text/calendar; charset=utf-8", &etag, &why),
             qPrintable(why));

    const RealServerReply got = RealServers::send(s, "GET", url);
    QCOMPARE(got.status, 200);
    // Looks for two lines instead of comparing the whole body, as a server may write the calendar
    // data in its own layout.
    QVERIFY(got.body.contains("UID:0b1f6d2e-interop@ostrel.test"));
    QVERIFY(got.body.contains("SUMMARY:Planning"));
    // Both servers quote their etags; a PUT's etag, when sent, is the one GET reports.
    QVERIFY2(got.header("ETag").startsWith('"'), got.header("ETag").constData());
    if (!etag.isEmpty())
        QCOMPARE(etag, got.header("ETag"));

    // The 404 afterwards proves the removal and leaves the calendar without the item for later
    // tests.
    QVERIFY2(RealServers::remove(s, url, &why), qPrintable(why));
    QCOMPARE(RealServers::send(s, "GET", url).status, 404);
}

void TestRealServers::stopEndsTheServer()
{
    const RealServer extra = RealServers::startRadicale();
    OSTREL_REQUIRE_SERVER(extra);
    // The ports must differ, or the connection attempt below would reach the shared Radicale and
    // say nothing about the stopped one.
    QVERIFY(extra.rootUrl.port() != m_servers.value(QStringLiteral("Radicale")).rootUrl.port());
    RealServers::stop(extra);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(extra.rootUrl.port()));
    // False covers both a refused connection and one not made within 2000 ms; either way nothing
    // is accepting on that port.
    QVERIFY(!socket.waitForConnected(2000));
}

QTEST_GUILESS_MAIN(TestRealServers)
#include "tst_realservers.moc"
