#pragma once

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

/*
 * Debian's dnsmasq answering on port 53 of an address of 127.53.0.0/16 of its own (Qt 6.4's
 * QDnsLookup asks port 53 only, so the port cannot be a free one; binding it needs root). It
 * answers for the domains given as authoritative (unknown names get NXDOMAIN), reads no
 * system file, forwards nothing, and dies with the test process.
 */
class LoopbackDns
{
public:
    struct Srv
    {
        QString name; // _caldavs._tcp.example.test
        QString target;
        quint16 port = 0;
        quint16 priority = 0;
        quint16 weight = 0;
    };

    LoopbackDns();
    ~LoopbackDns();

    void addSrv(const Srv &record);
    // A TXT record of one string, e.g. "path=/dav/".
    void addTxt(const QString &name, const QString &text);

    // Starts dnsmasq with the records added, authoritative for `domain`; false (whyNot() tells)
    // when it does not come up.
    bool start(const QString &domain);
    QHostAddress address() const { return m_address; }
    QString whyNot() const { return m_whyNot; }
    // The names asked so far, "SRV _caldavs._tcp.example.test" style, in order.
    QStringList queries();

private:
    QStringList m_records;
    QHostAddress m_address;
    QString m_whyNot;
    QByteArray m_log;
    std::unique_ptr<QProcess> m_process;
};
