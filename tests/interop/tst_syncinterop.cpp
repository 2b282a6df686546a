/*
 * Runs the item list, multiget, sync-collection and discovery jobs against live Radicale and
 * Xandikos servers and checks that their results agree. The servers are started once, before the
 * first test, and looked up by name in each data row. Each test fills a fresh collection through
 * makeCollection() and put(), runs jobs on it and compares items by display URL, since hashes and
 * sets keyed that way do not depend on the order of a server's answer. The item number drives
 * everything: it fixes the file name, the UID and, for calendars, the component type, so expected
 * counts can be worked out from it.
 */
#include "realservers.h"

#include "davcollectionsfetchjob.h"
#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "davsynccollectionjob.h"
#include "etagcache.h"

#include <QHash>
#include <QSet>
#include <QTest>

#include <memory>

using namespace Ostrel;

// What the servers do, measured here:
// - Both answer one calendar-query under the VCALENDAR filter alone with every event, to-do
//   and journal entry, and an addressbook-query with an empty filter with every vCard.
// - Radicale puts calendar-data and address-data into sync-collection answers; Xandikos
//   answers them with 404, and the job fetches the data with a multiget.
// - An unknown token: Radicale 403 with DAV:valid-sync-token, Xandikos 500.

namespace {

// The component follows from i % 3: 0 gives VEVENT, 1 VTODO and 2 VJOURNAL, so item 4 is a to-do.
// A count divisible by three gives equal shares. i must not be negative, as the remainder is used
// as an array index. The UID depends on i alone, so a second object with another summary is a new
// state of the same entry.
QByteArray calendarObject(int i, const QByteArray &summary)
{
    static const char *const components[] = {"VEVENT", "VTODO", "VJOURNAL"};
    const QByteArray component = components[i % 3];
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//tests//EN\r\nBEGIN:" + component
            + "\r\nUID:withdata-" + QByteArray::number(i)
            + "@ostrel.test\r\nDTSTAMP:20240301T090000Z\r\nDTSTART:20240311T100000Z\r\n"
              "SUMMARY:"
            + summary + " " + QByteArray::number(i) + "\r\nEND:" + component
            + "\r\nEND:VCALENDAR\r\n";
}

// The UID has the same form as in calendarObject(), so one check for "UID:withdata-" serves both
// kinds of collection.
QByteArray vcard(int i, const QByteArray &summary)
{
    const QByteArray n = QByteArray::number(i);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:withdata-" + n + "@ostrel.test\r\nFN:" + summary + " "
            + n + "\r\nN:" + summary + ";" + n + ";;;\r\nEND:VCARD\r\n";
}

// Numbers ending in 3 get a space and an at sign: 3 becomes "item @3.ics", while 4 becomes
// "item-4.ics". Of 45 items these are 3, 13, 23, 33 and 43. The sync test changes item 3, so its
// id comparison also covers an escaped name.
QString itemName(bool calendar, int i)
{
    // Some names need escaping.
    const QString stem =
            i % 10 == 3 ? QStringLiteral("item @%1").arg(i) : QStringLiteral("item-%1").arg(i);
    return stem + (calendar ? QStringLiteral(".ics") : QStringLiteral(".vcf"));
}

// Keyed by display URL, which has no login in it, so the ids equal those built from the bare
// collection URL. A second item with the same URL replaces the first, so the hash's size counts
// distinct items and not list entries.
QHash<QString, DavItem> byId(const DavItem::List &items)
{
    QHash<QString, DavItem> out;
    for (const DavItem &item : items)
        out.insert(item.url().toDisplayString(), item);
    return out;
}

// Uses the same ids as byId(), for comparisons where only membership matters and not the order.
QSet<QString> idSet(const DavItem::List &items)
{
    QSet<QString> ids;
    for (const DavItem &item : items)
        ids.insert(item.url().toDisplayString());
    return ids;
}

} // namespace

// Qt Test calls the private slots in the order they are declared and takes each test's rows from
// the slot of the same name ending in _data. The servers stay up between tests, so each test uses
// a collection name of its own: withdata, sync-data or sync-plain, and discovered. A new test
// needs another name, or it would meet the items of an earlier one.
class TestSyncInterop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void withDataEqualsListingAndMultiget_data();
    void withDataEqualsListingAndMultiget();
    void syncCollectionCycle_data();
    void syncCollectionCycle();
    void discoveryGivesSyncToken_data();
    void discoveryGivesSyncToken();

private:
    // A collection of its own with `count` items; false (with a failed test) when not made.
    bool makeCollection(const RealServer &s, bool calendar, const QString &name, int count,
                        QUrl *collection);
    bool put(const RealServer &s, bool calendar, const QUrl &collection, int i,
             const QByteArray &summary);

    // Filled in initTestCase() and only read afterwards. The keys are the server names that the
    // data rows pass; a name not in here gives a default RealServer, which is what
    // OSTREL_REQUIRE_SERVER then receives.
    QHash<QString, RealServer> m_servers;
};

void TestSyncInterop::initTestCase()
{
    // Both start calls run while the list is built, before the loop body is entered, so the second
    // server is started whatever came of the first.
    for (const RealServer &server : {RealServers::startRadicale(), RealServers::startXandikos()})
        m_servers.insert(server.name, server);
}

void TestSyncInterop::cleanupTestCase()
{
    RealServers::stopAll();
}

// Creates item i or overwrites it, because the URL depends only on the collection, the kind and i.
// The sync test relies on this to change an item. The reason for a failure goes to the test log,
// and the caller decides what to do with the false.
bool TestSyncInterop::put(const RealServer &s, bool calendar, const QUrl &collection, int i,
                          const QByteArray &summary)
{
    QString why;
    const bool ok = RealServers::putItem(
            s, RealServers::childUrl(collection, itemName(calendar, i)),
            calendar ? calendarObject(i, summary) : vcard(i, summary),
            calendar ? "text/calendar; charset=utf-8" : "text/vcard; charset=utf-8", nullptr, &why);
    if (!ok)
        qWarning("%s", qPrintable(why));
    return ok;
}

// QVERIFY returns without a value and so cannot be used in a function that returns bool. Failures
// are logged and handed back here, and callers wrap the call in QVERIFY. *collection is set before
// the server is asked, so it holds a URL even when false is returned. The suffixes keep a calendar
// and an address book of the same name apart when they share a home.
bool TestSyncInterop::makeCollection(const RealServer &s, bool calendar, const QString &name,
                                     int count, QUrl *collection)
{
    QString why;
    bool ok;
    // Radicale has one home for calendars and address books.
    if (calendar) {
        *collection = RealServers::childUrl(s.calendarHomeUrl, name + QLatin1String("-cal/"));
        ok = RealServers::makeCalendar(s, *collection, name, &why);
    } else {
        *collection = RealServers::childUrl(s.addressbookHomeUrl, name + QLatin1String("-book/"));
        ok = RealServers::makeAddressbook(s, *collection, name, &why);
    }
    if (!ok) {
        qWarning("%s", qPrintable(why));
        return false;
    }
    // Stops at the first item that fails, since the tests compare exact counts and a partly filled
    // collection is of no use to them.
    for (int i = 0; i < count; ++i) {
        if (!put(s, calendar, *collection, i, "Entry"))
            return false;
    }
    return true;
}

void TestSyncInterop::withDataEqualsListingAndMultiget_data()
{
    RealServers::addServerAndKindRows();
}

void TestSyncInterop::withDataEqualsListingAndMultiget()
{
    QFETCH(QString, server);
    QFETCH(bool, calendar);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    // Divisible by three, so a calendar holds 15 of each component; the to-do check at the end
    // depends on that.
    constexpr int count = 45;
    QUrl collection;
    QVERIFY(makeCollection(s, calendar, QStringLiteral("withdata"), count, &collection));
    const DavUrl url(s.urlWithCredentials(collection), calendar ? CalDav : CardDav);

    // One item the application already has, one it has in an older state, one it has lost.
    const auto primeCache = [&](const std::shared_ptr<EtagCache> &cache,
                                const DavItem::List &items) {
        // The first item is cached with its current etag and counts as unchanged, the second has a
        // stale one and counts as changed. "gone.ics" is in no listing and so must be reported as
        // deleted, in an address book too. The other 43 are not cached and count as changed, which
        // makes 44 changed and 1 deleted. At least two items are needed.
        cache->setEtag(items.at(0).url().toDisplayString(), items.at(0).etag());
        cache->setEtag(items.at(1).url().toDisplayString(), QStringLiteral("\"old\""));
        cache->setEtag(
                RealServers::childUrl(collection, QStringLiteral("gone.ics")).toDisplayString(),
                QStringLiteral("\"g\""));
    };

    // Jobs delete themselves after their result, so each one's values are taken at once.
    auto plainCache = std::make_shared<EtagCache>();
    // A listing against an empty cache supplies the real etags for priming. Every later job that
    // is compared gets its own cache primed from this same list, so all start from equal states
    // and none can be affected by what another did to its cache.
    auto *first = new DavItemsListJob(url, std::make_shared<EtagCache>());
    QVERIFY2(first->exec(), qPrintable(first->errorText()));
    const DavItem::List firstItems = first->items();
    QCOMPARE(firstItems.size(), count);
    primeCache(plainCache, firstItems);
    auto dataCache = std::make_shared<EtagCache>();
    primeCache(dataCache, firstItems);

    auto *plain = new DavItemsListJob(url, plainCache);
    QVERIFY2(plain->exec(), qPrintable(plain->errorText()));
    const QHash<QString, DavItem> listed = byId(plain->items());
    const QSet<QString> plainChanged = idSet(plain->changedItems());
    const QStringList plainDeleted = plain->deletedItems();
    // The reference for the data: the plain listing gives ids, etags and content types, and this
    // multiget gives the bodies for those ids. The listing with data must match both.
    auto *multiget = new DavItemsFetchJob(url, QStringList(listed.keys()));
    QVERIFY2(multiget->exec(), qPrintable(multiget->errorText()));
    const QHash<QString, DavItem> fetched = byId(multiget->items());

    auto *withData = new DavItemsListJob(url, dataCache);
    withData->setFetchItemData(true);
    QVERIFY2(withData->exec(), qPrintable(withData->errorText()));

    const QHash<QString, DavItem> got = byId(withData->items());
    QCOMPARE(got.size(), count);
    // With equal key sets established here, the lookups in the loop below cannot silently fall
    // back to a default item.
    QCOMPARE(QSet<QString>(got.keyBegin(), got.keyEnd()),
             QSet<QString>(listed.keyBegin(), listed.keyEnd()));
    QSet<QString> contentTypes;
    for (auto it = got.cbegin(); it != got.cend(); ++it) {
        const DavItem &item = it.value();
        const DavItem &expected = listed.value(it.key());
        QCOMPARE(item.contentType(), expected.contentType());
        QCOMPARE(item.etag(), expected.etag());
        QCOMPARE(item.url().url(), expected.url().url());
        QCOMPARE(item.data(), fetched.value(it.key()).data());
        // Equal data alone would also hold if both bodies were empty; the UID shows that there is
        // real content.
        QVERIFY(item.data().contains("UID:withdata-"));
        contentTypes.insert(item.contentType());
    }
    // A calendar has one content type for each of the three components, an address book a single
    // one for its vCards.
    QCOMPARE(contentTypes.size(), calendar ? 3 : 1);
    QCOMPARE(idSet(withData->changedItems()), plainChanged);
    QCOMPARE(plainChanged.size(), count - 1);
    QCOMPARE(withData->deletedItems(), plainDeleted);
    QCOMPARE(plainDeleted.size(), 1);

    // Handed on as read and kept nowhere, the same items come, each once.
    auto handOnCache = std::make_shared<EtagCache>();
    primeCache(handOnCache, firstItems);
    auto *handingOn = new DavItemsListJob(url, handOnCache);
    handingOn->setFetchItemData(true);
    handingOn->setKeepItems(false);
    QHash<QString, DavItem> handed;
    QSet<QString> handedChanged;
    // Counted apart from the hash, which would hide an item handed on twice. 45 calls together
    // with 45 matching ids mean that each item came exactly once.
    int handedCalls = 0;
    connect(handingOn, &DavItemsListJob::itemListed, this, [&](const DavItem &item, bool changed) {
        ++handedCalls;
        handed.insert(item.url().toDisplayString(), item);
        if (changed)
            handedChanged.insert(item.url().toDisplayString());
    });
    QVERIFY2(handingOn->exec(), qPrintable(handingOn->errorText()));
    QCOMPARE(handedCalls, count);
    for (auto it = got.cbegin(); it != got.cend(); ++it) {
        QCOMPARE(handed.value(it.key()).data(), it->data());
        QCOMPARE(handed.value(it.key()).contentType(), it->contentType());
    }
    QCOMPARE(handedChanged, plainChanged);
    // With setKeepItems(false) the signal is the only way to get at the items, while the deleted
    // ids are still there to be read after the job.
    QVERIFY(handingOn->items().isEmpty());
    QCOMPARE(handingOn->deletedItems(), plainDeleted);

    // With a MIME filter the per-component queries carry the data too.
    if (calendar) {
        auto *todos = new DavItemsListJob(url, std::make_shared<EtagCache>());
        todos->setFetchItemData(true);
        todos->setContentMimeTypes({QStringLiteral("application/x-vnd.varnel.calendar.todo")});
        QVERIFY2(todos->exec(), qPrintable(todos->errorText()));
        // Items 1, 4, 7 and so on up to 43 are to-dos: 45 / 3 = 15.
        QCOMPARE(todos->items().size(), count / 3);
        for (const DavItem &item : todos->items())
            QVERIFY(item.data().contains("BEGIN:VTODO"));
    }
}

void TestSyncInterop::syncCollectionCycle_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("calendar");
    QTest::addColumn<bool>("withData");
    // Two servers, two kinds and two data modes give eight rows, named like "Radicale calendar,
    // with data". The server names must be spelled as the keys of m_servers.
    for (const QString &server : {QStringLiteral("Radicale"), QStringLiteral("Xandikos")}) {
        for (bool calendar : {true, false}) {
            for (bool withData : {false, true}) {
                QTest::addRow("%s %s%s", qPrintable(server), calendar ? "calendar" : "address book",
                              withData ? ", with data" : "")
                        << server << calendar << withData;
            }
        }
    }
}

void TestSyncInterop::syncCollectionCycle()
{
    QFETCH(QString, server);
    QFETCH(bool, calendar);
    QFETCH(bool, withData);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    constexpr int count = 12;
    QUrl collection;
    // The name depends on withData, as both rows run against the same server and the second would
    // otherwise find the collection already changed by the first.
    QVERIFY(makeCollection(s, calendar,
                           QStringLiteral("sync-%1").arg(withData ? QStringLiteral("data")
                                                                  : QStringLiteral("plain")),
                           count, &collection));
    const DavUrl url(s.urlWithCredentials(collection), calendar ? CalDav : CardDav);
    const auto idOf = [&](int i) {
        return RealServers::childUrl(collection, itemName(calendar, i)).toDisplayString();
    };

    // Jobs delete themselves after their result, so each one's values are taken at once.
    auto *initial = new DavSyncCollectionJob(url, QString());
    initial->setFetchItemData(withData);
    QVERIFY2(initial->exec(), qPrintable(initial->errorText()));
    QCOMPARE(initial->changedItems().size(), count);
    QVERIFY(initial->removedIds().isEmpty());
    const QString initialToken = initial->syncToken();
    QVERIFY(!initialToken.isEmpty());
    for (const DavItem &item : initial->changedItems()) {
        QVERIFY(!item.etag().isEmpty());
        // The login given with the collection's URL has to be on each item's URL as well, so that
        // the item can be used for further requests.
        QCOMPARE(item.url().url().password(), s.password);
        // Data and content type come together or not at all: without withData the body has no UID
        // and the type is empty, with it both are filled.
        QCOMPARE(item.data().contains("UID:withdata-"), withData);
        QCOMPARE(item.contentType().isEmpty(), !withData);
    }

    // One change and one removal after the initial token, so the next sync must name exactly item
    // 3 as changed and item 5 as removed, and none of the other ten.
    QVERIFY(put(s, calendar, collection, 3, "Changed"));
    QString why;
    QVERIFY2(RealServers::remove(s, RealServers::childUrl(collection, itemName(calendar, 5)), &why),
             qPrintable(why));

    auto *next = new DavSyncCollectionJob(url, initialToken);
    next->setFetchItemData(withData);
    QVERIFY2(next->exec(), qPrintable(next->errorText()));
    const DavItem::List changed = next->changedItems();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().url().toDisplayString(), idOf(3));
    QCOMPARE(next->removedIds(), QStringList{idOf(5)});
    const QString nextToken = next->syncToken();
    // The token has to move on, since the quiet sync below starts from it and expects neither of
    // the two changes again.
    QVERIFY(nextToken != initialToken);
    // The summary is followed by the item number, so "Changed 3" can only come from the new body;
    // the old one said "Entry 3".
    if (withData)
        QVERIFY(changed.first().data().contains("Changed 3"));

    // Nothing happened since.
    auto *quiet = new DavSyncCollectionJob(url, nextToken);
    QVERIFY2(quiet->exec(), qPrintable(quiet->errorText()));
    QVERIFY(quiet->changedItems().isEmpty());
    QVERIFY(quiet->removedIds().isEmpty());

    // A token the server never gave.
    const QString bogus = server == QLatin1String("Xandikos")
            ? QStringLiteral("0123456789012345678901234567890123456789")
            : QStringLiteral("http://radicale.org/ns/sync/0123456789abcdef");
    // Failing is not enough: the job must also mark the token as invalid, although one server
    // answers 403 with a precondition and the other a plain 500. Callers can then tell this from
    // other failures.
    auto *stale = new DavSyncCollectionJob(url, bogus);
    QVERIFY(!stale->exec());
    QVERIFY2(stale->isTokenInvalid(), qPrintable(stale->errorText()));
}

void TestSyncInterop::discoveryGivesSyncToken_data()
{
    RealServers::addServerAndKindRows();
}

void TestSyncInterop::discoveryGivesSyncToken()
{
    QFETCH(QString, server);
    QFETCH(bool, calendar);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    QUrl collection;
    QVERIFY(makeCollection(s, calendar, QStringLiteral("discovered"), 2, &collection));
    // Starts from the principal and not from the collection, so the job has to find the way to the
    // home and the collections in it. Both items were stored before, so the token it brings back
    // already covers them.
    auto *discovery = new DavCollectionsFetchJob(
            DavUrl(s.urlWithCredentials(s.principalUrl), calendar ? CalDav : CardDav));
    discovery->setFetchSyncToken(true);
    QVERIFY2(discovery->exec(), qPrintable(discovery->errorText()));
    // Stays a default collection with an empty URL if nothing matches, which the check after the
    // loop catches. Display URLs are compared because the found URL may carry a login and the one
    // from makeCollection() need not.
    DavCollection found;
    const DavCollection::List collections = discovery->collections();
    for (const DavCollection &c : collections) {
        if (c.url().toDisplayString() == collection.toDisplayString())
            found = c;
    }
    QVERIFY2(!found.url().url().isEmpty(), qPrintable(collection.toDisplayString()));
    QVERIFY(!found.syncToken().isEmpty());

    // The token is one the server takes back: nothing changed since.
    auto *sync = new DavSyncCollectionJob(found.url(), found.syncToken());
    QVERIFY2(sync->exec(), qPrintable(sync->errorText()));
    QVERIFY(sync->changedItems().isEmpty());
    QVERIFY(sync->removedIds().isEmpty());
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the class is defined in this .cpp and the generated code needs its full definition.
QTEST_GUILESS_MAIN(TestSyncInterop)
#include "tst_syncinterop.moc"
