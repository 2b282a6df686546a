#include "accountdiscovery.h"
#include "accounts.h"
#include "cli.h"
#include "collectionsfinder.h"
#include "collectionsync.h"
#include "commands.h"
#include "filenames.h"
#include "interruption.h"
#include "progress.h"
#include "synclock.h"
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
int collectionsAtOnce(const QList<CollectionState> &states,
                      const QList<Ostrel::Protocol> &protocols)
{
    for (const CollectionState &state : states) {
        const bool ofThisRun =
                std::any_of(protocols.cbegin(), protocols.cend(), [&state](Ostrel::Protocol p) {
                    return state.protocol == Ostrel::ProtocolInfo::protocolName(p);
                });
        if (ofThisRun && FetchCosts::fromHints(state.hints).inFlight == 1) {
            return 1;
        }
    }
    return CollectionsAtOnce;
}

// Whether this run wants the collection's sync token from discovery: only where no change
// tag tells that nothing changed, so that an equal token does. Elsewhere the token comes with
// the answer to a sync-collection report, at no extra price; asked in discovery it costs some
// servers dearly (Radicale 3.1 works it out per collection: 0.35 s at 5,000 events, on top of
// the change tag's 0.27 s, where its listing with data takes 0.42 s).
bool wantsDiscoveryToken(const Ostrel::DavCollection &collection,
                         const QList<CollectionState> &states)
{
    if (!collection.CTag().isEmpty()) {
        return false;
    }
    const QString id = collection.url().toDisplayString();
    const auto state = std::find_if(states.cbegin(), states.cend(),
                                    [&id](const CollectionState &s) { return s.url == id; });
    return state == states.cend() || !state->syncCollectionUnsupported;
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

// The collections of one URL into one folder: the URL and DIR of the command line, or an
// account of the config file.
struct SyncTarget
{
    QString account; // empty for URL and DIR
    QUrl url; // with its credentials
    // The home sets service discovery found for an address; url is then the first of them.
    Ostrel::DavUrl::List homeSets;
    QString root;
    QList<Ostrel::Protocol> protocols;
    QStringList collections; // names; empty: every collection
    bool pullOnly = false;
};

struct SyncOptions
{
    bool json = false;
    bool quiet = false;
    bool relocate = false;
    bool several = false; // more than one target in this run
};

// Notes in the folder's state: the URL of the last sync per protocol (calendars and address
// books of one account may live on hosts of their own), and the folders it was told it no
// longer syncs.
QString accountUrlNote(Ostrel::Protocol protocol)
{
    return QStringLiteral("account-url:") + Ostrel::ProtocolInfo::protocolName(protocol);
}
const QString LeftOutNote = QStringLiteral("left-out");

// "scheme://host[:port]", as display forms of URLs start.
QString originOf(const QUrl &url)
{
    return url
            .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                      | QUrl::RemoveFragment)
            .toDisplayString();
}

// The home sets of an address or bare host by service discovery, as the target's URL and home
// sets; false (said why) when none was found.
bool discoverTarget(CommandLine &cl, const QString &address, const QString &user,
                    SyncTarget *target)
{
    QHash<Ostrel::Protocol, Ostrel::DavUrl::List> found;
    if (discoverHomeSets(cl, QStringLiteral("sync"), address, target->protocols, &found, user)
        >= 0) {
        return false;
    }
    QList<Ostrel::Protocol> protocols;
    for (const Ostrel::Protocol protocol : std::as_const(target->protocols)) {
        if (!found.value(protocol).isEmpty()) {
            target->homeSets += found.value(protocol);
            protocols.append(protocol);
        }
    }
    if (target->homeSets.isEmpty()) {
        printErr(QStringLiteral("ostrel sync: %1: no calendar or address book home was found")
                         .arg(address));
        return false;
    }
    // Only the protocols found are this folder's: the others' folders are not "gone".
    target->protocols = protocols;
    target->url = target->homeSets.constFirst().url();
    return true;
}

bool accountTarget(CommandLine &cl, const Account &account, bool pullOnly, SyncTarget *target)
{
    // The secret commands of the account, unless the command line gives its own.
    cl.setSecretCommands(account.passwordCommand, account.tokenCommand);
    target->account = account.name;
    target->root = account.folder;
    target->protocols = commandProtocols(cl);
    Ostrel::Protocol protocol;
    if (!cl.parser().isSet(QStringLiteral("protocol"))
        && protocolFromName(account.protocol, &protocol)) {
        target->protocols = {protocol};
    }
    target->collections = account.collections;
    target->pullOnly = pullOnly || account.pullOnly;
    if (account.url.isEmpty()) {
        return discoverTarget(cl, account.address, account.user, target);
    }
    QUrl url(account.url, QUrl::TolerantMode);
    if (!account.user.isEmpty() && url.userName().isEmpty()) {
        url.setUserName(account.user);
    }
    return cl.serverUrl(url.toString(), &target->url);
}

// How a refused or relocated folder is named to the user, and the command that moves it.
QString relocateCommand(const SyncTarget &target)
{
    return target.account.isEmpty()
            ? QStringLiteral("ostrel sync --relocate %1 %2")
                      .arg(displayUrl(target.url), target.root)
            : QStringLiteral("ostrel sync --relocate %1").arg(target.account);
}

// A stored collection whose path a discovered one has on another origin: the same server
// under a new address. Sets *from and *to to the two origins.
bool findMovedCollection(const Ostrel::DavCollection::List &found,
                         const QList<CollectionState> &states, QString *from, QString *to)
{
    QSet<QString> foundIds;
    for (const Ostrel::DavCollection &c : found) {
        foundIds.insert(c.url().toDisplayString());
    }
    for (const Ostrel::DavCollection &c : found) {
        const QUrl url(c.url().toDisplayString());
        const QString protocol = Ostrel::ProtocolInfo::protocolName(c.url().protocol());
        for (const CollectionState &state : states) {
            const QUrl stored(state.url);
            if (!foundIds.contains(state.url) && state.protocol == protocol
                && stored.path() == url.path() && originOf(stored) != originOf(url)) {
                *from = originOf(stored);
                *to = originOf(url);
                return true;
            }
        }
    }
    return false;
}

// Refuses to sync a folder recorded for another address, or moves it there with --relocate
// (states reloaded). Returns -1 to go on, else the exit code.
int checkAddress(const SyncTarget &target, const SyncOptions &options, const SyncStateStore &store,
                 const QString &from, const QString &to, QList<CollectionState> *states)
{
    if (from.isEmpty() || from == to) {
        return -1;
    }
    if (!options.relocate) {
        printErr(QStringLiteral("ostrel sync: %1 holds the collections of %2, not of %3; syncing "
                                "them here would download every one a second time.")
                         .arg(target.root, from, to));
        printErr(QStringLiteral("ostrel sync: if the server moved, run '%1' once: it moves the "
                                "folder to the new address and keeps every recorded item and "
                                "pending change.")
                         .arg(relocateCommand(target)));
        return ExitUsage;
    }
    QString message;
    if (!store.relocate(from, to, &message) || !store.load(states, &message)) {
        printErr(QStringLiteral("ostrel sync: %1").arg(message));
        return ExitFailure;
    }
    if (!options.quiet) {
        printErr(QStringLiteral("ostrel sync: %1: moved from %2 to %3").arg(target.root, from, to));
    }
    return -1;
}

// The collections this run syncs: the one the URL names when it names one, else those of the
// account's names, else all. *restricted: some may be left out.
Ostrel::DavCollection::List chooseCollections(const Ostrel::DavCollection::List &found,
                                              const SyncTarget &target, bool *restricted,
                                              QStringList *unknownNames)
{
    *restricted = true;
    for (const Ostrel::DavCollection &c : found) {
        if (sameResource(c.url().url(), target.url)) {
            return {c};
        }
    }
    if (target.collections.isEmpty()) {
        *restricted = false;
        return found;
    }
    Ostrel::DavCollection::List chosen;
    *unknownNames = target.collections;
    for (const Ostrel::DavCollection &c : found) {
        const QString leaf = hrefLeafName(c.url().url().path(QUrl::FullyEncoded));
        bool wanted = false;
        for (const QString &name : target.collections) {
            if (name.compare(c.displayName(), Qt::CaseInsensitive) == 0
                || name.compare(leaf, Qt::CaseInsensitive) == 0) {
                unknownNames->removeAll(name);
                wanted = true;
            }
        }
        if (wanted) {
            chosen.append(c);
        }
    }
    return chosen;
}

// Says once (in the first run that is not quiet) which folders this run leaves out.
void tellLeftOut(const QStringList &leftOut, const SyncTarget &target, const SyncOptions &options,
                 const SyncStateStore &store)
{
    QString note;
    QString message;
    store.readNote(LeftOutNote, &note, &message);
    const QStringList told = note.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList remembered;
    for (const QString &folder : leftOut) {
        if (told.contains(folder)) {
            remembered.append(folder);
        } else if (!options.quiet) {
            const QString line =
                    QStringLiteral("%1: no longer synced: %2 names other collections; left as "
                                   "it is, here and on the server")
                            .arg(folder,
                                 target.account.isEmpty()
                                         ? displayUrl(target.url)
                                         : QStringLiteral("account %1").arg(target.account));
            options.json ? printErr(QStringLiteral("ostrel sync: ") + line) : printOut(line);
            remembered.append(folder);
        }
    }
    if (!store.writeNote(LeftOutNote, remembered.join(QLatin1Char('\n')), &message)) {
        printErr(QStringLiteral("ostrel sync: %1").arg(message));
    }
}

int syncTarget(const SyncTarget &target, const SyncOptions &options)
{
    const QUrl &url = target.url;
    const QString &root = target.root;
    const SyncStateStore store(root);
    QLockFile lock(store.stateDir() + QStringLiteral("/lock"));
    QString message;
    if (!lockSyncFolder(root, store.stateDir(), &lock, &message)) {
        printErr(QStringLiteral("ostrel sync: %1").arg(message));
        return ExitFailure;
    }
    Interruption::install();
    QList<CollectionState> states;
    if (!store.load(&states, &message)) {
        printErr(QStringLiteral("ostrel sync: %1").arg(message));
        return ExitFailure;
    }
    for (const Ostrel::Protocol protocol : target.protocols) {
        QString recordedUrl;
        if (!store.readNote(accountUrlNote(protocol), &recordedUrl, &message)) {
            printErr(QStringLiteral("ostrel sync: %1").arg(message));
            return ExitFailure;
        }
        if (const int rc =
                    checkAddress(target, options, store,
                                 recordedUrl.isEmpty() ? QString() : originOf(QUrl(recordedUrl)),
                                 originOf(url), &states);
            rc >= 0) {
            return rc;
        }
    }

    // Tokens are asked for a second time, where one is wanted.
    const auto discover = [&](bool withTokens, Ostrel::DavCollection::List *found) {
        if (!target.homeSets.isEmpty()) {
            return findCollectionsIn(QStringLiteral("sync"), displayUrl(url), target.homeSets,
                                     withTokens, found);
        }
        return findCollections(QStringLiteral("sync"), url, target.protocols, withTokens, found);
    };
    Ostrel::DavCollection::List discovered;
    if (!discover(false, &discovered)) {
        return Interruption::requested() ? printInterruptedSync({}) : ExitFailure;
    }
    // A folder from before the address was recorded: its collections' own tell.
    QString movedFrom;
    QString movedTo;
    if (findMovedCollection(discovered, states, &movedFrom, &movedTo)) {
        if (const int rc = checkAddress(target, options, store, movedFrom, movedTo, &states);
            rc >= 0) {
            return rc;
        }
    }
    for (const Ostrel::Protocol protocol : target.protocols) {
        if (!store.writeNote(accountUrlNote(protocol), displayUrl(url), &message)) {
            printErr(QStringLiteral("ostrel sync: %1").arg(message));
            return ExitFailure;
        }
    }
    bool restricted = false;
    QStringList unknownNames;
    Ostrel::DavCollection::List collections =
            chooseCollections(discovered, target, &restricted, &unknownNames);
    for (const QString &name : std::as_const(unknownNames)) {
        printErr(QStringLiteral("ostrel sync: %1: no collection of that name at %2")
                         .arg(name, displayUrl(url)));
    }

    if (std::any_of(collections.cbegin(), collections.cend(),
                    [&states](const Ostrel::DavCollection &c) {
                        return wantsDiscoveryToken(c, states);
                    })) {
        // Asked before anything is listed, so that a change made meanwhile is in the next
        // run's answer to this token.
        Ostrel::DavCollection::List withTokens;
        if (!discover(true, &withTokens)) {
            return Interruption::requested() ? printInterruptedSync({}) : ExitFailure;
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

    Progress progress(options.quiet);
    QList<CollectionReport> reports;
    Console console(int(tasks.size()), &progress);
    runCollections(tasks, collectionsAtOnce(states, target.protocols), [&](int index) {
        CollectionTask &task = *tasks[size_t(index)];
        CollectionSync sync(root, task.collection, task.state, &task.report, store, target.pullOnly,
                            &progress, &console, index);
        sync.run();
        console.finish(index);
    });
    int troubles = int(unknownNames.size());
    for (const auto &task : tasks) {
        findUnresolvedConflicts(root, &task->report);
        reports.append(task->report);
        troubles += int(task->report.errors.size() + task->report.conflicts.size());
    }
    progress.clear();
    if (Interruption::requested()) {
        return printInterruptedSync(reports);
    }

    QStringList notOnServer;
    QStringList leftOut;
    QStringList protocolNames;
    for (const Ostrel::Protocol protocol : target.protocols) {
        protocolNames.append(Ostrel::ProtocolInfo::protocolName(protocol));
    }
    for (const CollectionState &state : std::as_const(states)) {
        if (seen.contains(state.url)) {
            continue;
        }
        if (restricted) {
            leftOut.append(state.folder);
        } else if (protocolNames.contains(state.protocol)) {
            // Collections of the other protocols share DIR and are none of this run's
            // business.
            notOnServer.append(state.folder);
        }
    }
    tellLeftOut(leftOut, target, options, store);

    const bool unresolved =
            std::any_of(reports.cbegin(), reports.cend(),
                        [](const CollectionReport &r) { return !r.unresolved.isEmpty(); });
    if (options.quiet && troubles == 0 && !unresolved) {
        return ExitSuccess;
    }
    if (options.several && !options.json) {
        printOut(QStringLiteral("Account %1 (%2):").arg(target.account, root));
    }
    const int errors = printSyncReport(reports, notOnServer, options.json);
    if (errors > 0 || !unknownNames.isEmpty()) {
        return ExitFailure;
    }
    return unresolved ? ExitConflicts : ExitSuccess;
}

} // namespace

int runSync(const QStringList &arguments)
{
    const QString pullOnlyOption = QStringLiteral("pull-only");
    const QString quietOption = QStringLiteral("quiet");
    const QString relocateOption = QStringLiteral("relocate");
    CommandLine cl(
            QStringLiteral("sync"), QStringLiteral("URL DIR | [ACCOUNT...]"),
            QStringLiteral("Mirrors the collections behind URL into DIR/<collection>/, one .ics "
                           "or .vcf file per item, and sends local changes back: new files are "
                           "created on the server, changed and deleted files are changed and "
                           "deleted there unless the server's copy changed too. A conflict keeps "
                           "both versions: the server's in the item's file, the local one beside "
                           "it as <name>.conflict. The state lives in DIR/.ostrel/, so the next "
                           "run is incremental. A collection URL syncs that collection only; a "
                           "server, principal or home-set URL every calendar and address book "
                           "(without --protocol, of CalDAV and CardDAV). With account names "
                           "instead, syncs those accounts of %1 (see 'ostrel accounts'); with no "
                           "argument, every one. To resolve a conflict, keep the version you "
                           "want in the item's file and delete the .conflict file. Exits with 1 "
                           "if anything failed, with 3 while conflicts remain unresolved, with 130 "
                           "when interrupted (Ctrl-C): what was finished is kept.")
                    .arg(configPath()));
    cl.addJsonOption();
    addServiceDiscoveryOptions(cl);
    cl.parser().addOption({pullOnlyOption, QStringLiteral("Only bring server changes here.")});
    cl.parser().addOption(
            {quietOption, QStringLiteral("Print nothing unless something failed or conflicted.")});
    cl.parser().addOption({relocateOption,
                           QStringLiteral("The server moved to URL (another host name or port): "
                                          "move the folder's collections there, keeping every "
                                          "recorded item and pending change.")});
    cl.parser().addPositionalArgument(
            QStringLiteral("URL"),
            QStringLiteral("A server, principal, home-set or collection URL."));
    cl.parser().addPositionalArgument(QStringLiteral("DIR"),
                                      QStringLiteral("The local folder (created if needed)."));
    if (const int rc = cl.process(arguments); rc >= 0) {
        return rc;
    }
    SyncOptions options;
    options.json = cl.json();
    options.quiet = cl.parser().isSet(quietOption);
    options.relocate = cl.parser().isSet(relocateOption);
    const bool pullOnly = cl.parser().isSet(pullOnlyOption);

    const QStringList positional = cl.positionalArguments();
    QList<Account> accounts;
    QString message;
    const bool urlAndDir = positional.size() == 2
            && QUrl(positional.constFirst(), QUrl::TolerantMode)
                       .scheme()
                       .startsWith(QLatin1String("http"), Qt::CaseInsensitive);
    if (!urlAndDir && !loadAccounts(&accounts, &message)) {
        return cl.usageError(message);
    }
    const auto accountNamed = [&accounts](const QString &name) {
        return std::find_if(accounts.cbegin(), accounts.cend(),
                            [&name](const Account &a) { return a.name == name; });
    };

    QList<SyncTarget> targets;
    int exitCode = ExitSuccess;
    for (const QString &argument : positional) {
        if (!urlAndDir && argument.contains(QLatin1String("://"))) {
            return cl.usageError(QStringLiteral("expects URL and DIR, or names of accounts"));
        }
    }
    if (urlAndDir
        || (positional.size() == 2 && accountNamed(positional.constFirst()) == accounts.cend())) {
        SyncTarget target;
        target.protocols = commandProtocols(cl);
        if (needsServiceDiscovery(positional.at(0))) {
            if (!discoverTarget(cl, positional.at(0), QString(), &target)) {
                return ExitFailure;
            }
        } else if (!cl.serverUrl(positional.at(0), &target.url)) {
            return ExitUsage;
        }
        target.root = QDir(positional.at(1)).absolutePath();
        target.pullOnly = pullOnly;
        targets.append(target);
    } else {
        if (positional.isEmpty() && accounts.isEmpty()) {
            return cl.usageError(QStringLiteral("expects URL and DIR, or the name of an account "
                                                "of %1")
                                         .arg(configPath()));
        }
        QList<Account> chosen;
        for (const QString &name : positional) {
            const auto account = accountNamed(name);
            if (account == accounts.cend()) {
                return cl.usageError(QStringLiteral("no account '%1' in %2 (see 'ostrel accounts')")
                                             .arg(name, configPath()));
            }
            chosen.append(*account);
        }
        // An account that cannot be used (said why) keeps none of the others from syncing.
        for (const Account &account : positional.isEmpty() ? accounts : chosen) {
            SyncTarget target;
            if (accountTarget(cl, account, pullOnly, &target)) {
                targets.append(target);
            } else {
                exitCode = ExitUsage;
            }
        }
    }

    options.several = targets.size() > 1;
    for (const SyncTarget &target : std::as_const(targets)) {
        exitCode = worseExitCode(exitCode, syncTarget(target, options));
        if (Interruption::requested()) {
            return ExitInterrupted; // the accounts after this one wait for the next run
        }
    }
    return exitCode;
}

} // namespace OstrelTool
