/*
 * Exercises SyncStateStore against real temporary folders: states are built in memory, written
 * through a store or planted directly on disk, and then read back for comparison. Most states
 * start from sample(), and loadFresh() does much of the reading through a newly constructed store,
 * so a match shows what is on disk and not what an earlier store object remembers. Databases and
 * JSON files that the store did not write itself come from execBehind(), copyFile() and
 * writeFile(). The tests for unreadable state check two things: that load() fails, and that the
 * files are left as they were.
 */
#include "syncstate.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace OstrelTool;

namespace {

// A folder synchronised by the release whose state was one JSON file per collection.
const QString Format1Fixture = QStringLiteral(OSTREL_SOURCE_DIR "/tests/data/sync-format1");

// QFile::copy() carries the permissions of the source over, so a fixture from a read-only source
// tree would give a copy that cannot be written. Owner read and write are therefore set
// explicitly.
bool copyFile(const QString &from, const QString &to)
{
    // QFile::copy() refuses to overwrite an existing target. The result of the removal is ignored
    // because a missing target is the usual case.
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

// Creates or replaces the file. A failed write returns -1 and a short one a smaller count, so
// comparing with the size catches both; empty data gives 0 == 0 and leaves an empty file, which
// the tests for damaged state use.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Runs one statement on the database behind the store's back.
bool execBehind(const QString &path, const QString &sql)
{
    bool ok = false;
    {
        // The inner scope ends the life of the connection object and of the temporary query before
        // removeDatabase() runs. Qt requires that: removing a connection still in use warns and
        // leaves the open objects unusable.
        QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("behind"));
        db.setDatabaseName(path);
        // SQLite creates a missing database file on open, which upgradesFormat2() relies on, but
        // it does not create the directory.
        ok = db.open() && QSqlQuery(db).exec(sql);
    }
    // Frees the connection name, so that the next call can register it again.
    QSqlDatabase::removeDatabase(QStringLiteral("behind"));
    return ok;
}

} // namespace

// QtTest runs the private slots as tests and takes the rows for a slot from the one of the same
// name with _data appended. The helpers stay in the plain private section so that they are not run
// as tests.
class TestOstrelSyncState : public QObject
{
    Q_OBJECT

private:
    // Gives a state with every kind of field filled: one item that is fully known and one whose
    // create is still unanswered. Each call builds an equal value, so tests can save one call's
    // result and compare with another's.
    static CollectionState sample()
    {
        CollectionState state;
        state.url = QStringLiteral("http://127.0.0.1:5232/user/cal/");
        state.folder = QStringLiteral("cal");
        state.protocol = QStringLiteral("CalDav");
        state.ctag = QStringLiteral("\"ctag-1\"");
        state.syncToken = QStringLiteral("http://radicale.org/ns/sync/abc");
        state.syncCollectionUnsupported = true;
        state.hints.insert(QStringLiteral("multigetBatch"), QStringLiteral("100"));
        SyncEntry entry;
        // The name has a character outside the Basic Multilingual Plane, stored as two UTF-16
        // units, so a lossy text conversion would show. The key below holds the percent-encoded
        // form, which keeps id and file name distinct.
        entry.file = QStringLiteral("Käse 🧀.ics");
        entry.setEtag(QStringLiteral("\"e1\""));
        // 64 hexadecimal digits make the 32 bytes of a SHA-256 digest.
        entry.sha256 = FileDigest::fromHex(QByteArray(64, 'a'));
        entry.size = 1234;
        // Too large for 32 bits, so a narrowing anywhere between the entry and the database column
        // would change it.
        entry.mtime = 1700000000123;
        state.items.insert(QStringLiteral("http://127.0.0.1:5232/user/cal/K%C3%A4se.ics"), entry);
        // The same object now becomes the second item, so each field set for the first one has to
        // be reset. One left over would give the unanswered create the digest, size or time of
        // another file.
        entry.file = QStringLiteral("b.ics");
        entry.etag.clear();
        entry.sha256.clear();
        // An empty file has size 0, so the unset value must be a number no file can have.
        entry.size = -1;
        entry.mtime = -1;
        // A create whose answer has not come.
        entry.sentSha256 = FileDigest::fromHex(QByteArray(64, 'b'));
        state.items.insert(QStringLiteral("http://127.0.0.1:5232/user/cal/b.ics"), entry);
        return state;
    }

    // Loads through a store of its own, so nothing cached elsewhere can help. Failure is reported
    // through ok because the QVERIFY macros return without a value and cannot be used in a
    // function that returns one; the caller has to check ok before trusting the list.
    static QList<CollectionState> loadFresh(const QString &root, bool *ok)
    {
        SyncStateStore store(root);
        QList<CollectionState> loaded;
        QString error;
        *ok = store.load(&loaded, &error);
        if (!*ok) {
            qWarning("%s", qPrintable(error));
        }
        return loaded;
    }

private Q_SLOTS:
    void saveAndLoad()
    {
        QTemporaryDir root;
        QList<CollectionState> loaded;
        QString error;
        {
            SyncStateStore store(root.path());
            QVERIFY2(store.load(&loaded, &error), qPrintable(error));
            // A folder without any state is a successful load of nothing, unlike a state that
            // exists but cannot be read.
            QVERIFY(loaded.isEmpty());

            CollectionState second = sample();
            second.folder = QStringLiteral("contacts");
            second.url = QStringLiteral("http://127.0.0.1:5232/user/contacts/");
            // Without hints and items only the collection itself is left to store. It must still
            // come back, which a load that found collections through their items would miss.
            second.hints.clear();
            second.items.clear();
            QVERIFY2(store.save(sample(), &error), qPrintable(error));
            QVERIFY2(store.save(second, &error), qPrintable(error));
            QVERIFY2(store.load(&loaded, &error), qPrintable(error));
            QCOMPARE(loaded.size(), 2);
            // Only membership is checked here, so this part does not depend on the order in which
            // load() returns collections.
            QVERIFY(loaded.contains(sample()));
            QVERIFY(loaded.contains(second));

            // Saving again replaces the collection, it does not add one.
            CollectionState changed = sample();
            changed.ctag.clear();
            // Dropping an item checks that save() also deletes stored rows the new state no longer
            // has, and does not merely add and update.
            changed.items.remove(changed.items.firstKey());
            QVERIFY(store.save(changed, &error));
            // The list still holds the two collections of the load before. load() has to replace
            // its contents: appending would give four.
            QVERIFY(store.load(&loaded, &error));
            QCOMPARE(loaded.size(), 2);
            QVERIFY(loaded.contains(changed));
        }
        bool ok = false;
        // The first store is gone by now, so a count of two means that both collections reached
        // the disk.
        QCOMPARE(loadFresh(root.path(), &ok).size(), 2);
        QVERIFY(ok);
    }

    // A checkpoint writes the rows that changed and leaves every other row alone.
    void saveChangesWritesOnlyChangedRows()
    {
        QTemporaryDir root;
        SyncStateStore store(root.path());
        QString error;
        CollectionState state = sample();
        // Together with the two items of sample() this makes 52 rows.
        for (int i = 0; i < 50; ++i) {
            SyncEntry entry;
            entry.file = QStringLiteral("n%1.ics").arg(i);
            entry.setEtag(QStringLiteral("\"n%1\"").arg(i));
            state.items.insert(QStringLiteral("http://127.0.0.1:5232/user/cal/n%1.ics").arg(i),
                               entry);
        }
        // No load() comes first, so saveChanges() must be able to create the database itself. It
        // takes a pointer because a successful save also clears the change marks in the caller's
        // state.
        QVERIFY2(store.saveChanges(&state, &error), qPrintable(error));
        QVERIFY(!state.items.hasChanges());

        // Behind the store's back: a row the next save must not rewrite.
        QVERIFY(execBehind(store.databasePath(),
                           QStringLiteral("UPDATE items SET etag = 'outside' WHERE href LIKE "
                                          "'%n7.ics'")));
        const QString changedId = QStringLiteral("http://127.0.0.1:5232/user/cal/n3.ics");
        const QString removedId = QStringLiteral("http://127.0.0.1:5232/user/cal/n4.ics");
        const QString addedId = QStringLiteral("http://127.0.0.1:5232/user/cal/new.ics");
        // An edit through operator[] has to be noticed just like an insert or a removal, or the
        // new etag would never be written.
        state.items[changedId].setEtag(QStringLiteral("\"n3-2\""));
        // The id leaves the items but stays among the changed ids. That is how the next save
        // learns which row to delete.
        state.items.remove(removedId);
        SyncEntry added;
        added.file = QStringLiteral("new.ics");
        state.items.insert(addedId, added);
        // The ctag belongs to the collection and not to an item, so it does not appear in
        // changedIds(), yet the same save must write it.
        state.ctag = QStringLiteral("\"ctag-2\"");
        // The extra parentheses keep the commas inside the braces from being read as separators of
        // macro arguments.
        QCOMPARE(state.items.changedIds(), (QSet<QString>{changedId, removedId, addedId}));
        QVERIFY2(store.saveChanges(&state, &error), qPrintable(error));

        bool ok = false;
        const QList<CollectionState> loaded = loadFresh(root.path(), &ok);
        QVERIFY(ok);
        QCOMPARE(loaded.size(), 1);
        const CollectionState &back = loaded.first();
        QCOMPARE(back.ctag, QStringLiteral("\"ctag-2\""));
        QCOMPARE(back.items.value(changedId).etagText(), QStringLiteral("\"n3-2\""));
        QVERIFY(!back.items.contains(removedId));
        QCOMPARE(back.items.value(addedId).file, QStringLiteral("new.ics"));
        // In memory this entry still has the etag "n7", so a save that rewrote all rows would have
        // put it back. The LIKE pattern hits this row alone: the address for 17 ends in n17.ics,
        // which does not end in n7.ics.
        QCOMPARE(back.items.value(QStringLiteral("http://127.0.0.1:5232/user/cal/n7.ics"))
                         .etagText(),
                 QStringLiteral("outside"));
        // One row removed and one added: 52 - 1 + 1 = 52.
        QCOMPARE(back.items.size(), state.items.size());
    }

    void hostileText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << QStringLiteral("it's a \"quoted\" `name`");
        QTest::newRow("sql") << QStringLiteral("x'); DROP TABLE items; --");
        QTest::newRow("sql in double quotes")
                << QStringLiteral("x\"); DELETE FROM collections; --");
        // Looks like the markers of several binding and formatting styles; substituting into text
        // that already holds such a value would garble it.
        QTest::newRow("placeholders") << QStringLiteral("? :name @p $1 %s");
        // The NUL stands before the last character, so storage that stops at a terminator would
        // lose the d.
        QTest::newRow("line ends and nul")
                << QStringLiteral("a\r\nb\nc") + QChar(0) + QStringLiteral("d");
        // The escape takes exactly four digits, so the letters after it are ordinary text
        // following a right-to-left override.
        QTest::newRow("unicode") << QStringLiteral("Käse 🧀 \u202Efdp");
    }

    // Remote ids, file names and URLs come from servers: they are data, never SQL.
    void hostileText()
    {
        QFETCH(QString, text);
        QTemporaryDir root;
        QString error;
        CollectionState state = sample();
        state.url = QStringLiteral("http://127.0.0.1/") + text;
        state.ctag = text;
        state.syncToken = text;
        // The hint has the text as its key as well as its value, so both sides must survive.
        state.hints.insert(text, text);
        SyncEntry entry;
        entry.file = text + QStringLiteral(".ics");
        entry.setEtag(text);
        const QString id = QStringLiteral("http://127.0.0.1/cal/") + text;
        state.items.insert(id, entry);
        {
            SyncStateStore store(root.path());
            QVERIFY2(store.saveChanges(&state, &error), qPrintable(error));
            // The second save updates a row that is found by the hostile id, after the first one
            // inserted it.
            state.items[id].setEtag(text + text);
            QVERIFY2(store.saveChanges(&state, &error), qPrintable(error));
            // The third save deletes a row. It is one from sample(), so the hostile row stays for
            // the comparison at the end.
            state.items.remove(sample().items.firstKey());
            QVERIFY2(store.saveChanges(&state, &error), qPrintable(error));
        }
        bool ok = false;
        const QList<CollectionState> loaded = loadFresh(root.path(), &ok);
        QVERIFY(ok);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first(), state);
    }

    // The state of the release before: migrated whole, the JSON files kept aside only once
    // the database holds them.
    void migratesFormat1()
    {
        QTemporaryDir root;
        // QFile::copy() does not create directories, so the target has to exist first.
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral(".ostrel"))));
        QList<CollectionState> expected;
        for (const QString &name :
             {QStringLiteral("calendar.json"), QStringLiteral("contacts.json")}) {
            const QString from = Format1Fixture + QStringLiteral("/.ostrel/") + name;
            QVERIFY(copyFile(from, root.filePath(QStringLiteral(".ostrel/")) + name));
            // The expected states are parsed from the fixture itself and not from the copies,
            // which the store is going to rename.
            QFile file(from);
            QVERIFY(file.open(QIODevice::ReadOnly));
            CollectionState state;
            QString error;
            QVERIFY2(SyncStateStore::fromJson(file.readAll(), &state, &error), qPrintable(error));
            expected.append(state);
        }
        // Guards the test itself: with fixtures that parsed to no items, the comparisons below
        // would prove little.
        QCOMPARE(expected.at(0).items.size() + expected.at(1).items.size(), 5);

        bool ok = false;
        QList<CollectionState> loaded = loadFresh(root.path(), &ok);
        QVERIFY(ok);
        // Lists are compared in order, so load() must return the calendar before the contacts, as
        // the loop above appended them.
        QCOMPARE(loaded, expected);
        const QDir stateDir(root.filePath(QStringLiteral(".ostrel")));
        // The pattern has to match the whole name, so calendar.json.migrated is not counted here.
        QVERIFY(stateDir.entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
        QCOMPARE(stateDir.entryList({QStringLiteral("*.json.migrated")}, QDir::Files).size(), 2);
        QVERIFY(QFile::exists(stateDir.filePath(QStringLiteral("state.sqlite"))));

        // From then on the database is the state.
        loaded = loadFresh(root.path(), &ok);
        QVERIFY(ok);
        QCOMPARE(loaded, expected);

        // A JSON file that turns up later (an older release run meanwhile) is no state to
        // drop or to prefer silently.
        QVERIFY(copyFile(Format1Fixture + QStringLiteral("/.ostrel/calendar.json"),
                         stateDir.filePath(QStringLiteral("other.json"))));
        SyncStateStore store(root.path());
        QString error;
        // The database already holds this collection, so there are two claims to the same state;
        // load() refuses and names the file instead of choosing.
        QVERIFY(!store.load(&loaded, &error));
        QVERIFY2(error.contains(QLatin1String("other.json")), qPrintable(error));
    }

    void damagedJsonIsNotMigrated_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The first 40 bytes of a valid file: the object is never closed, as after an interrupted
        // write.
        QTest::newRow("truncated") << SyncStateStore::toJson(sample()).left(40);
        QTest::newRow("empty file") << QByteArray();
        // Well-formed JSON, but its top level is not an object, so a check for parse errors alone
        // would let it through.
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("other format")
                << QByteArray("{\"format\": 2, \"url\": \"u\", \"folder\": \"f\", \"items\": []}");
        QTest::newRow("item without file")
                << QByteArray("{\"format\": 1, \"url\": \"u\", \"folder\": \"f\", "
                              "\"items\": [{\"href\": \"h\"}]}");
        // A missing list is damage and must not be taken for a collection that has no items.
        QTest::newRow("no items") << QByteArray(
                "{\"format\": 1, \"url\": \"u\", \"folder\": \"f\"}");
    }

    // A state that cannot be read must stop the sync: read as empty, every local file would
    // look new and be uploaded again. Nothing is migrated, and the files stay.
    void damagedJsonIsNotMigrated()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral(".ostrel"))));
        // This file is whole and comes first by name. A migration that went file by file in that
        // order would already have taken it over before it met the damaged one.
        QVERIFY(writeFile(root.filePath(QStringLiteral(".ostrel/a.json")),
                          SyncStateStore::toJson(sample())));
        QVERIFY(writeFile(root.filePath(QStringLiteral(".ostrel/cal.json")), content));
        SyncStateStore store(root.path());
        QList<CollectionState> loaded;
        QString error;
        QVERIFY(!store.load(&loaded, &error));
        QVERIFY(error.contains(QLatin1String("cal.json")));
        // A database left behind by the failed attempt could pass for a finished migration at the
        // next load.
        QVERIFY(!QFile::exists(store.databasePath()));
        QVERIFY(QFile::exists(root.filePath(QStringLiteral(".ostrel/a.json"))));
        // And it stays an error, however often it is asked.
        QVERIFY(!store.load(&loaded, &error));
    }

    // A database of format 2 (before writes in flight were recorded) is brought up to date
    // when opened, its rows kept.
    void upgradesFormat2()
    {
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral(".ostrel/state.sqlite"));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral(".ostrel"))));
        // Each statement later runs on a connection of its own. That works because the journal
        // mode and user_version are kept in the database file. The items table has no column for
        // the digest of a sent write, which is what the upgrade has to add.
        const QStringList format2 = {
                QStringLiteral("PRAGMA journal_mode = WAL"),
                QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT "
                               "NULL)"),
                QStringLiteral("CREATE TABLE collections(id INTEGER PRIMARY KEY, url TEXT NOT "
                               "NULL UNIQUE, folder TEXT NOT NULL, protocol TEXT NOT NULL, ctag "
                               "TEXT NOT NULL, sync_token TEXT NOT NULL, "
                               "sync_collection_unsupported INTEGER NOT NULL, hints TEXT NOT "
                               "NULL)"),
                QStringLiteral("CREATE TABLE items(collection INTEGER NOT NULL REFERENCES "
                               "collections(id) ON DELETE CASCADE, href TEXT NOT NULL, file TEXT "
                               "NOT NULL, etag TEXT NOT NULL, sha256 TEXT NOT NULL, size INTEGER "
                               "NOT NULL, mtime INTEGER NOT NULL, PRIMARY KEY(collection, href)) "
                               "WITHOUT ROWID"),
                QStringLiteral("INSERT INTO collections VALUES(1, 'http://127.0.0.1/cal/', 'cal', "
                               "'CalDav', '\"c1\"', 'token-1', 0, '{\"inFlight\":\"1\"}')"),
                QStringLiteral("INSERT INTO items VALUES(1, 'http://127.0.0.1/cal/a.ics', "
                               "'a.ics', '\"a1\"', '%1', 10, 20)")
                        .arg(QString(64, QLatin1Char('a'))),
                QStringLiteral("INSERT INTO items VALUES(1, 'http://127.0.0.1/cal/new.ics', "
                               "'new.ics', '', '', -1, -1)"),
                QStringLiteral("PRAGMA user_version = 2"),
        };
        for (const QString &sql : format2) {
            QVERIFY2(execBehind(path, sql), qPrintable(sql));
        }

        bool ok = false;
        QList<CollectionState> loaded = loadFresh(root.path(), &ok);
        QVERIFY(ok);
        QCOMPARE(loaded.size(), 1);
        // A copy, because it is edited and saved below while loaded is overwritten by the next
        // load.
        CollectionState state = loaded.constFirst();
        QCOMPARE(state.ctag, QStringLiteral("\"c1\""));
        QCOMPARE(state.syncToken, QStringLiteral("token-1"));
        QCOMPARE(state.hints.value(QStringLiteral("inFlight")), QStringLiteral("1"));
        QCOMPARE(state.items.size(), 2);
        const SyncEntry a = state.items.value(QStringLiteral("http://127.0.0.1/cal/a.ics"));
        QCOMPARE(a.file, QStringLiteral("a.ics"));
        QCOMPARE(a.etagText(), QStringLiteral("\"a1\""));
        QCOMPARE(a.sha256.toHex(), QByteArray(64, 'a'));
        QCOMPARE(a.size, 10);
        QCOMPARE(a.mtime, 20);
        // Rows from before the upgrade have no value for the new column and must read as having no
        // write in flight.
        QVERIFY(a.sentSha256.isEmpty());

        // The new column holds what is written to it, and the format stays the new one.
        state.items[QStringLiteral("http://127.0.0.1/cal/new.ics")].sentSha256 =
                FileDigest::fromHex(QByteArray(64, 'f'));
        {
            SyncStateStore store(root.path());
            QString error;
            QVERIFY2(store.saveChanges(&state, &error), qPrintable(error));
        }
        loaded = loadFresh(root.path(), &ok);
        QVERIFY(ok);
        QCOMPARE(loaded.size(), 1);
        QVERIFY(loaded.constFirst() == state);
        {
            // The query and the connection must both be destroyed before removeDatabase() below,
            // hence the block.
            QSqlDatabase db =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("PRAGMA user_version")) && query.next());
            // The first load raised the number from 2 to 3, and the later save and load left it
            // there.
            QCOMPARE(query.value(0).toInt(), 3);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    void corruptDatabaseIsAnError_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("keep"); // bytes of a real database kept; -1: `content` instead
        // SQLite itself accepts a file of zero bytes as a new, empty database, so the store has to
        // notice this case on its own.
        QTest::newRow("empty file") << QByteArray() << -1;
        QTest::newRow("not a database") << QByteArray(4096, 'x') << -1;
        // Here content is only a placeholder: the test replaces it with the first bytes of a
        // database it has just written.
        QTest::newRow("header only") << QByteArray() << 100;
        QTest::newRow("first page only") << QByteArray() << 4096;
    }

    void corruptDatabaseIsAnError()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, keep);
        QTemporaryDir root;
        QString error;
        QString path;
        {
            SyncStateStore store(root.path());
            CollectionState state = sample();
            // The etags alone come to 300 * 40 = 12000 characters, more than one page of 4096
            // bytes, so the cut in the last row of the table really loses data.
            for (int i = 0; i < 300; ++i) {
                SyncEntry entry;
                entry.file = QStringLiteral("%1.ics").arg(i);
                entry.setEtag(QString(40, QLatin1Char('e')));
                state.items.insert(QStringLiteral("http://127.0.0.1/cal/%1.ics").arg(i), entry);
            }
            QVERIFY2(store.saveChanges(&state, &error), qPrintable(error));
            path = store.databasePath();
        }
        // The store above is destroyed by now. Closing the last connection moves the write-ahead
        // log into the main file, so the bytes read here come from a complete database.
        if (keep >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            content = file.read(keep);
        }
        // A leftover log could supply the pages that the damaged file lacks. The results are
        // ignored because both files are normally gone after a clean close.
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        QVERIFY(writeFile(path, content));

        SyncStateStore store(root.path());
        QList<CollectionState> loaded;
        QVERIFY(!store.load(&loaded, &error));
        QVERIFY2(error.contains(QLatin1String("state.sqlite")), qPrintable(error));
        // Not replaced by a fresh one either.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Comparing every byte shows that the failed load neither repaired nor initialised the
        // file.
        QCOMPARE(file.readAll(), content);
    }

    // Collections synchronised in threads of their own save through one store.
    void savesFromThreads()
    {
        QTemporaryDir root;
        SyncStateStore store(root.path());
        QList<CollectionState> empty;
        QString error;
        QVERIFY2(store.load(&empty, &error), qPrintable(error));
        constexpr int Threads = 4;
        // Being constexpr, it can be used in the lambda without being captured.
        constexpr int Saves = 25;
        std::vector<std::unique_ptr<QThread>> threads;
        // Both lists get their full size at once and never grow, so the pointers to their elements
        // handed to the threads stay valid.
        QList<CollectionState> states(Threads);
        QList<QString> errors(Threads);
        for (int t = 0; t < Threads; ++t) {
            states[t].url = QStringLiteral("http://127.0.0.1/c%1/").arg(t);
            states[t].folder = QStringLiteral("c%1").arg(t);
            states[t].protocol = QStringLiteral("CalDav");
            // Taken here, in the main thread, so that the threads never index the shared lists
            // themselves; each works on its own state and its own error text.
            CollectionState *state = &states[t];
            QString *threadError = &errors[t];
            threads.emplace_back(QThread::create([&store, state, threadError, t] {
                for (int i = 0; i < Saves; ++i) {
                    SyncEntry entry;
                    entry.file = QStringLiteral("%1.ics").arg(i);
                    state->items.insert(QStringLiteral("http://127.0.0.1/c%1/%2").arg(t).arg(i),
                                        entry);
                    // A failing QVERIFY in here would only leave the lambda, so the error is kept
                    // for the main thread to check.
                    if (!store.saveChanges(state, threadError)) {
                        return;
                    }
                }
            }));
            threads.back()->start();
        }
        // The states and errors may be read only once every thread has ended. The limit turns a
        // deadlock between saves into a failure after a minute instead of a hang.
        for (auto &thread : threads) {
            QVERIFY(thread->wait(60000));
        }
        for (const QString &e : std::as_const(errors)) {
            QVERIFY2(e.isEmpty(), qPrintable(e));
        }
        bool ok = false;
        const QList<CollectionState> loaded = loadFresh(root.path(), &ok);
        QVERIFY(ok);
        // The order counts here too, although any thread may be the first to save. load()
        // therefore has to order collections independently of when they were stored.
        QCOMPARE(loaded, states);
    }
};

QTEST_GUILESS_MAIN(TestOstrelSyncState)
#include "tst_ostrel_syncstate.moc"
