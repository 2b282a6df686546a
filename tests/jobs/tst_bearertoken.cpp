// A bearer token given on a DavUrl: sent by the jobs, carried to the URLs they find, refused.
#include "davanswers.h"
#include "davprincipalhomesetsfetchjob.h"
#include "scriptedserver.h"

#include <QTest>

using namespace Ostrel;
using namespace DavAnswers;

namespace {
const QString token = QStringLiteral("eyJhbGciOi.payload.sig");
} // namespace

class TestBearerToken : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<ScriptedServer>();
        QVERIFY(m_server->start());
    }

    void onDavUrl()
    {
        DavUrl url(QUrl(QStringLiteral("https://alice:pw@dav.example/cal/")), CalDav);
        url.setBearerToken(token);
        QCOMPARE(url.bearerToken(), token);
        QCOMPARE(url.url().userName(), QString());
        QCOMPARE(url.toDisplayString(), QStringLiteral("https://dav.example/cal/"));
        url.setBearerToken(QString());
        QCOMPARE(url.url().userInfo(), QString());
        // A user with a password is no token.
        QCOMPARE(
                DavUrl(QUrl(QStringLiteral("https://alice:pw@dav.example/")), CalDav).bearerToken(),
                QString());
    }

    // The token goes with every request to the origin, also to the principal followed.
    void sentAndFollowed()
    {
        Routes routes;
        addPrincipal(routes, "/dav/", "/p/",
                     "<c:calendar-home-set><d:href>/cal/</d:href></c:calendar-home-set>");
        routes.install(*m_server);
        DavUrl url(m_server->url(QStringLiteral("/dav/")), CalDav);
        url.setBearerToken(token);
        auto *job = new DavPrincipalHomeSetsFetchJob(url);
        QVERIFY2(job->exec(), qPrintable(job->errorText()));
        QCOMPARE(job->homeSets(), QStringList{QStringLiteral("/cal/")});
        QCOMPARE(DavUrl(job->answeredUrl(), CalDav).bearerToken(), token);
        QCOMPARE(m_server->requests().size(), 2);
        for (const ScriptedServer::Request &r : m_server->requests())
            QCOMPARE(r.header("Authorization"), "Bearer " + token.toUtf8());
    }

    // The error says that the token was refused, not that a password was wrong.
    void refused()
    {
        m_server->enqueue(challengeReply("Bearer error=\"invalid_token\""));
        DavUrl url(m_server->url(QStringLiteral("/dav/")), CalDav);
        url.setBearerToken(token);
        auto *job = new DavPrincipalHomeSetsFetchJob(url);
        QVERIFY(!job->exec());
        QCOMPARE(job->latestResponseCode(), 401);
        QCOMPARE(job->errorText(),
                 QStringLiteral("There was a problem with the request.\nThe "
                                "server refused the bearer token (401)."));
        QVERIFY(!job->errorText().contains(token));
    }

private:
    std::unique_ptr<ScriptedServer> m_server;
};

QTEST_GUILESS_MAIN(TestBearerToken)
#include "tst_bearertoken.moc"
