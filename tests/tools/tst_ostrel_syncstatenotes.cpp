/*
 * Checks two smaller duties of SyncStateStore: notes, which are texts kept under a key, and
 * relocate(), which moves stored collections from one origin to another. The relocation test
 * stores two collections, moves one origin and rebuilds the expected state from each url and
 * folder it loads. Since collection() derives the item id from the url, an entry left under its
 * old address makes the comparison fail.
 */
#include "syncstate.h"

#include <QTemporaryDir>
#include <QTest>

using namespace OstrelTool;

class TestOstrelSyncStateNotes : public QObject
{
    Q_OBJECT

private:
    static CollectionState collection(const QString &url, const QString &folder)
    {
        CollectionState state;
        state.url = url;
        state.folder = folder;
        state.protocol = QStringLiteral("CalDav");
        state.ctag = QStringLiteral("ctag-") + folder;
        state.syncToken = QStringLiteral("token-") + folder;
        SyncEntry entry;
        entry.file = QStringLiteral("a.ics");
        entry.setEtag(QStringLiteral("\"1\""));
        entry.sha256 = FileDigest::of("a");
        state.items.insert(url + QStringLiteral("a.ics"), entry);
        return state;
    }

private Q_SLOTS:
    void notes()
    {
        QTemporaryDir dir;
        const SyncStateStore store(dir.path());
        // Starts non-empty, so the check below shows that reading an unknown key succeeds and
        // clears the value instead of leaving it alone.
        QString value = QStringLiteral("stale");
        QString error;
        QVERIFY2(store.readNote(QStringLiteral("k"), &value, &error), qPrintable(error));
        QVERIFY(value.isEmpty());
        QVERIFY2(store.writeNote(QStringLiteral("k"), QStringLiteral("v"), &error),
                 qPrintable(error));
        QVERIFY(store.readNote(QStringLiteral("k"), &value, &error));
        QCOMPARE(value, QStringLiteral("v"));
        // Writing a null string must succeed and make the note read as empty again.
        QVERIFY(store.writeNote(QStringLiteral("k"), QString(), &error));
        QVERIFY(store.readNote(QStringLiteral("k"), &value, &error));
        QVERIFY(value.isEmpty());
    }

    void relocate_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("urls");
        const QStringList stored = {QStringLiteral("http://127.0.0.1:80/a/"),
                                    QStringLiteral("http://127.0.0.1:8080/b/")};
        QTest::newRow("host") << QStringLiteral("http://127.0.0.1:80")
                              << QStringLiteral("http://localhost:80")
                              << QStringList{QStringLiteral("http://127.0.0.1:8080/b/"),
                                             QStringLiteral("http://localhost:80/a/")};
        QTest::newRow("port, not a longer one")
                << QStringLiteral("http://127.0.0.1:8080")
                << QStringLiteral("http://127.0.0.1:9090")
                << QStringList{QStringLiteral("http://127.0.0.1:80/a/"),
                               QStringLiteral("http://127.0.0.1:9090/b/")};
        // Both stored urls begin with this text, yet neither has port 8. Finding nothing to move
        // still counts as success.
        QTest::newRow("an origin not recorded") << QStringLiteral("http://127.0.0.1:8")
                                                << QStringLiteral("http://127.0.0.1:9") << stored;
    }

    // Every collection under the origin moves with its entries; the others stay.
    void relocate()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, urls);
        QTemporaryDir dir;
        const SyncStateStore store(dir.path());
        QString error;
        QVERIFY(store.save(
                collection(QStringLiteral("http://127.0.0.1:80/a/"), QStringLiteral("a")), &error));
        QVERIFY(store.save(
                collection(QStringLiteral("http://127.0.0.1:8080/b/"), QStringLiteral("b")),
                &error));
        QVERIFY2(store.relocate(from, to, &error), qPrintable(error));

        QList<CollectionState> states;
        QVERIFY2(store.load(&states, &error), qPrintable(error));
        QStringList loaded;
        for (const CollectionState &state : std::as_const(states)) {
            loaded.append(state.url);
            CollectionState expected = collection(state.url, state.folder);
            // The insert in collection() marks the item as changed. Clearing the mark makes the
            // expected value stand for a saved state, like the loaded one.
            expected.items.markSaved();
            QCOMPARE(state, expected);
        }
        // The rows list their urls in sorted order, so the result does not depend on the order
        // load() uses.
        loaded.sort();
        QCOMPARE(loaded, urls);
    }
};

QTEST_GUILESS_MAIN(TestOstrelSyncStateNotes)
#include "tst_ostrel_syncstatenotes.moc"
