#include "etagcache.h"

#include <QTest>

using namespace Ostrel;

namespace {

// What an application that keeps its own marks across etag updates would do.
class MarkKeepingCache : public EtagCache
{
public:
    using EtagCache::setEtagInternal;
};

enum State { Absent, Known, KnownAndMarked, MarkedOnly };
enum Operation { SetEtag, SetEtagInternal, MarkAsChanged, RemoveEtag };

const QString id = QStringLiteral("https://dav.example/cal/a.ics");

void bringInto(MarkKeepingCache &cache, State state)
{
    if (state == Known || state == KnownAndMarked)
        cache.setEtag(id, QStringLiteral("\"old\""));
    if (state == KnownAndMarked || state == MarkedOnly)
        cache.markAsChanged(id);
}

State stateOf(const MarkKeepingCache &cache)
{
    const bool known = cache.contains(id);
    const bool marked = cache.isOutOfDate(id);
    if (known)
        return marked ? KnownAndMarked : Known;
    return marked ? MarkedOnly : Absent;
}

} // namespace

Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Operation)

class TestEtagCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transitions_data();
    void transitions();
    void etagChanged_data();
    void etagChanged();
    void listsOfIds();
};

void TestEtagCache::transitions_data()
{
    QTest::addColumn<State>("from");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<State>("to");

    const char *stateNames[] = {"absent", "known", "known and marked", "marked only"};
    const char *operationNames[] = {"setEtag", "setEtagInternal", "markAsChanged", "removeEtag"};
    // Rows: the state before; columns: the operation, in the order of the enumerations.
    const State table[4][4] = {
            {Known, Known, MarkedOnly, Absent},
            {Known, Known, KnownAndMarked, Absent},
            {Known, KnownAndMarked, KnownAndMarked, Absent},
            {Known, KnownAndMarked, MarkedOnly, Absent},
    };
    for (int from = 0; from < 4; ++from) {
        for (int op = 0; op < 4; ++op) {
            QTest::addRow("%s, %s", stateNames[from], operationNames[op])
                    << State(from) << Operation(op) << table[from][op];
        }
    }
}

void TestEtagCache::transitions()
{
    QFETCH(State, from);
    QFETCH(Operation, operation);
    QFETCH(State, to);

    MarkKeepingCache cache;
    bringInto(cache, from);
    QCOMPARE(stateOf(cache), from);

    const QString etag = QStringLiteral("\"new\"");
    switch (operation) {
    case SetEtag:
        cache.setEtag(id, etag);
        break;
    case SetEtagInternal:
        cache.setEtagInternal(id, etag);
        break;
    case MarkAsChanged:
        cache.markAsChanged(id);
        break;
    case RemoveEtag:
        cache.removeEtag(id);
        break;
    }
    QCOMPARE(stateOf(cache), to);
    QCOMPARE(cache.urls(), to == Known || to == KnownAndMarked ? QStringList{id} : QStringList());
    QCOMPARE(cache.changedRemoteIds(),
             to == MarkedOnly || to == KnownAndMarked ? QStringList{id} : QStringList());
    if (operation == SetEtag || operation == SetEtagInternal)
        QVERIFY(!cache.etagChanged(id, etag));
    if (from != Absent && from != MarkedOnly && operation == MarkAsChanged)
        QVERIFY(!cache.etagChanged(id, QStringLiteral("\"old\"")));
}

void TestEtagCache::etagChanged_data()
{
    QTest::addColumn<QString>("stored"); // null: nothing stored
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("changed");

    QTest::newRow("same") << QStringLiteral("x") << QStringLiteral("x") << false;
    QTest::newRow("other") << QStringLiteral("x") << QStringLiteral("y") << true;
    QTest::newRow("case differs") << QStringLiteral("x") << QStringLiteral("X") << true;
    QTest::newRow("weak and strong differ")
            << QStringLiteral("W/\"x\"") << QStringLiteral("\"x\"") << true;
    QTest::newRow("empty stored, none listed") << QStringLiteral("") << QString() << false;
    QTest::newRow("empty stored, empty listed")
            << QStringLiteral("") << QStringLiteral("") << false;
    QTest::newRow("unknown id") << QString() << QStringLiteral("x") << true;
    QTest::newRow("unknown id, no etag") << QString() << QString() << true;
}

void TestEtagCache::etagChanged()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(bool, changed);

    EtagCache cache;
    if (!stored.isNull())
        cache.setEtag(id, stored);
    cache.setEtag(QStringLiteral("b"), asked);
    QCOMPARE(cache.etagChanged(id, asked), changed);
}

void TestEtagCache::listsOfIds()
{
    EtagCache cache;
    for (const char *name : {"b", "a", "B", "a"})
        cache.setEtag(QString::fromLatin1(name), QStringLiteral("e"));
    cache.markAsChanged(QStringLiteral("only-marked"));
    cache.markAsChanged(QStringLiteral("b"));
    cache.markAsChanged(QStringLiteral("b"));
    // Ascending by UTF-16 code unit: upper case first; each id once; marks not listed.
    QCOMPARE(cache.urls(),
             (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b")}));
    QStringList marked = cache.changedRemoteIds();
    marked.sort();
    QCOMPARE(marked, (QStringList{QStringLiteral("b"), QStringLiteral("only-marked")}));
}

QTEST_GUILESS_MAIN(TestEtagCache)
#include "tst_etagcache.moc"
