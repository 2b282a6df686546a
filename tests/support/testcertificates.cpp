#include "testcertificates.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>

namespace {

QString fileName(TestCertificates::Server server)
{
    switch (server) {
    case TestCertificates::Good:
        return QStringLiteral("good");
    case TestCertificates::Expired:
        return QStringLiteral("expired");
    case TestCertificates::WrongHost:
        return QStringLiteral("wronghost");
    case TestCertificates::SelfSigned:
        return QStringLiteral("selfsigned");
    }
    return QString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool TestCertificates::run(const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1: %2 %3")
                          .arg(arguments.join(QLatin1Char(' ')), openssl.errorString(),
                               QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

bool TestCertificates::makeServer(const QString &name, const QString &subjectAltName, int days)
{
    const QString extensions = path(name + QStringLiteral(".ext"));
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly)
        || ext.write("subjectAltName=" + subjectAltName.toLatin1() + "\n") <= 0)
        return false;
    ext.close();
    // -days -1 makes a certificate that expired a day before it was made.
    return run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                QStringLiteral("-out"), name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + name})
            && run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                    name + QStringLiteral(".crt"), QStringLiteral("-days"), QString::number(days),
                    QStringLiteral("-extfile"), extensions});
}

bool TestCertificates::generate()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString ip = QStringLiteral("IP:127.0.0.1");
    return run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.crt"),
                QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                QStringLiteral("/CN=Ostrel Test CA")})
            && makeServer(fileName(Good), ip, 30) && makeServer(fileName(Expired), ip, -1)
            && makeServer(fileName(WrongHost), QStringLiteral("DNS:other.example"), 30)
            && run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                    QStringLiteral("selfsigned.key"), QStringLiteral("-out"),
                    QStringLiteral("selfsigned.crt"), QStringLiteral("-days"), QStringLiteral("30"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                    QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + ip});
}

QString TestCertificates::caFile() const
{
    return path(QStringLiteral("ca.crt"));
}

QSslCertificate TestCertificates::ca() const
{
    return QSslCertificate(readAll(caFile()));
}

QSslCertificate TestCertificates::certificate(Server server) const
{
    return QSslCertificate(readAll(path(fileName(server) + QStringLiteral(".crt"))));
}

QSslConfiguration TestCertificates::serverConfiguration(Server server) const
{
    const QString name = fileName(server);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(certificate(server));
    conf.setPrivateKey(QSslKey(readAll(path(name + QStringLiteral(".key"))), QSsl::Rsa));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    return conf;
}
