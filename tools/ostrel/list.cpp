/*
 * Turns one command line into one listing and its printed result. The arguments yield the URL, the
 * URL and options yield the protocol, and both go into a job that runList() owns; its items are
 * printed only after it has succeeded, so a failed listing prints no items.
 */
#include "cli.h"
#include "collectionsfinder.h"
#include "commands.h"
#include "format.h"

#include <Ostrel/Ostrel>

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace OstrelTool {

int runList(const QStringList &arguments)
{
    CommandLine cl(QStringLiteral("list"), QStringLiteral("COLLECTION_URL"),
                   QStringLiteral("Lists the items of a collection without their data. Prints "
                                  "one line per item: URL, etag and content type, separated by "
                                  "tabs. Without --protocol the server's discovery tells "
                                  "whether it is a calendar or an address book."));
    cl.addJsonOption();
    cl.parser().addPositionalArgument(QStringLiteral("COLLECTION_URL"),
                                      QStringLiteral("The URL of a calendar or address book."));
    QUrl url;
    // Zero or more is an exit code to return as it is; a negative value means carry on.
    if (const int rc = cl.processOneUrl(arguments, QStringLiteral("COLLECTION_URL"), &url);
        rc >= 0) {
        return rc;
    }

    const Ostrel::Protocol protocol = collectionProtocol(cl, url);
    std::unique_ptr<Ostrel::DavItemsListJob> job;
    // Each call builds a new job with an empty cache of its own, so no etags carry over between
    // calls.
    const std::function<Ostrel::DavItemsListJob *()> make = [&] {
        return new Ostrel::DavItemsListJob(Ostrel::DavUrl(url, protocol),
                                           std::make_shared<Ostrel::EtagCache>());
    };
    if (!runRetryingOrPrintError(QStringLiteral("list"), displayUrl(url), job, make)) {
        return ExitFailure;
    }
    printAll(job->items(), cl.json(), itemToJson, itemToLine);
    return ExitSuccess;
}

} // namespace OstrelTool
