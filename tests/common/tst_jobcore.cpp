#include "davjobbase.h"
#include "davjobbase_p.h"
#include "davjobsteps_p.h"
#include "etagcache.h"
#include "urlorigin_p.h"

#include <QTest>

using namespace Ostrel;

namespace {
class ProbeJob : public DavJobBase
{
public:
    void start() override { }
    void fail(int error, int responseCode, int transferError)
    {
        d_ptr->recordResponseCode(responseCode);
        d_ptr->setError(error);
        d_ptr->recordTransferError(transferError);
    }
};
} // namespace

class TestJobCore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void errorText_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("responseCode");
        QTest::addColumn<QString>("internal");
        QTest::addColumn<int>("jobError");
        QTest::addColumn<QString>("expected");
        const QString created = QStringLiteral("There was a problem with the request. The item has "
                                               "not been created on the server.\n");
        QTest::newRow("create 412") << 400 << 412 << QStringLiteral("Precondition Failed") << 0
                                    << created + QStringLiteral("Precondition Failed (412).");
        QTest::newRow("create, complete text 163")
                << 400 << 412 << QStringLiteral("Precondition Failed") << 163
                << created + QStringLiteral("Precondition Failed (412).");
        QTest::newRow("problem 403 ignores transfer text")
                << 300 << 403 << QStringLiteral("whatever") << 163
                << QStringLiteral("There was a problem with the request.\nAccess forbidden (403).");
        QTest::newRow("problem 401")
                << 300 << 401 << QString() << 0
                << QStringLiteral("There was a problem with the request.\nInvalid "
                                  "username/password (401).");
        QTest::newRow("problem 404")
                << 300 << 404 << QString() << 0
                << QStringLiteral(
                           "There was a problem with the request.\nResource not found (404).");
        QTest::newRow("problem no answer")
                << 300 << 0 << QString() << 0
                << QStringLiteral("There was a problem with the request.\nHTTP error (0).");
        QTest::newRow("modify response, no text")
                << 332 << 207 << QString() << 0
                << QStringLiteral("There was an error when modifying the properties");
        QTest::newRow("modify response with text")
                << 332 << 207 << QStringLiteral("x") << 0
                << QStringLiteral("There was an error when modifying the properties\nThe server "
                                  "returned more information:\nx");
        QTest::newRow("argument holding a placeholder stays as it is")
                << 420 << 500 << QStringLiteral("%2 odd") << 163
                << QStringLiteral("There was a problem with the request. The item was not modified "
                                  "on the server.\n%2 odd (500).");
        QTest::newRow("no multiget")
                << 301 << 0 << QString() << 0
                << QStringLiteral("Protocol for the collection does not support MULTIGET");
        QTest::newRow("list failed") << 430 << 207 << QString() << 0
                                     << QStringLiteral("There was a problem with the request.");
        QTest::newRow("none") << 0 << 0 << QString() << 0 << QString();
        QTest::newRow("100") << 100 << 0 << QString() << 0 << QString();
        QTest::newRow("999") << 999 << 0 << QString() << 0 << QString();
    }
    void errorText()
    {
        QFETCH(int, number);
        QFETCH(int, responseCode);
        QFETCH(QString, internal);
        QFETCH(int, jobError);
        QFETCH(QString, expected);
        const Error e(static_cast<ErrorNumber>(number), responseCode, internal, jobError);
        QCOMPARE(e.errorText(), expected);
    }

    void translatedJobErrorKeepsCompleteTexts_data()
    {
        QTest::addColumn<int>("jobError");
        QTest::newRow("163") << 163;
        QTest::newRow("0") << 0;
        QTest::newRow("-5") << -5;
    }
    void translatedJobErrorKeepsCompleteTexts()
    {
        QFETCH(int, jobError);
        const Error e(ItemCreateFailed, 500, QStringLiteral("as it is"), jobError);
        QCOMPARE(e.translatedJobError(), QStringLiteral("as it is"));
    }

    void defaultErrorIsEmpty()
    {
        const Error e;
        QCOMPARE(e.errorNumber(), NoError);
        QCOMPARE(e.responseCode(), 0);
        QCOMPARE(e.jobErrorCode(), 0);
        QVERIFY(e.internalErrorText().isNull());
        QVERIFY(e.errorText().isEmpty());
    }

    void canRetryLater_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("transferError");
        QTest::addColumn<bool>("retry");
        QTest::newRow("no answer at all") << 300 << 0 << 114 << true;
        QTest::newRow("refused before sending anything") << 420 << 0 << 0 << false;
        QTest::newRow("no error, no code") << 0 << 0 << 0 << false;
        for (int code : {401, 402, 407, 408, 423, 429, 501, 502, 503, 504, 507, 511})
            QTest::addRow("%d", code) << 300 << code << 163 << true;
        for (int code : {400, 403, 404, 409, 412, 500, 505, 506, 508, 510})
            QTest::addRow("%d", code) << 300 << code << 163 << false;
    }
    void canRetryLater()
    {
        QFETCH(int, error);
        QFETCH(int, code);
        QFETCH(int, transferError);
        QFETCH(bool, retry);
        ProbeJob job;
        job.fail(error, code, transferError);
        QCOMPARE(job.canRetryLater(), retry);
        QCOMPARE(job.hasConflict(), code == 412);
        QCOMPARE(job.latestResponseCode(), code);
        QCOMPARE(int(job.davError().errorNumber()), error);
    }

    void headerLookup_data()
    {
        QTest::addColumn<QString>("headers");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("isNull");
        QTest::newRow("plain") << QStringLiteral("Content-Type: text/calendar\nETag: abc")
                               << QStringLiteral("etag:") << QStringLiteral("abc") << false;
        QTest::newRow("quotes kept") << QStringLiteral("ETag: \"abc\"") << QStringLiteral("etag:")
                                     << QStringLiteral("\"abc\"") << false;
        QTest::newRow("two spaces keep one")
                << QStringLiteral("etag:  abc") << QStringLiteral("etag:") << QStringLiteral(" abc")
                << false;
        QTest::newRow("no space gives empty")
                << QStringLiteral("etag:abc") << QStringLiteral("etag:") << QString() << false;
        QTest::newRow("last wins") << QStringLiteral("location: /a\nLocation: /b")
                                   << QStringLiteral("location:") << QStringLiteral("/b") << false;
        QTest::newRow("absent is null")
                << QStringLiteral("Server: x\n\n") << QStringLiteral("etag:") << QString() << true;
    }
    void headerLookup()
    {
        QFETCH(QString, headers);
        QFETCH(QString, prefix);
        QFETCH(QString, value);
        QFETCH(bool, isNull);
        const QByteArray p = prefix.toLatin1();
        const QString got = JobSteps::headerValue(headers, QLatin1String(p));
        QCOMPARE(got, value);
        QCOMPARE(got.isNull(), isNull);
    }

    void origin_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("same");
        QTest::newRow("same") << QStringLiteral("http://h.example/a")
                              << QStringLiteral("http://h.example/b") << true;
        QTest::newRow("host case") << QStringLiteral("https://H.Example/")
                                   << QStringLiteral("https://h.example:443/x") << true;
        QTest::newRow("upgrade to https") << QStringLiteral("http://h.example/")
                                          << QStringLiteral("https://h.example/") << true;
        QTest::newRow("no downgrade") << QStringLiteral("https://h.example/")
                                      << QStringLiteral("http://h.example/") << false;
        QTest::newRow("other port") << QStringLiteral("http://h.example:8080/")
                                    << QStringLiteral("http://h.example:8081/") << false;
        QTest::newRow("upgrade needs default ports")
                << QStringLiteral("http://h.example:8080/") << QStringLiteral("https://h.example/")
                << false;
        QTest::newRow("other host") << QStringLiteral("http://h.example/")
                                    << QStringLiteral("http://evil.example/") << false;
        QTest::newRow("subdomain") << QStringLiteral("http://h.example/")
                                   << QStringLiteral("http://a.h.example/") << false;
    }
    void origin()
    {
        QFETCH(QString, configured);
        QFETCH(QString, candidate);
        QFETCH(bool, same);
        QUrl conf(configured);
        conf.setUserName(QStringLiteral("joe"));
        conf.setPassword(QStringLiteral("pw"));
        QCOMPARE(isSameOrigin(conf, QUrl(candidate)), same);
        const QUrl result = withCredentialsFor(QUrl(candidate), conf);
        QCOMPARE(result.userName(), same ? QStringLiteral("joe") : QString());
        QCOMPARE(result.password(), same ? QStringLiteral("pw") : QString());
    }

    void resolveHref_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("expected");
        QTest::newRow("rooted") << QStringLiteral("/dav/cal/a%20b.ics")
                                << QStringLiteral("http://joe:pw@h.example:8080/dav/cal/a%20b.ics");
        QTest::newRow("rooted keeps encoded slash")
                << QStringLiteral("/dav/x%2Fy.ics")
                << QStringLiteral("http://joe:pw@h.example:8080/dav/x%2Fy.ics");
        QTest::newRow("relative") << QStringLiteral("a.ics")
                                  << QStringLiteral("http://joe:pw@h.example:8080/dav/cal/a.ics");
        QTest::newRow("absolute same origin")
                << QStringLiteral("http://h.example:8080/other/")
                << QStringLiteral("http://joe:pw@h.example:8080/other/");
        QTest::newRow("absolute other origin") << QStringLiteral("http://evil.example/x")
                                               << QStringLiteral("http://evil.example/x");
    }
    void resolveHref()
    {
        QFETCH(QString, href);
        QFETCH(QString, expected);
        const QUrl request(QStringLiteral("http://joe:pw@h.example:8080/dav/cal/"));
        QCOMPARE(Ostrel::resolveHref(request, href).toString(QUrl::FullyEncoded), expected);
    }

    void etagCacheStates()
    {
        struct Cache : EtagCache
        {
            using EtagCache::setEtagInternal;
        } cache;
        QVERIFY(cache.etagChanged(QStringLiteral("a"), QString()));
        QVERIFY(cache.urls().isEmpty());
        QVERIFY(cache.changedRemoteIds().isEmpty());

        cache.markAsChanged(QStringLiteral("m"));
        QVERIFY(cache.isOutOfDate(QStringLiteral("m")));
        QVERIFY(!cache.contains(QStringLiteral("m")));
        QCOMPARE(cache.changedRemoteIds(), QStringList{QStringLiteral("m")});
        QVERIFY(cache.urls().isEmpty());

        cache.setEtag(QStringLiteral("a"), QStringLiteral("x"));
        QVERIFY(!cache.etagChanged(QStringLiteral("a"), QStringLiteral("x")));
        QVERIFY(cache.etagChanged(QStringLiteral("a"), QStringLiteral("X")));
        QVERIFY(cache.etagChanged(QStringLiteral("b"), QStringLiteral("x")));

        cache.markAsChanged(QStringLiteral("a"));
        QVERIFY(!cache.etagChanged(QStringLiteral("a"), QStringLiteral("x")));
        cache.setEtagInternal(QStringLiteral("a"), QStringLiteral("y"));
        QVERIFY(cache.isOutOfDate(QStringLiteral("a")));
        cache.setEtag(QStringLiteral("a"), QStringLiteral("y"));
        QVERIFY(!cache.isOutOfDate(QStringLiteral("a")));

        cache.setEtag(QStringLiteral("e"), QStringLiteral(""));
        QVERIFY(!cache.etagChanged(QStringLiteral("e"), QString()));

        cache.markAsChanged(QStringLiteral("a"));
        cache.removeEtag(QStringLiteral("a"));
        QVERIFY(!cache.contains(QStringLiteral("a")));
        QVERIFY(!cache.isOutOfDate(QStringLiteral("a")));
        cache.removeEtag(QStringLiteral("absent"));

        cache.setEtag(QStringLiteral("b"), QString());
        cache.setEtag(QStringLiteral("a"), QString());
        cache.setEtag(QStringLiteral("B"), QString());
        QCOMPARE(cache.urls(),
                 (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b"),
                              QStringLiteral("e")}));
    }
};

QTEST_GUILESS_MAIN(TestJobCore)
#include "tst_jobcore.moc"
