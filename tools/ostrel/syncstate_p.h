#pragma once

#include "syncstate.h"

#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariantList>

// What the sync state's store (syncstate.cpp) shares with the migration of format 1
// (syncstatemigration.cpp).
namespace OstrelTool {

namespace StateSql {

inline constexpr char DatabaseName[] = "state.sqlite";
inline constexpr char MigratedKey[] = "migrated-json";

// A null QString is bound as SQL NULL; the columns hold text.
QString text(const QString &value);
bool syncPath(const QString &path, bool directory);
// Runs `sql` (bound values in order); on failure describes it in *error.
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, const QString &what,
         QString *error);
// Writes the collection's row; its id goes to *id.
bool writeCollection(QSqlDatabase &db, const CollectionState &state, qint64 *id, QString *error);
bool writeAllItems(QSqlDatabase &db, qint64 collection, const CollectionState &state,
                   QString *error);
bool begin(QSqlDatabase &db, QString *error);
bool commit(QSqlDatabase &db, QString *error);
void rollback(QSqlDatabase &db);
bool createSchema(QSqlDatabase &db, QString *error);
int formatVersion();

} // namespace StateSql

class SyncStateStore::Private
{
public:
    QString rootDir;
    QString connectionPrefix;
    // Recursive: preparing the database opens the first connection through database().
    QRecursiveMutex mutex;
    QStringList connections; // every connection this store opened, in any thread
    bool ready = false;
    QString readyError; // why the database cannot be used, once found

    QString stateDir() const { return rootDir + QStringLiteral("/.ostrel"); }
    QString databasePath() const
    {
        return stateDir() + QLatin1Char('/') + QLatin1String(StateSql::DatabaseName);
    }

    // The calling thread's connection, opened; the first call creates or migrates the
    // database.
    bool database(QSqlDatabase *db, QString *error);

private:
    bool open(const QString &name, const QString &path, QSqlDatabase *db, QString *error);
    bool prepare(QString *error);
    bool migrate(QString *error);
    bool finishMigration(QString *error);
    // Brings a database of an older format to the current one, in one transaction.
    bool upgradeSchema(QString *error);
};

} // namespace OstrelTool
