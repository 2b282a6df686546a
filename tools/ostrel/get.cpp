/*
 * Downloads the items named on the command line in three passes. The arguments are checked and
 * grouped by the collection they lie in; each group is fetched through one ItemFetcher, whose
 * signals fill the maps of items and errors; then the results are written in the order of the
 * arguments. The remote id ties the passes together: it is the key of both maps and the URL shown
 * to the user. One item's failure does not keep the others from being written, but it makes the
 * exit code a failure.
 */
#include "cli.h"
#include "collectionsfinder.h"
#include "commands.h"
#include "filenames.h"
#include "itemfetcher.h"

#include <Ostrel/Ostrel>

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>

namespace OstrelTool {

namespace {

const QString OutputOption = QStringLiteral("output");

// One argument of the command. The collection key is filled in only when the requests are grouped,
// and later finds the protocol that the item was fetched with.
struct Request
{
    QUrl url;
    QString remoteId;
    QString collectionKey;
};

// Writes one fetched item: to a file in `outputDir`, or its data to stdout with its etag and
// content type on stderr. With `json` set, the item's description is added to it instead of
// printed.
bool emitItem(const Ostrel::DavItem &item, const Request &request, Ostrel::Protocol protocol,
              const QString &outputDir, bool several, QSet<QString> *takenLower, QJsonArray *json)
{
    QJsonObject described{{QStringLiteral("url"), request.remoteId},
                          {QStringLiteral("etag"), item.etag()},
                          {QStringLiteral("contentType"), item.contentType()}};
    if (outputDir.isEmpty() && json) {
        // JSON text holds Unicode, so the data is decoded as UTF-8 and invalid bytes are replaced;
        // the other ways of output write the bytes as they came.
        described.insert(QStringLiteral("data"), QString::fromUtf8(item.data()));
        json->append(described);
        return true;
    }
    if (outputDir.isEmpty()) {
        writeOut(item.data());
        // Stdout carries nothing but data, so with several items the URL on stderr tells which one
        // the etag belongs to.
        if (several) {
            printErr(QStringLiteral("URL: %1").arg(request.remoteId));
        }
        printErr(QStringLiteral("ETag: %1").arg(item.etag()));
        printErr(QStringLiteral("Content-Type: %1").arg(item.contentType()));
        return true;
    }
    const QString extension = extensionFor(item.contentType(), item.data(), protocol);
    // The path is passed still encoded so that an encoded slash does not split it:
    // "/cal/a%2Fb.ics" has the leaf "a%2Fb.ics", which is decoded and made safe afterwards.
    const QString candidate =
            safeFileName(hrefLeafName(request.url.path(QUrl::FullyEncoded)), extension);
    const QString name = distinctFileName(candidate, extension, request.remoteId, *takenLower);
    // Later items must see this name as taken. After "/a/x.ics", an item "/b/X.ics" would collide
    // on "x.ics" and gets a name with a digest of its remote id instead. The set knows the names
    // of this run, not what the directory already holds.
    takenLower->insert(name.toLower());
    const QString path = QDir(outputDir).filePath(name);
    QString error;
    if (!writeFileAtomically(path, item.data(), &error)) {
        printErr(QStringLiteral("ostrel get: %1").arg(error));
        return false;
    }
    if (json) {
        described.insert(QStringLiteral("file"), path);
        json->append(described);
    } else {
        printOut(path);
    }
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
    cl.addJsonOption();
    // A negative result means go on; anything else is the exit code to end with.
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
    // Done before any request, so that a directory that cannot be created costs no download.
    if (!outputDir.isEmpty() && !QDir().mkpath(outputDir)) {
        printErr(QStringLiteral("ostrel get: cannot create %1").arg(outputDir));
        return ExitFailure;
    }

    // URLs in the same collection are fetched together: one multiget where the protocol
    // has it.
    QMap<QString, QList<ItemFetcher::Request>> byCollection;
    // QMap sorts by key; this list keeps the collections in the order in which the arguments first
    // name them.
    QList<QString> collectionOrder;
    QHash<QString, QUrl> collectionUrls;
    for (Request &request : requests) {
        QUrl collection = request.url;
        const QString path = collection.path(QUrl::FullyEncoded);
        // Cuts after the last slash and keeps it: "/dav/cal/e1.ics" becomes "/dav/cal/". The path
        // is already encoded, and TolerantMode leaves its escapes alone, where the default mode
        // would turn "%20" into "%2520".
        collection.setPath(path.left(path.lastIndexOf(QLatin1Char('/')) + 1), QUrl::TolerantMode);
        // Query and fragment belong to the item; left in, they would split one collection into
        // several groups.
        collection.setQuery(QString());
        collection.setFragment(QString());
        const QString key = collection.toString(QUrl::FullyEncoded);
        request.collectionKey = key;
        if (!byCollection.contains(key)) {
            collectionOrder.append(key);
            collectionUrls.insert(key, collection);
        }
        byCollection[key].append({request.url, request.remoteId});
    }

    QHash<QString, Ostrel::DavItem> items;
    QHash<QString, QString> errors;
    QHash<QString, Ostrel::Protocol> protocols; // per collection
    for (const QString &key : std::as_const(collectionOrder)) {
        const QUrl collection = collectionUrls.value(key);
        const Ostrel::Protocol protocol = collectionProtocol(cl, collection);
        protocols.insert(key, protocol);
        ItemFetcher fetcher(Ostrel::DavUrl(collection, protocol));
        // A batch as large as the group puts all its items into one multiget. Items that have to
        // be fetched singly go one at a time.
        fetcher.setBatchSize(int(byCollection.value(key).size()));
        fetcher.setMaxInFlight(1);
        QObject::connect(&fetcher, &ItemFetcher::fetched,
                         [&items](const QString &id, const Ostrel::DavItem &item) {
                             items.insert(id, item);
                         });
        QObject::connect(&fetcher, &ItemFetcher::failed,
                         [&errors](const QString &id, const QString &message, int) {
                             errors.insert(id, message);
                         });
        fetcher.fetchAll(byCollection.value(key));
    }

    bool failed = false;
    QSet<QString> takenLower;
    QJsonArray json;
    for (const Request &request : std::as_const(requests)) {
        // Whether an item arrived decides, not whether an error was noted: one that failed at
        // first and came later counts as fetched.
        if (!items.contains(request.remoteId)) {
            printErr(QStringLiteral("ostrel get: %1: %2")
                             .arg(request.remoteId, errors.value(request.remoteId)));
            failed = true;
            continue;
        }
        // A null array tells emitItem to print each item at once; otherwise descriptions collect
        // in the array, which is printed whole after the loop.
        if (!emitItem(items.value(request.remoteId), request,
                      protocols.value(request.collectionKey), outputDir, requests.size() > 1,
                      &takenLower, cl.json() ? &json : nullptr)) {
            failed = true;
        }
    }
    // When no item could be written, stdout stays empty: there is no "[]".
    if (cl.json() && !json.isEmpty()) {
        writeOut(QJsonDocument(json).toJson(QJsonDocument::Indented));
    }
    return failed ? ExitFailure : ExitSuccess;
}

} // namespace OstrelTool
