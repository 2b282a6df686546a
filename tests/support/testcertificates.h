#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

/*
 * Certificates made by the test with openssl in a temporary folder: a certificate authority
 * and server certificates for 127.0.0.1 signed by it (good, expired, for another host name),
 * and a self-signed one. Nothing is kept in the tree, so none of them can expire there.
 */
class TestCertificates
{
public:
    enum Server { Good, Expired, WrongHost, SelfSigned };

    // Runs openssl; false (and errorString() says why) when it is missing or fails.
    bool generate();
    QString errorString() const { return m_error; }

    // The PEM file of the authority, as a user would give it to --ca-file.
    QString caFile() const;
    QSslCertificate ca() const;
    QSslCertificate certificate(Server server) const;
    // A server configuration presenting this certificate with its key.
    QSslConfiguration serverConfiguration(Server server) const;

private:
    bool run(const QStringList &arguments);
    bool makeServer(const QString &name, const QString &subjectAltName, int days);
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_error;
};
