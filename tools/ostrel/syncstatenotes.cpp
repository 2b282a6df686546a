/*
 * Reads and writes single values in the meta table, and moves stored addresses from one server
 * origin to another. The methods get their connection through database(), so the first call may
 * have to create or migrate the database before its own statement runs.
 */
#include "syncstate.h"
#include "syncstate_p.h"

#include <QSqlQuery>
#include <QVariant>

namespace OstrelTool {

using namespace StateSql;

bool SyncStateStore::readNote(const QString &key, QString *value, QString *error) const
{
    value->clear();
    QSqlDatabase db;
    if (!d->database(&db, error)) {
        return false;
    }
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("SELECT value FROM meta WHERE key = ?"), {key},
             QStringLiteral("cannot read %1").arg(databasePath()), error)) {
        return false;
    }
    if (query.next()) {
        *value = query.value(0).toString();
    }
    return true;
}

// An empty value deletes the row, and readNote() gives an empty string for a missing key, so the
// two cases look alike to a reader. The table also holds the list under MigratedKey that
// finishMigration() relies on, so a note must not use that key.
bool SyncStateStore::writeNote(const QString &key, const QString &value, QString *error) const
{
    QSqlDatabase db;
    if (!d->database(&db, error)) {
        return false;
    }
    QSqlQuery query(db);
    const QString what = QStringLiteral("cannot write %1").arg(databasePath());
    if (value.isEmpty()) {
        return run(query, QStringLiteral("DELETE FROM meta WHERE key = ?"), {key}, what, error);
    }
    return run(query, QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)"),
               {key, value}, what, error);
}

bool SyncStateStore::relocate(const QString &from, const QString &to, QString *error) const
{
    QSqlDatabase db;
    if (!d->database(&db, error) || !begin(db, error)) {
        return false;
    }
    // The origin and the "/" after it, so that "http://host:80" does not match "...:8080".
    const QString prefix = from + QLatin1Char('/');
    const QString replacement = to + QLatin1Char('/');
    const QVariantList values = {replacement, int(prefix.size()) + 1, int(prefix.size()), prefix};
    const QString what = QStringLiteral("cannot move %1 to %2").arg(from, to);
    QSqlQuery query(db);
    if (!run(query,
             QStringLiteral("UPDATE collections SET url = ? || substr(url, ?) WHERE substr(url, "
                            "1, ?) = ?"),
             values, what, error)
        || !run(query,
                QStringLiteral("UPDATE items SET href = ? || substr(href, ?) WHERE substr(href, "
                               "1, ?) = ?"),
                values, what, error)
        || !commit(db, error)) {
        rollback(db);
        return false;
    }
    return true;
}

} // namespace OstrelTool
