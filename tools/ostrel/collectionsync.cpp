#include "collectionsync.h"
#include "cli.h"
#include "filenames.h"
#include "foldermetadata.h"
#include "interruption.h"
#include "progress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>

namespace OstrelTool {

namespace {

// Larger batches make a failed batch (to be split) dearer; how many go at a time and whether
// multigets are the way at all is measured per server (see ItemFetcher::choose()).
constexpr int MultigetBatchSize = 100;
// How often the state is saved while items arrive, so that an interrupted run keeps most of
// its work. A save writes what changed and first flushes the files written since the last
// one (one syncfs); saves are also spaced at least this many times their own cost, so that
// a slow disk does not turn the sync into flushing. A batch is saved once this many files
// wait for it, however soon, which bounds the work a crash can cost.
constexpr int CheckpointMsecs = 1000;
constexpr int CheckpointCostFactor = 10;
constexpr int FilesPerBatch = 2000;
// A first download saves far less often: each save stops the reader for a syncfs and a
// commit (0.1-0.15 s on ext4, a third of what reading 5,000 events costs), and what a crash
// leaves unrecorded is only compared with the listing next time, not fetched again.
constexpr int StreamedCheckpointMsecs = 5000;
constexpr int StreamedFilesPerBatch = 5000;

QString extensionOf(const Ostrel::DavCollection &collection)
{
    const bool contacts = collection.contentTypes().testFlag(Ostrel::DavCollection::Contacts)
            || collection.url().protocol() == Ostrel::CardDav;
    return contacts ? QStringLiteral(".vcf") : QStringLiteral(".ics");
}

} // namespace

CollectionSync::CollectionSync(const QString &root, const Ostrel::DavCollection &collection,
                               CollectionState *state, CollectionReport *report,
                               const SyncStateStore &store, bool pullOnly, Progress *progress,
                               Console *console, int index)
    : m_collection(collection),
      m_state(state),
      m_report(report),
      m_store(store),
      m_pullOnly(pullOnly),
      m_progress(progress),
      m_console(console),
      m_index(index),
      m_costs(FetchCosts::fromHints(state->hints)),
      m_folder(QDir(root).filePath(state->folder), extensionOf(collection)),
      m_checkpointMsecs(CheckpointMsecs)
{ }

void CollectionSync::error(const QString &message)
{
    m_report->errors.append(message);
    // What fails once a stop is requested fails because of it: the stop's line says so.
    if (!Interruption::requested()) {
        m_console->error(m_index, QStringLiteral("ostrel sync: %1").arg(message));
    }
}

void CollectionSync::conflict(const QString &file, const QString &conflictFile,
                              const QString &reason)
{
    m_report->conflicts.append(
            {relative(file), conflictFile.isEmpty() ? QString() : relative(conflictFile), reason});
}

bool CollectionSync::checkpoint(bool force)
{
    const int writing = m_writer ? m_writer->pending() : 0;
    const qint64 interval =
            m_writer ? qMax<qint64>(StreamedCheckpointMsecs, m_checkpointMsecs) : m_checkpointMsecs;
    const bool due = force || !m_sinceSave.isValid() || m_sinceSave.elapsed() >= interval
            || m_folder.unflushedFiles() + writing
                    >= (m_writer ? StreamedFilesPerBatch : FilesPerBatch);
    if (!(m_stateChanged || m_state->items.hasChanges() || writing > 0) || !due) {
        return true;
    }
    takeWrites();
    QElapsedTimer cost;
    cost.start();
    QString message;
    const auto failed = [this, &message] {
        error(message);
        if (Interruption::requested()) {
            // Said even when stopping: what was finished is not saved after all.
            m_console->error(m_index, QStringLiteral("ostrel sync: %1").arg(message));
        }
    };
    // The files first: the state never records a file that a crash could leave cut short.
    if (m_folder.unflushedFiles() > 0) {
        if (!m_folder.flush(&message)) {
            failed();
            return false;
        }
        crashPointForTests("after-files");
    }
    if (!m_store.saveChanges(m_state, &message)) {
        failed();
        return false;
    }
    m_checkpointMsecs = qMax<qint64>(CheckpointMsecs, CheckpointCostFactor * cost.elapsed());
    m_stateChanged = false;
    m_sinceSave.start();
    return true;
}

void CollectionSync::recordInStep(SyncEntry *entry, const QString &etag, const QByteArray &data)
{
    m_folder.recordInStep(entry, etag, data);
    entry->sentSha256.clear();
    m_stateChanged = true;
}

LocalStatus CollectionSync::localStatus(const QString &id)
{
    SyncEntry entry = m_state->items.value(id);
    bool touched = false;
    const LocalStatus status = m_folder.status(&entry, &touched);
    if (touched) {
        // Remembered so that the file is not hashed again.
        m_state->items[id] = entry;
        m_stateChanged = true;
    }
    return status;
}

void CollectionSync::scanLocal()
{
    QSet<QString> tracked;
    for (auto it = m_state->items.cbegin(); it != m_state->items.cend(); ++it) {
        tracked.insert(it->file);
    }
    const QStringList ids = m_state->items.keys();
    for (const QString &id : ids) {
        m_localStatus.insert(id, localStatus(id));
    }
    const QStringList files = m_folder.scanItemFiles();
    for (const QString &file : files) {
        if (!tracked.contains(file)) {
            m_unknownFiles.append(file);
        }
    }
}

void CollectionSync::plan()
{
    m_namesInUseLower = m_folder.namesInUseLower();
    QMap<QString, PlannedEntry> entries;
    for (auto it = m_state->items.cbegin(); it != m_state->items.cend(); ++it) {
        m_namesInUseLower.insert(it->file.toLower());
    }
    const QStringList ids = m_state->items.keys();
    for (const QString &id : ids) {
        LocalStatus status = m_localStatus.value(id);
        if (status == LocalStatus::Unchanged && m_deletedOnServer.contains(id)) {
            // Looked at again: a program may have written the file while the listing ran.
            status = localStatus(id);
        }
        entries.insert(id, m_folder.planned(m_state->items.value(id), status));
    }
    ServerView server;
    for (auto it = m_listed.cbegin(); it != m_listed.cend(); ++it) {
        server.listed.insert(it.key(),
                             safeFileName(hrefLeafName(it->url().url().path(QUrl::FullyEncoded)),
                                          m_folder.extension()));
    }
    server.changed = m_changedOnServer;
    server.deleted = m_deletedOnServer;
    server.complete = m_listingComplete;

    const SyncPlan plan =
            planSync(entries, m_unknownFiles, server, m_folder.extension(), m_pullOnly);
    for (const QString &id : plan.deleteHere) {
        QFile::remove(pathOf(m_state->items.value(id).file));
        ++m_report->local.deleted;
        m_state->items.remove(id);
    }
    for (const SyncPlan::Conflict &c : plan.conflicts) {
        conflict(c.file, QString(), c.reason);
    }
    for (const QString &id : plan.forget) {
        m_state->items.remove(id);
    }
    for (const SyncPlan::NewItem &item : plan.newItems) {
        SyncEntry entry;
        entry.file = item.adopt
                ? item.file
                : distinctFileName(item.file, m_folder.extension(), item.id, m_namesInUseLower);
        m_namesInUseLower.insert(entry.file.toLower());
        m_state->items.insert(item.id, entry);
    }
    m_stateChanged = m_stateChanged || !plan.deleteHere.isEmpty() || !plan.forget.isEmpty()
            || !plan.newItems.isEmpty();
    m_toFetch = plan.fetch;
    m_toCreate = plan.create;
    m_toModify = plan.modify;
    m_toDelete = plan.deleteOnServer;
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

QString CollectionSync::etagOf(const QString &id, const Ostrel::DavItem &item) const
{
    return item.etag().isEmpty() ? m_listed.value(id).etag() : item.etag();
}

bool CollectionSync::takeServerVersion(const QString &id, const Ostrel::DavItem &item)
{
    SyncEntry &entry = m_state->items[id];
    QString message;
    if (!m_folder.writeBatched(entry.file, item.data(), &message)) {
        error(message);
        return false;
    }
    recordInStep(&entry, etagOf(id, item), item.data());
    return true;
}

void CollectionSync::adopt(const QString &id, const Ostrel::DavItem &item)
{
    const QString file = m_state->items.value(id).file;
    const LocalRead local = m_folder.read(file);
    if (local.ok && sameContent(local.data, item.data())) {
        recordInStep(&m_state->items[id], etagOf(id, item), local.data);
        return;
    }
    // Another item that happens to have the name: the server's goes beside it, and the file
    // goes to the server as a new item.
    const QString fresh = distinctFileName(file, m_folder.extension(), id, m_namesInUseLower);
    m_namesInUseLower.insert(fresh.toLower());
    m_state->items[id].file = fresh;
    m_stateChanged = true;
    if (takeServerVersion(id, item)) {
        ++m_report->local.created;
    }
    if (!m_pullOnly) {
        m_toCreate.append(file);
    }
}

void CollectionSync::resolve(const QString &id, const Ostrel::DavItem &serverItem,
                             const QByteArray &localData, const QString &reason)
{
    SyncEntry &entry = m_state->items[id];
    if (sameContent(localData, serverItem.data())) {
        recordInStep(&entry, etagOf(id, serverItem), localData);
        return;
    }
    // The local version goes beside the file first: an interruption between the two writes
    // leaves both versions on disk.
    QString message;
    const QString copy = m_folder.keepConflictCopy(entry.file, localData, &message);
    if (copy.isEmpty()) {
        error(message);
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

void CollectionSync::fetchFailed(const QString &id, const QString &message, int responseCode)
{
    if (responseCode == 404 || responseCode == 410) {
        // Gone since it was listed; the next listing says so. Only an entry that never had a
        // file is dropped now.
        const SyncEntry entry = m_state->items.value(id);
        if (entry.sha256.isEmpty() && !QFileInfo::exists(pathOf(entry.file))) {
            m_state->items.remove(id);
            m_stateChanged = true;
        }
        return;
    }
    error(QStringLiteral("%1: %2").arg(id, message));
}

void CollectionSync::saveCosts()
{
    if (Interruption::requested()) {
        // Requests cut short measure nothing of the server.
        return;
    }
    const QMap<QString, QString> hints = m_state->hints;
    m_costs.toHints(&m_state->hints);
    m_stateChanged = m_stateChanged || hints != m_state->hints;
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
                         fetchFailed(id, message, responseCode);
                     });
    fetcher.fetchAll(requests);
    saveCosts();
    checkpoint(true);
}

void CollectionSync::redownloadIfEmptied(bool folderExisted)
{
    // A folder that is gone, or emptied of all its files, is far more likely removed to be
    // fetched afresh than a wish to empty the collection on the server: download again.
    bool allMissing = m_localStatus.size() > 1 && m_unknownFiles.isEmpty();
    for (auto it = m_localStatus.cbegin(); it != m_localStatus.cend() && allMissing; ++it) {
        allMissing = it.value() == LocalStatus::Missing;
    }
    if (folderExisted && !allMissing) {
        return;
    }
    for (auto it = m_localStatus.begin(); it != m_localStatus.end(); ++it) {
        if (it.value() == LocalStatus::Missing) {
            it.value() = LocalStatus::Unconfirmed;
            // Written down as well: if this download is cut short, the files not back yet
            // must not look deleted here to the next run.
            SyncEntry &entry = m_state->items[it.key()];
            entry.sha256.clear();
            entry.size = -1;
            entry.mtime = -1;
            m_stateChanged = true;
        }
    }
}

void CollectionSync::syncMetadata()
{
    struct Field
    {
        QString file;
        QString server;
        QString property;
        QString ns;
    };
    QList<Field> fields = {
            {QStringLiteral("displayname"),
             meaningfulDisplayName(m_collection.displayName(), m_collection.url().url().path()),
             QStringLiteral("displayname"), QStringLiteral("DAV:")}};
    if (m_collection.url().protocol() == Ostrel::CalDav) {
        fields.append({QStringLiteral("color"),
                       m_collection.color().isValid() ? m_collection.color().name(QColor::HexRgb)
                                                      : QString(),
                       QStringLiteral("calendar-color"),
                       QStringLiteral("http://apple.com/ns/ical/")});
    }
    for (const Field &field : std::as_const(fields)) {
        // What the last run left in the file tells an edit here from a change there.
        const QString key = QStringLiteral("folder.") + field.file;
        MetadataSides sides;
        sides.hasRecord = m_state->hints.contains(key);
        sides.recorded = m_state->hints.value(key);
        sides.hasFile = m_folder.metadata(field.file, &sides.local);
        sides.server = field.server;
        const MetadataStep step = planMetadata(sides);
        QString message;
        switch (step.action) {
        case MetadataStep::Keep:
            break;
        case MetadataStep::SendToServer: {
            if (m_pullOnly) {
                continue; // the edit waits here, like an item's
            }
            std::unique_ptr<Ostrel::DavCollectionModifyJob> job(
                    new Ostrel::DavCollectionModifyJob(m_collection.url()));
            job->setProperty(field.property, step.value, field.ns);
            if (!runJob(job.get())) {
                error(QStringLiteral("%1: not sent: %2")
                              .arg(relative(field.file), errorLine(job.get())));
                continue;
            }
            break;
        }
        case MetadataStep::WriteFile:
        case MetadataStep::RemoveFile:
            if (!m_folder.setMetadata(field.file, step.value, &message)) {
                error(message);
                continue;
            }
            break;
        }
        if (!step.note.isEmpty()) {
            conflict(field.file, QString(), step.note);
        }
        if (step.record && (!sides.hasRecord || sides.recorded != step.value)) {
            m_state->hints.insert(key, step.value);
            m_stateChanged = true;
        }
    }
}

bool CollectionSync::hasLocalChanges() const
{
    // Pull-only, local changes are not sent; they only matter when the server changes too.
    bool changes = !m_pullOnly && !m_unknownFiles.isEmpty();
    for (auto it = m_localStatus.cbegin(); it != m_localStatus.cend(); ++it) {
        if (m_pullOnly ? it.value() == LocalStatus::Unconfirmed
                       : it.value() != LocalStatus::Unchanged) {
            changes = true;
        }
    }
    return changes;
}

void CollectionSync::run()
{
    const bool folderExisted = QFileInfo(m_folder.path()).isDir();
    if (!QDir().mkpath(m_folder.path())) {
        error(QStringLiteral("cannot create %1").arg(m_folder.path()));
        return;
    }
    m_sinceSave.start();
    scanLocal();
    redownloadIfEmptied(folderExisted);
    if (m_pullOnly) {
        m_report->waiting = int(m_unknownFiles.size())
                + int(std::count_if(
                        m_localStatus.cbegin(), m_localStatus.cend(), [](LocalStatus status) {
                            return status == LocalStatus::Changed || status == LocalStatus::Missing;
                        }));
    }

    const QString ctag = m_collection.CTag();
    // Unchanged when the change tag says so, or without one, the sync token.
    const QString token = m_collection.syncToken();
    const bool unchanged = !ctag.isEmpty() ? ctag == m_state->ctag
                                           : !token.isEmpty() && token == m_state->syncToken;
    syncMetadata();
    if (unchanged && !hasLocalChanges()) {
        checkpoint(true);
        return;
    }

    const bool listed = learnServerChanges();
    if (Interruption::requested()) {
        checkpoint(true);
        return;
    }
    settleWritesInFlight();
    if (!m_streamed) {
        plan();
    } else if (!m_pullOnly) {
        // Every other entry was planned as it came; what is left here is new.
        m_toCreate += m_unknownFiles;
    }
    checkpoint(true);
    fetch(m_toFetch);
    if (!m_pullOnly && !Interruption::requested()) {
        push();
    }
    const bool clean = listed && m_report->errors.isEmpty() && !Interruption::requested();
    // Writes of an earlier run confirmed now are in the change tag discovered.
    const bool wrote = m_report->server.total() > m_writesConfirmed;
    // After our own writes the server has a newer change tag than the one discovered.
    const QString newCtag = clean && !wrote ? ctag : QString();
    if (m_state->ctag != newCtag) {
        m_state->ctag = newCtag;
        m_stateChanged = true;
    }
    // Stored with (and not before) the changes it covers; a token from before our own writes
    // reports them next time, and their etags tell them apart.
    if (clean && m_state->syncToken != m_newSyncToken) {
        m_state->syncToken = m_newSyncToken;
        m_stateChanged = true;
    }
    saveCosts();
    checkpoint(true);
}

} // namespace OstrelTool
