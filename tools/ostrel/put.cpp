/*
 * Uploads one local file as one item, either as a new item or as a replacement tied to an etag.
 * The arguments are checked and the file is read whole before any request goes out. A successful
 * write prints the item's URL and etag; a conflict is told apart from other failures, and the
 * server's version is then saved beside the local file where there is one to save. Both kinds of
 * failure end with ExitFailure.
 */
#include "cli.h"
#include "commands.h"

#include <Ostrel/Ostrel>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace OstrelTool {

namespace {

const QString CreateOption = QStringLiteral("create");
const QString EtagOption = QStringLiteral("etag");
const QString ContentTypeOption = QStringLiteral("content-type");

// Keeps the server's copy beside the file the user wanted to upload.
void saveServerCopy(const QString &file, const Ostrel::DavItem &fresh, QString *message)
{
    // Without data there is nothing to keep, and the message goes out as it was.
    if (fresh.data().isEmpty()) {
        return;
    }
    const QString path = file + QStringLiteral(".server");
    QString error;
    // A copy that cannot be written only adds its error to the message, so the conflict itself is
    // still reported. Both values go into one arg() call, so a percent sign in the etag is not
    // taken for a placeholder.
    if (writeFileAtomically(path, fresh.data(), &error)) {
        *message += QStringLiteral("; the server's copy (etag %1) is in %2")
                            .arg(fresh.etag().isEmpty() ? QStringLiteral("unknown") : fresh.etag(),
                                 path);
    } else {
        *message += QStringLiteral("; %1").arg(error);
    }
}

// The answer of a write: its URL and new etag.
int printWritten(const Ostrel::DavItem &written, bool json)
{
    if (json) {
        writeOut(QJsonDocument(QJsonObject{{QStringLiteral("url"), written.url().toDisplayString()},
                                           {QStringLiteral("etag"), written.etag()}})
                         .toJson(QJsonDocument::Indented));
    } else {
        printOut(written.url().toDisplayString() + QLatin1Char('\t') + written.etag());
    }
    return ExitSuccess;
}

} // namespace

int runPut(const QStringList &arguments)
{
    CommandLine cl(QStringLiteral("put"), QStringLiteral("(--create | --etag ETAG) FILE ITEM_URL"),
                   QStringLiteral("Uploads FILE as the item at ITEM_URL: --create makes a new item "
                                  "and fails if the URL is taken, --etag replaces the item only "
                                  "while the server still has that version. Prints the final URL "
                                  "and the new etag, separated by a tab. On a conflict the "
                                  "server's copy is saved as FILE.server."));
    cl.parser().addOption({CreateOption, QStringLiteral("Create a new item.")});
    cl.parser().addOption({EtagOption,
                           QStringLiteral("Replace the item only if its etag is still ETAG."),
                           QStringLiteral("ETAG")});
    cl.parser().addOption({ContentTypeOption,
                           QStringLiteral("The MIME type to send (default: text/calendar or the "
                                          "protocol's vCard type, after the data)."),
                           QStringLiteral("TYPE")});
    cl.parser().addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The data to send."));
    cl.parser().addPositionalArgument(QStringLiteral("ITEM_URL"),
                                      QStringLiteral("Where the item lives on the server."));
    cl.addJsonOption();
    // Zero or more is an exit code and ends the command here; a negative value means go on.
    if (const int rc = cl.process(arguments); rc >= 0) {
        return rc;
    }
    const bool create = cl.parser().isSet(CreateOption);
    const bool modify = cl.parser().isSet(EtagOption);
    // Equal means both options or neither: true and true is as wrong as false and false.
    if (create == modify) {
        return cl.usageError(QStringLiteral("give either --create or --etag ETAG"));
    }
    // isSet() is also true for an option given an empty value, so a blank etag has to be turned
    // away here, before it can stand for the version to replace.
    if (modify && cl.parser().value(EtagOption).trimmed().isEmpty()) {
        return cl.usageError(QStringLiteral("--etag needs the item's current etag"));
    }
    if (cl.positionalArguments().size() != 2) {
        return cl.usageError(QStringLiteral("expects FILE and ITEM_URL"));
    }
    const QString fileName = cl.positionalArguments().at(0);
    QUrl url;
    if (!cl.serverUrl(cl.positionalArguments().at(1), &url)) {
        return ExitUsage;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return cl.usageError(
                QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()));
    }
    // The data is needed in memory twice: to work out the content type and as the body of the
    // item.
    const QByteArray data = file.readAll();
    file.close();
    // A type given by the user is taken as it is, without a look at the data.
    const QString contentType = cl.parser().isSet(ContentTypeOption)
            ? cl.parser().value(ContentTypeOption)
            : uploadContentType(data, cl.protocol());

    const Ostrel::DavUrl davUrl(url, cl.protocol());
    // A new item carries an empty etag; a replacement carries the one the user named, which is the
    // version it expects on the server.
    Ostrel::DavItem item(davUrl, contentType, data,
                         modify ? etagArgument(cl.parser().value(EtagOption)) : QString());
    if (create) {
        std::unique_ptr<Ostrel::DavItemCreateJob> job(new Ostrel::DavItemCreateJob(item));
        if (runJob(job.get())) {
            // Prints the job's item, not the local one, because the final URL and the new etag are
            // known only after the write.
            return printWritten(job->item(), cl.json());
        }
        // Anything but a conflict, such as a network failure, is reported as the job's own error,
        // and no server copy is looked for.
        if (!job->hasConflict()) {
            printJobError(QStringLiteral("put"), displayUrl(url), job.get());
            return ExitFailure;
        }
        QString message = errorPrefix(QStringLiteral("put"), displayUrl(url))
                + QStringLiteral("conflict: an item already exists at this URL (412)");
        // The create job does not fetch what is in the way; the user needs it to decide.
        std::unique_ptr<Ostrel::DavItemFetchJob> fetch(new Ostrel::DavItemFetchJob(item));
        // If this fetch fails too, the conflict is reported without a saved copy.
        if (runJob(fetch.get())) {
            saveServerCopy(fileName, fetch->item(), &message);
        }
        printErr(message);
        return ExitFailure;
    }

    std::unique_ptr<Ostrel::DavItemModifyJob> job(new Ostrel::DavItemModifyJob(item));
    if (runJob(job.get())) {
        return printWritten(job->item(), cl.json());
    }
    if (!job->hasConflict()) {
        printJobError(QStringLiteral("put"), displayUrl(url), job.get());
        return ExitFailure;
    }
    QString message = errorPrefix(QStringLiteral("put"), displayUrl(url));
    // With the item gone there is no server version to save, so only the message differs.
    if (job->freshResponseCode() == 404 || job->freshResponseCode() == 410) {
        message += QStringLiteral("conflict: the item no longer exists on the server (412)");
    } else {
        message += QStringLiteral("conflict: the item changed on the server (412)");
        // The modify job already holds the server's version, so unlike the create case no extra
        // fetch is made here.
        saveServerCopy(fileName, job->freshItem(), &message);
    }
    printErr(message);
    return ExitFailure;
}

} // namespace OstrelTool
