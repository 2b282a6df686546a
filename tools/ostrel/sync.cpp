#include "cli.h"
#include "commands.h"
#include "filenames.h"
#include "itemfetcher.h"
#include "jobpool.h"
#include "progress.h"
#include "syncstate.h"

#include <Ostrel/Ostrel>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace OstrelTool {

namespace {

// Larger batches make a failed batch (to be split) dearer; how many go at a time and whether
// multigets are the way at all is measured per server (see ItemFetcher::choose()).
constexpr int MultigetBatchSize = 100;
constexpr int WritesInFlight = 4;
constexpr int CollectionsAtOnce = 3;
// How often the state is saved while items arrive, so that an interrupted run keeps most of
// its work. A save writes what changed and first flushes the files written since the last
// one (one syncfs); saves are also spaced at least this many times their own cost, so that
// a slow disk does not turn the sync into flushing. A batch is saved once this many files
// wait for it, however soon, which bounds the work a crash can cost.
constexpr int CheckpointMsecs = 1000;
constexpr int CheckpointCostFactor = 10;
constexpr int FilesPerBatch = 500;

// For the tests of crash recovery: OSTREL_TEST_CRASH_AT=POINT[:N] kills the process the
// N-th time (default: the first) it reaches POINT. Unset, it costs one look at the
// environment.
void crashPointForTests(const char *point)
{
    static const QByteArray wanted = qgetenv("OSTREL_TEST_CRASH_AT");
    if (wanted.isEmpty()) {
        return;
    }
    const QList<QByteArray> parts = wanted.split(':');
    if (parts.value(0) != point) {
        return;
    }
    static std::atomic<int> reached{0};
    if (++reached >= qMax(1, parts.value(1).toInt())) {
        ::raise(SIGKILL);
    }
}

struct Counts
{
    int created = 0;
    int updated = 0;
    int deleted = 0;

    QJsonObject toJson() const
    {
        return {{QStringLiteral("created"), created},
                {QStringLiteral("updated"), updated},
                {QStringLiteral("deleted"), deleted}};
    }
    void add(const Counts &other)
    {
        created += other.created;
        updated += other.updated;
        deleted += other.deleted;
    }
    QString toText() const
    {
        return QStringLiteral("%1 created, %2 updated, %3 deleted")
                .arg(created)
                .arg(updated)
                .arg(deleted);
    }
};

struct Conflict
{
    QString file; // relative to DIR
    QString conflictFile; // relative to DIR; empty when no second copy was needed
    QString reason;
};

struct CollectionReport
{
    QString url;
    QString folder;
    bool listed = false;
    Counts local;
    Counts server;
    QList<Conflict> conflicts;
    QStringList errors;
};

QByteArray sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Equal bytes, or equal but for the line ends an editor may have changed.
bool sameContent(const QByteArray &a, const QByteArray &b)
{
    if (a == b) {
        return true;
    }
    QByteArray x = a;
    QByteArray y = b;
    return x.replace("\r\n", "\n") == y.replace("\r\n", "\n");
}

qint64 mtimeOf(const QFileInfo &info)
{
    return info.lastModified().toMSecsSinceEpoch();
}

enum class LocalStatus {
    Unchanged,
    Changed,
    Missing,
    Unconfirmed, // the entry was recorded before its first exchange finished
};

// What to do with a fetched item.
enum class FetchPurpose {
    Pull, // the local file is unchanged or missing: take the server's copy
    Restore, // deleted here but changed on the server: bring it back
    Compare, // both sides may differ: keep both unless they are the same
    Adopt, // a file no entry knows has the item's name: in step if it has the item's bytes
};

struct LocalRead;

// Error lines of collections synced at once, in the order of the collections: those of the
// first unfinished one are printed at once, the others when their turn comes.
class Console
{
public:
    Console(int count, Progress *progress)
        : m_pending(count), m_done(count, false), m_progress(progress)
    { }

    void error(int index, const QString &line)
    {
        QMutexLocker lock(&m_mutex);
        if (index == m_head) {
            m_progress->clear();
            printErr(line);
        } else {
            m_pending[index].append(line);
        }
    }
    void finish(int index)
    {
        QMutexLocker lock(&m_mutex);
        m_done[index] = true;
        while (m_head < m_pending.size() && m_done[m_head]) {
            ++m_head;
            if (m_head < m_pending.size() && !m_pending[m_head].isEmpty()) {
                m_progress->clear();
                for (const QString &line : std::as_const(m_pending[m_head])) {
                    printErr(line);
                }
                m_pending[m_head].clear();
            }
        }
    }

private:
    QMutex m_mutex;
    int m_head = 0;
    QList<QStringList> m_pending;
    QList<bool> m_done;
    Progress *m_progress;
};

class CollectionSync
{
public:
    CollectionSync(const QString &root, const Ostrel::DavCollection &collection,
                   CollectionState *state, CollectionReport *report, const SyncStateStore &store,
                   bool pullOnly, Progress *progress, Console *console, int index)
        : m_root(root),
          m_collection(collection),
          m_state(state),
          m_report(report),
          m_store(store),
          m_pullOnly(pullOnly),
          m_progress(progress),
          m_console(console),
          m_index(index),
          m_costs(FetchCosts::fromHints(state->hints))
    {
        const bool contacts = collection.contentTypes().testFlag(Ostrel::DavCollection::Contacts)
                || collection.url().protocol() == Ostrel::CardDav;
        m_extension = contacts ? QStringLiteral(".vcf") : QStringLiteral(".ics");
        m_folderPath = QDir(m_root).filePath(m_state->folder);
    }

    void run();

private:
    QString pathOf(const QString &file) const { return m_folderPath + QLatin1Char('/') + file; }
    QString relative(const QString &file) const
    {
        return m_state->folder + QLatin1Char('/') + file;
    }

    void error(const QString &message)
    {
        m_console->error(m_index, QStringLiteral("ostrel sync: %1").arg(message));
        m_report->errors.append(message);
    }
    void conflict(const QString &file, const QString &conflictFile, const QString &reason)
    {
        m_report->conflicts.append({relative(file),
                                    conflictFile.isEmpty() ? QString() : relative(conflictFile),
                                    reason});
    }

    bool checkpoint(bool force);
    void scanLocal();
    LocalStatus localStatus(const QString &id);
    bool onCollectionServer(const Ostrel::DavItem &item);
    bool list(bool withData);
    enum class SyncResult { Done, NotTrusted, TokenInvalid, Unsupported, Failed };
    SyncResult syncCollection(bool withData);
    bool listAndSync();
    void plan();
    void fetch(const QHash<QString, FetchPurpose> &purposes);
    void fetched(const QString &id, const Ostrel::DavItem &item, FetchPurpose purpose);
    void push();
    void recordSent(const QString &oldId, const Ostrel::DavItem &written, const LocalRead &sent);
    void writeMetadata();

    // Writes the server's version into the entry's file and records it as in step.
    bool takeServerVersion(const QString &id, const Ostrel::DavItem &item);
    // Keeps `localData` beside the entry's file; returns the name used, empty on failure.
    QString keepLocalCopy(const QString &file, const QByteArray &localData);
    // Both sides changed: the same bytes are no conflict; otherwise both versions are kept.
    void resolve(const QString &id, const Ostrel::DavItem &serverItem, const QByteArray &localData,
                 const QString &reason);
    QUrl urlFor(const QString &id) const;
    int collectionSize() const;
    bool listingWithDataAllowed() const;
    void recordInStep(SyncEntry *entry, const QString &etag, const QByteArray &data);
    void adopt(const QString &id, const Ostrel::DavItem &item);
    // False (and said so) when the file is no whole item: it is not sent.
    bool checkSendable(const QString &file, const QByteArray &data);

    QString m_root;
    Ostrel::DavCollection m_collection;
    CollectionState *m_state;
    CollectionReport *m_report;
    const SyncStateStore &m_store;
    bool m_pullOnly;
    Progress *m_progress;
    Console *m_console;
    int m_index;
    FetchCosts m_costs;
    QString m_extension;
    QString m_folderPath;

    QHash<QString, LocalStatus> m_local; // per tracked id
    QStringList m_untracked; // local files no entry knows
    bool m_listingComplete = false;
    QString m_newSyncToken; // to store once this run's changes are recorded
    QHash<QString, Ostrel::DavItem> m_listed; // remote id -> listed item (no data)
    QSet<QString> m_changedOnServer;
    QSet<QString> m_deletedOnServer;

    QHash<QString, FetchPurpose> m_toFetch;
    QStringList m_toCreate; // file names
    QStringList m_toModify; // ids
    QStringList m_toDelete; // ids
    QHash<QString, FetchPurpose> m_afterPush; // ids whose server copy is needed after a write

    QSet<QString> m_takenLower; // file names in use in the folder, lower case
    bool m_dirty = false;
    int m_unsyncedFiles = 0; // written with FileSync::Later since the last save
    QElapsedTimer m_sinceSave;
    qint64 m_checkpointMsecs = CheckpointMsecs;
};

bool CollectionSync::checkpoint(bool force)
{
    const bool due = force || !m_sinceSave.isValid() || m_sinceSave.elapsed() >= m_checkpointMsecs
            || m_unsyncedFiles >= FilesPerBatch;
    if (!(m_dirty || m_state->items.hasChanges()) || !due) {
        return true;
    }
    QElapsedTimer cost;
    cost.start();
    QString message;
    // The files first: the state never records a file that a crash could leave cut short.
    if (m_unsyncedFiles > 0) {
        if (!syncFileSystem(m_folderPath, &message)) {
            error(message);
            return false;
        }
        m_unsyncedFiles = 0;
        crashPointForTests("after-files");
    }
    if (!m_store.saveChanges(m_state, &message)) {
        error(message);
        return false;
    }
    m_checkpointMsecs = qMax<qint64>(CheckpointMsecs, CheckpointCostFactor * cost.elapsed());
    m_dirty = false;
    m_sinceSave.start();
    return true;
}

void CollectionSync::recordInStep(SyncEntry *entry, const QString &etag, const QByteArray &data)
{
    entry->etag = etag;
    entry->sha256 = sha256Hex(data);
    const QFileInfo info(pathOf(entry->file));
    entry->size = info.exists() ? info.size() : -1;
    entry->mtime = info.exists() ? mtimeOf(info) : -1;
    m_dirty = true;
}

LocalStatus CollectionSync::localStatus(const QString &id)
{
    const SyncEntry entry = m_state->items.value(id);
    const QFileInfo info(pathOf(entry.file));
    if (entry.sha256.isEmpty()) {
        return LocalStatus::Unconfirmed;
    }
    if (!info.exists() && !info.isSymLink()) {
        return LocalStatus::Missing;
    }
    if (info.isSymLink() || !info.isFile()) {
        // Not ours to read or replace; treated as changed, so a conflict keeps both.
        return LocalStatus::Changed;
    }
    if (info.size() == entry.size && mtimeOf(info) == entry.mtime) {
        return LocalStatus::Unchanged;
    }
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return LocalStatus::Changed;
    }
    if (sha256Hex(file.readAll()) == entry.sha256) {
        // Touched, not changed: remember the new time so that it is not hashed again.
        SyncEntry &touched = m_state->items[id];
        touched.size = info.size();
        touched.mtime = mtimeOf(info);
        m_dirty = true;
        return LocalStatus::Unchanged;
    }
    return LocalStatus::Changed;
}

void CollectionSync::scanLocal()
{
    QSet<QString> tracked;
    for (auto it = m_state->items.cbegin(); it != m_state->items.cend(); ++it) {
        tracked.insert(it->file);
    }
    const QStringList ids = m_state->items.keys();
    for (const QString &id : ids) {
        m_local.insert(id, localStatus(id));
    }
    QDir folder(m_folderPath);
    const QStringList junk = folder.entryList({temporaryFilePrefix() + QStringLiteral("*.tmp")},
                                              QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &file : junk) {
        // Left by a run that was killed between writing and renaming it.
        folder.remove(file);
    }
    const QStringList files = folder.entryList({QLatin1Char('*') + m_extension},
                                               QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString &file : files) {
        if (!tracked.contains(file)) {
            m_untracked.append(file);
        }
    }
}

bool CollectionSync::onCollectionServer(const Ostrel::DavItem &item)
{
    const QUrl collectionUrl = m_collection.url().url();
    const QUrl url = item.url().url();
    // Credentials go only where the collection is; an href naming another server would carry
    // them there.
    const int defaultPort = collectionUrl.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.scheme() != collectionUrl.scheme()
        || url.host().compare(collectionUrl.host(), Qt::CaseInsensitive) != 0
        || url.port(defaultPort) != collectionUrl.port(defaultPort)) {
        error(QStringLiteral("%1: skipping an item on another server: %2")
                      .arg(m_state->url, item.url().toDisplayString()));
        return false;
    }
    return true;
}

bool CollectionSync::list(bool withData)
{
    auto cache = std::make_shared<Ostrel::EtagCache>();
    for (auto it = m_state->items.cbegin(); it != m_state->items.cend(); ++it) {
        // An unknown etag is left out, so that the item always counts as changed.
        if (!it->etag.isEmpty() && !it->sha256.isEmpty()) {
            cache->setEtag(it.key(), it->etag);
        }
    }
    std::unique_ptr<Ostrel::DavItemsListJob> job(
            new Ostrel::DavItemsListJob(m_collection.url(), cache));
    job->setAutoDelete(false);
    job->setFetchItemData(withData);
    QElapsedTimer clock;
    clock.start();
    const bool ok = job->exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    m_report->listed = true;
    if (!ok) {
        error(QStringLiteral("%1: listing failed, nothing is deleted on either side this time: %2")
                      .arg(m_state->url, errorLine(job.get())));
    }
    m_listingComplete = ok;

    const Ostrel::DavItem::List items = job->items();
    for (const Ostrel::DavItem &item : items) {
        if (!onCollectionServer(item)) {
            m_listingComplete = false;
            continue;
        }
        m_listed.insert(item.url().toDisplayString(), item);
    }
    // An etag listing costs about what one with data does (Radicale 0.35 s and 0.37 s, Xandikos
    // 0.29 s and 0.31 s, 1,000 to 5,000 events): either tells what listing with data would.
    if (ok && !items.isEmpty() && (withData || m_costs.listSecs < 0)) {
        m_costs.setListing(seconds, int(items.size()));
    }
    const Ostrel::DavItem::List changed = job->changedItems();
    for (const Ostrel::DavItem &item : changed) {
        m_changedOnServer.insert(item.url().toDisplayString());
    }
    if (m_listingComplete) {
        const QStringList deleted = job->deletedItems();
        for (const QString &id : deleted) {
            m_deletedOnServer.insert(id);
        }
        // Entries left out of the cache (etag unknown) are gone too when nothing listed them.
        for (auto it = m_state->items.cbegin(); it != m_state->items.cend(); ++it) {
            if (!cache->contains(it.key()) && !m_listed.contains(it.key())) {
                m_deletedOnServer.insert(it.key());
            }
        }
    }
    return ok;
}

void CollectionSync::plan()
{
    QSet<QString> &takenLower = m_takenLower;
    for (auto it = m_state->items.cbegin(); it != m_state->items.cend(); ++it) {
        takenLower.insert(it->file.toLower());
    }
    const QStringList present = QDir(m_folderPath)
                                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                   | QDir::NoDotAndDotDot);
    for (const QString &name : present) {
        takenLower.insert(name.toLower());
    }

    const QStringList ids = m_state->items.keys();
    for (const QString &id : ids) {
        const LocalStatus local = m_local.value(id);
        const bool listed = m_listed.contains(id);
        const bool deleted = m_deletedOnServer.contains(id);
        const bool changed = m_changedOnServer.contains(id);
        const QString file = m_state->items.value(id).file;

        if (local == LocalStatus::Unconfirmed) {
            if (listed) {
                m_toFetch.insert(id,
                                 QFileInfo::exists(pathOf(file)) ? FetchPurpose::Compare
                                                                 : FetchPurpose::Pull);
            } else if (deleted) {
                // Recorded before a create or a first download that never completed: the
                // file, if any, is left as a new local file.
                m_state->items.remove(id);
                m_dirty = true;
                if (QFileInfo(pathOf(file)).isFile() && file.endsWith(m_extension)) {
                    m_untracked.append(file);
                }
            }
            continue;
        }
        if (deleted) {
            // Looked at again: a program may have written the file while the listing ran.
            const LocalStatus now = local == LocalStatus::Unchanged ? localStatus(id) : local;
            if (now == LocalStatus::Unchanged) {
                QFile::remove(pathOf(file));
                ++m_report->local.deleted;
            } else if (now == LocalStatus::Changed) {
                conflict(file, QString(),
                         m_pullOnly
                                 ? QStringLiteral("changed here, deleted on the server; kept here")
                                 : QStringLiteral("changed here, deleted on the server; "
                                                  "created again on the server"));
                m_untracked.append(file);
            }
            m_state->items.remove(id);
            m_dirty = true;
            continue;
        }
        if (changed && listed) {
            switch (local) {
            case LocalStatus::Unchanged:
                m_toFetch.insert(id, FetchPurpose::Pull);
                break;
            case LocalStatus::Missing:
                m_toFetch.insert(id, FetchPurpose::Restore);
                break;
            default:
                m_toFetch.insert(id, FetchPurpose::Compare);
                break;
            }
            continue;
        }
        if (m_pullOnly) {
            continue;
        }
        if (local == LocalStatus::Changed && listed) {
            m_toModify.append(id);
        } else if (local == LocalStatus::Missing && listed && m_listingComplete) {
            // Only a complete listing has the last word on what is there; until one comes,
            // the file stays deleted here and the item stays on the server.
            m_toDelete.append(id);
        }
    }

    for (auto it = m_listed.cbegin(); it != m_listed.cend(); ++it) {
        if (m_state->items.contains(it.key())) {
            continue;
        }
        const QString candidate =
                safeFileName(hrefLeafName(it->url().url().path(QUrl::FullyEncoded)), m_extension);
        if (m_untracked.removeOne(candidate)) {
            // Most likely this very item, written by a run that ended before it recorded it:
            // compared, rather than sent as a new item or kept as a second copy.
            SyncEntry entry;
            entry.file = candidate;
            m_state->items.insert(it.key(), entry);
            m_toFetch.insert(it.key(), FetchPurpose::Adopt);
            m_dirty = true;
            continue;
        }
        const QString file = distinctFileName(candidate, m_extension, it.key(), takenLower);
        takenLower.insert(file.toLower());
        SyncEntry entry;
        entry.file = file;
        m_state->items.insert(it.key(), entry);
        m_toFetch.insert(it.key(), FetchPurpose::Pull);
        m_dirty = true;
    }

    if (!m_pullOnly) {
        m_toCreate = m_untracked;
    }
}

QUrl CollectionSync::urlFor(const QString &id) const
{
    if (m_listed.contains(id)) {
        return m_listed.value(id).url().url();
    }
    QUrl url(id, QUrl::TolerantMode);
    url.setUserInfo(m_collection.url().url().userInfo(), QUrl::TolerantMode);
    return url;
}

int CollectionSync::collectionSize() const
{
    return int(qMax(m_listed.size(), m_state->items.size()));
}

bool CollectionSync::listingWithDataAllowed() const
{
    const Ostrel::Protocol protocol = m_collection.url().protocol();
    return protocol == Ostrel::CalDav || protocol == Ostrel::CardDav;
}

// Whether the sync-collection report should bring the changed items' data along. Measured:
// Radicale fetches for 0.2 ms per item, so the changed items go in one multiget after the
// report, whose cost then depends on nothing but them. Xandikos takes about as long per item
// in the report as in a multiget or a GET (12 ms at 1,000 events, 55-70 ms at 5,000), where
// its listing with data costs 0.35 s and 1.6-2 s in all: at 1,000 events the data of 10
// changed items is best in the report, at 5,000 the 50 changed are best taken by the listing
// after it. So the data comes along where fetching is dear (over 2 ms per item) and the last
// run's count of changes at that price stays below the listing's cost.
constexpr double DataInReportAboveSecs = 0.002;
const QString lastChangesKey = QStringLiteral("lastChanges");

CollectionSync::SyncResult CollectionSync::syncCollection(bool withData)
{
    std::unique_ptr<Ostrel::DavSyncCollectionJob> job(
            new Ostrel::DavSyncCollectionJob(m_collection.url(), m_state->syncToken));
    job->setAutoDelete(false);
    job->setFetchItemData(withData);
    m_report->listed = true;
    if (!job->exec()) {
        if (job->isTokenInvalid()) {
            return SyncResult::TokenInvalid;
        }
        if (job->isUnsupported()) {
            return SyncResult::Unsupported;
        }
        error(QStringLiteral("%1: asking for changes failed, nothing is deleted on either side "
                             "this time: %2")
                      .arg(m_state->url, errorLine(job.get())));
        m_listingComplete = false;
        return SyncResult::Failed;
    }
    const Ostrel::DavItem::List changed = job->changedItems();
    const QStringList removed = job->removedIds();
    // A server whose tokens count whole seconds reports nothing for a change made in the
    // second of the token; the change tag tells.
    if (changed.isEmpty() && removed.isEmpty() && m_collection.CTag() != m_state->ctag) {
        return SyncResult::NotTrusted;
    }
    bool complete = !job->isTruncated();
    for (const Ostrel::DavItem &item : changed) {
        if (!onCollectionServer(item)) {
            complete = false;
            continue;
        }
        const QString id = item.url().toDisplayString();
        m_listed.insert(id, item);
        const auto entry = m_state->items.constFind(id);
        // Our own writes come back with the etag they were recorded with.
        if (entry == m_state->items.cend() || entry->sha256.isEmpty() || entry->etag.isEmpty()
            || entry->etag != item.etag()) {
            m_changedOnServer.insert(id);
        }
    }
    for (const QString &id : removed) {
        if (m_state->items.contains(id) && !m_listed.contains(id)) {
            m_deletedOnServer.insert(id);
        }
    }
    // Every other entry is on the server as it was recorded.
    const Ostrel::Protocol protocol = m_collection.url().protocol();
    for (auto it = m_state->items.cbegin(); it != m_state->items.cend(); ++it) {
        if (!m_listed.contains(it.key()) && !m_deletedOnServer.contains(it.key())) {
            m_listed.insert(it.key(),
                            Ostrel::DavItem(Ostrel::DavUrl(urlFor(it.key()), protocol), QString(),
                                            QByteArray(), it->etag));
        }
    }
    m_listingComplete = complete;
    m_newSyncToken = job->syncToken();
    const QString changes = QString::number(m_changedOnServer.size());
    if (m_state->hints.value(lastChangesKey) != changes) {
        m_state->hints.insert(lastChangesKey, changes);
        m_dirty = true;
    }
    return SyncResult::Done;
}

// The cheapest way to learn what changed: a first download lists with data (one request, no
// fetches after it); a stored sync token asks for the changes alone; otherwise the etags are
// listed and compared.
bool CollectionSync::listAndSync()
{
    bool anyConfirmed = false;
    bool allConfirmed = true;
    for (auto it = m_local.cbegin(); it != m_local.cend(); ++it) {
        const bool confirmed = it.value() != LocalStatus::Unconfirmed;
        anyConfirmed = anyConfirmed || confirmed;
        allConfirmed = allConfirmed && confirmed;
    }
    if (!anyConfirmed) {
        m_newSyncToken = m_collection.syncToken();
        return list(listingWithDataAllowed());
    }
    // An unconfirmed entry (a create whose answer never came, a download cut short) may be on
    // the server from before the token: only a listing tells.
    if (!m_state->syncToken.isEmpty() && !m_state->syncCollectionUnsupported && allConfirmed) {
        double cheapest = std::numeric_limits<double>::infinity();
        for (const double perItem : {m_costs.multigetPerItem, m_costs.getPerItem}) {
            if (perItem >= 0) {
                cheapest = qMin(cheapest, perItem);
            }
        }
        bool expectedKnown = false;
        const int expected = m_state->hints.value(lastChangesKey).toInt(&expectedKnown);
        const bool withData = !qIsInf(cheapest) && cheapest > DataInReportAboveSecs && expectedKnown
                && m_costs.listSecs >= 0 && expected * cheapest < m_costs.listSecs;
        switch (syncCollection(withData)) {
        case SyncResult::Done:
            return true;
        case SyncResult::Failed:
            return false;
        case SyncResult::TokenInvalid:
            m_state->syncToken.clear();
            m_dirty = true;
            break;
        case SyncResult::Unsupported:
            m_state->syncCollectionUnsupported = true;
            m_state->syncToken.clear();
            m_dirty = true;
            break;
        case SyncResult::NotTrusted:
            break;
        }
        m_listed.clear();
        m_changedOnServer.clear();
        m_deletedOnServer.clear();
    }
    m_newSyncToken = m_state->syncCollectionUnsupported ? QString() : m_collection.syncToken();
    return list(false);
}

bool CollectionSync::takeServerVersion(const QString &id, const Ostrel::DavItem &item)
{
    SyncEntry &entry = m_state->items[id];
    QString message;
    if (!writeFileAtomically(pathOf(entry.file), item.data(), &message, FileSync::Later)) {
        error(message);
        return false;
    }
    ++m_unsyncedFiles;
    QString etag = item.etag();
    if (etag.isEmpty()) {
        etag = m_listed.value(id).etag();
    }
    recordInStep(&entry, etag, item.data());
    return true;
}

void CollectionSync::adopt(const QString &id, const Ostrel::DavItem &item)
{
    const QString file = m_state->items.value(id).file;
    QFile local(pathOf(file));
    if (local.open(QIODevice::ReadOnly)) {
        const QByteArray data = local.readAll();
        if (sameContent(data, item.data())) {
            QString etag = item.etag();
            if (etag.isEmpty()) {
                etag = m_listed.value(id).etag();
            }
            recordInStep(&m_state->items[id], etag, data);
            return;
        }
    }
    // Another item that happens to have the name: the server's goes beside it, and the file
    // goes to the server as a new item.
    const QString fresh = distinctFileName(file, m_extension, id, m_takenLower);
    m_takenLower.insert(fresh.toLower());
    m_state->items[id].file = fresh;
    m_dirty = true;
    if (takeServerVersion(id, item)) {
        ++m_report->local.created;
    }
    if (!m_pullOnly) {
        m_toCreate.append(file);
    }
}

bool CollectionSync::checkSendable(const QString &file, const QByteArray &data)
{
    if (isWholeItem(data, m_extension)) {
        return true;
    }
    error(QStringLiteral("%1: %2 (empty or cut short); not sent")
                  .arg(relative(file),
                       m_extension == QLatin1String(".vcf")
                               ? QStringLiteral("not a vCard")
                               : QStringLiteral("not a calendar object")));
    return false;
}

QString CollectionSync::keepLocalCopy(const QString &file, const QByteArray &localData)
{
    QString name = file + QStringLiteral(".conflict");
    for (int n = 2;; ++n) {
        const QFileInfo info(pathOf(name));
        if (!info.exists() && !info.isSymLink()) {
            break;
        }
        QFile existing(info.filePath());
        if (info.isFile() && existing.open(QIODevice::ReadOnly)
            && existing.readAll() == localData) {
            // A copy from an interrupted run: the same version is kept once.
            return name;
        }
        name = file + QLatin1Char('.') + QString::number(n) + QStringLiteral(".conflict");
    }
    QString message;
    if (!writeFileAtomically(pathOf(name), localData, &message)) {
        error(message);
        return QString();
    }
    return name;
}

void CollectionSync::resolve(const QString &id, const Ostrel::DavItem &serverItem,
                             const QByteArray &localData, const QString &reason)
{
    SyncEntry &entry = m_state->items[id];
    if (sameContent(localData, serverItem.data())) {
        QString etag = serverItem.etag();
        if (etag.isEmpty()) {
            etag = m_listed.value(id).etag();
        }
        recordInStep(&entry, etag, localData);
        return;
    }
    // The local version goes beside the file first: an interruption between the two writes
    // leaves both versions on disk.
    const QString copy = keepLocalCopy(entry.file, localData);
    if (copy.isEmpty()) {
        return;
    }
    if (takeServerVersion(id, serverItem)) {
        conflict(entry.file, copy, reason);
    }
}

void CollectionSync::fetched(const QString &id, const Ostrel::DavItem &item, FetchPurpose purpose)
{
    if (!m_state->items.contains(id)) {
        return;
    }
    const QString file = m_state->items.value(id).file;
    const QFileInfo info(pathOf(file));
    const bool existed = info.exists();
    if (info.isSymLink()) {
        error(QStringLiteral("%1 is not a plain file; left as it is").arg(info.filePath()));
        return;
    }
    if (purpose == FetchPurpose::Adopt) {
        adopt(id, item);
        checkpoint(false);
        return;
    }
    if (existed && purpose != FetchPurpose::Compare && localStatus(id) != LocalStatus::Unchanged) {
        // Written since the sync looked at it (by a calendar program, say): both are kept.
        purpose = FetchPurpose::Compare;
    }
    if (purpose == FetchPurpose::Compare && info.isFile()) {
        QFile local(info.filePath());
        if (!local.open(QIODevice::ReadOnly)) {
            error(QStringLiteral("cannot read %1: %2").arg(info.filePath(), local.errorString()));
            return;
        }
        resolve(id, item, local.readAll(), QStringLiteral("changed here and on the server"));
    } else if (takeServerVersion(id, item)) {
        if (purpose == FetchPurpose::Restore) {
            conflict(file, QString(),
                     QStringLiteral("deleted here, changed on the server; restored"));
            ++m_report->local.created;
        } else if (existed) {
            ++m_report->local.updated;
        } else {
            ++m_report->local.created;
        }
    }
    checkpoint(false);
}

void CollectionSync::fetch(const QHash<QString, FetchPurpose> &purposes)
{
    if (purposes.isEmpty()) {
        return;
    }
    QList<ItemFetcher::Request> requests;
    // A stable order (by id) keeps batches and file writes predictable.
    QStringList ids = purposes.keys();
    ids.sort();
    m_progress->setLabel(m_state->folder);
    m_progress->addTotal(int(ids.size()));
    for (const QString &id : std::as_const(ids)) {
        // What the listing brought along needs no fetching; its bytes are let go once written.
        auto listed = m_listed.find(id);
        if (listed != m_listed.end() && !listed->data().isEmpty()) {
            m_progress->advance();
            fetched(id, *listed, purposes.value(id));
            listed->setData(QByteArray());
            continue;
        }
        requests.append({urlFor(id), id});
    }
    if (requests.isEmpty()) {
        checkpoint(true);
        return;
    }

    ItemFetcher fetcher(m_collection.url(), &m_costs, collectionSize());
    fetcher.setBatchSize(MultigetBatchSize);
    fetcher.setListingAllowed(listingWithDataAllowed());
    QObject::connect(&fetcher, &ItemFetcher::fetched,
                     [this, &purposes](const QString &id, const Ostrel::DavItem &item) {
                         m_progress->advance();
                         fetched(id, item, purposes.value(id));
                     });
    QObject::connect(&fetcher, &ItemFetcher::failed,
                     [this](const QString &id, const QString &message, int responseCode) {
                         m_progress->advance();
                         if (responseCode == 404 || responseCode == 410) {
                             // Gone since it was listed; the next listing says so. Only an
                             // entry that never had a file is dropped now.
                             const SyncEntry entry = m_state->items.value(id);
                             if (entry.sha256.isEmpty() && !QFileInfo::exists(pathOf(entry.file))) {
                                 m_state->items.remove(id);
                                 m_dirty = true;
                             }
                             return;
                         }
                         error(QStringLiteral("%1: %2").arg(id, message));
                     });
    fetcher.fetchAll(requests);
    const QMap<QString, QString> hints = m_state->hints;
    m_costs.toHints(&m_state->hints);
    m_dirty = m_dirty || hints != m_state->hints;
    checkpoint(true);
}

struct LocalRead
{
    QByteArray data;
    qint64 size = -1;
    qint64 mtime = -1;
    bool ok = false;
};

LocalRead readLocal(const QString &path)
{
    LocalRead result;
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || info.isSymLink() || !file.open(QIODevice::ReadOnly)) {
        return result;
    }
    // Size and time before the bytes: a change made while reading shows at the next scan.
    result.size = info.size();
    result.mtime = mtimeOf(info);
    result.data = file.readAll();
    result.ok = true;
    return result;
}

void CollectionSync::recordSent(const QString &oldId, const Ostrel::DavItem &written,
                                const LocalRead &sent)
{
    SyncEntry entry = m_state->items.take(oldId);
    // The refresh after a write may fail; an empty etag makes the next run compare instead.
    entry.etag = written.etag();
    entry.sha256 = sha256Hex(sent.data);
    entry.size = sent.size;
    entry.mtime = sent.mtime;
    const QString id = written.url().toDisplayString();
    m_state->items.insert(id, entry);
    Ostrel::DavItem listed = written;
    listed.setData(QByteArray());
    m_listed.insert(id, listed);
    m_dirty = true;
}

void CollectionSync::push()
{
    const Ostrel::Protocol protocol = m_collection.url().protocol();
    JobPool pool(WritesInFlight);

    // Deletions first, and finished before anything is created: a file renamed here is the
    // deletion and the creation of one UID, and servers refuse a second item with a UID they
    // still hold.
    for (const QString &id : std::as_const(m_toDelete)) {
        const SyncEntry entry = m_state->items.value(id);
        const QUrl url = urlFor(id);
        pool.add(
                [url, entry, protocol]() -> Errand * {
                    return new Ostrel::DavItemDeleteJob(Ostrel::DavItem(
                            Ostrel::DavUrl(url, protocol), QString(), QByteArray(), entry.etag));
                },
                [this, id, entry](Errand *finished) {
                    auto *job = static_cast<Ostrel::DavItemDeleteJob *>(finished);
                    if (!job->error()) {
                        m_state->items.remove(id);
                        m_dirty = true;
                        ++m_report->server.deleted;
                    } else if (job->hasConflict()) {
                        const int fresh = job->freshResponseCode();
                        if (fresh >= 200 && fresh < 300) {
                            // Changed on the server since: that change is not thrown away.
                            if (takeServerVersion(id, job->freshItem())) {
                                conflict(entry.file, QString(),
                                         QStringLiteral("deleted here, changed on the server; "
                                                        "restored"));
                                ++m_report->local.created;
                            }
                        } else if (fresh == 404 || fresh == 410) {
                            m_state->items.remove(id);
                            m_dirty = true;
                        } else {
                            error(QStringLiteral("%1: %2").arg(relative(entry.file),
                                                               errorLine(job)));
                        }
                    } else {
                        error(QStringLiteral("%1: %2").arg(relative(entry.file), errorLine(job)));
                    }
                    checkpoint(false);
                });
    }

    pool.run();

    // Every create is recorded before any is sent (see below), with one save for all.
    struct Create
    {
        QString file;
        QString id;
        QUrl url;
        LocalRead local;
    };
    QList<Create> creates;
    auto idOf = [](const QUrl &u) { return u.toDisplayString(QUrl::RemoveUserInfo); };
    for (const QString &file : std::as_const(m_toCreate)) {
        Create create;
        create.file = file;
        create.local = readLocal(pathOf(file));
        if (!create.local.ok) {
            error(QStringLiteral("cannot read %1").arg(pathOf(file)));
            continue;
        }
        if (!checkSendable(file, create.local.data)) {
            continue;
        }
        QString name = serverNameForUid(itemUid(create.local.data), m_extension);
        create.url = m_collection.url().url().resolved(QUrl(name));
        if (m_state->items.contains(idOf(create.url)) || m_listed.contains(idOf(create.url))) {
            // Another item already has the name this UID gives.
            name = QUuid::createUuid().toString(QUuid::WithoutBraces) + m_extension;
            create.url = m_collection.url().url().resolved(QUrl(name));
        }
        create.id = idOf(create.url);
        // If the run ends before the answer, the next one finds the item on the server (and
        // compares) or does not (and creates it again): never a lost or doubled item.
        SyncEntry pending;
        pending.file = file;
        m_state->items.insert(create.id, pending);
        m_dirty = true;
        creates.append(create);
    }
    if (!checkpoint(true)) {
        return;
    }
    for (const Create &create : std::as_const(creates)) {
        pool.add(
                [create, protocol]() -> Errand * {
                    return new Ostrel::DavItemCreateJob(
                            Ostrel::DavItem(Ostrel::DavUrl(create.url, protocol),
                                            uploadContentType(create.local.data, protocol),
                                            create.local.data, QString()));
                },
                [this, create](Errand *finished) {
                    auto *job = static_cast<Ostrel::DavItemCreateJob *>(finished);
                    if (!job->error()) {
                        recordSent(create.id, job->item(), create.local);
                        ++m_report->server.created;
                    } else if (job->hasConflict()) {
                        // Something is at that URL already: compare it with the file.
                        m_afterPush.insert(create.id, FetchPurpose::Compare);
                    } else {
                        error(QStringLiteral("%1: %2").arg(relative(create.file), errorLine(job)));
                        if (job->latestResponseCode() != 0) {
                            // The server answered: nothing was created.
                            m_state->items.remove(create.id);
                            m_dirty = true;
                        }
                    }
                    checkpoint(false);
                });
    }

    for (const QString &id : std::as_const(m_toModify)) {
        const SyncEntry entry = m_state->items.value(id);
        const LocalRead local = readLocal(pathOf(entry.file));
        if (!local.ok) {
            error(QStringLiteral("cannot read %1").arg(pathOf(entry.file)));
            continue;
        }
        // Left as it is, entry included: the file is sent once it is whole again.
        if (!checkSendable(entry.file, local.data)) {
            continue;
        }
        const QUrl url = urlFor(id);
        pool.add(
                [url, local, entry, protocol]() -> Errand * {
                    return new Ostrel::DavItemModifyJob(Ostrel::DavItem(
                            Ostrel::DavUrl(url, protocol), uploadContentType(local.data, protocol),
                            local.data, entry.etag));
                },
                [this, id, local, entry](Errand *finished) {
                    auto *job = static_cast<Ostrel::DavItemModifyJob *>(finished);
                    if (!job->error()) {
                        recordSent(id, job->item(), local);
                        ++m_report->server.updated;
                    } else if (job->hasConflict()) {
                        const int fresh = job->freshResponseCode();
                        if (fresh >= 200 && fresh < 300) {
                            resolve(id, job->freshItem(), local.data,
                                    QStringLiteral("changed here and on the server"));
                        } else if (fresh == 404 || fresh == 410) {
                            // Deleted on the server meanwhile: the file stays and goes up
                            // again as a new item next time.
                            m_state->items.remove(id);
                            m_dirty = true;
                            conflict(entry.file, QString(),
                                     QStringLiteral("changed here, deleted on the server; kept "
                                                    "here"));
                        } else {
                            error(QStringLiteral("%1: %2").arg(relative(entry.file),
                                                               errorLine(job)));
                        }
                    } else {
                        error(QStringLiteral("%1: %2").arg(relative(entry.file), errorLine(job)));
                    }
                    checkpoint(false);
                });
    }

    pool.run();
    checkpoint(true);
    fetch(m_afterPush);
}

void CollectionSync::writeMetadata()
{
    // The vdir convention: terminal calendar and contact programs read these two files.
    const QList<QPair<QString, QString>> files = {
            {QStringLiteral("displayname"), m_collection.displayName()},
            {QStringLiteral("color"),
             m_collection.color().isValid() ? m_collection.color().name(QColor::HexRgb)
                                            : QString()},
    };
    for (const auto &[name, value] : files) {
        const QString path = QDir(m_folderPath).filePath(name);
        QFile existing(path);
        const QByteArray wanted = value.toUtf8();
        if (value.isEmpty()) {
            continue;
        }
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == wanted) {
            continue;
        }
        QString message;
        writeFileAtomically(path, wanted, &message);
    }
}

void CollectionSync::run()
{
    const bool folderExisted = QFileInfo(m_folderPath).isDir();
    if (!QDir().mkpath(m_folderPath)) {
        error(QStringLiteral("cannot create %1").arg(m_folderPath));
        return;
    }
    m_sinceSave.start();
    scanLocal();

    // A folder that is gone, or emptied of all its files, is far more likely removed to be
    // fetched afresh than a wish to empty the collection on the server: download again.
    bool allMissing = m_local.size() > 1 && m_untracked.isEmpty();
    for (auto it = m_local.cbegin(); it != m_local.cend() && allMissing; ++it) {
        allMissing = it.value() == LocalStatus::Missing;
    }
    if (!folderExisted || allMissing) {
        for (auto it = m_local.begin(); it != m_local.end(); ++it) {
            if (it.value() == LocalStatus::Missing) {
                it.value() = LocalStatus::Unconfirmed;
                // Written down as well: if this download is cut short, the files not back yet
                // must not look deleted here to the next run.
                SyncEntry &entry = m_state->items[it.key()];
                entry.sha256.clear();
                entry.size = -1;
                entry.mtime = -1;
                m_dirty = true;
            }
        }
    }

    const QString ctag = m_collection.CTag();
    bool localChanges = !m_untracked.isEmpty();
    for (auto it = m_local.cbegin(); it != m_local.cend(); ++it) {
        if (it.value() != LocalStatus::Unchanged) {
            localChanges = true;
        }
    }
    if (m_pullOnly) {
        // Local changes are not sent; they only matter when the server changes too.
        localChanges = false;
        for (auto it = m_local.cbegin(); it != m_local.cend(); ++it) {
            if (it.value() == LocalStatus::Unconfirmed) {
                localChanges = true;
            }
        }
    }
    // Unchanged when the change tag says so, or without one, the sync token.
    const QString token = m_collection.syncToken();
    const bool unchanged = !ctag.isEmpty() ? ctag == m_state->ctag
                                           : !token.isEmpty() && token == m_state->syncToken;
    if (unchanged && !localChanges) {
        checkpoint(true);
        return;
    }

    const bool listed = listAndSync();
    plan();
    checkpoint(true);
    fetch(m_toFetch);
    if (!m_pullOnly) {
        push();
    }
    writeMetadata();

    const bool clean = listed && m_report->errors.isEmpty();
    const bool wrote =
            m_report->server.created + m_report->server.updated + m_report->server.deleted > 0;
    // After our own writes the server has a newer change tag than the one discovered.
    const QString newCtag = clean && !wrote ? ctag : QString();
    if (m_state->ctag != newCtag) {
        m_state->ctag = newCtag;
        m_dirty = true;
    }
    // Stored with (and not before) the changes it covers; a token from before our own writes
    // reports them next time, and their etags tell them apart.
    if (clean && m_state->syncToken != m_newSyncToken) {
        m_state->syncToken = m_newSyncToken;
        m_dirty = true;
    }
    const QMap<QString, QString> hints = m_state->hints;
    m_costs.toHints(&m_state->hints);
    m_dirty = m_dirty || hints != m_state->hints;
    checkpoint(true);
}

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

    std::unique_ptr<Ostrel::DavCollectionsFetchJob> discovery(
            new Ostrel::DavCollectionsFetchJob(Ostrel::DavUrl(url, cl.protocol())));
    discovery->setFetchSyncToken(true);
    discovery->setAutoDelete(false);
    if (!discovery->exec()) {
        printErr(QStringLiteral("ostrel sync: %1: %2")
                         .arg(displayUrl(url), errorLine(discovery.get())));
        return ExitFailure;
    }
    const Ostrel::DavCollection::List collections = discovery->collections();

    QSet<QString> takenFolders;
    for (const CollectionState &state : std::as_const(states)) {
        takenFolders.insert(state.folder.toLower());
    }
    const QFileInfoList present =
            QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : present) {
        if (!info.isDir() || info.isSymLink()) {
            takenFolders.insert(info.fileName().toLower());
        }
    }

    Progress progress;
    QList<CollectionReport> reports;
    std::vector<std::unique_ptr<CollectionTask>> tasks;
    QSet<QString> seen;
    for (const Ostrel::DavCollection &collection : collections) {
        const QString id = collection.url().toDisplayString();
        if (seen.contains(id)) {
            continue;
        }
        seen.insert(id);
        auto stateIt = std::find_if(states.begin(), states.end(),
                                    [&id](const CollectionState &s) { return s.url == id; });
        if (stateIt == states.end()) {
            CollectionState fresh;
            fresh.url = id;
            fresh.protocol = Ostrel::ProtocolInfo::protocolName(collection.url().protocol());
            const QString candidate = safeFileName(
                    hrefLeafName(collection.url().url().path(QUrl::FullyEncoded)), QString());
            fresh.folder = distinctFileName(candidate, QString(), id, takenFolders);
            takenFolders.insert(fresh.folder.toLower());
            // The folder's name is kept before anything lands in it.
            if (!store.save(fresh, &message)) {
                printErr(QStringLiteral("ostrel sync: %1").arg(message));
                return ExitFailure;
            }
            states.append(fresh);
            stateIt = states.end() - 1;
        }
        auto task = std::make_unique<CollectionTask>();
        task->collection = collection;
        task->stateIndex = int(stateIt - states.begin());
        task->report.url = id;
        task->report.folder = stateIt->folder;
        tasks.push_back(std::move(task));
    }
    // `states` grows no more: pointers into it stay valid from here on.
    for (const auto &task : tasks) {
        task->state = &states[task->stateIndex];
    }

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

    Counts local;
    Counts server;
    int conflicts = 0;
    int errors = 0;
    for (const CollectionReport &report : std::as_const(reports)) {
        local.add(report.local);
        server.add(report.server);
        conflicts += int(report.conflicts.size());
        errors += int(report.errors.size());
    }

    if (cl.json()) {
        QJsonArray collectionsJson;
        QJsonArray conflictsJson;
        QJsonArray errorsJson;
        for (const CollectionReport &report : std::as_const(reports)) {
            collectionsJson.append(QJsonObject{{QStringLiteral("url"), report.url},
                                               {QStringLiteral("folder"), report.folder},
                                               {QStringLiteral("listed"), report.listed},
                                               {QStringLiteral("local"), report.local.toJson()},
                                               {QStringLiteral("server"), report.server.toJson()}});
            for (const Conflict &c : report.conflicts) {
                conflictsJson.append(
                        QJsonObject{{QStringLiteral("file"), c.file},
                                    {QStringLiteral("conflictFile"),
                                     c.conflictFile.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                              : QJsonValue(c.conflictFile)},
                                    {QStringLiteral("reason"), c.reason}});
            }
            for (const QString &e : report.errors) {
                errorsJson.append(e);
            }
        }
        const QJsonObject summary{
                {QStringLiteral("local"), local.toJson()},
                {QStringLiteral("server"), server.toJson()},
                {QStringLiteral("conflicts"), conflictsJson},
                {QStringLiteral("errors"), errorsJson},
                {QStringLiteral("collections"), collectionsJson},
                {QStringLiteral("notOnServer"), QJsonArray::fromStringList(notOnServer)}};
        writeOut(QJsonDocument(summary).toJson(QJsonDocument::Indented));
    } else {
        for (const CollectionReport &report : std::as_const(reports)) {
            if (!report.listed) {
                printOut(QStringLiteral("%1: unchanged").arg(report.folder));
                continue;
            }
            printOut(QStringLiteral("%1: here %2; on the server %3")
                             .arg(report.folder, report.local.toText(), report.server.toText()));
            for (const Conflict &c : report.conflicts) {
                printOut(QStringLiteral("  conflict: %1: %2%3")
                                 .arg(c.file, c.reason,
                                      c.conflictFile.isEmpty()
                                              ? QString()
                                              : QStringLiteral("; the local version is in %1")
                                                        .arg(c.conflictFile)));
            }
        }
        for (const QString &folder : std::as_const(notOnServer)) {
            printOut(QStringLiteral("%1: not found on the server any more; left as it is")
                             .arg(folder));
        }
        printOut(QStringLiteral("Here: %1. On the server: %2. Conflicts: %3. Failures: %4.")
                         .arg(local.toText(), server.toText())
                         .arg(conflicts)
                         .arg(errors));
    }
    return errors > 0 ? ExitFailure : ExitSuccess;
}

} // namespace OstrelTool
