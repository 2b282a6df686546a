/*
 * Turns a server URL into the collections behind it, and tells which protocol to speak with one of
 * them. A command's protocols come from its command line. A single protocol runs one discovery
 * job, while several become one URL per protocol and go through a multi-URL job that also serves
 * ready-made home sets. Both ways send a discovery again while the server is busy, and both hand
 * over what was found even when they return false. The protocol lookup for a collection runs the
 * same discovery silently and picks the entry whose URL matches.
 */
#include "collectionsfinder.h"
#include "interruption.h"
#include "retry.h"

#include <algorithm>
#include <memory>

namespace OstrelTool {

QList<Ostrel::Protocol> commandProtocols(CommandLine &cl)
{
    if (cl.parser().isSet(QStringLiteral("protocol"))) {
        return {cl.protocol()};
    }
    // The order counts: results are sorted by it, so calendars come before address books.
    return {Ostrel::CalDav, Ostrel::CardDav};
}

bool findCollections(const QString &command, const QUrl &url,
                     const QList<Ostrel::Protocol> &protocols, bool withSyncTokens,
                     Ostrel::DavCollection::List *found)
{
    found->clear();
    if (protocols.size() == 1) {
        // One protocol keeps the discovery's own error line, transfer details included.
        std::unique_ptr<Ostrel::DavCollectionsFetchJob> job;
        // Called anew for each attempt, so a retry starts with a fresh job carrying the same
        // settings.
        const std::function<Ostrel::DavCollectionsFetchJob *()> make = [&] {
            auto *discovery =
                    new Ostrel::DavCollectionsFetchJob(Ostrel::DavUrl(url, protocols.constFirst()));
            discovery->setFetchSyncToken(withSyncTokens);
            return discovery;
        };
        const bool ok = runJobRetrying<Ostrel::DavCollectionsFetchJob>(
                job, make,
                command.isEmpty() ? std::function<void(const QString &)>([](const QString &) {})
                                  : retryAnnouncer(command, displayUrl(url)));
        // A job stopped by Ctrl-C failed for no reason of the server's.
        if (!ok && !command.isEmpty() && !Interruption::requested()) {
            printJobError(command, displayUrl(url), job.get());
        }
        *found = job->collections();
        return ok;
    }
    Ostrel::DavUrl::List urls;
    for (const Ostrel::Protocol protocol : protocols) {
        urls.append(Ostrel::DavUrl(url, protocol));
    }
    return findCollectionsIn(command, displayUrl(url), urls, withSyncTokens, found);
}

bool findCollectionsIn(const QString &command, const QString &subject,
                       const Ostrel::DavUrl::List &homeSets, bool withSyncTokens,
                       Ostrel::DavCollection::List *found)
{
    // The distinct protocols in order of first appearance; a protocol's position here is its rank
    // in the sort below.
    QList<Ostrel::Protocol> protocols;
    for (const Ostrel::DavUrl &url : homeSets) {
        if (!protocols.contains(url.protocol())) {
            protocols.append(url.protocol());
        }
    }
    std::unique_ptr<Ostrel::DavCollectionsMultiFetchJob> job;
    QString failure;
    bool ok = false;
    for (int retries = 0;; ++retries) {
        job.reset(new Ostrel::DavCollectionsMultiFetchJob(homeSets));
        job->setFetchSyncToken(withSyncTokens);
        // The unique_ptr owns the job, and its collections and error text are read after exec(),
        // so it must not delete itself.
        job->setAutoDelete(false);
        // The multi-URL job keeps only the error text; the failed discovery's own line also
        // says what the transfer layer met (e.g. "Could not connect ...").
        failure.clear();
        // Stays -1 unless a failed discovery yields a wait of 0 or more, and -1 ends the loop.
        int delay = -1;
        QString notice;
        const auto discoveries =
                job->findChildren<Ostrel::DavCollectionsFetchJob *>(Qt::FindDirectChildrenOnly);
        for (Ostrel::DavCollectionsFetchJob *discovery : discoveries) {
            // Connected before exec(), since the results arrive while it runs. The lambda writes
            // to this pass's locals, which outlive that call.
            QObject::connect(discovery, &Errand::result, [&, retries](Errand *finished) {
                const auto *failed = static_cast<const Ostrel::DavCollectionsFetchJob *>(finished);
                if (!failed->error()) {
                    return;
                }
                if (failure.isEmpty()) {
                    failure = errorLine(failed);
                }
                // A busy server is asked again, the whole discovery at once.
                const int wait = retryDelay(failed, retries);
                // The longest wait wins, with its own notice: for waits of 2 and 5, the whole
                // discovery pauses once for 5.
                if (wait > delay) {
                    delay = wait;
                    notice = retryNotice(failed, wait, retries + 1);
                }
            });
        }
        ok = job->exec();
        if (ok || delay < 0 || Interruption::requested()) {
            break;
        }
        if (!command.isEmpty()) {
            retryAnnouncer(command, subject)(notice);
        }
        waitSeconds(delay);
    }
    *found = job->collections();
    // The discoveries finish in any order; reports and folders follow the protocols' order.
    std::stable_sort(found->begin(), found->end(),
                     [&protocols](const Ostrel::DavCollection &a, const Ostrel::DavCollection &b) {
                         // With CalDAV first and CardDAV second the ranks are 0 and 1; being
                         // stable, the sort keeps the job's order within one protocol.
                         return protocols.indexOf(a.url().protocol())
                                 < protocols.indexOf(b.url().protocol());
                     });
    if (!ok && !command.isEmpty() && !Interruption::requested()) {
        printErr(errorPrefix(command, subject)
                 + (failure.isEmpty() ? job->errorText().simplified() : failure));
    }
    return ok;
}

bool sameResource(const QUrl &a, const QUrl &b)
{
    const QUrl::FormattingOptions options = QUrl::RemoveUserInfo | QUrl::StripTrailingSlash
            | QUrl::NormalizePathSegments | QUrl::RemoveFragment;
    return a.adjusted(options) == b.adjusted(options);
}

Ostrel::Protocol collectionProtocol(CommandLine &cl, const QUrl &url)
{
    const QList<Ostrel::Protocol> protocols = commandProtocols(cl);
    if (protocols.size() == 1) {
        return protocols.constFirst();
    }
    // A failed discovery is no answer: the command's own request then says what is wrong.
    Ostrel::DavCollection::List found;
    // The empty command keeps this quiet, and the result is ignored because one protocol's
    // discovery may have found the collection although the other's failed.
    findCollections(QString(), url, protocols, false, &found);
    for (const Ostrel::DavCollection &collection : std::as_const(found)) {
        // The first match wins, so a URL listed under both protocols counts as CalDAV.
        if (sameResource(collection.url().url(), url)) {
            return collection.url().protocol();
        }
    }
    return Ostrel::CalDav;
}

} // namespace OstrelTool
