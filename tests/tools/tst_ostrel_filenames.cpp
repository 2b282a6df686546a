/*
 * Exercises the naming helpers that turn hrefs, server-supplied names and UIDs into file names and
 * server names. hrefLeafName() takes the last path segment and decodes it, so its result can still
 * hold slashes or dots; safeFileName() turns such text into a single harmless name with the wanted
 * extension; distinctFileName() then keeps that name apart from those already taken. For the other
 * direction, itemUid() reads the UID from item data and serverNameForUid() builds a name from it.
 * The table rows pin exact results where they matter, and verifySafe() holds the rules that local
 * names must meet.
 */
#include "filenames.h"

#include <QRegularExpression>
#include <QTest>

using namespace OstrelTool;

class TestOstrelFilenames : public QObject
{
    Q_OBJECT

private:
    // What every name handed to the file system must satisfy, whatever the input.
    static void verifySafe(const QString &name, const QString &extension)
    {
        // A failing QVERIFY returns from this helper only, not from the test function that called
        // it, so the caller's later checks still run after a failure is recorded here.
        QVERIFY2(!name.isEmpty(), qPrintable(name));
        QVERIFY2(!name.contains(QLatin1Char('/')), qPrintable(name));
        QVERIFY2(!name.contains(QLatin1Char('\\')), qPrintable(name));
        QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
        QVERIFY2(!name.startsWith(QLatin1Char('-')), qPrintable(name));
        QVERIFY(name != QLatin1String(".") && name != QLatin1String(".."));
        // The limit counts UTF-8 bytes, not characters, and includes the extension: 100 letters ü
        // with ".ics" make 204 bytes and would fail.
        QVERIFY2(name.toUtf8().size() <= 160, qPrintable(name));
        // The comparison is case-sensitive, so "EVENT.ICS" would not pass for ".ics". An empty
        // extension matches any name.
        QVERIFY2(name.endsWith(extension), qPrintable(name));
        // The loop sees UTF-16 units, so an emoji arrives as two surrogate halves. Their category
        // is Other_Surrogate, which passes here; a half left without its partner is caught by the
        // round trip below.
        for (const QChar c : name) {
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f, qPrintable(name));
            QVERIFY2(c.category() != QChar::Other_Format, qPrintable(name));
        }
        // The name survives a round trip through UTF-8 (no lone surrogates).
        QCOMPARE(QString::fromUtf8(name.toUtf8()), name);
    }

private Q_SLOTS:
    void leafName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("leaf");
        QTest::newRow("plain") << QStringLiteral("/cal/event.ics") << QStringLiteral("event.ics");
        // The path must be split before it is decoded. Decoding first would turn %2F into a
        // separator and leave only "b.ics".
        QTest::newRow("encoded slash decoded")
                << QStringLiteral("/cal/a%2Fb.ics") << QStringLiteral("a/b.ics");
        // The leaf is decoded but not made safe: climbing paths come out intact, and it is up to
        // safeFileName() to defuse them.
        QTest::newRow("encoded dots")
                << QStringLiteral("/cal/..%2F..%2Fx") << QStringLiteral("../../x");
        // A collection's href ends in a slash, so the last non-empty segment counts; the root has
        // none and gives an empty leaf.
        QTest::newRow("trailing slash") << QStringLiteral("/cal/sub/") << QStringLiteral("sub");
        QTest::newRow("root") << QStringLiteral("/") << QString();
        QTest::newRow("encoded NUL")
                << QStringLiteral("/cal/a%00b")
                << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        QTest::newRow("UTF-8") << QStringLiteral("/cal/K%C3%A4se.vcf")
                               << QStringLiteral("Käse.vcf");
    }

    void leafName()
    {
        QFETCH(QString, path);
        QFETCH(QString, leaf);
        QCOMPARE(hrefLeafName(path), leaf);
    }

    void safeName_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("expected"); // empty: only the invariants are checked

        QTest::newRow("kept as it is") << QStringLiteral("event-1.ics") << QStringLiteral(".ics")
                                       << QStringLiteral("event-1.ics");
        QTest::newRow("extension added")
                << QStringLiteral("event") << QStringLiteral(".ics") << QStringLiteral("event.ics");
        // The extension is recognised whatever its case and replaced by the wanted spelling, while
        // the stem keeps its capitals.
        QTest::newRow("extension in other case not doubled")
                << QStringLiteral("EVENT.ICS") << QStringLiteral(".ics")
                << QStringLiteral("EVENT.ics");
        QTest::newRow("no extension wanted")
                << QStringLiteral("Work") << QString() << QStringLiteral("Work");
        // Nothing usable is left once the dots are gone, so the fixed stem "item" stands in. The
        // same happens for "." and for empty input.
        QTest::newRow("parent reference")
                << QStringLiteral("..") << QStringLiteral(".ics") << QStringLiteral("item.ics");
        QTest::newRow("current folder")
                << QStringLiteral(".") << QString() << QStringLiteral("item");
        QTest::newRow("empty") << QString() << QStringLiteral(".vcf") << QStringLiteral("item.vcf");
        // Both slashes become underscores and the leading dots are dropped, while the inner ".."
        // stays: without a separator beside it, it is plain text.
        QTest::newRow("climbing path") << QStringLiteral("../../x") << QStringLiteral(".ics")
                                       << QStringLiteral("_.._x.ics");
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral(".ics")
                               << QStringLiteral("a_b.ics");
        QTest::newRow("backslash")
                << QStringLiteral("a\\b") << QStringLiteral(".ics") << QStringLiteral("a_b.ics");
        // Leading dots and dashes are removed rather than replaced, so no underscore is left in
        // front.
        QTest::newRow("hidden file") << QStringLiteral(".bashrc") << QStringLiteral(".ics")
                                     << QStringLiteral("bashrc.ics");
        QTest::newRow("option-like")
                << QStringLiteral("-rf") << QStringLiteral(".ics") << QStringLiteral("rf.ics");
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
                             << QStringLiteral(".ics") << QStringLiteral("a_b.ics");
        QTest::newRow("newline and escape")
                << QStringLiteral("a\nb\x1b[2J") << QStringLiteral(".ics")
                << QStringLiteral("a_b_[2J.ics");
        // U+202E reverses how the following text is displayed, so "scod.exe" would read as
        // "exe.docs". It becomes an underscore, and since ".exe" is not the wanted extension, it
        // stays as part of the stem.
        QTest::newRow("bidi override hides the extension")
                << QString(QStringLiteral("evil") + QChar(0x202e) + QStringLiteral("scod.exe"))
                << QStringLiteral(".ics") << QStringLiteral("evil_scod.exe.ics");
        QTest::newRow("lone surrogate") << QString(QStringLiteral("a") + QChar(0xd800))
                                        << QStringLiteral(".ics") << QStringLiteral("a_.ics");
        QTest::newRow("only dots and spaces")
                << QStringLiteral(" . .. ") << QStringLiteral(".ics") << QStringLiteral("item.ics");
        QTest::newRow("Unicode kept") << QStringLiteral("Käse 🧀") << QStringLiteral(".vcf")
                                      << QStringLiteral("Käse 🧀.vcf");
        QTest::newRow("very long ASCII")
                << QString(400, QLatin1Char('a')) << QStringLiteral(".ics") << QString();
        // 300 characters, but 600 bytes in UTF-8, so a cut that counted characters would still
        // leave a name over the limit.
        QTest::newRow("very long multi-byte")
                << QString(300, QChar(0x00fc)) << QStringLiteral(".ics") << QString();
        // Each emoji takes two UTF-16 units and four UTF-8 bytes, 400 bytes in all. A cut between
        // the two units would leave a lone surrogate and fail the round trip.
        QTest::newRow("very long emoji")
                << QStringLiteral("🧀").repeated(100) << QStringLiteral(".ics") << QString();
    }

    void safeName()
    {
        QFETCH(QString, input);
        QFETCH(QString, extension);
        QFETCH(QString, expected);
        const QString name = safeFileName(input, extension);
        verifySafe(name, extension);
        // The long rows leave the expected name empty, so the way a name is shortened may change
        // as long as the invariants hold.
        if (!expected.isEmpty()) {
            QCOMPARE(name, expected);
        }
    }

    // The two inputs differ only in character 301, far past the 160-byte limit. Cutting alone
    // would give both the same name, so the shortened name has to depend on the whole input.
    void longNamesThatDifferStayApart()
    {
        const QString common(300, QLatin1Char('x'));
        const QString a = safeFileName(common + QStringLiteral("a"), QStringLiteral(".ics"));
        const QString b = safeFileName(common + QStringLiteral("b"), QStringLiteral(".ics"));
        verifySafe(a, QStringLiteral(".ics"));
        QVERIFY(a != b);
        // The same input always gives the same name, so a rerun finds its files again.
        QCOMPARE(safeFileName(common + QStringLiteral("a"), QStringLiteral(".ics")), a);
    }

    void distinctNames()
    {
        const QString ext = QStringLiteral(".ics");
        // Holds names in lower case, and the caller does the inserting. A name added with capitals
        // would break the caseless comparison that this test relies on.
        QSet<QString> taken;
        QCOMPARE(
                distinctFileName(QStringLiteral("a.ics"), ext, QStringLiteral("/cal/a.ics"), taken),
                QStringLiteral("a.ics"));

        // "a/b" and "a_b" both reduce to a_b.ics; the second must get a name of its own,
        // also when the taken name differs only in case.
        taken.insert(QStringLiteral("a_b.ics"));
        // "A_B.ics" is not in the set as spelled, but its lower-case form is, so it counts as
        // taken.
        const QString second =
                distinctFileName(QStringLiteral("A_B.ics"), ext, QStringLiteral("/cal/A_B"), taken);
        verifySafe(second, ext);
        QVERIFY(!taken.contains(second.toLower()));
        // Same arguments, same answer: the name does not change between calls, and the first call
        // did not add its result to the set.
        QCOMPARE(
                distinctFileName(QStringLiteral("A_B.ics"), ext, QStringLiteral("/cal/A_B"), taken),
                second);
        taken.insert(second.toLower());
        // The wanted name is taken again, this time with another href as the key; the result must
        // avoid both entries in the set.
        const QString third = distinctFileName(QStringLiteral("a_b.ics"), ext,
                                               QStringLiteral("/cal/a%2Fb"), taken);
        verifySafe(third, ext);
        QVERIFY(!taken.contains(third.toLower()));

        // Even a name already taken with the digest of the same key yields a new one.
        taken.insert(third.toLower());
        // The arguments are those that gave the third name, which is now taken, so a single
        // fallback per key would not be enough.
        const QString fourth = distinctFileName(QStringLiteral("a_b.ics"), ext,
                                                QStringLiteral("/cal/a%2Fb"), taken);
        QVERIFY(!taken.contains(fourth.toLower()));
        verifySafe(fourth, ext);
    }

    void serverNames_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("portable");
        // The "@" is what makes this UID unportable; letters, digits and dashes pass, as the next
        // rows show.
        QTest::newRow("plain") << QStringLiteral("20240101T120000Z-42@x") << false;
        QTest::newRow("portable") << QStringLiteral("a1B2-c3_d4.e5") << true;
        QTest::newRow("uuid") << QStringLiteral("7f9c1e0a-3b7d-4c55-9a31-0a6e2c1d9b44") << true;
        QTest::newRow("space") << QStringLiteral("a b") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("non-ASCII") << QStringLiteral("käse") << false;
        QTest::newRow("leading dot") << QStringLiteral(".x") << false;
        QTest::newRow("dots only") << QStringLiteral("..") << false;
        // With the extension added, the name is just ".ics", which starts with a dot.
        QTest::newRow("empty") << QString() << false;
        // With ".ics" this makes 100 characters, the longest name accepted here; the next row
        // makes 101 and is refused.
        QTest::newRow("96 characters") << QString(96, QLatin1Char('u')) << true;
        QTest::newRow("97 characters") << QString(97, QLatin1Char('u')) << false;
    }

    void serverNames()
    {
        QFETCH(QString, uid);
        QFETCH(bool, portable);
        QCOMPARE(isPortableServerName(uid + QStringLiteral(".ics")), portable);
        const QString name = serverNameForUid(uid, QStringLiteral(".ics"));
        QVERIFY(name.endsWith(QLatin1String(".ics")));
        // Holds for both branches below: whatever the UID, the resulting name must pass the same
        // check that decides whether a UID can be used directly.
        QVERIFY2(isPortableServerName(name), qPrintable(name));
        if (portable) {
            QCOMPARE(name, uid + QStringLiteral(".ics"));
        } else {
            // Only the shape is checked: lower-case hex in groups of 8-4-4-4-12, without the
            // braces that QUuid::toString() adds by default.
            static const QRegularExpression uuid(QStringLiteral(
                    "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.ics$"));
            QVERIFY2(uuid.match(name).hasMatch(), qPrintable(name));
        }
    }

    void uid_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("uid");
        QTest::newRow("event") << QByteArray("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:abc-1\r\n"
                                             "SUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
                               << QStringLiteral("abc-1");
        // The line break and the one space after it are the fold and both vanish, so "abc" and
        // "-def" join without a gap.
        QTest::newRow("folded") << QByteArray("BEGIN:VEVENT\r\nUID:abc\r\n -def\r\nEND:VEVENT\r\n")
                                << QStringLiteral("abc-def");
        // Also covers bare LF line ends; the value starts after the colon, not after the
        // semicolon.
        QTest::newRow("parameter") << QByteArray("BEGIN:VCARD\nUID;VALUE=TEXT:u-2\nEND:VCARD\n")
                                   << QStringLiteral("u-2");
        QTest::newRow("vCard group") << QByteArray("BEGIN:VCARD\r\nitem1.UID:g-3\r\nEND:VCARD\r\n")
                                     << QStringLiteral("g-3");
        QTest::newRow("lower case")
                << QByteArray("begin:vcard\r\nuid:low\r\nend:vcard\r\n") << QStringLiteral("low");
        // The property name must stand at the start of the line, so a "UID:" inside another
        // property's value is not picked up.
        QTest::newRow("UID only as a value")
                << QByteArray("BEGIN:VEVENT\r\nSUMMARY:UID:x\r\n") << QString();
        // Only the first colon separates name from value; the later ones belong to the UID.
        QTest::newRow("URN") << QByteArray("BEGIN:VCARD\r\nUID:urn:uuid:1234\r\nEND:VCARD\r\n")
                             << QStringLiteral("urn:uuid:1234");
        QTest::newRow("none") << QByteArray("BEGIN:VCARD\r\nFN:x\r\nEND:VCARD\r\n") << QString();
    }

    void uid()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, uid);
        QCOMPARE(itemUid(data), uid);
    }
};

// The class is declared in this .cpp, so its moc output has to be included below, or the
// meta-object code that Q_OBJECT declares would be missing at link time.
QTEST_GUILESS_MAIN(TestOstrelFilenames)
#include "tst_ostrel_filenames.moc"
