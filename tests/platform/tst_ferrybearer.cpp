// Bearer tokens (RFC 6750): what goes over the wire, where it does not go, and the refusal.
#include <davanswers.h>
#include <ferry.h>
#include <scriptedserver.h>

#include <QTest>

#include <memory>

namespace {

const QString token = QStringLiteral("tok/en+1==");

QUrl withToken(QUrl url)
{
    url.setUserInfo(QString());
    url.setPassword(token, QUrl::DecodedMode);
    return url;
}

std::unique_ptr<Ferry::StoredTransferJob> get(const QUrl &url)
{
    std::unique_ptr<Ferry::StoredTransferJob> job(
            Ferry::storedGet(url, Ferry::Reload, Ferry::HideProgressInfo));
    job->setAutoDelete(false);
    return job;
}

} // namespace

class TestFerryBearer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<ScriptedServer>();
        QVERIFY(m_server->start());
    }

    // The token goes as it is, never as Basic credentials, and never into an error text.
    void sentAsBearer()
    {
        m_server->enqueue(200, "ok");
        auto job = get(withToken(m_server->url(QStringLiteral("/a"))));
        QVERIFY(job->exec());
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().header("Authorization"),
                 QByteArray("Bearer ") + token.toUtf8());
    }

    void refusedWithBearerChallenge_data()
    {
        QTest::addColumn<QByteArray>("params");
        QTest::newRow("bare challenge") << QByteArray();
        QTest::newRow("invalid_token") << QByteArray(", error=\"invalid_token\"");
    }

    // A 401 that asks for a bearer token is not answered again: the token was refused.
    void refusedWithBearerChallenge()
    {
        QFETCH(QByteArray, params);
        m_server->enqueue(DavAnswers::challengeReply("Bearer realm=\"dav\"" + params));
        m_server->enqueue(200, "must not be asked");
        auto job = get(withToken(m_server->url(QStringLiteral("/a"))));
        QVERIFY(!job->exec());
        QCOMPARE(job->error(), int(Ferry::BearerTokenRefused));
        QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QStringLiteral("401"));
        QCOMPARE(job->errorString(),
                 QStringLiteral("The server 127.0.0.1:%1 refused the bearer token.")
                         .arg(m_server->port()));
        QCOMPARE(m_server->requests().size(), 1);
    }

    // A redirect to another origin (localhost instead of 127.0.0.1) leaves the token behind.
    void notToAnotherOrigin()
    {
        const QByteArray other = "http://localhost:" + QByteArray::number(m_server->port()) + "/b";
        m_server->enqueue(ScriptedServer::redirect(302, other));
        m_server->enqueue(200, "ok");
        auto job = get(withToken(m_server->url(QStringLiteral("/a"))));
        QVERIFY(job->exec());
        QCOMPARE(m_server->requests().size(), 2);
        QVERIFY(m_server->requests().at(0).hasHeader("Authorization"));
        QVERIFY(!m_server->requests().at(1).hasHeader("Authorization"));
    }

    void plainHttp_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("sent");
        QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("localhost") << QStringLiteral("localhost") << true;
        QTest::newRow("not loopback") << QStringLiteral("dav.example.invalid") << false;
    }

    // Over plain http the token goes to a loopback host only; elsewhere nothing is sent.
    void plainHttp()
    {
        QFETCH(QString, host);
        QFETCH(bool, sent);
        m_server->enqueue(200, "ok");
        QUrl url = m_server->url(QStringLiteral("/a"));
        url.setHost(host);
        auto job = get(withToken(url));
        QCOMPARE(job->exec(), sent);
        if (sent) {
            QVERIFY(m_server->requests().first().hasHeader("Authorization"));
            return;
        }
        QCOMPARE(job->error(), int(Ferry::BearerTokenNotSent));
        QCOMPARE(job->errorString(),
                 QStringLiteral("The bearer token is not sent to dav.example.invalid:%1 over "
                                "plain http.")
                         .arg(m_server->port()));
    }

private:
    std::unique_ptr<ScriptedServer> m_server;
};

QTEST_GUILESS_MAIN(TestFerryBearer)
#include "tst_ferrybearer.moc"
