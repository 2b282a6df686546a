/*
 * Carries the settings and the running state of a service discovery from step to step. SRV and TXT
 * answers come in through serviceLookedUp() and textLookedUp(), and the URLs to ask wait as
 * Attempt entries, whose outcome attemptFinished() takes together with the job that fetched the
 * home sets. Results are kept apart for each protocol, while the notes on the steps share one
 * list.
 */
#pragma once

#include "davjobbase_p.h"
#include "davservicediscoveryjob.h"
#include "servicediscoveryparser_p.h"

#include <QHash>
#include <QList>
#include <QUrl>

namespace Ostrel {

class DavPrincipalHomeSetsFetchJob;

class DavServiceDiscoveryJobPrivate : public DavJobBasePrivate
{
public:
    struct Attempt
    {
        QUrl url; // without user info
        DavServiceDiscoveryJob::Step step = DavServiceDiscoveryJob::NoStep;
        // Kept for each attempt, since an SRV record may name a host outside the domain given,
        // which must not receive the credentials.
        bool withCredentials = true;
    };
    struct Found
    {
        DavUrl principal;
        DavUrl::List homeSets;
        DavServiceDiscoveryJob::Step step = DavServiceDiscoveryJob::NoStep;
    };

    void nextProtocol();
    void lookUpNextService();
    void serviceLookedUp(const QString &name, bool secure, const QList<ServiceTarget> &targets,
                         const QString &failure);
    void textLookedUp(const QString &name, bool secure, const QList<ServiceTarget> &targets,
                      const QList<QByteArray> &strings);
    void queueHost(const QString &scheme, const QString &host, int port,
                   DavServiceDiscoveryJob::Step firstStep, const QString &contextPath,
                   bool withCredentials);
    void nextAttempt();
    void attemptFinished(const Attempt &attempt, DavPrincipalHomeSetsFetchJob *job);
    void finish();
    QUrl credentialed(const QUrl &url) const;
    bool hasCredentials() const;
    void note(const QString &line);

    QString address;
    DiscoveryInput input;
    QList<Protocol> protocols{CalDav, CardDav};
    bool plainHttpAllowed = false;
    QString user;
    QString password;
    QString token;
    QHostAddress nameserver;

    // The discovery under way.
    int protocolIndex = -1;
    QStringList pendingServices; // SRV names still to ask, "s" suffix for TLS first
    bool anyServiceRecord = false;
    QList<Attempt> attempts;
    // QHash keeps no order, so the order foundProtocols() promises has to come from protocols.
    QHash<int, Found> found;
    QStringList steps;

    Q_DECLARE_PUBLIC(DavServiceDiscoveryJob)
};

} // namespace Ostrel
