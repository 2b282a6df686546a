/*
 * Runs DavItemFetchJob against a scripted local HTTP server and checks the item it ends with, the
 * error state and the request that went out. The item given to the job already holds old values,
 * so a test can tell whether a field was replaced, cleared or left alone. Where an answer is
 * wanted, it is queued before exec() runs the job to its end, and the results are then read from
 * the job itself. The last case has no server listening, which gives a failure without any HTTP
 * status.
 */
#include "davitemfetchjob.h"
#include "scriptedserver.h"

#include <ferry.h>

#include <QSignalSpy>
#include <QTest>

using namespace Ostrel;

namespace {
using Headers = QList<QPair<QByteArray, QByteArray>>;

DavItem itemAt(const QUrl &url)
{
    return DavItem(DavUrl(url, CalDav), QStringLiteral("old/type"), "old data",
                   QStringLiteral("\"old\""));
}
} // namespace

class TestItemFetch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fetchesDataTypeAndEtag_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QString>("etag");
        QTest::addColumn<bool>("etagNull");
        QTest::newRow("quoted etag")
                << Headers{{"ETag", "\"abc\""}} << QStringLiteral("\"abc\"") << false;
        // The item starts with the etag "old", so this row passes only if a reply without an ETag
        // header clears it. Keeping it would pair new data with the etag of an earlier version.
        QTest::newRow("no etag drops the old one") << Headers{} << QString() << true;
    }
    void fetchesDataTypeAndEtag()
    {
        QFETCH(Headers, headers);
        QFETCH(QString, etag);
        QFETCH(bool, etagNull);
        ScriptedServer server;
        QVERIFY(server.start());
        Headers h = headers;
        h.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/calendar; charset=utf-8")));
        server.enqueue(200, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", h);

        QUrl url = server.url(QStringLiteral("/cal/a.ics"));
        url.setUserName(QStringLiteral("joe"));
        url.setPassword(QStringLiteral("secret"));
        auto *job = new DavItemFetchJob(itemAt(url));
        // The spy is connected before exec(), since a result signal sent during the run would
        // otherwise be missed.
        QSignalSpy spy(job, &Errand::result);
        job->exec();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(job->error(), 0);
        const DavItem item = job->item();
        QCOMPARE(item.data(), QByteArray("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
        QCOMPARE(item.contentType(), QStringLiteral("text/calendar; charset=utf-8"));
        QCOMPARE(item.etag(), etag);
        // QCOMPARE treats a null and an empty QString as equal, so the null state needs a check of
        // its own.
        QCOMPARE(item.etag().isNull(), etagNull);
        // The item keeps the URL it was given, credentials included.
        QCOMPARE(item.url().url(), url);

        const auto requests = server.requests();
        // A failed QCOMPARE returns from the test, so first() below is not reached with an empty
        // list.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(requests.first().path, QByteArray("/cal/a.ics"));
        QCOMPARE(requests.first().header("User-Agent"), QByteArray("Tovane DAV groupware client"));
        QVERIFY(!requests.first().hasHeader("Cookie"));
    }

    void notFoundLeavesItemAlone()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        server.enqueue(404, "gone");
        const DavItem given = itemAt(server.url(QStringLiteral("/cal/missing.ics")));
        auto *job = new DavItemFetchJob(given);
        QSignalSpy spy(job, &Errand::result);
        job->exec();
        QCOMPARE(job->error(), 300);
        QCOMPARE(job->latestResponseCode(), 404);
        QVERIFY(!job->canRetryLater());
        // Section 1 to the end is everything after the first line break, so the wording of the
        // first line is left open and only the rest is compared.
        QCOMPARE(job->errorText().section(QLatin1Char('\n'), 1),
                 QStringLiteral("Resource not found (404)."));
        QCOMPARE(job->item().data(), given.data());
        QCOMPARE(job->item().etag(), given.etag());
        QCOMPARE(job->item().contentType(), given.contentType());
        QCOMPARE(job->davError().responseCode(), 404);
    }

    void connectionFailureCanBeRetried()
    {
        // A port that was just free: nothing listens there.
        quint16 port;
        {
            ScriptedServer probe;
            QVERIFY(probe.start());
            // The number is copied out because the probe is destroyed at the end of this block,
            // before the job tries to connect.
            port = probe.port();
        }
        QUrl url(QStringLiteral("http://127.0.0.1/cal/a.ics"));
        url.setPort(port);
        url.setUserName(QStringLiteral("joe"));
        url.setPassword(QStringLiteral("hunter2"));
        auto *job = new DavItemFetchJob(itemAt(url));
        QSignalSpy spy(job, &Errand::result);
        job->exec();
        QCOMPARE(job->error(), 300);
        // No HTTP answer came, so the code stays 0. Here the job may be retried, while the 404
        // above counts as final although both report error 300.
        QCOMPARE(job->latestResponseCode(), 0);
        QVERIFY(job->canRetryLater());
        QVERIFY(job->davError().jobErrorCode() != 0);
        // The password was part of the URL given to the job, so a message that quotes that URL
        // could reveal it. Both the translated job error and the full error text are checked.
        QVERIFY(!job->davError().translatedJobError().contains(QLatin1String("hunter2")));
        QVERIFY(!job->errorText().contains(QLatin1String("hunter2")));
    }
};

QTEST_GUILESS_MAIN(TestItemFetch)
#include "tst_itemfetch.moc"
