#pragma once

#include "filedigest.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// What a sync remembers between runs: one SQLite database under DIR/.ostrel/, written
// incrementally (only what changed since the last save, in one transaction).
namespace OstrelTool {

struct SyncEntry
{
    QString file; // name inside the collection's folder
    // The server's etag when the item was last in step, in UTF-8 (half the room of a QString);
    // empty: unknown.
    QByteArray etag;
    FileDigest sha256; // of the local file as last in step with the server
    qint64 size = -1; // size and modification time of that file, to skip hashing
    qint64 mtime = -1; // unchanged files (milliseconds since the epoch)
    // Of the bytes of a create or change sent to the server whose answer has not come yet;
    // empty when none is in flight.
    FileDigest sentSha256;

    QString etagText() const { return QString::fromUtf8(etag); }
    void setEtag(const QString &text)
    {
        etag = text.toUtf8();
        etag.squeeze(); // the conversion leaves room for three bytes a character
    }
};

bool operator==(const SyncEntry &a, const SyncEntry &b);

// A collection's entries by remote id. Every non-const access counts the entry as changed,
// so that a save writes those rows and no others.
class SyncEntries
{
public:
    using const_iterator = QMap<QString, SyncEntry>::const_iterator;

    bool contains(const QString &id) const { return m_entries.contains(id); }
    SyncEntry value(const QString &id) const { return m_entries.value(id); }
    SyncEntry operator[](const QString &id) const { return m_entries.value(id); }
    const_iterator constFind(const QString &id) const { return m_entries.constFind(id); }
    const_iterator cbegin() const { return m_entries.cbegin(); }
    const_iterator cend() const { return m_entries.cend(); }
    const_iterator begin() const { return m_entries.cbegin(); }
    const_iterator end() const { return m_entries.cend(); }
    QStringList keys() const { return m_entries.keys(); }
    const QString &firstKey() const { return m_entries.firstKey(); }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    SyncEntry &operator[](const QString &id);
    void insert(const QString &id, const SyncEntry &entry);
    qsizetype remove(const QString &id);
    SyncEntry take(const QString &id);
    void clear();

    // Ids inserted, changed or removed since the last markSaved().
    const QSet<QString> &changedIds() const { return m_changed; }
    bool hasChanges() const { return !m_changed.isEmpty(); }
    void markSaved() { m_changed.clear(); }

    // Compares the entries, not what is pending.
    bool operator==(const SyncEntries &other) const { return m_entries == other.m_entries; }
    bool operator!=(const SyncEntries &other) const { return !(*this == other); }

private:
    QMap<QString, SyncEntry> m_entries;
    QSet<QString> m_changed;
};

struct CollectionState
{
    QString url; // display form, without user info: the collection's identity
    QString folder; // folder name under DIR
    QString protocol;
    QString ctag; // change tag after the last complete sync; empty: list next time
    QString syncToken; // RFC 6578 token after the last complete sync; empty: none
    bool syncCollectionUnsupported = false; // the server refused sync-collection
    QMap<QString, QString> hints; // measured figures for planning the next run
    SyncEntries items; // remote id -> entry

    bool operator==(const CollectionState &other) const;
};

// One database file, DIR/.ostrel/state.sqlite (WAL mode). Format-1 JSON files found in
// DIR/.ostrel/ are moved into it on the first load, in one transaction, and renamed to
// *.migrated only after it is committed. Every thread that loads or saves uses its own
// connection, so collections may be synchronised in threads of their own.
class SyncStateStore
{
public:
    explicit SyncStateStore(const QString &rootDir);
    ~SyncStateStore();
    SyncStateStore(const SyncStateStore &) = delete;
    SyncStateStore &operator=(const SyncStateStore &) = delete;

    QString stateDir() const;
    QString databasePath() const;

    // Every stored collection, their pending changes cleared. A database (or a JSON file to
    // migrate) that cannot be read is an error, never an empty state: taking it for one would
    // make every local file look new.
    bool load(QList<CollectionState> *states, QString *error) const;
    // Writes the whole collection: its row, and its entries replacing any stored before.
    bool save(const CollectionState &state, QString *error) const;
    // Writes the collection's row and only the entries changed since the last save, in one
    // transaction; on success they no longer count as changed.
    bool saveChanges(CollectionState *state, QString *error) const;

    // A note of the folder's own under `key` (syncstatenotes.cpp); empty when there is none.
    bool readNote(const QString &key, QString *value, QString *error) const;
    // Writes the note; an empty value removes it.
    bool writeNote(const QString &key, const QString &value, QString *error) const;
    // Moves every collection and item recorded under the origin `from` (e.g.
    // "http://127.0.0.1:5232") to the same path under `to`, in one transaction: their entries,
    // tokens and folders stay as they are.
    bool relocate(const QString &from, const QString &to, QString *error) const;

    // Format 1 (one JSON file per collection), read for the migration.
    static QByteArray toJson(const CollectionState &state);
    static bool fromJson(const QByteArray &json, CollectionState *state, QString *error);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace OstrelTool
