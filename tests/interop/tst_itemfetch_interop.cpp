/*
 * Puts one event on a real CalDAV server with a plain helper request and reads it back through
 * DavItemFetchJob, so that the job's data, content type and etag are held against what a server
 * really answers. Each data row starts its server anew and checks that it is there before using
 * its URLs. The same test then asks for a name it did not put there, and a second test logs in
 * with a false password, which fixes what a failing job reports.
 */
#include "davitemfetchjob.h"
#include "realservers.h"

#include <QTest>

using namespace Ostrel;

namespace {
const QByteArray sampleEvent =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//tests//EN\r\n"
        "BEGIN:VEVENT\r\nUID:fetch-1@ostrel.test\r\nDTSTAMP:20261201T100000Z\r\n"
        "DTSTART:20261224T180000Z\r\nDTEND:20261224T200000Z\r\n"
        "SUMMARY:Christmas dinner\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class TestItemFetchInterop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fetchesAnItemPutByTheTest_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("Radicale") << QStringLiteral("Radicale");
        QTest::newRow("Xandikos") << QStringLiteral("Xandikos");
    }
    void fetchesAnItemPutByTheTest()
    {
        QFETCH(QString, server);
        const RealServer s = server == QLatin1String("Radicale") ? RealServers::startRadicale()
                                                                 : RealServers::startXandikos();
        OSTREL_REQUIRE_SERVER(s);
        const QUrl itemUrl = RealServers::childUrl(s.calendarUrl, QStringLiteral("fetch-1.ics"));
        QString why;
        QByteArray putEtag;
        QVERIFY2(RealServers::putItem(s, itemUrl, sampleEvent, "text/calendar; charset=utf-8",
                                      &putEtag, &why),
                 qPrintable(why));

        auto *job = new DavItemFetchJob(DavItem(DavUrl(s.urlWithCredentials(itemUrl), CalDav),
                                                QString(), QByteArray(), QString()));
        QVERIFY2(job->exec(), qPrintable(job->errorText()));
        const DavItem item = job->item();
        QVERIFY(item.data().contains("SUMMARY:Christmas dinner"));
        QVERIFY(item.contentType().startsWith(QLatin1String("text/calendar")));
        QVERIFY(!item.etag().isEmpty());
        // An answer to a PUT need not carry an ETag header. Without one there is nothing to
        // compare, and the check above that the fetched etag is not empty has to do.
        if (!putEtag.isEmpty())
            QCOMPARE(item.etag(), QString::fromLatin1(putEtag));

        // A missing item is a 404 with the fixed explanation.
        auto *missing = new DavItemFetchJob(
                DavItem(DavUrl(s.urlWithCredentials(RealServers::childUrl(
                                       s.calendarUrl, QStringLiteral("nope.ics"))),
                               CalDav),
                        QString(), QByteArray(), QString()));
        QVERIFY(!missing->exec());
        QCOMPARE(missing->error(), 300);
        QCOMPARE(missing->latestResponseCode(), 404);
        // section() from field 1 drops the first line of the text and compares all that follows,
        // so the wording of the first line stays free.
        QCOMPARE(missing->errorText().section(QLatin1Char('\n'), 1),
                 QStringLiteral("Resource not found (404)."));
    }

    void wrongPasswordIsRefused()
    {
        const RealServer s = RealServers::startRadicale();
        OSTREL_REQUIRE_SERVER(s);
        QUrl url = RealServers::childUrl(s.calendarUrl, QStringLiteral("any.ics"));
        // The user name is right and only the password is false. The item was not put there
        // either, so the 401 also shows that the login is judged before the lookup.
        url.setUserName(s.user);
        url.setPassword(QStringLiteral("not-the-password"));
        auto *job = new DavItemFetchJob(
                DavItem(DavUrl(url, CalDav), QString(), QByteArray(), QString()));
        QVERIFY(!job->exec());
        QCOMPARE(job->latestResponseCode(), 401);
        QVERIFY(job->canRetryLater());
        QVERIFY(!job->errorText().contains(QLatin1String("not-the-password")));
    }
};

QTEST_GUILESS_MAIN(TestItemFetchInterop)
#include "tst_itemfetch_interop.moc"
