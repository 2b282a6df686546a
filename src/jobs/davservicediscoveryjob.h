#pragma once

#include "davjobbase.h"
#include "davurl.h"
#include "enums.h"
#include "ostrel_export.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace Ostrel {

class DavServiceDiscoveryJobPrivate;

// Finds the CalDAV and CardDAV services of an account (RFC 6764) from an e-mail address
// (alice@example.org), a host (example.org, dav.example.org:8443) or a URL: DNS SRV and TXT
// records of a domain, then the well-known URLs, then the context path, whose principal names
// the home sets. Fails only when no protocol asked for was found; stepsTried() tells what
// every step answered, also after success.
//
// Credentials go to the host given, or to the target of an SRV record within the domain
// given; a redirect takes them along only to the same origin.
class OSTREL_EXPORT DavServiceDiscoveryJob : public DavJobBase
{
    Q_OBJECT
public:
    enum Step {
        NoStep,
        // The SRV record's target with the TXT record's path.
        DnsStep,
        // /.well-known/caldav or /.well-known/carddav.
        WellKnownStep,
        // The URL given, or "/" of the host found.
        ContextPathStep,
    };
    Q_ENUM(Step)

    explicit DavServiceDiscoveryJob(const QString &address, QObject *parent = nullptr);
    ~DavServiceDiscoveryJob() override;

    // Whether discovery can start from the text: an e-mail address, a host (with a port or
    // not) or an http(s) URL.
    static bool isValidAddress(const QString &address);

    // CalDav and CardDav by default; GroupDav has no discovery and is left out.
    void setProtocols(const QList<Protocol> &protocols);
    QList<Protocol> protocols() const;
    // Also _caldav._tcp / _carddav._tcp and http:// (default false). A URL given as http://
    // is always asked.
    void setPlainHttpAllowed(bool allowed);
    bool isPlainHttpAllowed() const;
    void setCredentials(const QString &user, const QString &password);
    // Instead of a user name and password (DavUrl::setBearerToken).
    void setBearerToken(const QString &token);
    // The DNS server to ask (port 53); the system's by default.
    void setNameserver(const QHostAddress &nameserver);

    void start() override;

    // The protocols found, in the order asked for.
    QList<Protocol> foundProtocols() const;
    // The principal, and the home sets it named, with the credentials where they may go.
    DavUrl principalUrl(Protocol protocol) const;
    DavUrl::List homeSets(Protocol protocol) const;
    Step foundBy(Protocol protocol) const;
    // One translated line per step taken, in order.
    QStringList stepsTried() const;

private:
    Q_DECLARE_PRIVATE(DavServiceDiscoveryJob)
};

} // namespace Ostrel
