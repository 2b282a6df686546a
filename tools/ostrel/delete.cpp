/*
 * Turns a URL and an optional etag into one conditional delete request and its result into an exit
 * code. Usage mistakes return before a request is built, so by the time the job runs there is one
 * URL and a precondition. A failed job is then sorted into three outcomes: already gone, failed
 * without a conflict, or changed on the server.
 */
#include "cli.h"
#include "commands.h"

#include <Ostrel/Ostrel>

#include <memory>

namespace OstrelTool {

int runDelete(const QStringList &arguments)
{
    const QString etagOption = QStringLiteral("etag");
    CommandLine cl(QStringLiteral("delete"), QStringLiteral("ITEM_URL"),
                   QStringLiteral("Deletes the item at ITEM_URL. With --etag only while the "
                                  "server still has that version; without, whatever version it "
                                  "has. An item that is already gone counts as deleted."));
    cl.parser().addOption({etagOption,
                           QStringLiteral("Delete the item only if its etag is still ETAG."),
                           QStringLiteral("ETAG")});
    cl.parser().addPositionalArgument(QStringLiteral("ITEM_URL"),
                                      QStringLiteral("The URL of the item."));
    // Zero or more is an exit code to pass on; a negative value means the command goes on.
    if (const int rc = cl.process(arguments); rc >= 0) {
        return rc;
    }
    if (cl.positionalArguments().size() != 1) {
        return cl.usageError(QStringLiteral("expects exactly one ITEM_URL"));
    }
    // A blank --etag is refused instead of being treated as absent, which would delete whatever
    // version is there.
    if (cl.parser().isSet(etagOption) && cl.parser().value(etagOption).trimmed().isEmpty()) {
        return cl.usageError(QStringLiteral("--etag needs the item's current etag"));
    }
    QUrl url;
    if (!cl.serverUrl(cl.positionalArguments().constFirst(), &url)) {
        return ExitUsage;
    }
    // "If-Match: *" holds for any current version of the item.
    const QString etag = cl.parser().isSet(etagOption) ? etagArgument(cl.parser().value(etagOption))
                                                       : QStringLiteral("*");
    const Ostrel::DavItem item(Ostrel::DavUrl(url, cl.protocol()), QString(), QByteArray(), etag);
    std::unique_ptr<Ostrel::DavItemDeleteJob> job(new Ostrel::DavItemDeleteJob(item));
    if (runJob(job.get())) {
        return ExitSuccess;
    }
    // The precondition also fails for a missing item, so a conflict alone does not show that a
    // newer version exists.
    if (job->hasConflict()
        && (job->freshResponseCode() == 404 || job->freshResponseCode() == 410)) {
        // Nothing matched the precondition because nothing is there any more.
        return ExitSuccess;
    }
    if (!job->hasConflict()) {
        printJobError(QStringLiteral("delete"), displayUrl(url), job.get());
        return ExitFailure;
    }
    // The new etag may be unknown; the message then leaves that part out.
    const QString fresh = job->freshItem().etag();
    printErr(errorPrefix(QStringLiteral("delete"), displayUrl(url))
             + QStringLiteral("conflict: the item changed on the server (412)%1; not deleted")
                       .arg(fresh.isEmpty() ? QString()
                                            : QStringLiteral(", its etag is now %1").arg(fresh)));
    return ExitFailure;
}

} // namespace OstrelTool
