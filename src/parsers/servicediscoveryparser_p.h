#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

// What a user's account text and the DNS answers of service discovery (RFC 6764) say.
namespace Ostrel {

struct DiscoveryInput
{
    enum Kind {
        Invalid,
        // alice@example.org or example.org: the domain is looked up in DNS first.
        Domain,
        // dav.example.org:8443 or an address literal: no DNS, the host itself is asked.
        Host,
        // http(s)://...: the URL itself, its root through the well-known URLs first.
        Url,
    };
    Kind kind = Invalid;
    QString domain; // Domain and Host: lower case, without the port
    int port = -1; // Host: the port given, else -1
    QUrl url; // Url: as given, user info removed
};

DiscoveryInput parseDiscoveryInput(const QString &text);

struct ServiceTarget
{
    QString host;
    quint16 port = 0;
    quint16 priority = 0;
    quint16 weight = 0;
};

// The order in which to try SRV targets (RFC 2782): by priority, and within one priority a
// weighted random choice, records of weight 0 rarely first. `random(n)` gives a number in
// [0, n). A single target "." means the service is not offered: the list is then empty.
QList<ServiceTarget> orderServiceTargets(QList<ServiceTarget> records,
                                         const std::function<quint32(quint32)> &random);

// The context path of the TXT record's "path=" string (RFC 6764 4); empty when none names
// one or it is no absolute path.
QString contextPathFromTxt(const QList<QByteArray> &strings);

// Whether credentials given for the domain may go to an SRV target: the domain itself or a
// host under it.
bool isWithinDomain(const QString &host, const QString &domain);

} // namespace Ostrel
