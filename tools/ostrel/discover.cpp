#include "accountdiscovery.h"
#include "cli.h"
#include "collectionsfinder.h"
#include "commands.h"
#include "format.h"

#include <Ostrel/Ostrel>

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace OstrelTool {

namespace {

// Service discovery of an address or host, then the collections of the home sets found.
int discoverAccount(CommandLine &cl, const QString &text)
{
    const QList<Ostrel::Protocol> protocols = commandProtocols(cl);
    if (protocols.contains(Ostrel::GroupDav)) {
        return cl.usageError(QStringLiteral("GroupDAV has no service discovery: give a URL"));
    }
    QHash<Ostrel::Protocol, Ostrel::DavUrl::List> homeSets;
    if (const int rc = discoverHomeSets(cl, QStringLiteral("discover"), text, protocols, &homeSets);
        rc >= 0) {
        return rc;
    }
    Ostrel::DavUrl::List urls;
    for (const Ostrel::Protocol protocol : protocols) {
        urls += homeSets.value(protocol);
    }
    std::unique_ptr<Ostrel::DavCollectionsMultiFetchJob> job(
            new Ostrel::DavCollectionsMultiFetchJob(urls));
    job->setAutoDelete(false);
    if (!job->exec()) {
        printErr(errorPrefix(QStringLiteral("discover"), text) + job->errorText().simplified());
        return ExitFailure;
    }
    printAll(job->collections(), cl.json(), collectionToJson, collectionToLine);
    return ExitSuccess;
}

} // namespace

int runDiscover(const QStringList &arguments)
{
    CommandLine cl(QStringLiteral("discover"), QStringLiteral("ADDRESS|URL"),
                   QStringLiteral("Finds the collections (calendars, address books) behind URL, "
                                  "through the user's principal where the protocol has one, or "
                                  "of an account given by e-mail address or host name (DNS SRV "
                                  "records, then /.well-known/, RFC 6764); without --protocol, "
                                  "those of CalDAV and of CardDAV. "
                                  "Prints one line per collection: URL, display name, content "
                                  "types, colour, change tag and privileges, separated by tabs "
                                  "(\"-\" for an empty field)."));
    cl.addJsonOption();
    addServiceDiscoveryOptions(cl);
    cl.parser().addPositionalArgument(
            QStringLiteral("ADDRESS|URL"),
            QStringLiteral("An e-mail address (alice@example.org) or host (example.org, "
                           "dav.example.org:8443), or a server, principal or collection URL."));
    if (const int rc = cl.process(arguments); rc >= 0) {
        return rc;
    }
    if (cl.positionalArguments().size() != 1) {
        return cl.usageError(QStringLiteral("expects exactly one ADDRESS or URL"));
    }
    const QString text = cl.positionalArguments().constFirst();
    if (needsServiceDiscovery(text)) {
        return discoverAccount(cl, text);
    }

    QUrl url;
    if (!cl.serverUrl(text, &url)) {
        return ExitUsage;
    }
    Ostrel::DavCollection::List collections;
    if (!findCollections(QStringLiteral("discover"), url, commandProtocols(cl), false,
                         &collections)) {
        return ExitFailure;
    }
    printAll(collections, cl.json(), collectionToJson, collectionToLine);
    return ExitSuccess;
}

} // namespace OstrelTool
