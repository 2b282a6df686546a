/*
 * Checks that collection sync states survive being written to disk and read back, and that damaged
 * state files are refused. Both tests build on one fixed sample state and give the store a fresh
 * temporary directory, so they share nothing on disk. One saves through the store and compares
 * what it loads; the other overwrites a saved file with bad JSON and expects loading to fail with
 * a message.
 */
#include "syncstate.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace OstrelTool;

class TestOstrelSyncState : public QObject
{
    Q_OBJECT

private:
    static CollectionState sample()
    {
        CollectionState state;
        state.url = QStringLiteral("http://127.0.0.1:5232/user/cal/");
        state.folder = QStringLiteral("cal");
        state.protocol = QStringLiteral("CalDav");
        // The quotes are part of the value, so they must survive JSON escaping; the non-ASCII file
        // name below tests the encoding in the same way.
        state.ctag = QStringLiteral("\"ctag-1\"");
        SyncEntry entry;
        entry.file = QStringLiteral("Käse 🧀.ics");
        entry.etag = QStringLiteral("\"e1\"");
        entry.sha256 = QByteArray(64, 'a');
        entry.size = 1234;
        entry.mtime = 1700000000123;
        state.items.insert(QStringLiteral("http://127.0.0.1:5232/user/cal/K%C3%A4se.ics"), entry);
        // The same variable is reused, so each field set above has to be overwritten or it would
        // leak into this entry.
        entry.file = QStringLiteral("b.ics");
        entry.etag.clear();
        entry.sha256.clear();
        entry.size = -1;
        entry.mtime = -1;
        state.items.insert(QStringLiteral("http://127.0.0.1:5232/user/cal/b.ics"), entry);
        return state;
    }

private Q_SLOTS:
    void saveAndLoad()
    {
        QTemporaryDir root;
        SyncStateStore store(root.path());
        QList<CollectionState> loaded;
        QString error;
        // A store with nothing saved loads successfully as an empty list, unlike a damaged one.
        QVERIFY(store.load(&loaded, &error));
        QVERIFY(loaded.isEmpty());

        CollectionState second = sample();
        second.folder = QStringLiteral("contacts");
        second.url = QStringLiteral("http://127.0.0.1:5232/user/contacts/");
        second.items.clear();
        QVERIFY2(store.save(sample(), &error), qPrintable(error));
        QVERIFY2(store.save(second, &error), qPrintable(error));
        QVERIFY2(store.load(&loaded, &error), qPrintable(error));
        QCOMPARE(loaded.size(), 2);
        QVERIFY(loaded.contains(sample()));
        QVERIFY(loaded.contains(second));

        // Saving again replaces the collection's file, it does not add one.
        CollectionState changed = sample();
        changed.ctag.clear();
        // Keys are sorted and "K" comes before "b", so this drops the Käse entry and keeps b.ics
        // with its empty hashes and -1 values.
        changed.items.remove(changed.items.firstKey());
        QVERIFY(store.save(changed, &error));
        QVERIFY(store.load(&loaded, &error));
        // The list already held two states before this load, so appending instead of replacing
        // would give four.
        QCOMPARE(loaded.size(), 2);
        QVERIFY(loaded.contains(changed));
        QVERIFY(!QDir(store.stateDir())
                         .entryList(QDir::Files)
                         .join(QString())
                         .contains(QLatin1String(".tmp")));
    }

    void damagedStateIsAnError_data()
    {
        QTest::addColumn<QByteArray>("content");
        // 40 bytes end well inside the sample's JSON, leaving the object unclosed.
        QTest::newRow("truncated") << SyncStateStore::toJson(sample()).left(40);
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("other format")
                << QByteArray("{\"format\": 2, \"url\": \"u\", \"folder\": \"f\", \"items\": []}");
        QTest::newRow("item without file")
                << QByteArray("{\"format\": 1, \"url\": \"u\", \"folder\": \"f\", "
                              "\"items\": [{\"href\": \"h\"}]}");
        QTest::newRow("no items") << QByteArray(
                "{\"format\": 1, \"url\": \"u\", \"folder\": \"f\"}");
    }

    // A state that cannot be read must stop the sync: read as empty, every local file would
    // look new and be uploaded again.
    void damagedStateIsAnError()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir root;
        SyncStateStore store(root.path());
        QString error;
        // A valid save comes first because QFile can create a file but not its missing directory.
        QVERIFY(store.save(sample(), &error));
        QFile file(store.stateDir() + QStringLiteral("/cal.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Closing flushes the buffered bytes, so the load below sees the damaged content.
        file.close();
        QList<CollectionState> loaded;
        QVERIFY(!store.load(&loaded, &error));
        QVERIFY(!error.isEmpty());
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestOstrelSyncState)
#include "tst_ostrel_syncstate.moc"
