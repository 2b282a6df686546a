#include "cli.h"
#include "collectionsync.h"
#include "commands.h"
#include "filenames.h"
#include "progress.h"
#include "syncreport.h"
#include "syncstate.h"

#include <Ostrel/Ostrel>

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// The sync command: discovers the collections, gives each a folder and runs their syncs
// (collectionsync.h) a few at a time, then reports.
namespace OstrelTool {

namespace {

constexpr int CollectionsAtOnce = 3;

struct CollectionTask
{
    Ostrel::DavCollection collection;
    int stateIndex = -1;
    CollectionState *state = nullptr;
    CollectionReport report;
};

// How many collections of one account are synced at once. A server whose fetches were
// measured to be no faster with parallel requests (Radicale: one interpreter lock; 4
// connections at once took 6.3 s where the same requests one after the other took 3.3 s) is
// given one collection at a time as well.
int collectionsAtOnce(const QList<CollectionState> &states, Ostrel::Protocol protocol)
{
    const QString protocolName = Ostrel::ProtocolInfo::protocolName(protocol);
    for (const CollectionState &state : states) {
        if (state.protocol == protocolName && FetchCosts::fromHints(state.hints).inFlight == 1) {
            return 1;
        }
    }
    return CollectionsAtOnce;
}

// Whether this run wants the collection's sync token from discovery. Asking costs some
// servers dearly on every run (Radicale works the token out per collection: 0.4 s at 5,000
// events, on top of the change tag's 0.25 s), so it is asked only where a listing is likely
// and a token would let the next run ask for changes alone: a collection new here, one
// without a change tag to tell that nothing changed, one whose change tag moved while no token
// is stored, and one with entries still to be confirmed (the listing takes the token then).
bool wantsDiscoveryToken(const Ostrel::DavCollection &collection,
                         const QList<CollectionState> &states)
{
    const QString id = collection.url().toDisplayString();
    const auto state = std::find_if(states.cbegin(), states.cend(),
                                    [&id](const CollectionState &s) { return s.url == id; });
    if (state == states.cend()) {
        return true;
    }
    if (state->syncCollectionUnsupported) {
        return false;
    }
    if (collection.CTag().isEmpty()) {
        return true;
    }
    if (state->syncToken.isEmpty() && collection.CTag() != state->ctag) {
        return true;
    }
    for (auto it = state->items.cbegin(); it != state->items.cend(); ++it) {
        if (it->sha256.isEmpty()) {
            return true;
        }
    }
    return false;
}

// One task per collection discovered (`seen`: their ids), each with its state; a collection
// new to DIR gets a folder of its own, recorded before anything lands in it.
bool makeTasks(const Ostrel::DavCollection::List &collections, const QString &root,
               const SyncStateStore &store, QList<CollectionState> *states,
               std::vector<std::unique_ptr<CollectionTask>> *tasks, QSet<QString> *seen,
               QString *error)
{
    QSet<QString> takenFolders;
    for (const CollectionState &state : std::as_const(*states)) {
        takenFolders.insert(state.folder.toLower());
    }
    const QFileInfoList present =
            QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : present) {
        if (!info.isDir() || info.isSymLink()) {
            takenFolders.insert(info.fileName().toLower());
        }
    }

    for (const Ostrel::DavCollection &collection : collections) {
        const QString id = collection.url().toDisplayString();
        if (seen->contains(id)) {
            continue;
        }
        seen->insert(id);
        auto stateIt = std::find_if(states->begin(), states->end(),
                                    [&id](const CollectionState &s) { return s.url == id; });
        if (stateIt == states->end()) {
            CollectionState fresh;
            fresh.url = id;
            fresh.protocol = Ostrel::ProtocolInfo::protocolName(collection.url().protocol());
            const QString candidate = safeFileName(
                    hrefLeafName(collection.url().url().path(QUrl::FullyEncoded)), QString());
            fresh.folder = distinctFileName(candidate, QString(), id, takenFolders);
            takenFolders.insert(fresh.folder.toLower());
            if (!store.save(fresh, error)) {
                return false;
            }
            states->append(fresh);
            stateIt = states->end() - 1;
        }
        auto task = std::make_unique<CollectionTask>();
        task->collection = collection;
        task->stateIndex = int(stateIt - states->begin());
        task->report.url = id;
        task->report.folder = stateIt->folder;
        tasks->push_back(std::move(task));
    }
    // `states` grows no more: pointers into it stay valid from here on.
    for (const auto &task : *tasks) {
        task->state = &(*states)[task->stateIndex];
    }
    return true;
}

// Runs `work(index)` for every task, at most `atOnce` at a time, each in a thread of its own:
// the jobs of a collection wait in nested event loops, which one thread cannot interleave.
// Ferry gives each thread its own network access manager.
void runCollections(const std::vector<std::unique_ptr<CollectionTask>> &tasks, int atOnce,
                    const std::function<void(int)> &work)
{
    QEventLoop loop;
    int next = 0;
    int running = 0;
    std::function<void()> startMore = [&]() {
        while (running < atOnce && next < int(tasks.size())) {
            const int index = next++;
            ++running;
            QThread *thread = QThread::create(work, index);
            QObject::connect(thread, &QThread::finished, &loop, [&, thread]() {
                thread->wait();
                delete thread;
                --running;
                startMore();
                if (running == 0 && next >= int(tasks.size())) {
                    loop.quit();
                }
            });
            thread->start();
        }
    };
    startMore();
    if (running > 0) {
        loop.exec();
    }
}

} // namespace

int runSync(const QStringList &arguments)
{
    const QString pullOnlyOption = QStringLiteral("pull-only");
    CommandLine cl(
            QStringLiteral("sync"), QStringLiteral("URL DIR"),
            QStringLiteral("Mirrors the collections behind URL into DIR/<collection>/, one .ics "
                           "or .vcf file per item, and sends local changes back: new files are "
                           "created on the server, changed and deleted files are changed and "
                           "deleted there unless the server's copy changed too. A conflict keeps "
                           "both versions: the server's in the item's file, the local one beside "
                           "it as <name>.conflict. The state lives in DIR/.ostrel/, so the next "
                           "run is incremental. Exits with 1 if anything failed."));
    cl.addJsonOption();
    cl.parser().addOption({pullOnlyOption, QStringLiteral("Only bring server changes here.")});
    cl.parser().addPositionalArgument(QStringLiteral("URL"),
                                      QStringLiteral("A server, principal or collection URL."));
    cl.parser().addPositionalArgument(QStringLiteral("DIR"),
                                      QStringLiteral("The local folder (created if needed)."));
    if (const int rc = cl.process(arguments); rc >= 0) {
        return rc;
    }
    if (cl.positionalArguments().size() != 2) {
        return cl.usageError(QStringLiteral("expects URL and DIR"));
    }
    QUrl url;
    if (!cl.serverUrl(cl.positionalArguments().at(0), &url)) {
        return ExitUsage;
    }
    const bool pullOnly = cl.parser().isSet(pullOnlyOption);
    const QString root = QDir(cl.positionalArguments().at(1)).absolutePath();
    const SyncStateStore store(root);
    if (!QDir().mkpath(store.stateDir())) {
        printErr(QStringLiteral("ostrel sync: cannot create %1").arg(store.stateDir()));
        return ExitFailure;
    }
    QLockFile lock(store.stateDir() + QStringLiteral("/lock"));
    // A long sync holds the lock for long; a dead holder is recognised by its process id.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        printErr(QStringLiteral("ostrel sync: another sync into %1 is running").arg(root));
        return ExitFailure;
    }
    QList<CollectionState> states;
    QString message;
    if (!store.load(&states, &message)) {
        printErr(QStringLiteral("ostrel sync: %1").arg(message));
        return ExitFailure;
    }

    // A first run wants every token; later runs ask again only where one is wanted.
    const auto discover = [&](bool withTokens, Ostrel::DavCollection::List *found) {
        std::unique_ptr<Ostrel::DavCollectionsFetchJob> discovery;
        const std::function<Ostrel::DavCollectionsFetchJob *()> make = [&] {
            auto *job = new Ostrel::DavCollectionsFetchJob(Ostrel::DavUrl(url, cl.protocol()));
            job->setFetchSyncToken(withTokens);
            return job;
        };
        if (!runRetryingOrPrintError(QStringLiteral("sync"), displayUrl(url), discovery, make)) {
            return false;
        }
        *found = discovery->collections();
        return true;
    };
    const bool firstRun = states.isEmpty();
    Ostrel::DavCollection::List collections;
    if (!discover(firstRun, &collections)) {
        return ExitFailure;
    }
    if (!firstRun
        && std::any_of(collections.cbegin(), collections.cend(),
                       [&states](const Ostrel::DavCollection &c) {
                           return wantsDiscoveryToken(c, states);
                       })) {
        // Asked before anything is listed, so that a change made meanwhile is in the next
        // run's answer to this token.
        Ostrel::DavCollection::List withTokens;
        if (!discover(true, &withTokens)) {
            return ExitFailure;
        }
        QHash<QString, QString> tokens;
        for (const Ostrel::DavCollection &c : std::as_const(withTokens)) {
            tokens.insert(c.url().toDisplayString(), c.syncToken());
        }
        for (Ostrel::DavCollection &c : collections) {
            c.setSyncToken(tokens.value(c.url().toDisplayString()));
        }
    }

    std::vector<std::unique_ptr<CollectionTask>> tasks;
    QSet<QString> seen;
    if (!makeTasks(collections, root, store, &states, &tasks, &seen, &message)) {
        printErr(QStringLiteral("ostrel sync: %1").arg(message));
        return ExitFailure;
    }

    Progress progress;
    QList<CollectionReport> reports;
    Console console(int(tasks.size()), &progress);
    runCollections(tasks, collectionsAtOnce(states, cl.protocol()), [&](int index) {
        CollectionTask &task = *tasks[size_t(index)];
        CollectionSync sync(root, task.collection, task.state, &task.report, store, pullOnly,
                            &progress, &console, index);
        sync.run();
        console.finish(index);
    });
    for (const auto &task : tasks) {
        reports.append(task->report);
    }
    progress.clear();

    QStringList notOnServer;
    const QString protocolName = Ostrel::ProtocolInfo::protocolName(cl.protocol());
    for (const CollectionState &state : std::as_const(states)) {
        // Collections of the other protocols share DIR and are none of this run's business.
        if (!seen.contains(state.url) && state.protocol == protocolName) {
            notOnServer.append(state.folder);
        }
    }

    const int errors = printSyncReport(reports, notOnServer, cl.json());
    return errors > 0 ? ExitFailure : ExitSuccess;
}

} // namespace OstrelTool
