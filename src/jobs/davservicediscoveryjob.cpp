#include "davservicediscoveryjob.h"
#include "davservicediscoveryjob_p.h"

#include "davprincipalhomesetsfetchjob.h"
#include "logging_p.h"
#include "urlorigin_p.h"

#include <ferry.h>
#include <glossstring.h>

#include <QDnsLookup>
#include <QRandomGenerator>

#include <algorithm>

namespace Ostrel {

namespace {

QString protocolTitle(Protocol protocol)
{
    return protocol == CardDav ? QStringLiteral("CardDAV") : QStringLiteral("CalDAV");
}

QString serviceName(Protocol protocol)
{
    return protocol == CardDav ? QStringLiteral("carddav") : QStringLiteral("caldav");
}

QString shown(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

// The failure of a request on one line; where no HTTP answer came, the transfer layer's words
// alone say what happened.
QString failureLine(const DavJobBase *job)
{
    const Error error = job->davError();
    const QString transfer = error.translatedJobError();
    if (job->latestResponseCode() == 0 && !transfer.isEmpty())
        return transfer.simplified();
    return error.errorText().simplified();
}

} // namespace

/*!
    \class Ostrel::DavServiceDiscoveryJob
    \brief Finds the CalDAV and CardDAV services of an account from an address (RFC 6764).

    Starts from an e-mail address (alice@example.org), a host (example.org,
    dav.example.org:8443) or an http(s) URL. For a domain it asks DNS for the SRV records
    _caldavs._tcp and _carddavs._tcp (and _caldav._tcp, _carddav._tcp with
    setPlainHttpAllowed()), in priority and weight order, with the path of the matching TXT
    record; then /.well-known/caldav or /.well-known/carddav on the host found; then the context
    path ("/" or the URL given), whose current-user-principal names the home sets.

    The job fails with ServiceDiscoveryFailed only when no protocol asked for was found; its
    text and stepsTried() say what every step answered. Credentials go to the host given, or to
    the target of an SRV record within the domain given; a redirect takes them along only to
    the same origin, never from https to http.

    The job deletes itself after result() unless setAutoDelete(false) was called, and lives in
    the thread that created it.
*/

/*!
    \enum DavServiceDiscoveryJob::Step
    Which step found a protocol's service.
    \var Ostrel::DavServiceDiscoveryJob::NoStep
    None: the protocol was not found.
    \var Ostrel::DavServiceDiscoveryJob::DnsStep
    The target of an SRV record, with the path of its TXT record.
    \var Ostrel::DavServiceDiscoveryJob::WellKnownStep
    /.well-known/caldav or /.well-known/carddav.
    \var Ostrel::DavServiceDiscoveryJob::ContextPathStep
    The URL given, or "/" of the host found.
*/

/*!
    Creates a discovery of the account \a address, with \a parent as its QObject parent.
*/
DavServiceDiscoveryJob::DavServiceDiscoveryJob(const QString &address, QObject *parent)
    : DavJobBase(new DavServiceDiscoveryJobPrivate, parent)
{
    Q_D(DavServiceDiscoveryJob);
    d->address = address.trimmed();
}

DavServiceDiscoveryJob::~DavServiceDiscoveryJob() = default;

/*!
    Whether discovery can start from \a address: an e-mail address, a host with or without a
    port, or an http(s) URL.
*/
bool DavServiceDiscoveryJob::isValidAddress(const QString &address)
{
    return parseDiscoveryInput(address).kind != DiscoveryInput::Invalid;
}

/*!
    Looks for the services of \a protocols, CalDav and CardDav by default; GroupDav has no
    discovery and is left out.
*/
void DavServiceDiscoveryJob::setProtocols(const QList<Protocol> &protocols)
{
    Q_D(DavServiceDiscoveryJob);
    d->protocols.clear();
    for (Protocol p : protocols) {
        if ((p == CalDav || p == CardDav) && !d->protocols.contains(p))
            d->protocols.append(p);
    }
}

/*!
    The protocols looked for.
*/
QList<Protocol> DavServiceDiscoveryJob::protocols() const
{
    Q_D(const DavServiceDiscoveryJob);
    return d->protocols;
}

/*!
    With \a allowed true, also asks for _caldav._tcp and _carddav._tcp and tries http:// URLs
    (default false). A URL given as http:// is always asked.
*/
void DavServiceDiscoveryJob::setPlainHttpAllowed(bool allowed)
{
    Q_D(DavServiceDiscoveryJob);
    d->plainHttpAllowed = allowed;
}

/*!
    Whether services without TLS are looked for.
*/
bool DavServiceDiscoveryJob::isPlainHttpAllowed() const
{
    Q_D(const DavServiceDiscoveryJob);
    return d->plainHttpAllowed;
}

/*!
    Logs in as \a user with \a password where the credentials may go.
*/
void DavServiceDiscoveryJob::setCredentials(const QString &user, const QString &password)
{
    Q_D(DavServiceDiscoveryJob);
    d->user = user;
    d->password = password;
    d->token.clear();
}

/*!
    Sends \a token as a bearer token instead of a user name and password
    (DavUrl::setBearerToken()).
*/
void DavServiceDiscoveryJob::setBearerToken(const QString &token)
{
    Q_D(DavServiceDiscoveryJob);
    d->token = token;
    d->user.clear();
    d->password.clear();
}

/*!
    Asks the DNS server \a nameserver (on port 53) instead of the system's.
*/
void DavServiceDiscoveryJob::setNameserver(const QHostAddress &nameserver)
{
    Q_D(DavServiceDiscoveryJob);
    d->nameserver = nameserver;
}

/*!
    Starts the discovery; returns at once and reports through result().
*/
void DavServiceDiscoveryJob::start()
{
    Q_D(DavServiceDiscoveryJob);
    d->input = parseDiscoveryInput(d->address);
    if (d->input.kind == DiscoveryInput::Invalid) {
        d->steps.append(
                glossd("libostrel6", "\"%1\" is no e-mail address, host name or http(s) URL.")
                        .subs(d->address)
                        .toString());
        d->finish();
        return;
    }
    if (d->protocols.isEmpty()) {
        d->steps.append(
                glossd("libostrel6", "Only CalDAV and CardDAV have service discovery.").toString());
        d->finish();
        return;
    }
    d->nextProtocol();
}

/*!
    The protocols found, in the order asked for.
*/
QList<Protocol> DavServiceDiscoveryJob::foundProtocols() const
{
    Q_D(const DavServiceDiscoveryJob);
    QList<Protocol> out;
    for (Protocol p : d->protocols) {
        if (d->found.contains(p))
            out.append(p);
    }
    return out;
}

/*!
    The principal found for \a protocol, with the credentials where they may go; empty when the
    protocol was not found.
*/
DavUrl DavServiceDiscoveryJob::principalUrl(Protocol protocol) const
{
    Q_D(const DavServiceDiscoveryJob);
    return d->found.value(protocol).principal;
}

/*!
    The home sets the principal of \a protocol named, with the credentials where they may go.
*/
DavUrl::List DavServiceDiscoveryJob::homeSets(Protocol protocol) const
{
    Q_D(const DavServiceDiscoveryJob);
    return d->found.value(protocol).homeSets;
}

/*!
    The step that found \a protocol's service; NoStep when none did.
*/
DavServiceDiscoveryJob::Step DavServiceDiscoveryJob::foundBy(Protocol protocol) const
{
    Q_D(const DavServiceDiscoveryJob);
    return d->found.value(protocol).step;
}

/*!
    One translated line per step taken, in order, each naming its protocol, what was asked and
    what it answered.
*/
QStringList DavServiceDiscoveryJob::stepsTried() const
{
    Q_D(const DavServiceDiscoveryJob);
    return d->steps;
}

// ---------------------------------------------------------------------------------------------

bool DavServiceDiscoveryJobPrivate::hasCredentials() const
{
    return !token.isEmpty() || !user.isEmpty();
}

QUrl DavServiceDiscoveryJobPrivate::credentialed(const QUrl &url) const
{
    if (!token.isEmpty()) {
        DavUrl withToken(url, CalDav);
        withToken.setBearerToken(token);
        return withToken.url();
    }
    QUrl out = url;
    if (!user.isEmpty()) {
        out.setUserName(user, QUrl::DecodedMode);
        out.setPassword(password, QUrl::DecodedMode);
    }
    return out;
}

void DavServiceDiscoveryJobPrivate::note(const QString &line)
{
    const QString text = protocolTitle(protocols.at(protocolIndex)) + QLatin1String(": ") + line;
    qCDebug(davLog).noquote() << "Discovery:" << text;
    steps.append(text);
}

void DavServiceDiscoveryJobPrivate::nextProtocol()
{
    ++protocolIndex;
    if (protocolIndex >= protocols.size()) {
        finish();
        return;
    }
    attempts.clear();
    pendingServices.clear();
    anyServiceRecord = false;
    const Protocol protocol = protocols.at(protocolIndex);
    switch (input.kind) {
    case DiscoveryInput::Url: {
        const QString path = input.url.path();
        if (path.isEmpty() || path == QLatin1String("/")) {
            queueHost(input.url.scheme().toLower(), input.url.host(), input.url.port(),
                      DavServiceDiscoveryJob::WellKnownStep, QString(), true);
        } else {
            attempts.append({input.url, DavServiceDiscoveryJob::ContextPathStep, true});
        }
        nextAttempt();
        return;
    }
    case DiscoveryInput::Host:
        queueHost(QStringLiteral("https"), input.domain, input.port,
                  DavServiceDiscoveryJob::WellKnownStep, QString(), true);
        if (plainHttpAllowed)
            queueHost(QStringLiteral("http"), input.domain, input.port,
                      DavServiceDiscoveryJob::WellKnownStep, QString(), true);
        nextAttempt();
        return;
    case DiscoveryInput::Domain:
        pendingServices.append(
                QStringLiteral("_%1s._tcp.%2").arg(serviceName(protocol), input.domain));
        if (plainHttpAllowed)
            pendingServices.append(
                    QStringLiteral("_%1._tcp.%2").arg(serviceName(protocol), input.domain));
        lookUpNextService();
        return;
    case DiscoveryInput::Invalid:
        break;
    }
    finish();
}

void DavServiceDiscoveryJobPrivate::queueHost(const QString &scheme, const QString &host, int port,
                                              DavServiceDiscoveryJob::Step firstStep,
                                              const QString &contextPath, bool withCredentials)
{
    QUrl root;
    root.setScheme(scheme);
    root.setHost(host);
    if (port > 0 && port != (scheme == QLatin1String("https") ? 443 : 80))
        root.setPort(port);
    root.setPath(QStringLiteral("/"));
    if (firstStep == DavServiceDiscoveryJob::DnsStep && !contextPath.isEmpty()) {
        QUrl context = root;
        context.setPath(contextPath, QUrl::TolerantMode);
        attempts.append({context, DavServiceDiscoveryJob::DnsStep, withCredentials});
    }
    QUrl wellKnown = root;
    wellKnown.setPath(QLatin1String("/.well-known/") + serviceName(protocols.at(protocolIndex)));
    attempts.append({wellKnown, DavServiceDiscoveryJob::WellKnownStep, withCredentials});
    if (contextPath != QLatin1String("/"))
        attempts.append({root, DavServiceDiscoveryJob::ContextPathStep, withCredentials});
}

void DavServiceDiscoveryJobPrivate::lookUpNextService()
{
    Q_Q(DavServiceDiscoveryJob);
    if (pendingServices.isEmpty()) {
        if (!anyServiceRecord) {
            queueHost(QStringLiteral("https"), input.domain, -1,
                      DavServiceDiscoveryJob::WellKnownStep, QString(), true);
            if (plainHttpAllowed)
                queueHost(QStringLiteral("http"), input.domain, -1,
                          DavServiceDiscoveryJob::WellKnownStep, QString(), true);
        }
        nextAttempt();
        return;
    }
    const QString name = pendingServices.takeFirst();
    const bool secure = name.contains(QLatin1String("s._tcp."));
    auto *lookup = new QDnsLookup(QDnsLookup::SRV, name, q);
    if (!nameserver.isNull())
        lookup->setNameserver(nameserver);
    QObject::connect(lookup, &QDnsLookup::finished, q, [this, lookup, name, secure] {
        lookup->deleteLater();
        QList<ServiceTarget> records;
        for (const QDnsServiceRecord &r : lookup->serviceRecords()) {
            QString target = r.target();
            if (target.endsWith(QLatin1Char('.')) && target.size() > 1)
                target.chop(1);
            records.append({target, r.port(), r.priority(), r.weight()});
        }
        const QString failure =
                lookup->error() == QDnsLookup::NoError ? QString() : lookup->errorString();
        serviceLookedUp(name, secure, records, failure);
    });
    lookup->lookup();
}

void DavServiceDiscoveryJobPrivate::serviceLookedUp(const QString &name, bool secure,
                                                    const QList<ServiceTarget> &records,
                                                    const QString &failure)
{
    Q_Q(DavServiceDiscoveryJob);
    if (!failure.isEmpty() || records.isEmpty()) {
        note(glossd("libostrel6", "DNS %1: no SRV record (%2).")
                     .subs(name)
                     .subs(failure.isEmpty() ? QStringLiteral("-") : failure)
                     .toString());
        lookUpNextService();
        return;
    }
    const QList<ServiceTarget> targets = orderServiceTargets(
            records, [](quint32 bound) { return QRandomGenerator::global()->bounded(bound); });
    anyServiceRecord = true;
    if (targets.isEmpty()) {
        note(glossd("libostrel6", "DNS %1: the SRV record says the service is not offered.")
                     .subs(name)
                     .toString());
        lookUpNextService();
        return;
    }
    auto *lookup = new QDnsLookup(QDnsLookup::TXT, name, q);
    if (!nameserver.isNull())
        lookup->setNameserver(nameserver);
    QObject::connect(lookup, &QDnsLookup::finished, q, [this, lookup, name, secure, targets] {
        lookup->deleteLater();
        QList<QByteArray> strings;
        for (const QDnsTextRecord &r : lookup->textRecords())
            strings += r.values();
        textLookedUp(name, secure, targets, strings);
    });
    lookup->lookup();
}

void DavServiceDiscoveryJobPrivate::textLookedUp(const QString &name, bool secure,
                                                 const QList<ServiceTarget> &targets,
                                                 const QList<QByteArray> &strings)
{
    const QString path = contextPathFromTxt(strings);
    QStringList where;
    for (const ServiceTarget &t : targets)
        where.append(t.host + QLatin1Char(':') + QString::number(t.port));
    const QString targetsText = where.join(QLatin1String(", "));
    note(path.isEmpty() ? glossd("libostrel6", "DNS %1: SRV record points to %2, no TXT path.")
                                  .subs(name)
                                  .subs(targetsText)
                                  .toString()
                        : glossd("libostrel6", "DNS %1: SRV record points to %2, TXT path %3.")
                                  .subs(name)
                                  .subs(targetsText)
                                  .subs(path)
                                  .toString());
    for (const ServiceTarget &t : targets) {
        const bool mayHaveCredentials = isWithinDomain(t.host, input.domain);
        if (!mayHaveCredentials && hasCredentials())
            note(glossd("libostrel6",
                        "The credentials are not sent to %1: it is not within %2. Give its "
                        "URL to use them there.")
                         .subs(t.host)
                         .subs(input.domain)
                         .toString());
        queueHost(secure ? QStringLiteral("https") : QStringLiteral("http"), t.host, t.port,
                  DavServiceDiscoveryJob::DnsStep, path, mayHaveCredentials);
    }
    lookUpNextService();
}

void DavServiceDiscoveryJobPrivate::nextAttempt()
{
    Q_Q(DavServiceDiscoveryJob);
    if (attempts.isEmpty()) {
        nextProtocol();
        return;
    }
    const Attempt attempt = attempts.takeFirst();
    const Protocol protocol = protocols.at(protocolIndex);
    auto *job = new DavPrincipalHomeSetsFetchJob(
            DavUrl(attempt.withCredentials ? credentialed(attempt.url) : attempt.url, protocol), q);
    QObject::connect(job, &Errand::result, q,
                     [this, attempt, job] { attemptFinished(attempt, job); });
    job->start();
}

void DavServiceDiscoveryJobPrivate::attemptFinished(const Attempt &attempt,
                                                    DavPrincipalHomeSetsFetchJob *job)
{
    const Protocol protocol = protocols.at(protocolIndex);
    const QUrl answered = job->answeredUrl();
    const QUrl answeredShown = answered.adjusted(QUrl::RemoveUserInfo);
    // The URL asked and, after redirects or principals followed, the one that answered last.
    const QString where = answeredShown.isEmpty() || answeredShown == attempt.url
            ? shown(attempt.url)
            : glossd("libostrel6", "%1, then %2")
                      .subs(shown(attempt.url))
                      .subs(shown(answeredShown))
                      .toString();

    if (job->error()) {
        QString line = where + QLatin1String(": ") + failureLine(job);
        if (job->latestResponseCode() == 401 && hasCredentials()) {
            if (!attempt.withCredentials)
                line += QLatin1Char(' ')
                        + glossd("libostrel6", "No credentials were sent there.").toString();
            else if (answered.userInfo().isEmpty())
                line += QLatin1Char(' ')
                        + glossd("libostrel6",
                                 "The credentials were not sent to %1: they are for %2 only.")
                                  .subs(answered.host())
                                  .subs(attempt.url.host())
                                  .toString();
        }
        note(line);
        if (job->latestResponseCode() == 0) {
            // Nothing answers there: the other URLs of that origin need not be tried.
            attempts.erase(std::remove_if(attempts.begin(), attempts.end(),
                                          [&attempt](const Attempt &a) {
                                              return Ferry::isSameOrigin(a.url, attempt.url);
                                          }),
                           attempts.end());
        }
        nextAttempt();
        return;
    }
    if (job->homeSets().isEmpty()) {
        note(glossd("libostrel6", "%1: the answer names neither a principal nor a home set.")
                     .subs(where)
                     .toString());
        nextAttempt();
        return;
    }
    Found result;
    result.principal = DavUrl(answered, protocol);
    result.step = attempt.step;
    QStringList shownSets;
    for (const QString &href : job->homeSets()) {
        const QUrl url = resolveHref(answered, href);
        result.homeSets.append(DavUrl(url, protocol));
        shownSets.append(shown(url));
    }
    note(glossd("libostrel6", "%1: the principal %2 names the home sets %3.")
                 .subs(shown(attempt.url))
                 .subs(shown(answered))
                 .subs(shownSets.join(QLatin1String(", ")))
                 .toString());
    found.insert(protocol, result);
    nextProtocol();
}

void DavServiceDiscoveryJobPrivate::finish()
{
    if (found.isEmpty()) {
        setError(ServiceDiscoveryFailed);
        recordTransferErrorText(steps.join(QLatin1Char('\n')));
        updateErrorText();
    }
    emitResult();
}

} // namespace Ostrel
