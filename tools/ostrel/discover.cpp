/*
 * Parses one URL, runs a job that fetches the collections behind it, and prints them either as
 * JSON or as tab-separated lines. Printing happens only after the job has succeeded, so a failed
 * run writes no list.
 */
#include "cli.h"
#include "commands.h"
#include "format.h"

#include <Ostrel/Ostrel>

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace OstrelTool {

int runDiscover(const QStringList &arguments)
{
    CommandLine cl(QStringLiteral("discover"), QStringLiteral("URL"),
                   QStringLiteral("Finds the collections (calendars, address books) behind URL, "
                                  "through the user's principal where the protocol has one. "
                                  "Prints one line per collection: URL, display name, content "
                                  "types, colour, change tag and privileges, separated by tabs "
                                  "(\"-\" for an empty field)."));
    cl.addJsonOption();
    cl.parser().addPositionalArgument(QStringLiteral("URL"),
                                      QStringLiteral("A server, principal or collection URL."));
    QUrl url;
    if (const int rc = cl.processOneUrl(arguments, QStringLiteral("URL"), &url); rc >= 0) {
        return rc;
    }

    std::unique_ptr<Ostrel::DavCollectionsFetchJob> job;
    // The retry helper takes a function that makes jobs, not a finished job, so an attempt can
    // start with a new one. The lambda captures `url` and `cl` by reference, and both outlive the
    // call.
    const std::function<Ostrel::DavCollectionsFetchJob *()> make = [&] {
        return new Ostrel::DavCollectionsFetchJob(Ostrel::DavUrl(url, cl.protocol()));
    };
    if (!runRetryingOrPrintError(QStringLiteral("discover"), displayUrl(url), job, make)) {
        return ExitFailure;
    }
    printAll(job->collections(), cl.json(), collectionToJson, collectionToLine);
    return ExitSuccess;
}

} // namespace OstrelTool
