/*
 * Tests DavCollection as a value type: what its constructors leave set or empty, that copies,
 * moves and assignments keep values apart, and that setters store what they are given. The last
 * test checks the names and numbers that Qt's meta-object system reports for the flags and
 * enumerations, which code converting flags to and from text depends on. Each slot builds its own
 * collections, so the tests share no state and can run in any order.
 */
#include "davcollection.h"
#include "daverror.h"

#include <QMetaEnum>
#include <QTest>

using namespace Ostrel;

class DavCollectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A default-constructed collection has no privileges at all, unlike one constructed with a URL
    // and a name, which starts with All.
    void defaultConstructed()
    {
        const DavCollection collection;
        QCOMPARE(int(collection.contentTypes()), 0);
        QCOMPARE(int(collection.privileges()), 0);
        QVERIFY(!collection.color().isValid());
        QVERIFY(collection.CTag().isNull());
        QVERIFY(collection.displayName().isNull());
        QVERIFY(collection.url().url().isEmpty());
    }

    void constructedWithValues()
    {
        const DavUrl url(QUrl(QStringLiteral("https://h/cal/")), CalDav);
        const DavCollection collection(url, QStringLiteral("Work"),
                                       DavCollection::Events | DavCollection::Todos);
        QCOMPARE(collection.url().url(), url.url());
        QCOMPARE(collection.url().protocol(), CalDav);
        QCOMPARE(collection.displayName(), QStringLiteral("Work"));
        QCOMPARE(collection.contentTypes(), DavCollection::Events | DavCollection::Todos);
        QVERIFY(collection.CTag().isNull());
        // The constructor takes no privileges, so this is its default. Code that asks only for
        // Read or Write gets false here although All is set.
        QVERIFY(!collection.color().isValid());
        // All is a bit of its own, not the union of the others.
        QCOMPARE(collection.privileges(), Privileges(All));
        QVERIFY(!collection.privileges().testFlag(Read));
        QVERIFY(!collection.privileges().testFlag(Write));
    }

    // Every property is set on the copy while the original is still in use, then both are read
    // back. A setter that wrote to data shared by the two would show up as a changed value in the
    // original.
    void copiesDetachOnWrite()
    {
        const DavUrl url(QUrl(QStringLiteral("https://h/book/")), CardDav);
        DavCollection original(url, QStringLiteral("Friends"), DavCollection::Contacts);
        original.setCTag(QStringLiteral("tag-1"));
        original.setSyncToken(QStringLiteral("sync-1"));
        original.setColor(QColor(Qt::red));
        DavCollection copy = original;
        copy.setDisplayName(QStringLiteral("Family"));
        copy.setCTag(QStringLiteral("tag-2"));
        copy.setSyncToken(QStringLiteral("sync-2"));
        copy.setColor(QColor(Qt::blue));
        copy.setPrivileges(Read | Bind);
        copy.setContentTypes(DavCollection::Events);
        copy.setUrl(DavUrl(QUrl(QStringLiteral("https://h/other/")), GroupDav));

        QCOMPARE(original.displayName(), QStringLiteral("Friends"));
        QCOMPARE(original.CTag(), QStringLiteral("tag-1"));
        QCOMPARE(original.syncToken(), QStringLiteral("sync-1"));
        QCOMPARE(original.color(), QColor(Qt::red));
        // The original's privileges were never set, so they must still be the constructor's
        // default and not the Read | Bind given to the copy.
        QCOMPARE(original.privileges(), Privileges(All));
        QCOMPARE(original.contentTypes(), DavCollection::ContentTypes(DavCollection::Contacts));
        QCOMPARE(original.url().url(), url.url());
        QCOMPARE(original.url().protocol(), CardDav);

        QCOMPARE(copy.displayName(), QStringLiteral("Family"));
        QCOMPARE(copy.CTag(), QStringLiteral("tag-2"));
        QCOMPARE(copy.syncToken(), QStringLiteral("sync-2"));
        QCOMPARE(copy.color(), QColor(Qt::blue));
        QCOMPARE(copy.privileges(), Read | Bind);
        QCOMPARE(copy.url().protocol(), GroupDav);
    }

    // Changing one property of a copy must carry the others over: the URL stays equal to the
    // original's after the name has changed.
    void copyKeepsUrlWhenNameChanges()
    {
        const DavCollection original(DavUrl(QUrl(QStringLiteral("https://h/c/")), CalDav),
                                     QStringLiteral("A"), {});
        DavCollection copy(original);
        copy.setDisplayName(QStringLiteral("B"));
        QCOMPARE(original.displayName(), QStringLiteral("A"));
        QCOMPARE(copy.url().url(), original.url().url());
    }

    void movesAndAssignment()
    {
        DavCollection source(DavUrl(QUrl(QStringLiteral("https://h/c/")), CalDav),
                             QStringLiteral("A"), DavCollection::Journal);
        // After this line source is moved from, and the test does not read it again until it has
        // been assigned a new value.
        DavCollection moved(std::move(source));
        QCOMPARE(moved.displayName(), QStringLiteral("A"));
        source = moved; // a moved-from collection may be assigned to
        QCOMPARE(source.displayName(), QStringLiteral("A"));

        DavCollection target;
        target = std::move(moved);
        QCOMPARE(target.contentTypes(), DavCollection::ContentTypes(DavCollection::Journal));

        // Assigning a collection to itself, here through a reference, must leave its values
        // intact.
        DavCollection &alias = target;
        target = alias;
        QCOMPARE(target.displayName(), QStringLiteral("A"));
        QCOMPARE(target.contentTypes(), DavCollection::ContentTypes(DavCollection::Journal));
    }

    void everythingButContacts()
    {
        DavCollection collection;
        // 59 is 1 + 2 + 8 + 16 + 32, that is, the six content type bits (63) without Contacts (4).
        // The checks below therefore fail if a flag gets another number.
        collection.setContentTypes(DavCollection::ContentTypes(59));
        const DavCollection::ContentTypes types = collection.contentTypes();
        QVERIFY(types.testFlag(DavCollection::Events));
        QVERIFY(types.testFlag(DavCollection::Todos));
        QVERIFY(types.testFlag(DavCollection::FreeBusy));
        QVERIFY(types.testFlag(DavCollection::Journal));
        QVERIFY(types.testFlag(DavCollection::Calendar));
        QVERIFY(!types.testFlag(DavCollection::Contacts));
    }

    // The setters accept invalid or empty values too: an invalid colour replaces the green one
    // instead of being ignored, and privileges can be cleared to nothing.
    void storesValuesUnchecked()
    {
        DavCollection collection;
        collection.setColor(QColor(Qt::green));
        collection.setColor(QColor());
        QVERIFY(!collection.color().isValid());
        collection.setCTag(QStringLiteral(""));
        QVERIFY(collection.CTag().isEmpty());
        collection.setPrivileges({});
        QCOMPARE(int(collection.privileges()), 0);
    }

    void flagsAreKnownToTheMetaObjectSystem()
    {
        // For a flags type name() gives the name of the QFlags type and enumName() that of the
        // enumeration behind it, hence the plural and the singular below.
        const QMetaEnum types = QMetaEnum::fromType<DavCollection::ContentTypes>();
        QVERIFY(types.isFlag());
        QCOMPARE(types.name(), "ContentTypes");
        QCOMPARE(types.enumName(), "ContentType");
        QCOMPARE(types.scope(), "Ostrel::DavCollection");
        QCOMPARE(types.keysToValue("Events|Calendar"), 33);
        QCOMPARE(types.valueToKeys(6), QByteArray("Todos|Contacts"));

        const QMetaEnum privileges = QMetaEnum::fromType<Privileges>();
        QVERIFY(privileges.isFlag());
        // 0x401 is two separate bits, so All does not include the bit of Read.
        QCOMPARE(privileges.keysToValue("Read|All"), 0x401);
        QCOMPARE(privileges.scope(), "Ostrel");
        // The namespace has one meta-object: the other enumerations must be in it as well.
        QCOMPARE(QMetaEnum::fromType<Protocol>().valueToKey(GroupDav), "GroupDav");
        QCOMPARE(QMetaEnum::fromType<ErrorNumber>().valueToKey(NoMultiget), "NoMultiget");
        QCOMPARE(QMetaType::fromType<DavCollection>().name(), "Ostrel::DavCollection");
    }
};

// Runs with a QCoreApplication, so no display is needed; QColor is a plain value and works without
// a GUI application. The moc file is included below because the class with Q_OBJECT is defined in
// this source file.
QTEST_GUILESS_MAIN(DavCollectionTest)
#include "tst_davcollection.moc"
