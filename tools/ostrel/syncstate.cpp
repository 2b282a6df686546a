/*
 * Stores what a sync remembers in SQLite: a row per collection and a row per item, keyed by the
 * collection and the remote id. SyncEntries notes the ids that are touched, so that saveChanges()
 * can write those rows alone, while save() replaces all rows of a collection and load() returns
 * everything with the notes cleared. All three get their connection from Private::database(),
 * which prepares the file once per store and then opens one connection per thread. Writes run
 * between begin() and commit() and are rolled back on failure. The helpers in StateSql return
 * false and put a message in `error`.
 */
#include "syncstate.h"
#include "syncstate_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace OstrelTool {

namespace StateSql {

// The database is format 3 (PRAGMA user_version); 0 is what SQLite reports for a file that
// holds no database of ours, such as an empty one. Format 2 lacks items.sent_sha256 and is
// brought up to date when opened (upgradeSchema).
constexpr int DatabaseFormatVersion = 3;
// How long a connection waits for another one's lock, here 30 seconds, before SQLite gives up with
// a busy error.
constexpr int BusyTimeoutMsecs = 30000;

// Qt binds a null QString as SQL NULL, which the NOT NULL columns of the schema refuse. A field
// that was never set is therefore written as an empty string.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// An empty map becomes "{}", not an empty text; hintsFromText() reads both as no hints.
QString hintsToText(const QMap<QString, QString> &hints)
{
    QJsonObject object;
    for (auto it = hints.cbegin(); it != hints.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Returns false for text that is not a JSON object, and load() then fails. A value in the object
// that is not a string is read as an empty one.
bool hintsFromText(const QString &value, QMap<QString, QString> *hints)
{
    hints->clear();
    if (value.isEmpty()) {
        return true;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(value.toUtf8());
    if (!doc.isObject()) {
        return false;
    }
    const QJsonObject object = doc.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        hints->insert(it.key(), it.value().toString());
    }
    return true;
}

// Makes a file's contents, or a directory's entries, durable. After creating or renaming a file,
// its directory needs a sync of its own, or the new name may be lost in a power cut. With
// `directory` set, a path that is something else fails to open.
bool syncPath(const QString &path, bool directory)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          directory ? (O_RDONLY | O_DIRECTORY) : O_RDONLY);
    if (fd < 0) {
        return false;
    }
    // The result is kept first so that the descriptor is closed whether or not the sync worked.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QString failure(const QString &what, const QSqlError &error)
{
    return QStringLiteral("%1: %2").arg(what, error.text());
}

// Prepares, binds and executes in one step. The values must come in the order of the "?" marks;
// binding them keeps quotes in a URL or file name from being read as SQL. On success the query
// stands before its first row, so callers go on with next().
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, const QString &what,
         QString *error)
{
    if (!query.prepare(sql)) {
        *error = failure(what, query.lastError());
        return false;
    }
    for (const QVariant &value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        *error = failure(what, query.lastError());
        return false;
    }
    return true;
}

// Updates a known URL in place, so the row keeps its id. INSERT OR REPLACE would delete the old
// row first, and the cascade from collections to items would take all its entries with it.
const QString &upsertCollectionSql()
{
    static const QString sql = QStringLiteral(
            "INSERT INTO collections(url, folder, protocol, ctag, sync_token, "
            "sync_collection_unsupported, hints) VALUES(?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(url) DO UPDATE SET folder = excluded.folder, protocol = "
            "excluded.protocol, ctag = excluded.ctag, sync_token = excluded.sync_token, "
            "sync_collection_unsupported = excluded.sync_collection_unsupported, hints = "
            "excluded.hints");
    return sql;
}

// Replacing the whole row is fine here, as no table in the schema refers to items. The eight
// columns are in the order in which itemValues() lists its values; change both together.
const QString &upsertItemSql()
{
    static const QString sql =
            QStringLiteral("INSERT OR REPLACE INTO items(collection, href, file, etag, sha256, "
                           "size, mtime, sent_sha256) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    return sql;
}

QVariantList itemValues(qint64 collection, const QString &id, const SyncEntry &entry)
{
    return {collection,
            text(id),
            text(entry.file),
            text(entry.etagText()),
            text(QString::fromLatin1(entry.sha256.toHex())),
            entry.size,
            entry.mtime,
            text(QString::fromLatin1(entry.sentSha256.toHex()))};
}

bool writeCollection(QSqlDatabase &db, const CollectionState &state, qint64 *id, QString *error)
{
    QSqlQuery query(db);
    const QString what = QStringLiteral("cannot record %1").arg(state.url);
    if (!run(query, upsertCollectionSql(),
             {text(state.url), text(state.folder), text(state.protocol), text(state.ctag),
              text(state.syncToken), state.syncCollectionUnsupported ? 1 : 0,
              hintsToText(state.hints)},
             what, error)) {
        return false;
    }
    // The id is read back by URL instead of taken from the last insert, because an upsert that
    // only updates a row does not set the last insert id.
    if (!run(query, QStringLiteral("SELECT id FROM collections WHERE url = ?"), {text(state.url)},
             what, error)) {
        return false;
    }
    // There is no SQL error to quote when the row is merely missing, so the message is the bare
    // description.
    if (!query.next()) {
        *error = what;
        return false;
    }
    *id = query.value(0).toLongLong();
    return true;
}

// Must run inside the caller's transaction: between the DELETE and the last insert the collection
// is incomplete, and other connections must not see it so.
bool writeAllItems(QSqlDatabase &db, qint64 collection, const CollectionState &state,
                   QString *error)
{
    QSqlQuery query(db);
    const QString what = QStringLiteral("cannot record the items of %1").arg(state.url);
    if (!run(query, QStringLiteral("DELETE FROM items WHERE collection = ?"), {collection}, what,
             error)) {
        return false;
    }
    // Prepared once and executed for each item, which saves parsing the statement again every
    // time.
    if (!query.prepare(upsertItemSql())) {
        *error = failure(what, query.lastError());
        return false;
    }
    for (auto it = state.items.cbegin(); it != state.items.cend(); ++it) {
        const QVariantList values = itemValues(collection, it.key(), *it);
        // Binding by position overwrites the values of the previous item, so no reset is needed
        // between rounds.
        for (int i = 0; i < values.size(); ++i) {
            query.bindValue(i, values.at(i));
        }
        if (!query.exec()) {
            *error = failure(what, query.lastError());
            return false;
        }
    }
    return true;
}

// Begins a write transaction at once, so that two writers wait for each other (busy timeout)
// instead of failing when one of them upgrades a read.
bool begin(QSqlDatabase &db, QString *error)
{
    QSqlQuery query(db);
    return run(query, QStringLiteral("BEGIN IMMEDIATE"), {},
               QStringLiteral("cannot write %1").arg(db.databaseName()), error);
}

bool commit(QSqlDatabase &db, QString *error)
{
    QSqlQuery query(db);
    return run(query, QStringLiteral("COMMIT"), {},
               QStringLiteral("cannot write %1").arg(db.databaseName()), error);
}

// The result is ignored on purpose of the call sites' needs: SQLite may already have ended the
// transaction itself after a serious error, and ROLLBACK then merely fails.
void rollback(QSqlDatabase &db)
{
    QSqlQuery query(db);
    query.exec(QStringLiteral("ROLLBACK"));
}

int formatVersion()
{
    return DatabaseFormatVersion;
}

// Expects a database without these tables, since a plain CREATE TABLE fails on an existing one.
// The version is set last: if the statements stop halfway, user_version is not yet the one that
// database() accepts.
bool createSchema(QSqlDatabase &db, QString *error)
{
    const QStringList statements = {
            QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT "
                           "NULL)"),
            QStringLiteral("CREATE TABLE collections(id INTEGER PRIMARY KEY, url TEXT NOT NULL "
                           "UNIQUE, folder TEXT NOT NULL, protocol TEXT NOT NULL, ctag TEXT NOT "
                           "NULL, sync_token TEXT NOT NULL, sync_collection_unsupported INTEGER "
                           "NOT NULL, hints TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE items(collection INTEGER NOT NULL REFERENCES "
                           "collections(id) ON DELETE CASCADE, href TEXT NOT NULL, file TEXT NOT "
                           "NULL, etag TEXT NOT NULL, sha256 TEXT NOT NULL, size INTEGER NOT "
                           "NULL, mtime INTEGER NOT NULL, sent_sha256 TEXT NOT NULL DEFAULT '', "
                           "PRIMARY KEY(collection, href)) WITHOUT ROWID"),
            QStringLiteral("PRAGMA user_version = %1").arg(DatabaseFormatVersion),
    };
    QSqlQuery query(db);
    for (const QString &sql : statements) {
        if (!run(query, sql, {}, QStringLiteral("cannot create %1").arg(db.databaseName()),
                 error)) {
            return false;
        }
    }
    return true;
}

// Shared by all threads and stores of the process; the first thread to ask gets 1.
std::atomic<quint64> nextSerial{0};

quint64 threadSerial()
{
    // Thread ids are reused; a serial number is not, so a new thread never picks up the
    // connection of one that ended.
    thread_local const quint64 serial = ++nextSerial;
    return serial;
}

} // namespace StateSql

using namespace StateSql;

// Creates an empty entry when the id is unknown, and counts it as changed even if the caller only
// reads; value() and constFind() do neither. The caller must fill in `file`, because load()
// rejects an item without one. Do not keep the reference across a save: changes made through it
// afterwards are not noted.
SyncEntry &SyncEntries::operator[](const QString &id)
{
    m_changed.insert(id);
    return m_entries[id];
}

void SyncEntries::insert(const QString &id, const SyncEntry &entry)
{
    m_changed.insert(id);
    m_entries.insert(id, entry);
}

// An unknown id is not noted, so it causes no DELETE later. An entry added and removed between two
// saves stays noted, and its DELETE then simply matches no row.
qsizetype SyncEntries::remove(const QString &id)
{
    // Noted before the removal: id may be a key of the map itself (firstKey()).
    if (!m_entries.contains(id))
        return 0;
    m_changed.insert(id);
    return m_entries.remove(id);
}

SyncEntry SyncEntries::take(const QString &id)
{
    if (m_entries.contains(id)) {
        m_changed.insert(id);
    }
    return m_entries.take(id);
}

// Every id is noted before the map is emptied. Otherwise saveChanges() would not know which rows
// to delete, and the old entries would be back on the next load.
void SyncEntries::clear()
{
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        m_changed.insert(it.key());
    }
    m_entries.clear();
}

bool operator==(const SyncEntry &a, const SyncEntry &b)
{
    return a.file == b.file && a.etag == b.etag && a.sha256 == b.sha256 && a.size == b.size
            && a.mtime == b.mtime && a.sentSha256 == b.sentSha256;
}

// A field added to the struct has to be added here by hand, or states that differ only in it
// compare as equal.
bool CollectionState::operator==(const CollectionState &other) const
{
    return url == other.url && folder == other.folder && protocol == other.protocol
            && ctag == other.ctag && syncToken == other.syncToken
            && syncCollectionUnsupported == other.syncCollectionUnsupported && hints == other.hints
            && items == other.items;
}

// The options must be set before the connection is opened to take effect. When opening fails, the
// name stays registered with Qt; database() finds it on the next call and reports the error again.
bool SyncStateStore::Private::open(const QString &name, const QString &path, QSqlDatabase *db,
                                   QString *error)
{
    *db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db->setDatabaseName(path);
    db->setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMsecs));
    if (!db->open()) {
        *error = failure(QStringLiteral("cannot open %1").arg(path), db->lastError());
        return false;
    }
    return true;
}

bool SyncStateStore::Private::prepare(QString *error)
{
    if (!QDir().mkpath(stateDir())) {
        *error = QStringLiteral("cannot create %1").arg(stateDir());
        return false;
    }
    // Whether the file exists decides the path: without it migrate() has to provide the database,
    // otherwise the schema is upgraded first and finishMigration() runs only if that worked.
    if (!QFileInfo::exists(databasePath())) {
        return migrate(error);
    }
    return upgradeSchema(error) && finishMigration(error);
}

// Works in two stages: the first caller prepares the file for the whole store, then each thread
// gets a connection of its own, opened and checked on its first call and looked up by name
// afterwards. Qt allows a connection to be used only in the thread that created it.
bool SyncStateStore::Private::database(QSqlDatabase *db, QString *error)
{
    {
        // Held during the whole of prepare(), so other threads wait until the file is ready or has
        // failed. prepare() comes back into this function on the same thread, so the mutex has to
        // be recursive.
        QMutexLocker locker(&mutex);
        if (!ready) {
            if (!readyError.isEmpty()) {
                *error = readyError;
                return false;
            }
            // Set before the call, or the nested call would find the store not ready and start
            // prepare() again without end.
            ready = true; // prepare() opens this thread's connection through here
            QString why;
            if (!prepare(&why)) {
                ready = false;
                // The failure is remembered: later calls on this store return the same message
                // without another try.
                readyError = why;
                *error = why;
                return false;
            }
        }
    }
    // The prefix differs per store and the serial per thread: the fifth thread to ask, using the
    // second store, gets "ostrel-state-2-5".
    const QString name = connectionPrefix + QString::number(threadSerial());
    if (QSqlDatabase::contains(name)) {
        *db = QSqlDatabase::database(name, false);
        if (db->isOpen()) {
            return true;
        }
        *error = QStringLiteral("cannot open %1").arg(databasePath());
        return false;
    }
    {
        QMutexLocker locker(&mutex);
        // Noted before opening, so that the destructor also removes the name of a connection that
        // failed to open. The list is shared by the threads, hence the lock.
        connections.append(name);
    }
    if (!open(name, databasePath(), db, error)) {
        return false;
    }
    QSqlQuery query(*db);
    const QString what = QStringLiteral("cannot use %1").arg(databasePath());
    if (!run(query, QStringLiteral("PRAGMA user_version"), {}, what, error)) {
        db->close();
        return false;
    }
    // Without a row the version counts as -1, which falls under "unknown format". A file reporting
    // 0 is named as not being a state database, and one reporting 4 as format 4.
    const int version = query.next() ? query.value(0).toInt() : -1;
    if (version != DatabaseFormatVersion) {
        *error = version == 0 ? QStringLiteral("%1: not a sync state database").arg(what)
                              : QStringLiteral("%1: unknown format %2").arg(what).arg(version);
        db->close();
        return false;
    }
    // WAL: readers never wait for the writer; FULL: a committed batch survives a power cut.
    if (!run(query, QStringLiteral("PRAGMA journal_mode = WAL"), {}, what, error)
        || !run(query, QStringLiteral("PRAGMA synchronous = FULL"), {}, what, error)
        || !run(query, QStringLiteral("PRAGMA foreign_keys = ON"), {}, what, error)) {
        // Foreign keys are off by default in SQLite and are set per connection; without them the
        // cascade on deleting a collection would not work. A connection that could not be set up
        // fully is closed so that later calls refuse it.
        db->close();
        return false;
    }
    return true;
}

// Touches no file: directory and database are prepared on the first load or save, so errors show
// up there.
SyncStateStore::SyncStateStore(const QString &rootDir) : d(std::make_unique<Private>())
{
    static std::atomic<quint64> stores{0};
    d->rootDir = rootDir;
    d->connectionPrefix = QStringLiteral("ostrel-state-%1-").arg(++stores);
}

// Threads that used the store must be done with it by now, with no query or copy of a connection
// left, as Qt requires for removing one.
SyncStateStore::~SyncStateStore()
{
    for (const QString &name : std::as_const(d->connections)) {
        QSqlDatabase::removeDatabase(name);
    }
}

QString SyncStateStore::stateDir() const
{
    return d->stateDir();
}

QString SyncStateStore::databasePath() const
{
    return d->databasePath();
}

// The result is built aside and handed over only at the end, so a failure at any row leaves
// `states` empty and never partly filled.
bool SyncStateStore::load(QList<CollectionState> *states, QString *error) const
{
    states->clear();
    QSqlDatabase db;
    if (!d->database(&db, error)) {
        return false;
    }
    const QString what = QStringLiteral("cannot read %1").arg(databasePath());
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!run(query,
             QStringLiteral("SELECT id, url, folder, protocol, ctag, sync_token, "
                            "sync_collection_unsupported, hints FROM collections ORDER BY folder"),
             {}, what, error)) {
        return false;
    }
    // Maps a collection's row id to its place in `result`: ids 7 and 3, read in that order, map to
    // 0 and 1. Places stay right while the list grows, whereas pointers into it would not.
    QHash<qint64, qsizetype> indexOf;
    QList<CollectionState> result;
    while (query.next()) {
        CollectionState state;
        state.url = query.value(1).toString();
        state.folder = query.value(2).toString();
        state.protocol = query.value(3).toString();
        state.ctag = query.value(4).toString();
        state.syncToken = query.value(5).toString();
        state.syncCollectionUnsupported = query.value(6).toInt() != 0;
        if (state.url.isEmpty() || state.folder.isEmpty()
            || !hintsFromText(query.value(7).toString(), &state.hints)) {
            *error = QStringLiteral("%1: incomplete collection").arg(what);
            return false;
        }
        indexOf.insert(query.value(0).toLongLong(), result.size());
        result.append(state);
    }
    // next() returns false at the end of the rows and also on an error. Without this check a read
    // that broke off would pass for a complete, shorter list.
    if (query.lastError().isValid()) {
        *error = failure(what, query.lastError());
        return false;
    }
    if (!run(query,
             QStringLiteral("SELECT collection, href, file, etag, sha256, size, mtime, sent_sha256 "
                            "FROM items"),
             {}, what, error)) {
        return false;
    }
    while (query.next()) {
        const auto index = indexOf.constFind(query.value(0).toLongLong());
        SyncEntry entry;
        const QString href = query.value(1).toString();
        entry.file = query.value(2).toString();
        // An item whose collection was not read, or one without an href or file name, fails the
        // whole load instead of being skipped.
        if (index == indexOf.cend() || href.isEmpty() || entry.file.isEmpty()) {
            *error = QStringLiteral("%1: incomplete item").arg(what);
            return false;
        }
        entry.setEtag(query.value(3).toString());
        entry.sha256 = FileDigest::fromHex(query.value(4).toString().toLatin1());
        entry.size = query.value(5).toLongLong();
        entry.mtime = query.value(6).toLongLong();
        entry.sentSha256 = FileDigest::fromHex(query.value(7).toString().toLatin1());
        result[*index].items.insert(href, entry);
    }
    if (query.lastError().isValid()) {
        *error = failure(what, query.lastError());
        return false;
    }
    // insert() has noted every id as changed. Without this step the first saveChanges() would
    // write all rows again.
    for (CollectionState &state : result) {
        state.items.markSaved();
    }
    *states = result;
    return true;
}

// The state is const, so its notes of changed ids stay as they are, and a saveChanges() after this
// writes those rows once more.
bool SyncStateStore::save(const CollectionState &state, QString *error) const
{
    QSqlDatabase db;
    if (!d->database(&db, error) || !begin(db, error)) {
        return false;
    }
    qint64 id = 0;
    // The steps stop at the first failure. A failed commit is rolled back too, as the transaction
    // may still be open and would block the next BEGIN on this connection.
    if (!writeCollection(db, state, &id, error) || !writeAllItems(db, id, state, error)
        || !commit(db, error)) {
        rollback(db);
        return false;
    }
    return true;
}

bool SyncStateStore::saveChanges(CollectionState *state, QString *error) const
{
    QSqlDatabase db;
    if (!d->database(&db, error) || !begin(db, error)) {
        return false;
    }
    qint64 id = 0;
    // The collection's row is written even when no entry has changed, because the ctag, the sync
    // token or the hints may have. Sharing one transaction keeps a new token from being stored
    // without the entries that belong to it.
    bool ok = writeCollection(db, *state, &id, error);
    if (ok && state->items.hasChanges()) {
        const QString what = QStringLiteral("cannot record the items of %1").arg(state->url);
        QSqlQuery upsert(db);
        QSqlQuery remove(db);
        ok = upsert.prepare(upsertItemSql())
                && remove.prepare(
                        QStringLiteral("DELETE FROM items WHERE collection = ? AND href = ?"));
        // `ok` is part of the condition, so the loop ends at the first statement that fails.
        for (auto it = state->items.changedIds().cbegin();
             ok && it != state->items.changedIds().cend(); ++it) {
            // Whether a noted id is still in the map tells what to do: with "a" changed and "b"
            // removed, "a" is upserted and "b" deleted. constFind() matters here, as the non-const
            // operator[] would add to the very set being walked and bring removed entries back.
            const auto entry = state->items.constFind(*it);
            if (entry != state->items.cend()) {
                const QVariantList values = itemValues(id, *it, *entry);
                for (int i = 0; i < values.size(); ++i) {
                    upsert.bindValue(i, values.at(i));
                }
                ok = upsert.exec();
            } else {
                remove.bindValue(0, id);
                remove.bindValue(1, text(*it));
                ok = remove.exec();
            }
        }
        if (!ok) {
            *error = failure(
                    what, upsert.lastError().isValid() ? upsert.lastError() : remove.lastError());
        }
    }
    if (!ok || !commit(db, error)) {
        rollback(db);
        return false;
    }
    // Cleared only after the commit. On any failure above the ids stay noted, so the next call
    // writes the same rows again.
    state->items.markSaved();
    return true;
}

} // namespace OstrelTool
