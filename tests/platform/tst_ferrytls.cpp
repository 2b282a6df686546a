/*
 * Fetches from a local ScriptedServer with storedGet() and checks how the trust in certificates
 * decides the outcome. An authority added with addCaCertificates() stays trusted for the whole
 * process, so the tests share that state and the order of rows and tests counts. One set of
 * certificates is generated before the tests, and a test that needs an authority not yet trusted
 * makes its own. Jobs are held in a unique_ptr with auto-deletion off, so that they can be read
 * after their result.
 */
#include <ferry.h>
#include <scriptedserver.h>
#include <testcertificates.h>

#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

#include <memory>

namespace {

// The expiry as the error text is expected to spell it. Converting to UTC makes it independent of
// the machine's time zone, and the inner quotes keep the letters UTC from being read as format
// characters.
QString expiry(const QSslCertificate &certificate)
{
    return certificate.expiryDate().toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm 'UTC'"));
}

} // namespace

// TLS against certificates the test makes: refused with the reason in words, accepted once
// their authority is trusted, and an expired one or one for another host refused even then.
class TestFerryTls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all tests of the class, so none of them has to ask for
        // TLS support again.
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        QVERIFY2(m_certificates.generate(), qPrintable(m_certificates.errorString()));
    }

    void handshake_data()
    {
        QTest::addColumn<int>("server");
        QTest::addColumn<bool>("trustCa");
        // The whole error text; %1 is the host and port, %2 the expiry of the certificate.
        QTest::addColumn<QString>("expected");

        const QString failed =
                QStringLiteral("Could not connect to host %1: The secure connection failed. ");
        const QString unknown = QStringLiteral("The server's certificate was issued by an unknown "
                                               "certificate authority (Ostrel Test CA).");
        // Rows without the authority first: once trusted, it stays trusted in this process.
        QTest::newRow("self-signed") << int(TestCertificates::SelfSigned) << false
                                     << failed
                        + QStringLiteral("The server's certificate is self-signed; no trusted "
                                         "certificate authority vouches for it.");
        QTest::newRow("unknown authority")
                << int(TestCertificates::Good) << false << failed + unknown;
        QTest::newRow("expired, unknown authority")
                << int(TestCertificates::Expired) << false
                << failed + QStringLiteral("The server's certificate expired on %2. ") + unknown;
        QTest::newRow("wrong host name, unknown authority")
                << int(TestCertificates::WrongHost) << false
                << failed
                        + QStringLiteral("The server's certificate is for other.example, not for "
                                         "127.0.0.1. ")
                        + unknown;
        QTest::newRow("authority trusted: accepted")
                << int(TestCertificates::Good) << true << QString();
        QTest::newRow("authority trusted: expired still refused")
                << int(TestCertificates::Expired) << true
                << failed + QStringLiteral("The server's certificate expired on %2.");
        QTest::newRow("authority trusted: wrong host name still refused")
                << int(TestCertificates::WrongHost) << true
                << failed
                        + QStringLiteral("The server's certificate is for other.example, not for "
                                         "127.0.0.1.");
        QTest::newRow("authority trusted: a self-signed one is not it")
                << int(TestCertificates::SelfSigned) << true
                << failed
                        + QStringLiteral("The server's certificate is self-signed; no trusted "
                                         "certificate authority vouches for it.");
    }
    void handshake()
    {
        QFETCH(int, server);
        QFETCH(bool, trustCa);
        QFETCH(QString, expected);

        const auto kind = TestCertificates::Server(server);
        // The authority is added by the first row that needs it and not before, since the rows
        // ahead of it expect to be refused as unknown.
        if (trustCa && !m_caAdded) {
            Ferry::addCaCertificates({m_certificates.ca()});
            m_caAdded = true;
        }
        ScriptedServer tls;
        QVERIFY(tls.startTls(m_certificates.serverConfiguration(kind)));
        // Queued for refused rows too; there it stays unused, as the request count at the end
        // shows.
        tls.enqueue(200, "secure");

        std::unique_ptr<Ferry::StoredTransferJob> job(Ferry::storedGet(tls.url()));
        // The unique_ptr owns the job; with auto-deletion on, it would be deleted twice.
        job->setAutoDelete(false);
        QSignalSpy result(job.get(), &Errand::result);
        QVERIFY(result.wait(20000));
        QCOMPARE(result.size(), 1);
        // An empty text marks the row whose handshake must succeed.
        if (expected.isEmpty()) {
            QVERIFY2(job->error() == 0, qPrintable(job->errorString()));
            QCOMPARE(job->data(), QByteArray("secure"));
            return;
        }
        QCOMPARE(job->error(), int(Ferry::SslHandshakeFailed));
        QCOMPARE(job->errorString(),
                 expected.arg(QStringLiteral("127.0.0.1:%1").arg(tls.port()),
                              expiry(m_certificates.certificate(kind))));
        // The handshake failed before any HTTP was sent, so the server has recorded no request.
        QCOMPARE(tls.requests().size(), 0);
    }

    // The usual way to trust a private authority: the first try is refused, the authority is
    // added, and the same server is asked again.
    void trustedAfterARefusal()
    {
        // A separate authority, because the one in m_certificates may already be trusted after the
        // handshake rows.
        TestCertificates own;
        QVERIFY2(own.generate(), qPrintable(own.errorString()));
        ScriptedServer tls;
        QVERIFY(tls.startTls(own.serverConfiguration(TestCertificates::Good)));
        tls.enqueue(200, "secure");
        const auto get = [&tls] {
            std::unique_ptr<Ferry::StoredTransferJob> job(Ferry::storedGet(tls.url()));
            job->setAutoDelete(false);
            QSignalSpy result(job.get(), &Errand::result);
            // -1 stands for no result in time or more than one, so that a timeout cannot pass for
            // the success value 0.
            const int error = result.wait(20000) && result.size() == 1 ? job->error() : -1;
            // The pair holds the data itself, since the job dies when the lambda returns.
            return std::make_pair(error, job->data());
        };
        // The refused try does not reach the HTTP stage, so the single queued answer is still
        // there for the second one.
        QCOMPARE(get().first, int(Ferry::SslHandshakeFailed));
        Ferry::addCaCertificates({own.ca()});
        QCOMPARE(get(), std::make_pair(0, QByteArray("secure")));
    }

    // The thread's connections are replaced on a change of trust; a transfer under way keeps
    // its own to the end.
    void transferUnderWayOutlivesAChangeOfTrust()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        ScriptedServer::Reply slow;
        slow.body = "first";
        // The delay holds the first transfer open while the trust is changed and the second
        // transfer is created.
        slow.delayMs = 300;
        server.enqueue(slow);
        server.enqueue(200, "second");
        std::unique_ptr<Ferry::StoredTransferJob> first(Ferry::storedGet(server.url()));
        first->setAutoDelete(false);
        QSignalSpy firstResult(first.get(), &Errand::result);
        // Waits until the server has the first request; without this, the change of trust could
        // come before the transfer is under way.
        QVERIFY(server.waitForRequests(1));
        Ferry::addCaCertificates({m_certificates.ca()});
        std::unique_ptr<Ferry::StoredTransferJob> second(Ferry::storedGet(server.url()));
        second->setAutoDelete(false);
        QSignalSpy secondResult(second.get(), &Errand::result);
        QVERIFY(firstResult.wait(20000));
        // The second result may have arrived during the wait for the first. wait() looks for a new
        // signal only, so it would time out in that case.
        QVERIFY(secondResult.size() == 1 || secondResult.wait(20000));
        QCOMPARE(first->error(), 0);
        QCOMPARE(first->data(), QByteArray("first"));
        QCOMPARE(second->error(), 0);
        QCOMPARE(second->data(), QByteArray("second"));
        QCOMPARE(server.requests().size(), 2);
    }

private:
    TestCertificates m_certificates;
    // Set once the authority of m_certificates is trusted, which cannot be undone between rows.
    bool m_caAdded = false;
};

QTEST_GUILESS_MAIN(TestFerryTls)
#include "tst_ferrytls.moc"
