#include "realservers.h"

#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "etagcache.h"

#include <QHash>
#include <QSet>
#include <QTest>

#include <memory>

using namespace Ostrel;

namespace {

const QString eventType = QStringLiteral("application/x-vnd.varnel.calendar.event");
const QString todoType = QStringLiteral("application/x-vnd.varnel.calendar.todo");
const QString journalType = QStringLiteral("application/x-vnd.varnel.calendar.journal");
const QString contactType = QStringLiteral("text/directory");

constexpr int itemCount = 200;

// Server quirks met on the way, kept here rather than in the code:
// - Radicale 3.1 answers HTTP/1.0 and closes every connection, so each request of a list job
//   runs on a connection of its own.
// - Both servers write an item's CR LF line ends raw into the multiget XML, where every XML
//   parser turns them into LF; the library puts the CR LF back. The data is compared by its
//   UID and summary lines and its line ends, not byte for byte (servers may reformat items).

struct Sample
{
    QString name;
    QString contentType;
    QByteArray data;
};

// Item i of a calendar: events, to-dos and journal entries in turn. Some names need escaping.
Sample calendarSample(int i, const QByteArray &summary = "Entry")
{
    static const char *const components[] = {"VEVENT", "VTODO", "VJOURNAL"};
    static const QString types[] = {eventType, todoType, journalType};
    const QByteArray component = components[i % 3];
    const QByteArray uid = "sync-" + QByteArray::number(i) + "@ostrel.test";
    QByteArray data = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//tests//EN\r\nBEGIN:"
            + component + "\r\nUID:" + uid + "\r\nDTSTAMP:20240301T090000Z\r\n";
    if (component == "VEVENT")
        data += "DTSTART:20240311T100000Z\r\nDTEND:20240311T110000Z\r\n";
    else
        data += "DTSTART:20240311T100000Z\r\n";
    data += "SUMMARY:" + summary + " " + QByteArray::number(i) + "\r\nEND:" + component
            + "\r\nEND:VCALENDAR\r\n";
    const QString name = i % 40 == 7
            ? QStringLiteral("team meeting@%1.ics").arg(i)
            : QStringLiteral("item-%1.ics").arg(i, 3, 10, QLatin1Char('0'));
    return {name, types[i % 3], data};
}

Sample contactSample(int i, const QByteArray &summary = "Entry")
{
    const QByteArray n = QByteArray::number(i);
    const QByteArray data = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:sync-" + n + "@ostrel.test\r\nFN:"
            + summary + " " + n + "\r\nN:" + summary + ";" + n + ";;;\r\nEND:VCARD\r\n";
    const QString name = i % 40 == 7
            ? QStringLiteral("card +%1.vcf").arg(i)
            : QStringLiteral("card-%1.vcf").arg(i, 3, 10, QLatin1Char('0'));
    return {name, contactType, data};
}

} // namespace

class TestItemSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void listFetchChangeList_data();
    void listFetchChangeList();

private:
    QHash<QString, RealServer> m_servers;
};

void TestItemSync::initTestCase()
{
    for (const RealServer &server : {RealServers::startRadicale(), RealServers::startXandikos()})
        m_servers.insert(server.name, server);
}

void TestItemSync::cleanupTestCase()
{
    RealServers::stopAll();
}

void TestItemSync::listFetchChangeList_data()
{
    RealServers::addServerAndKindRows();
}

void TestItemSync::listFetchChangeList()
{
    QFETCH(QString, server);
    QFETCH(bool, calendar);
    const RealServer s = m_servers.value(server);
    OSTREL_REQUIRE_SERVER(s);

    // A collection of its own, so that the other tests' items do not show up (Radicale keeps
    // calendars and address books in the same home).
    QString why;
    QUrl collection;
    if (calendar) {
        collection = RealServers::childUrl(s.calendarHomeUrl, QStringLiteral("sync-calendar/"));
        QVERIFY2(RealServers::makeCalendar(s, collection, QStringLiteral("Sync"), &why),
                 qPrintable(why));
    } else {
        collection = RealServers::childUrl(s.addressbookHomeUrl, QStringLiteral("sync-contacts/"));
        QVERIFY2(RealServers::makeAddressbook(s, collection, QStringLiteral("Sync"), &why),
                 qPrintable(why));
    }
    const auto sample = [calendar](int i, const QByteArray &summary = "Entry") {
        return calendar ? calendarSample(i, summary) : contactSample(i, summary);
    };
    const QByteArray mediaType =
            calendar ? "text/calendar; charset=utf-8" : "text/vcard; charset=utf-8";
    const auto idOf = [&collection](const Sample &sample) {
        return RealServers::childUrl(collection, sample.name).toDisplayString();
    };
    QHash<QString, Sample> stored; // by remote id
    for (int i = 0; i < itemCount; ++i) {
        const Sample item = sample(i);
        QVERIFY2(RealServers::putItem(s, RealServers::childUrl(collection, item.name), item.data,
                                      mediaType, nullptr, &why),
                 qPrintable(why));
        stored.insert(idOf(item), item);
    }

    const DavUrl davUrl(s.urlWithCredentials(collection), calendar ? CalDav : CardDav);
    auto cache = std::make_shared<EtagCache>();

    // First sync: everything is new.
    auto *list = new DavItemsListJob(davUrl, cache);
    QVERIFY2(list->exec(), qPrintable(list->errorText()));
    const DavItem::List listed = list->items();
    QCOMPARE(listed.size(), itemCount);
    QCOMPARE(list->changedItems().size(), itemCount);
    QVERIFY(list->deletedItems().isEmpty());
    QStringList ids;
    QHash<QString, QString> listedEtags;
    for (const DavItem &item : listed) {
        const QString id = item.url().toDisplayString();
        QVERIFY2(stored.contains(id), qPrintable(id));
        QCOMPARE(item.contentType(), stored.value(id).contentType);
        QVERIFY2(!item.etag().isEmpty(), qPrintable(id));
        QCOMPARE(item.url().url().userName(), s.user);
        QCOMPARE(item.url().url().password(), s.password);
        ids << id;
        listedEtags.insert(id, item.etag());
    }

    auto *fetch = new DavItemsFetchJob(davUrl, ids);
    QVERIFY2(fetch->exec(), qPrintable(fetch->errorText()));
    QCOMPARE(fetch->items().size(), itemCount);
    for (const QString &id : std::as_const(ids)) {
        const DavItem item = fetch->item(id);
        const QByteArray data = item.data();
        QVERIFY2(data.contains("UID:sync-"), qPrintable(id));
        QVERIFY2(data.count("\r\n") == data.count('\n'), data.constData());
        const QByteArray line = calendar ? "SUMMARY:" : "FN:";
        const QByteArray &sent = stored.value(id).data;
        const qsizetype at = sent.indexOf(line);
        QVERIFY2(data.contains(sent.mid(at, sent.indexOf('\r', at) - at)), data.constData());
        QCOMPARE(item.etag(), listedEtags.value(id));
        // What the application does with what it stored.
        cache->setEtag(id, item.etag());
    }

    // Meanwhile on the server: five changed, seven deleted, two added.
    QSet<QString> expectedChanged;
    QStringList expectedDeleted;
    for (int i : {3, 41, 47, 100, 199}) {
        const Sample item = sample(i, "Changed");
        QVERIFY2(RealServers::putItem(s, RealServers::childUrl(collection, item.name), item.data,
                                      mediaType, nullptr, &why),
                 qPrintable(why));
        expectedChanged.insert(idOf(item));
    }
    for (int i : {0, 1, 2, 7, 87, 150, 198}) {
        const Sample item = sample(i);
        QVERIFY2(RealServers::remove(s, RealServers::childUrl(collection, item.name), &why),
                 qPrintable(why));
        expectedDeleted << idOf(item);
    }
    for (int i : {itemCount, itemCount + 1}) {
        const Sample item = sample(i);
        QVERIFY2(RealServers::putItem(s, RealServers::childUrl(collection, item.name), item.data,
                                      mediaType, nullptr, &why),
                 qPrintable(why));
        expectedChanged.insert(idOf(item));
    }
    expectedDeleted.sort();

    // Second sync against the application's cache.
    list = new DavItemsListJob(davUrl, cache);
    QVERIFY2(list->exec(), qPrintable(list->errorText()));
    QCOMPARE(list->items().size(), itemCount - 7 + 2);
    QSet<QString> changed;
    QStringList changedIds;
    for (const DavItem &item : list->changedItems()) {
        changed.insert(item.url().toDisplayString());
        changedIds << item.url().toDisplayString();
    }
    QCOMPARE(changed, expectedChanged);
    QCOMPARE(changedIds.size(), expectedChanged.size());
    QCOMPARE(list->deletedItems(), expectedDeleted);

    // And the changed ones come back with their new content.
    fetch = new DavItemsFetchJob(davUrl, changedIds);
    QVERIFY2(fetch->exec(), qPrintable(fetch->errorText()));
    QCOMPARE(fetch->items().size(), changedIds.size());
    for (const DavItem &item : fetch->items()) {
        const QString id = item.url().toDisplayString();
        QVERIFY2(expectedChanged.contains(id), qPrintable(id));
        const bool added = !stored.contains(id);
        QVERIFY2(item.data().contains(added ? "Entry" : "Changed"), item.data().constData());
    }
}

QTEST_GUILESS_MAIN(TestItemSync)
#include "tst_itemsync.moc"
