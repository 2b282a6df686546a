#include "cli.h"
#include "commands.h"
#include "filenames.h"

#include <Ostrel/Ostrel>

#include <QDir>
#include <QSet>

#include <memory>

namespace OstrelTool {

namespace {

const QString OutputOption = QStringLiteral("output");

struct Request
{
    QUrl url;
    QString remoteId;
};

// Writes one fetched item: to a file in `outputDir`, or its data to stdout with its etag and
// content type on stderr.
bool emitItem(const Ostrel::DavItem &item, const Request &request, Ostrel::Protocol protocol,
              const QString &outputDir, bool several, QSet<QString> *takenLower)
{
    if (outputDir.isEmpty()) {
        writeOut(item.data());
        if (several) {
            printErr(QStringLiteral("URL: %1").arg(request.remoteId));
        }
        printErr(QStringLiteral("ETag: %1").arg(item.etag()));
        printErr(QStringLiteral("Content-Type: %1").arg(item.contentType()));
        return true;
    }
    const QString extension = extensionFor(item.contentType(), item.data(), protocol);
    const QString candidate =
            safeFileName(hrefLeafName(request.url.path(QUrl::FullyEncoded)), extension);
    const QString name = distinctFileName(candidate, extension, request.remoteId, *takenLower);
    takenLower->insert(name.toLower());
    const QString path = QDir(outputDir).filePath(name);
    QString error;
    if (!writeFileAtomically(path, item.data(), &error)) {
        printErr(QStringLiteral("ostrel get: %1").arg(error));
        return false;
    }
    printOut(path);
    return true;
}

} // namespace

int runGet(const QStringList &arguments)
{
    CommandLine cl(QStringLiteral("get"), QStringLiteral("ITEM_URL..."),
                   QStringLiteral("Downloads items. Without --output the data goes to stdout and "
                                  "each item's etag and content type to stderr; with --output "
                                  "each item becomes one file in DIR and its path is printed."));
    cl.parser().addOption({OutputOption,
                           QStringLiteral("Write one file per item into DIR (created if needed)."),
                           QStringLiteral("DIR")});
    cl.parser().addPositionalArgument(QStringLiteral("ITEM_URL"),
                                      QStringLiteral("The URL of an item."),
                                      QStringLiteral("ITEM_URL..."));
    if (const int rc = cl.process(arguments); rc >= 0) {
        return rc;
    }
    const QStringList texts = cl.positionalArguments();
    if (texts.isEmpty()) {
        return cl.usageError(QStringLiteral("no ITEM_URL given"));
    }
    // Every argument is checked before anything is sent.
    QList<Request> requests;
    for (const QString &text : texts) {
        Request request;
        if (!cl.serverUrl(text, &request.url)) {
            return ExitUsage;
        }
        request.remoteId = displayUrl(request.url);
        requests.append(request);
    }
    const QString outputDir = cl.parser().value(OutputOption);
    if (!outputDir.isEmpty() && !QDir().mkpath(outputDir)) {
        printErr(QStringLiteral("ostrel get: cannot create %1").arg(outputDir));
        return ExitFailure;
    }

    bool failed = false;
    QSet<QString> takenLower;
    for (const Request &request : std::as_const(requests)) {
        const Ostrel::DavItem wanted(Ostrel::DavUrl(request.url, cl.protocol()), QString(),
                                     QByteArray(), QString());
        std::unique_ptr<Ostrel::DavItemFetchJob> job(new Ostrel::DavItemFetchJob(wanted));
        job->setAutoDelete(false);
        if (!job->exec()) {
            printErr(QStringLiteral("ostrel get: %1: %2")
                             .arg(request.remoteId, errorLine(job.get())));
            failed = true;
            continue;
        }
        if (!emitItem(job->item(), request, cl.protocol(), outputDir, requests.size() > 1,
                      &takenLower)) {
            failed = true;
        }
    }
    return failed ? ExitFailure : ExitSuccess;
}

} // namespace OstrelTool
