// `ostrel` against TLS servers with certificates the test makes: the library's reason and how
// to trust the authority on refusal, --ca-file for the authority with every command, and what
// no authority can excuse.

#include <fakedavaccount.h>
#include <scriptedserver.h>
#include <testcertificates.h>
#include <toolrunner.h>

#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

// Runs the built tool as a separate process against an in-process TLS server and checks its exit
// code, its error text and whether any request reached the server. The certificates are generated
// once before the rows run and shared by them, while each row gets its own server, account and
// temporary folder. A data row holds a command with placeholders, which the test replaces once the
// server's port and the folder are known. Rows expecting success need at least one recorded
// request; rows expecting refusal need none, plus the reason in a fixed order on stderr.
class TestOstrelTls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip or a failure in initTestCase keeps Qt Test from running the rows, so none of them
        // starts without usable certificates.
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        QVERIFY2(m_certificates.generate(), qPrintable(m_certificates.errorString()));
    }

    void commandOverTls_data()
    {
        // The command line; URL stands for the server's URL of the path after it, DIR for a
        // temporary folder, FILE for an event in it.
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("server");
        QTest::addColumn<bool>("caFile");
        QTest::addColumn<int>("exitCode");
        // The library's reason, after "The secure connection failed. ".
        QTest::addColumn<QString>("reason");

        const QString unknown = QStringLiteral("The server's certificate was issued by an unknown "
                                               "certificate authority (Ostrel Test CA).");
        // The order matters: the "list" rows below take their command from index 1. Each entry
        // yields two rows, one refused without the authority and one accepted with it.
        const QList<QStringList> commands = {
                {QStringLiteral("discover"), QStringLiteral("URL/dav/")},
                {QStringLiteral("list"), QStringLiteral("URL/dav/cal/")},
                {QStringLiteral("get"), QStringLiteral("URL/dav/cal/a.ics")},
                {QStringLiteral("put"), QStringLiteral("--create"), QStringLiteral("FILE"),
                 QStringLiteral("URL/dav/cal/new.ics")},
                {QStringLiteral("delete"), QStringLiteral("URL/dav/cal/a.ics")},
                {QStringLiteral("sync"), QStringLiteral("URL/dav/"), QStringLiteral("DIR")},
        };
        for (const QStringList &command : commands) {
            const QByteArray name = command.first().toUtf8();
            QTest::addRow("%s: unknown authority", name.constData())
                    << command << int(TestCertificates::Good) << false << 1 << unknown;
            QTest::addRow("%s: authority given", name.constData())
                    << command << int(TestCertificates::Good) << true << 0 << QString();
        }
        const QStringList list = commands.at(1);
        QTest::newRow("list: self-signed")
                << list << int(TestCertificates::SelfSigned) << false << 1
                << QStringLiteral("The server's certificate is self-signed; no trusted "
                                  "certificate authority vouches for it.");
        // The reason stops before the date, which depends on when the certificates were made; the
        // test looks for it as a substring, so a prefix is enough.
        QTest::newRow("list: expired, authority given")
                << list << int(TestCertificates::Expired) << true << 1
                << QStringLiteral("The server's certificate expired on ");
        QTest::newRow("list: wrong host name, authority given")
                << list << int(TestCertificates::WrongHost) << true << 1
                << QStringLiteral("The server's certificate is for other.example, not for "
                                  "127.0.0.1.");
    }
    void commandOverTls()
    {
        QFETCH(QStringList, command);
        QFETCH(int, server);
        QFETCH(bool, caFile);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);

        ScriptedServer tls;
        QVERIFY(tls.startTls(m_certificates.serverConfiguration(TestCertificates::Server(server))));
        FakeDavAccount account;
        // "get" and "delete" need this item to exist, while "put --create" targets new.ics, which
        // is not in the account yet.
        account.items.insert("/dav/cal/a.ics", {"\"1\"", FakeDavAccount::event("a")});
        account.serve(tls);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("event.ics"));
        QFile event(file);
        QVERIFY(event.open(QIODevice::WriteOnly));
        event.write(FakeDavAccount::event("new"));
        // Closing flushes the event to disk before the other process reads it.
        event.close();

        QStringList arguments{command.first()};
        if (caFile)
            arguments << QStringLiteral("--ca-file") << m_certificates.caFile();
        // Iterates by value because the placeholder is overwritten: "URL/dav/cal/" loses its first
        // three characters and becomes the server's URL for "/dav/cal/". Other arguments, such as
        // "--create", pass through unchanged.
        for (QString argument : command.mid(1)) {
            if (argument.startsWith(QLatin1String("URL")))
                argument = tls.url(argument.mid(3)).toString();
            else if (argument == QLatin1String("DIR"))
                argument = dir.filePath(QStringLiteral("mirror"));
            else if (argument == QLatin1String("FILE"))
                argument = file;
            arguments << argument;
        }

        const ToolRun run = runToolProcess(QStringLiteral(OSTREL_TOOL_PATH), arguments, {}, 120000);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        if (exitCode == 0) {
            QVERIFY(!tls.requests().isEmpty());
            return;
        }
        // The refusal has to come during the handshake, before any HTTP request is sent.
        QCOMPARE(tls.requests().size(), 0);
        const QString err = QString::fromUtf8(run.err).trimmed();
        const QString host = QStringLiteral("127.0.0.1:%1").arg(tls.port());
        const QString failed =
                QStringLiteral("Could not connect to host %1: The secure connection failed. ")
                        .arg(host);
        // Also guards the order check at the end: once this text is found its index is at least 0,
        // so a missing "--ca-file", with index -1, fails there.
        QVERIFY2(err.contains(failed + reason), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("ferry:")), qPrintable(err));
        // How to trust comes after the library's words.
        QVERIFY2(err.indexOf(QLatin1String("--ca-file")) > err.indexOf(failed + reason),
                 qPrintable(err));
    }

private:
    TestCertificates m_certificates;
};

QTEST_GUILESS_MAIN(TestOstrelTls)
#include "tst_ostrel_tls.moc"
