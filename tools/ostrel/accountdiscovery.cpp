#include "accountdiscovery.h"

#include <QHostAddress>

#include <memory>

namespace OstrelTool {

namespace {
const QString AllowHttpOption = QStringLiteral("allow-http");
const QString NameserverOption = QStringLiteral("nameserver");
} // namespace

void addServiceDiscoveryOptions(CommandLine &cl)
{
    cl.parser().addOption({AllowHttpOption,
                           QStringLiteral("For an address or host: also look for services "
                                          "without TLS (_caldav._tcp, http://).")});
    cl.parser().addOption({NameserverOption,
                           QStringLiteral("For an address: ask this DNS server (port 53) "
                                          "instead of the system's."),
                           QStringLiteral("ADDRESS")});
}

bool needsServiceDiscovery(const QString &text)
{
    return !text.contains(QLatin1String("://"));
}

int discoverHomeSets(CommandLine &cl, const QString &command, const QString &text,
                     const QList<Ostrel::Protocol> &protocols,
                     QHash<Ostrel::Protocol, Ostrel::DavUrl::List> *homeSets, const QString &user)
{
    const QString trimmed = text.trimmed();
    std::unique_ptr<Ostrel::DavServiceDiscoveryJob> job(
            new Ostrel::DavServiceDiscoveryJob(trimmed));
    job->setProtocols(protocols);
    job->setPlainHttpAllowed(cl.parser().isSet(AllowHttpOption));
    if (cl.parser().isSet(NameserverOption)) {
        const QHostAddress nameserver(cl.parser().value(NameserverOption));
        if (nameserver.isNull()) {
            return cl.usageError(QStringLiteral("--nameserver needs an IP address"));
        }
        job->setNameserver(nameserver);
    }

    const bool account = needsServiceDiscovery(trimmed);
    // The user, password and host as a URL of the text would carry them.
    const int at = account ? trimmed.lastIndexOf(QLatin1Char('@')) : -1;
    const QUrl asUrl(account ? QStringLiteral("https://") + trimmed.mid(at + 1) : trimmed,
                     QUrl::TolerantMode);
    const QString subject = account ? trimmed : displayUrl(asUrl);
    if (!Ostrel::DavServiceDiscoveryJob::isValidAddress(trimmed)) {
        return cl.usageError(
                QStringLiteral("not an e-mail address, host or http(s) URL: %1").arg(subject));
    }
    Credentials credentials;
    const QString addressUser = at > 0 ? trimmed : asUrl.userName(QUrl::FullyDecoded);
    if (!cl.credentials(user.isEmpty() ? addressUser : user, asUrl.password(QUrl::FullyDecoded),
                        asUrl.host(), asUrl.port(), &credentials)) {
        return ExitUsage;
    }
    if (!credentials.token.isEmpty()) {
        job->setBearerToken(credentials.token);
    } else if (!credentials.user.isEmpty()) {
        job->setCredentials(credentials.user, credentials.password);
    }

    if (!runJob(job.get())) {
        // Every step on a line of its own: what was tried is the point of the message.
        printErr(errorPrefix(command, subject)
                 + job->errorText().replace(QLatin1Char('\n'), QLatin1String("\n  ")));
        return ExitFailure;
    }
    homeSets->clear();
    for (Ostrel::Protocol protocol : job->foundProtocols()) {
        homeSets->insert(protocol, job->homeSets(protocol));
    }
    return -1;
}

} // namespace OstrelTool
