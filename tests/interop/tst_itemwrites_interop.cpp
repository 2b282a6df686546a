/*
 * Takes one item through create, modify and delete on real servers and reads it back between the
 * writes, so that a job that wrongly claims success or refusal is caught. The etags tie the steps
 * together: `created` keeps the first one and serves later as the outdated copy, while `modified`
 * carries the one from the update. The steps of writeCycle build on each other and cannot change
 * places. Both servers are started once, shared by the rows and stopped at the end.
 */
#include "davitemcreatejob.h"
#include "davitemdeletejob.h"
#include "davitemfetchjob.h"
#include "davitemmodifyjob.h"
#include "realservers.h"

#include <QTest>

using namespace Ostrel;

namespace {

QByteArray eventData(const QByteArray &uid, const QByteArray &summary)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//tests//EN\r\nBEGIN:VEVENT\r\nUID:"
            + uid
            + "\r\nDTSTAMP:20261201T100000Z\r\nDTSTART:20261224T180000Z\r\n"
              "DTEND:20261224T200000Z\r\nSUMMARY:"
            + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

QByteArray cardData(const QByteArray &uid, const QByteArray &name)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:" + name
            + ";;;;\r\nEND:VCARD\r\n";
}

struct Fetched
{
    // Success is 0, so a result that was not filled in cannot pass for a successful fetch.
    int error = -1;
    int responseCode = 0;
    DavItem item;
};

Fetched fetch(const DavItem &item)
{
    // The result of exec() is left aside, because a failing fetch is an expected outcome too:
    // after the delete the caller wants to see the 404. Callers judge by the error and response
    // code.
    auto *job = new DavItemFetchJob(item);
    job->exec();
    return {job->error(), job->latestResponseCode(), job->item()};
}

QByteArray describe(const DavJobBase *job)
{
    // The bytes are a temporary at the call. Callers take constData() inside the QVERIFY2
    // expression itself, since the pointer does not outlive it.
    return (QString::number(job->error()) + QLatin1Char(' ') + job->errorText()).toLocal8Bit();
}

} // namespace

class TestItemWritesInterop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        radicale = RealServers::startRadicale();
        xandikos = RealServers::startXandikos();
    }
    void cleanupTestCase() { RealServers::stopAll(); }

    // One item's whole life on each server: every write either does what it says or is
    // refused, and what the server holds afterwards is checked by reading it back.
    void writeCycle_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("card");
        QTest::addColumn<QString>("contentType");
        for (const char *name : {"Radicale", "Xandikos"}) {
            // The event goes out with the items list's own type, the vCard with none: the
            // job must say what the data is.
            QTest::addRow("%s event", name)
                    << QString::fromLatin1(name) << false
                    << QStringLiteral("application/x-vnd.varnel.calendar.event");
            QTest::addRow("%s vCard", name) << QString::fromLatin1(name) << true << QString();
        }
    }
    void writeCycle()
    {
        QFETCH(QString, server);
        QFETCH(bool, card);
        QFETCH(QString, contentType);
        const RealServer &s = server == QLatin1String("Radicale") ? radicale : xandikos;
        OSTREL_REQUIRE_SERVER(s);

        const QByteArray uid = "write-" + QByteArray(card ? "card" : "event") + "@ostrel.test";
        const QUrl collection = card ? s.addressbookUrl : s.calendarUrl;
        const QUrl url = s.urlWithCredentials(RealServers::childUrl(
                collection,
                QString::fromLatin1(uid)
                        + (card ? QStringLiteral(".vcf") : QStringLiteral(".ics"))));
        const Protocol protocol = card ? CardDav : CalDav;
        const QByteArray first = card ? cardData(uid, "First") : eventData(uid, "First");
        const QByteArray second = card ? cardData(uid, "Second") : eventData(uid, "Second");
        const QByteArray third = card ? cardData(uid, "Third") : eventData(uid, "Third");
        // The marks include the property name and are searched for within the data, which leaves
        // the server free to reorder or reformat the rest of the item.
        const QByteArray firstMark = card ? "FN:First" : "SUMMARY:First";
        const QByteArray secondMark = card ? "FN:Second" : "SUMMARY:Second";

        // Create.
        DavItem created;
        {
            auto *job = new DavItemCreateJob(
                    DavItem(DavUrl(url, protocol), contentType, first, QString()));
            QVERIFY2(job->exec(), describe(job).constData());
            created = job->item();
        }
        // `url` contains the credentials, so this also shows that the job hands them back. The
        // later jobs take their login from this item.
        QCOMPARE(created.url().url(), url);
        QVERIFY(!created.etag().isEmpty());
        Fetched now = fetch(created);
        QCOMPARE(now.error, 0);
        QVERIFY(now.item.data().contains(firstMark));
        QCOMPARE(now.item.etag(), created.etag());

        // Creating at the same URL again must not overwrite.
        {
            // The refused data says Third, which differs from what is stored. Had the server taken
            // it, the mark First would be missing from the fetch below.
            auto *job = new DavItemCreateJob(
                    DavItem(DavUrl(url, protocol), contentType, third, QString()));
            QVERIFY(!job->exec());
            QCOMPARE(job->error(), int(ItemCreateFailed));
            QCOMPARE(job->latestResponseCode(), 412);
            QVERIFY(job->hasConflict());
        }
        now = fetch(created);
        QVERIFY(now.item.data().contains(firstMark));
        QCOMPARE(now.item.etag(), created.etag());

        // Modify with the current etag.
        DavItem modified = created;
        modified.setData(second);
        {
            auto *job = new DavItemModifyJob(modified);
            QVERIFY2(job->exec(), describe(job).constData());
            QCOMPARE(job->freshResponseCode(), 0);
            modified = job->item();
        }
        QCOMPARE(modified.url().url(), url);
        QVERIFY(!modified.etag().isEmpty());
        // The stale writes below depend on this: with an unchanged etag they would match the
        // server's item and go through.
        QVERIFY(modified.etag() != created.etag());
        now = fetch(modified);
        QVERIFY(now.item.data().contains(secondMark));
        QCOMPARE(now.item.etag(), modified.etag());

        // Modify with the etag of before: an edit conflict, with the server's copy.
        {
            DavItem stale = created;
            stale.setData(third);
            auto *job = new DavItemModifyJob(stale);
            QVERIFY(!job->exec());
            QCOMPARE(job->error(), int(ItemModifyFailed));
            QCOMPARE(job->latestResponseCode(), 412);
            QVERIFY(job->hasConflict());
            QCOMPARE(job->freshResponseCode(), 200);
            // The conflict brings the server's present item along, recognised by the text Second
            // and the etag of the update, not the Third that was sent.
            QVERIFY(job->freshItem().data().contains(secondMark));
            QCOMPARE(job->freshItem().etag(), modified.etag());
        }

        // Without an etag nothing is overwritten.
        {
            // Only the etag is taken away; the URL is still right and the item exists. The refusal
            // must therefore come from the missing etag, for the modify and the delete alike.
            DavItem unknown = modified;
            unknown.setEtag(QString());
            unknown.setData(third);
            auto *job = new DavItemModifyJob(unknown);
            QVERIFY(!job->exec());
            QCOMPARE(job->error(), int(ItemModifyFailed));
            auto *del = new DavItemDeleteJob(unknown);
            QVERIFY(!del->exec());
            QCOMPARE(del->error(), int(ItemDeleteFailed));
        }
        now = fetch(modified);
        QCOMPARE(now.error, 0);
        QVERIFY(now.item.data().contains(secondMark));
        QCOMPARE(now.item.etag(), modified.etag());

        // Delete with the etag of before: a conflict, and the item stays.
        {
            auto *job = new DavItemDeleteJob(created);
            QVERIFY(!job->exec());
            QCOMPARE(job->error(), int(ItemDeleteFailed));
            QCOMPARE(job->latestResponseCode(), 412);
            QVERIFY(job->hasConflict());
            QCOMPARE(job->freshResponseCode(), 200);
            QCOMPARE(job->freshItem().etag(), modified.etag());
        }
        now = fetch(modified);
        QCOMPARE(now.error, 0);
        QVERIFY(now.item.data().contains(secondMark));

        // Delete with the current etag.
        {
            auto *job = new DavItemDeleteJob(modified);
            QVERIFY2(job->exec(), describe(job).constData());
            QCOMPARE(job->freshResponseCode(), -1);
        }
        now = fetch(modified);
        // The 404 matters beside the error: it tells an item that is gone from a fetch that failed
        // for another reason.
        QCOMPARE(now.error, int(ProblemWithRequest));
        QCOMPARE(now.responseCode, 404);

        // Deleting it again: it is gone, which is what was asked.
        {
            auto *job = new DavItemDeleteJob(modified);
            QVERIFY2(job->exec(), describe(job).constData());
            // The repeated delete succeeds and reports 0 here, so a caller does not get to see a
            // 404 as the outcome.
            QCOMPARE(job->latestResponseCode(), 0);
        }
    }

private:
    RealServer radicale;
    RealServer xandikos;
};

QTEST_GUILESS_MAIN(TestItemWritesInterop)
#include "tst_itemwrites_interop.moc"
