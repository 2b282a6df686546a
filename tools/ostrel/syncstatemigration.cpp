/*
 * Moves sync state kept as one JSON file per collection into a single SQLite database, and raises
 * a format 2 database to the current format. migrate() parses the JSON files, fills a temporary
 * database, renames it into place and hands over to finishMigration(), which renames the JSON
 * files. The list of names stored in the meta table links the two steps: it tells files an
 * interrupted run left over from files that were never taken in.
 */
#include "syncstate.h"
#include "syncstate_p.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include <cstdio>

// Format 1 of the sync state, one JSON file per collection, and its move into the database.
namespace OstrelTool {

namespace {

constexpr int JsonFormatVersion = 1;

} // namespace

using namespace StateSql;

// Reads all JSON files before any database work, so one unreadable or invalid file ends the
// migration with the state directory unchanged. With no JSON files it still creates the database,
// holding no collections and an empty list of names.
bool SyncStateStore::Private::migrate(QString *error)
{
    const QDir dir(stateDir());
    const QStringList jsonFiles =
            dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QList<CollectionState> states;
    for (const QString &name : jsonFiles) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
            return false;
        }
        CollectionState state;
        QString parseError;
        if (!SyncStateStore::fromJson(file.readAll(), &state, &parseError)) {
            *error = QStringLiteral("cannot use %1: %2").arg(file.fileName(), parseError);
            return false;
        }
        states.append(state);
    }

    // Built under another name and renamed into place when complete: a file named like the
    // database is always a whole one.
    const QString temporary = databasePath() + QStringLiteral(".new");
    // A run cut short may have left both files behind. SQLite could take an old journal for that
    // of the new database and roll it back into it, so the journal goes too.
    QFile::remove(temporary);
    QFile::remove(temporary + QStringLiteral("-journal"));
    const QString name = connectionPrefix + QStringLiteral("create");
    {
        // The block ends the life of the handle before removeDatabase(), which Qt wants called
        // only when nothing uses the connection any more. The early return inside the block resets
        // db by hand for the same reason.
        QSqlDatabase db;
        bool ok = open(name, temporary, &db, error) && begin(db, error) && createSchema(db, error);
        for (int i = 0; ok && i < states.size(); ++i) {
            qint64 id = 0;
            ok = writeCollection(db, states.at(i), &id, error)
                    && writeAllItems(db, id, states.at(i), error);
        }
        if (ok) {
            // The names go in with the states in one transaction, joined by line feeds;
            // finishMigration() splits them the same way.
            QSqlQuery query(db);
            ok = run(query, QStringLiteral("INSERT INTO meta(key, value) VALUES(?, ?)"),
                     {QLatin1String(MigratedKey), text(jsonFiles.join(QLatin1Char('\n')))},
                     QStringLiteral("cannot create %1").arg(temporary), error);
        }
        ok = ok && commit(db, error);
        db.close();
        if (!ok) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            QFile::remove(temporary);
            return false;
        }
    }
    QSqlDatabase::removeDatabase(name);
    // The order matters: the contents reach the disk before the rename, and the directory entry
    // after it, before a JSON file is touched. Otherwise a power cut could leave the final name on
    // a half-written database.
    if (!syncPath(temporary, false)
        || ::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(databasePath()).constData())
                != 0
        || !syncPath(stateDir(), true)) {
        *error = QStringLiteral("cannot create %1").arg(databasePath());
        return false;
    }
    return finishMigration(error);
}

// The JSON files are renamed only once the database that holds them is on disk; a run cut
// short in between finishes it here.
bool SyncStateStore::Private::finishMigration(QString *error)
{
    const QDir dir(stateDir());
    const QStringList jsonFiles =
            dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    if (jsonFiles.isEmpty()) {
        return true;
    }
    QSqlDatabase db;
    if (!database(&db, error)) {
        return false;
    }
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("SELECT value FROM meta WHERE key = ?"),
             {QLatin1String(MigratedKey)}, QStringLiteral("cannot read %1").arg(databasePath()),
             error)) {
        return false;
    }
    // Without a stored list no name counts as migrated, so the first JSON file found is refused.
    const QStringList migrated = query.next()
            ? query.value(0).toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            : QStringList();
    for (const QString &name : jsonFiles) {
        if (!migrated.contains(name)) {
            // Written by an older release after the migration: which state is right is not
            // for the tool to guess.
            *error = QStringLiteral("%1 and %2 both hold sync state; move one of them away")
                             .arg(dir.filePath(name), databasePath());
            return false;
        }
        // "a.json" becomes "a.json.migrated", which "*.json" no longer matches, so a repeated run
        // goes on with the files that remain. QFile::rename() does not overwrite, hence the
        // removal of an earlier copy.
        const QString path = dir.filePath(name);
        QFile::remove(path + QStringLiteral(".migrated"));
        if (!QFile::rename(path, path + QStringLiteral(".migrated"))) {
            *error = QStringLiteral("cannot rename %1").arg(path);
            return false;
        }
    }
    return true;
}

namespace {

// Format 2 to 3: the digest of a write in flight.
bool upgradeFrom2(QSqlDatabase &db, QString *error)
{
    QSqlQuery query(db);
    const QString what = QStringLiteral("cannot bring %1 up to date").arg(db.databaseName());
    // Read again inside the transaction: only one process moves the format on.
    if (!begin(db, error) || !run(query, QStringLiteral("PRAGMA user_version"), {}, what, error)) {
        return false;
    }
    // Another process may have finished the upgrade between the check in upgradeSchema() and
    // begin(); that counts as success.
    if (!query.next() || query.value(0).toInt() != 2) {
        rollback(db);
        return true;
    }
    query.finish();
    if (!run(query,
             QStringLiteral("ALTER TABLE items ADD COLUMN sent_sha256 TEXT NOT NULL DEFAULT ''"),
             {}, what, error)
        || !run(query, QStringLiteral("PRAGMA user_version = %1").arg(formatVersion()), {}, what,
                error)
        || !commit(db, error)) {
        rollback(db);
        return false;
    }
    return true;
}

} // namespace

// Looks at the version on a connection of its own and before any transaction, so a database that
// is already current costs one read.
bool SyncStateStore::Private::upgradeSchema(QString *error)
{
    const QString name = connectionPrefix + QStringLiteral("upgrade");
    bool ok = false;
    {
        QSqlDatabase db;
        if (open(name, databasePath(), &db, error)) {
            QSqlQuery query(db);
            ok = run(query, QStringLiteral("PRAGMA user_version"), {},
                     QStringLiteral("cannot use %1").arg(databasePath()), error);
            // Another format is for database() to report.
            const bool older = ok && query.next() && query.value(0).toInt() == 2;
            query.finish();
            ok = ok && (!older || upgradeFrom2(db, error));
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The digest is written as hex text because JSON has no binary type; fromJson() reads the same
// keys back.
QByteArray SyncStateStore::toJson(const CollectionState &state)
{
    QJsonArray items;
    for (auto it = state.items.cbegin(); it != state.items.cend(); ++it) {
        QJsonObject item;
        item.insert(QStringLiteral("href"), it.key());
        item.insert(QStringLiteral("file"), it->file);
        item.insert(QStringLiteral("etag"), it->etagText());
        item.insert(QStringLiteral("sha256"), QString::fromLatin1(it->sha256.toHex()));
        item.insert(QStringLiteral("size"), it->size);
        item.insert(QStringLiteral("mtime"), it->mtime);
        items.append(item);
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), JsonFormatVersion);
    root.insert(QStringLiteral("url"), state.url);
    root.insert(QStringLiteral("folder"), state.folder);
    root.insert(QStringLiteral("protocol"), state.protocol);
    root.insert(QStringLiteral("ctag"), state.ctag);
    root.insert(QStringLiteral("items"), items);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The result is built aside and handed over at the very end, so on failure the caller's object
// keeps its old value. One incomplete item rejects the whole file.
bool SyncStateStore::fromJson(const QByteArray &json, CollectionState *state, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("not an object");
        return false;
    }
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toInt() != JsonFormatVersion) {
        *error = QStringLiteral("unknown format");
        return false;
    }
    CollectionState result;
    result.url = root.value(QStringLiteral("url")).toString();
    result.folder = root.value(QStringLiteral("folder")).toString();
    result.protocol = root.value(QStringLiteral("protocol")).toString();
    result.ctag = root.value(QStringLiteral("ctag")).toString();
    if (result.url.isEmpty() || result.folder.isEmpty()
        || !root.value(QStringLiteral("items")).isArray()) {
        *error = QStringLiteral("incomplete state");
        return false;
    }
    const QJsonArray items = root.value(QStringLiteral("items")).toArray();
    for (const QJsonValue value : items) {
        const QJsonObject item = value.toObject();
        const QString href = item.value(QStringLiteral("href")).toString();
        SyncEntry entry;
        entry.file = item.value(QStringLiteral("file")).toString();
        if (href.isEmpty() || entry.file.isEmpty()) {
            *error = QStringLiteral("incomplete item");
            return false;
        }
        entry.setEtag(item.value(QStringLiteral("etag")).toString());
        entry.sha256 =
                FileDigest::fromHex(item.value(QStringLiteral("sha256")).toString().toLatin1());
        // A size or time that is missing or not a whole number becomes -1, which keeps it apart
        // from a real 0, such as the size of an empty file.
        entry.size = item.value(QStringLiteral("size")).toInteger(-1);
        entry.mtime = item.value(QStringLiteral("mtime")).toInteger(-1);
        result.items.insert(href, entry);
    }
    result.items.markSaved();
    *state = result;
    return true;
}

} // namespace OstrelTool
