// `ostrel` against TLS servers with certificates the test makes: the library's reason and how
// to trust the authority on refusal, --ca-file for the authority, and what it cannot excuse.

#include <scriptedserver.h>
#include <testcertificates.h>
#include <toolrun.h>

#include <QSslSocket>
#include <QTest>

class TestOstrelTls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        QVERIFY2(m_certificates.generate(), qPrintable(m_certificates.errorString()));
    }

    void listOverTls_data()
    {
        QTest::addColumn<int>("server");
        QTest::addColumn<bool>("caFile");
        QTest::addColumn<int>("exitCode");
        // The library's reason, after "The secure connection failed. ".
        QTest::addColumn<QString>("reason");

        const QString unknown = QStringLiteral("The server's certificate was issued by an unknown "
                                               "certificate authority (Ostrel Test CA).");
        QTest::newRow("self-signed") << int(TestCertificates::SelfSigned) << false << 1
                                     << QStringLiteral("The server's certificate is self-signed; "
                                                       "no trusted certificate authority vouches "
                                                       "for it.");
        QTest::newRow("unknown authority") << int(TestCertificates::Good) << false << 1 << unknown;
        QTest::newRow("authority given") << int(TestCertificates::Good) << true << 0 << QString();
        QTest::newRow("expired, authority given")
                << int(TestCertificates::Expired) << true << 1
                << QStringLiteral("The server's certificate expired on ");
        QTest::newRow("wrong host name, authority given")
                << int(TestCertificates::WrongHost) << true << 1
                << QStringLiteral("The server's certificate is for other.example, not for "
                                  "127.0.0.1.");
    }
    void listOverTls()
    {
        QFETCH(int, server);
        QFETCH(bool, caFile);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);

        ScriptedServer tls;
        QVERIFY(tls.startTls(m_certificates.serverConfiguration(TestCertificates::Server(server))));
        tls.setHandler([](const ScriptedServer::Request &) {
            return ScriptedServer::multistatus("<d:multistatus xmlns:d=\"DAV:\"/>");
        });
        QStringList arguments{QStringLiteral("list")};
        if (caFile)
            arguments << QStringLiteral("--ca-file") << m_certificates.caFile();
        arguments << tls.url(QStringLiteral("/cal/")).toString();

        const ToolRun::Run run = ToolRun::run(QStringLiteral(OSTREL_TOOL_PATH), arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        if (exitCode == 0) {
            QVERIFY(!tls.requests().isEmpty());
            return;
        }
        QCOMPARE(tls.requests().size(), 0);
        const QString err = QString::fromUtf8(run.err).trimmed();
        QCOMPARE(err.count(QLatin1Char('\n')), 0);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(tls.port());
        const QString failed =
                QStringLiteral("Could not connect to host %1: The secure connection failed. ")
                        .arg(host);
        QVERIFY2(err.startsWith(QStringLiteral("ostrel list: https://%1/cal/: ").arg(host)),
                 qPrintable(err));
        QVERIFY2(err.contains(failed + reason), qPrintable(err));
        // How to trust comes after the library's words, unless an authority was given already.
        const QString hint = QStringLiteral("To trust the certificate authority that issued the "
                                            "server's certificate, name its PEM file with "
                                            "--ca-file FILE.");
        if (caFile)
            QVERIFY2(!err.contains(QLatin1String("--ca-file")), qPrintable(err));
        else
            QVERIFY2(err.endsWith(hint), qPrintable(err));
    }

private:
    TestCertificates m_certificates;
};

QTEST_GUILESS_MAIN(TestOstrelTls)
#include "tst_ostrel_tls.moc"
