#include "davcollectionsfetchjob.h"
#include "davcollectionsmultifetchjob.h"
#include "realservers.h"

#include <QColor>
#include <QDomDocument>
#include <QHash>
#include <QSignalSpy>
#include <QTest>

using namespace Ostrel;

Q_DECLARE_METATYPE(Ostrel::Privileges)
Q_DECLARE_METATYPE(Ostrel::DavCollection::ContentTypes)

namespace {

/*
 * What each server reports for the collections the fixture gives its account:
 * - Radicale lists read, all, write, write-properties and write-content as separate
 *   privileges; Xandikos grants "all" alone. Neither is asked for privileges by the CardDAV
 *   collections request, so address books have All.
 * - Radicale creates calendars for VEVENT, VTODO and VJOURNAL; Xandikos adds VFREEBUSY.
 * - Radicale serves the principal and both home sets at /alice/; Xandikos has a home per
 *   protocol below /user/.
 * - Radicale answers a request without credentials with 401; Xandikos has no accounts.
 * - Both put a 404 property set for what they lack beside the 200 one (Radicale before it
 *   as well as after it).
 * - Xandikos names its default collections after their path; the test renames them.
 * - Radicale refuses a plain MKCOL in a home (403): only calendars and address books may
 *   live there, so its address book is the one collection discovery has to pass over.
 */
struct Expected
{
    DavCollection::ContentTypes calendarTypes;
    Privileges calendarPrivileges;
    bool plainCollections;
};

const QHash<QString, Expected> expectations = {
        {QStringLiteral("Radicale"),
         {DavCollection::Events | DavCollection::Todos | DavCollection::Journal,
          Read | All | Write | WriteProperties | WriteContent, false}},
        {QStringLiteral("Xandikos"),
         {DavCollection::Events | DavCollection::Todos | DavCollection::Journal
                  | DavCollection::FreeBusy,
          All, true}},
};

const QString calendarName = QStringLiteral("Calendar");
const QString addressbookName = QStringLiteral("Contacts");

QStringList displayForms(const DavCollection::List &collections)
{
    QStringList forms;
    for (const DavCollection &collection : collections)
        forms.append(collection.url().toDisplayString());
    forms.sort();
    return forms;
}

} // namespace

class TestDiscoveryInterop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void discovery_data();
    void discovery();
    void multiUrlDiscovery_data();
    void multiUrlDiscovery();
    void listsExactlyWhatTheServerHolds_data();
    void listsExactlyWhatTheServerHolds();
    void wrongPasswordFails();

private:
    void addServerRows();
    // The server's own change tag of a collection, asked without the library.
    QString serverCTag(const RealServer &server, const QUrl &url) const;
    bool setProperty(const RealServer &server, const QUrl &url, const QByteArray &property,
                     QString *whyNot) const;

    QHash<QString, RealServer> m_servers;
};

void TestDiscoveryInterop::initTestCase()
{
    for (const RealServer &server : {RealServers::startRadicale(), RealServers::startXandikos()})
        m_servers.insert(server.name, server);
    const RealServer xandikos = m_servers.value(QStringLiteral("Xandikos"));
    if (xandikos.ok) {
        QString why;
        QVERIFY2(setProperty(xandikos, xandikos.calendarUrl,
                             "<d:displayname>" + calendarName.toUtf8() + "</d:displayname>", &why),
                 qPrintable(why));
        QVERIFY2(setProperty(xandikos, xandikos.addressbookUrl,
                             "<d:displayname>" + addressbookName.toUtf8() + "</d:displayname>",
                             &why),
                 qPrintable(why));
    }
}

void TestDiscoveryInterop::cleanupTestCase()
{
    RealServers::stopAll();
}

void TestDiscoveryInterop::addServerRows()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<bool>("fromPrincipal");
    for (const char *name : {"Radicale", "Xandikos"}) {
        QTest::addRow("%s CalDAV from the root", name)
                << QString::fromLatin1(name) << CalDav << false;
        QTest::addRow("%s CalDAV from the principal", name)
                << QString::fromLatin1(name) << CalDav << true;
        QTest::addRow("%s CardDAV from the root", name)
                << QString::fromLatin1(name) << CardDav << false;
        QTest::addRow("%s CardDAV from the principal", name)
                << QString::fromLatin1(name) << CardDav << true;
    }
}

QString TestDiscoveryInterop::serverCTag(const RealServer &server, const QUrl &url) const
{
    const RealServerReply reply = RealServers::send(
            server, "PROPFIND", url,
            "<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\">"
            "<d:prop><cs:getctag/></d:prop></d:propfind>",
            {{"Depth", "0"}});
    QDomDocument document;
    if (reply.status != 207 || !document.setContent(reply.body, true))
        return QString();
    return document
            .elementsByTagNameNS(QStringLiteral("http://calendarserver.org/ns/"),
                                 QStringLiteral("getctag"))
            .item(0)
            .toElement()
            .text();
}

bool TestDiscoveryInterop::setProperty(const RealServer &server, const QUrl &url,
                                       const QByteArray &property, QString *whyNot) const
{
    const RealServerReply reply = RealServers::send(
            server, "PROPPATCH", url,
            "<d:propertyupdate xmlns:d=\"DAV:\" xmlns:ic=\"http://apple.com/ns/ical/\"><d:set>"
            "<d:prop>"
                    + property + "</d:prop></d:set></d:propertyupdate>");
    if (reply.status == 207 && reply.body.contains("200"))
        return true;
    *whyNot = QStringLiteral("PROPPATCH %1: %2 %3")
                      .arg(url.toDisplayString(), QString::number(reply.status),
                           QString::fromUtf8(reply.body));
    return false;
}

void TestDiscoveryInterop::discovery_data()
{
    addServerRows();
}

// From the server's root or from the principal, discovery finds the one collection of the
// protocol with what the server says about it.
void TestDiscoveryInterop::discovery()
{
    QFETCH(QString, server);
    QFETCH(Protocol, protocol);
    QFETCH(bool, fromPrincipal);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    const QUrl configured = s.urlWithCredentials(fromPrincipal ? s.principalUrl : s.rootUrl);
    auto *job = new DavCollectionsFetchJob(DavUrl(configured, protocol));
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    const QUrl expectedUrl = protocol == CalDav ? s.calendarUrl : s.addressbookUrl;
    const DavCollection::List collections = job->collections();
    QCOMPARE(displayForms(collections), QStringList{expectedUrl.toDisplayString()});
    const DavCollection &collection = collections.first();
    QCOMPARE(collection.url().protocol(), protocol);
    QCOMPARE(collection.url().url(), s.urlWithCredentials(expectedUrl));
    QCOMPARE(collection.displayName(), protocol == CalDav ? calendarName : addressbookName);
    const QString ctag = serverCTag(s, expectedUrl);
    QVERIFY(!ctag.isEmpty());
    QCOMPARE(collection.CTag(), ctag);
    QCOMPARE(collection.contentTypes(),
             protocol == CalDav ? expectations.value(server).calendarTypes
                                : DavCollection::ContentTypes(DavCollection::Contacts));
    QCOMPARE(collection.privileges(),
             protocol == CalDav ? expectations.value(server).calendarPrivileges : Privileges(All));
    QVERIFY(!collection.color().isValid());

    QCOMPARE(discovered.size(), 1);
    QCOMPARE(discovered[0][0].value<Protocol>(), protocol);
    QCOMPARE(discovered[0][1].toString(), expectedUrl.toDisplayString());
    QCOMPARE(discovered[0][2].toString(),
             (fromPrincipal ? s.principalUrl : s.rootUrl).toDisplayString());
}

void TestDiscoveryInterop::multiUrlDiscovery_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("Radicale") << QStringLiteral("Radicale");
    QTest::newRow("Xandikos") << QStringLiteral("Xandikos");
}

void TestDiscoveryInterop::multiUrlDiscovery()
{
    QFETCH(QString, server);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    const QUrl root = s.urlWithCredentials(s.rootUrl);
    auto *job = new DavCollectionsMultiFetchJob({DavUrl(root, CalDav), DavUrl(root, CardDav)});
    QSignalSpy discovered(job, &DavCollectionsMultiFetchJob::collectionDiscovered);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    QStringList expected{s.calendarUrl.toDisplayString(), s.addressbookUrl.toDisplayString()};
    expected.sort();
    QCOMPARE(displayForms(job->collections()), expected);
    QCOMPARE(discovered.size(), 2);
    QHash<QString, Protocol> protocols;
    for (const QList<QVariant> &arguments : std::as_const(discovered))
        protocols.insert(arguments[1].toString(), arguments[0].value<Protocol>());
    QCOMPARE(protocols.value(s.calendarUrl.toDisplayString(), GroupDav), CalDav);
    QCOMPARE(protocols.value(s.addressbookUrl.toDisplayString(), GroupDav), CardDav);
}

void TestDiscoveryInterop::listsExactlyWhatTheServerHolds_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("Radicale") << QStringLiteral("Radicale");
    QTest::newRow("Xandikos") << QStringLiteral("Xandikos");
}

// A second calendar (with a colour) and, where the server allows one, a plain collection in
// the home: the calendars are listed, the plain collection and an address book are not.
void TestDiscoveryInterop::listsExactlyWhatTheServerHolds()
{
    QFETCH(QString, server);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    const QUrl extra = RealServers::childUrl(s.calendarHomeUrl, QStringLiteral("team plans/"));
    const QUrl plain = RealServers::childUrl(s.calendarHomeUrl, QStringLiteral("plain/"));
    QString why;
    QVERIFY2(RealServers::makeCalendar(s, extra, QStringLiteral("Team & plans"), &why),
             qPrintable(why));
    const auto removeExtra = qScopeGuard([&] {
        RealServers::remove(s, extra);
        RealServers::remove(s, plain);
    });
    if (expectations.value(server).plainCollections)
        QVERIFY2(RealServers::makeCollection(s, plain, &why), qPrintable(why));
    QVERIFY2(setProperty(s, extra, "<ic:calendar-color>#11223344</ic:calendar-color>", &why),
             qPrintable(why));

    auto *job = new DavCollectionsFetchJob(DavUrl(s.urlWithCredentials(s.rootUrl), CalDav));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    QStringList expected{s.calendarUrl.toDisplayString(), extra.toDisplayString()};
    expected.sort();
    const DavCollection::List collections = job->collections();
    QCOMPARE(displayForms(collections), expected);
    for (const DavCollection &collection : collections) {
        if (collection.url().toDisplayString() != extra.toDisplayString())
            continue;
        QCOMPARE(collection.displayName(), QStringLiteral("Team & plans"));
        QCOMPARE(collection.color().rgba(), QColor(0x11, 0x22, 0x33, 0x44).rgba());
        QCOMPARE(collection.url().url(), s.urlWithCredentials(extra));
    }
}

void TestDiscoveryInterop::wrongPasswordFails()
{
    RealServer s = m_servers.value(QStringLiteral("Radicale"));
    OSTREL_REQUIRE_SERVER(s);
    s.password = QStringLiteral("not the password");

    auto *job = new DavCollectionsFetchJob(DavUrl(s.urlWithCredentials(s.rootUrl), CalDav));
    QVERIFY(!job->exec());
    // The principal lookup's 401 falls back to listing the root, which is refused too.
    QCOMPARE(job->error(), int(ProblemWithRequest));
    QCOMPARE(job->latestResponseCode(), 401);
    QVERIFY(job->collections().isEmpty());
    QVERIFY(!job->errorText().contains(s.password));
}

QTEST_GUILESS_MAIN(TestDiscoveryInterop)
#include "tst_discovery.moc"
