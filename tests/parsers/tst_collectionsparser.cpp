// The collections listing answer, on plain bytes.
#include "collectionsparser_p.h"
#include "davanswers.h"
#include "privilegesetparser_p.h"

#include <QTest>

using namespace Ostrel;

namespace {

// Base against which the relative hrefs of every row are resolved. It carries user info on
// purpose: the expected URLs have none, so a parser that copied it into a collection's URL would
// fail the rows.
const QUrl requestUrl(QStringLiteral("https://alice:pw@dav.example/home/"));

// One line per collection: URL, display name, ctag, sync token, colour (#aarrggbb or "-"),
// content types and privileges as numbers.
QString describe(const DavCollection::List &collections)
{
    QStringList lines;
    // Lines keep the order of the list and repeat duplicates, so both are part of the comparison.
    // An empty list gives an empty string, which is what the failing rows expect. HexArgb puts
    // alpha first, unlike the text in the answers.
    for (const DavCollection &c : collections)
        lines << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                         .arg(c.url().url().toString(), c.displayName(), c.CTag(), c.syncToken(),
                              c.color().isValid() ? c.color().name(QColor::HexArgb)
                                                  : QStringLiteral("-"))
                         .arg(int(c.contentTypes()))
                         .arg(int(c.privileges()));
    return lines.join(QLatin1Char('\n'));
}

// These fragments use prefixes they don't declare, so they parse only inside a root that binds d
// and c.
const QByteArray calendarType = "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>";
// Narrows the content types to 1. A calendar without this set is expected to come out as 59.
const QByteArray eventsOnly = "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
                              "</c:supported-calendar-component-set>";
// Read (1): tells the privilege set apart from the All (1024) of a collection that has none.
const QByteArray readOnly = "<d:current-user-privilege-set><d:privilege><d:read/></d:privilege>"
                            "</d:current-user-privilege-set>";

// Puts the fixed properties first and the row's own after them. The href is handed on as it is, so
// a row may pass markup such as a CDATA section instead of a plain path.
QByteArray calendar(const QByteArray &href, const QByteArray &props)
{
    return DavAnswers::response(href, calendarType + eventsOnly + readOnly + props);
}

// A calendar with only its href and display name varying: "https://dav.example<path>|<name>|..."
QString line(const QString &url, const QString &name = QString(), const QString &rest = {})
{
    return url + QLatin1Char('|') + name + QLatin1Char('|')
            + (rest.isNull() ? QStringLiteral("||-|1|1") : rest);
}

} // namespace

// Two table-driven tests: one gives whole multistatus bodies to parseCollectionsAnswer(), the
// other a lone privilege set element to parsePrivilegeSet(). Qt Test finds the table of a test by
// the _data suffix and runs the test once for each row, so the names must stay paired.
class TestCollectionsParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void privilegeSet_data();
    void privilegeSet();
};

// Each row streams protocol, body, fault and expected collections in the order of the columns. Qt
// Test checks the type of each streamed value against its column, hence the casts of the enums to
// int.
void TestCollectionsParser::parse_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("collections");

    const QString origin = QStringLiteral("https://dav.example");
    // An int rather than the enumerator, so that it can be streamed into the int column without a
    // cast in each row.
    const int caldav = CalDav;

    // The home is a plain collection and must leave no line. The spaces around the sync token are
    // trimmed. The colour arrives as #RRGGBBAA, so #11223344 has alpha 44 and is described as
    // #44112233.
    QTest::newRow("calendar with every property; the home is no calendar")
            << caldav
            << DavAnswers::multistatus(
                       DavAnswers::response("/home/",
                                            "<d:resourcetype><d:collection/>"
                                            "</d:resourcetype>")
                       + calendar("/home/work/",
                                  "<d:displayname>Work</d:displayname><cs:getctag>c1</cs:getctag>"
                                  "<d:sync-token> http://x/sync/1 </d:sync-token>"
                                  "<ic:calendar-color>#11223344</ic:calendar-color>"))
            << int(AnswerFault::None)
            << line(origin + QStringLiteral("/home/work/"), QStringLiteral("Work"),
                    QStringLiteral("c1|http://x/sync/1|#44112233|1|1"));
    // The protocol picks the kind of collection: with CardDav the calendar in the same answer is
    // dropped without a fault. Content type 4 is the address book.
    QTest::newRow("address book of CardDAV; a calendar is none of its collections")
            << int(CardDav)
            << DavAnswers::multistatus(
                       DavAnswers::response("/home/ab/", DavAnswers::addressbookProps("Ab"))
                       + calendar("/home/cal/", QByteArray()))
            << int(AnswerFault::None)
            << line(origin + QStringLiteral("/home/ab/"), QStringLiteral("Ab"),
                    QStringLiteral("||-|4|1024"));
    // The line breaks and indentation around the href must not end up in the URL. The calendar
    // element switches the default namespace for itself alone. With neither a component set nor a
    // privilege set, the numbers are 59 and 1024.
    QTest::newRow("default namespaces, pretty-printed")
            << caldav
            << QByteArray("<multistatus xmlns=\"DAV:\">\n <response>\n  <href>\n   /home/a/\n"
                          "  </href>\n  <propstat>\n   <prop>\n    <resourcetype><collection/>"
                          "<calendar xmlns=\"urn:ietf:params:xml:ns:caldav\"/></resourcetype>\n"
                          "    <displayname>A</displayname>\n   </prop>\n"
                          "   <status>HTTP/1.1 200 OK</status>\n  </propstat>\n </response>\n"
                          "</multistatus>")
            << int(AnswerFault::None)
            << line(origin + QStringLiteral("/home/a/"), QStringLiteral("A"),
                    QStringLiteral("||-|59|1024"));
    // Elements are matched by namespace and not by prefix. The resource type here has no
    // collection element, and calendar alone is enough for the response to count.
    QTest::newRow("other prefixes")
            << caldav
            << QByteArray(
                       "<X:multistatus xmlns:X=\"DAV:\" xmlns:Y=\"urn:ietf:params:xml:ns:caldav\">"
                       "<X:response><X:href>/home/b/</X:href><X:propstat><X:prop>"
                       "<X:resourcetype><Y:calendar/></X:resourcetype>"
                       "<X:displayname>B</X:displayname></X:prop>"
                       "<X:status>HTTP/1.1 200 OK</X:status></X:propstat></X:response>"
                       "</X:multistatus>")
            << int(AnswerFault::None)
            << line(origin + QStringLiteral("/home/b/"), QStringLiteral("B"),
                    QStringLiteral("||-|59|1024"));
    // Both propstats of the first response succeed, and the later name wins. The other two
    // responses are left out one by one: they neither raise a fault nor cost the good collection.
    QTest::newRow("last successful propstat; a 404 one and one without href are skipped")
            << caldav
            << DavAnswers::multistatus(
                       "<d:response><d:href>/home/two/</d:href><d:propstat><d:prop>" + calendarType
                       + "<d:displayname>first</d:displayname></d:prop><d:status>HTTP/1.1 200 OK"
                         "</d:status></d:propstat><d:propstat><d:prop>"
                       + calendarType
                       + "<d:displayname>second</d:displayname></d:prop><d:status>HTTP/1.1 200 "
                         "OK</d:status></d:propstat></d:response>"
                       + DavAnswers::response("/home/gone/", calendarType, "HTTP/1.1 404 Not Found")
                       + "<d:response><d:propstat><d:prop>" + calendarType
                       + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")
            << int(AnswerFault::None)
            << line(origin + QStringLiteral("/home/two/"), QStringLiteral("second"),
                    QStringLiteral("||-|59|1024"));
    // The first href gains its slash and then equals the third, yet both stay in the list, in the
    // order of the answer. An absolute href keeps its own host instead of that of the request.
    QTest::newRow("hrefs: slash appended, another host, no user info, duplicates kept")
            << caldav
            << DavAnswers::multistatus(calendar("/home/noslash", QByteArray())
                                       + calendar("https://other.example/cal/", QByteArray())
                                       + calendar("/home/noslash/", QByteArray()))
            << int(AnswerFault::None)
            << QStringList{line(origin + QStringLiteral("/home/noslash/")),
                           line(QStringLiteral("https://other.example/cal/")),
                           line(origin + QStringLiteral("/home/noslash/"))}
                       .join(QLatin1Char('\n'));
    // Built with response() directly, because calendar() would add the read-only set. A missing
    // set means 1024, while a set that is present but empty means 0; mixing them up would turn no
    // rights into all rights.
    QTest::newRow("privileges: none said is All, an empty set is none")
            << caldav
            << DavAnswers::multistatus(
                       DavAnswers::response("/home/all/", calendarType + eventsOnly)
                       + DavAnswers::response("/home/none/",
                                              calendarType + eventsOnly
                                                      + "<d:current-user-privilege-set/>"))
            << int(AnswerFault::None)
            << line(origin + QStringLiteral("/home/all/"), QString(), QStringLiteral("||-|1|1024"))
                    + QLatin1Char('\n')
                    + line(origin + QStringLiteral("/home/none/"), QString(),
                           QStringLiteral("||-|1|0"));
    // Six digits get alpha ff, and a colour name is looked up, turquoise being 40e0d0. Text that
    // is no colour leaves the colour invalid, shown as "-", and the collection is kept.
    QTest::newRow("colours: #RRGGBB opaque, a name, no colour")
            << caldav
            << DavAnswers::multistatus(
                       calendar("/home/a/", "<ic:calendar-color>#102030</ic:calendar-color>")
                       + calendar("/home/b/", "<ic:calendar-color>turquoise</ic:calendar-color>")
                       + calendar("/home/c/", "<ic:calendar-color>#nothing</ic:calendar-color>"))
            << int(AnswerFault::None)
            << QStringList{line(origin + QStringLiteral("/home/a/"), QString(),
                                QStringLiteral("||#ff102030|1|1")),
                           line(origin + QStringLiteral("/home/b/"), QString(),
                                QStringLiteral("||#ff40e0d0|1|1")),
                           line(origin + QStringLiteral("/home/c/"))}
                       .join(QLatin1Char('\n'));

    // One server writes every property value as a CDATA section.
    QTest::newRow("CDATA display name")
            << caldav
            << DavAnswers::multistatus(calendar(
                       "/home/p/", "<d:displayname><![CDATA[personal <&>]]></d:displayname>"))
            << int(AnswerFault::None)
            << line(origin + QStringLiteral("/home/p/"), QStringLiteral("personal <&>"));
    // The same value as in the first row, so alpha must move to the front in the same way when the
    // text comes from a CDATA section.
    QTest::newRow("CDATA colour") << caldav
                                  << DavAnswers::multistatus(
                                             calendar("/home/p/",
                                                      "<ic:calendar-color><![CDATA[#11223344]]>"
                                                      "</ic:calendar-color>"))
                                  << int(AnswerFault::None)
                                  << line(origin + QStringLiteral("/home/p/"), QString(),
                                          QStringLiteral("||#44112233|1|1"));
    // The double quotes belong to the ctag and are kept. The empty field after it is the sync
    // token.
    QTest::newRow("CDATA ctag") << caldav
                                << DavAnswers::multistatus(calendar(
                                           "/home/p/",
                                           "<cs:getctag><![CDATA[\"ctag-7\"]]></cs:getctag>"))
                                << int(AnswerFault::None)
                                << line(origin + QStringLiteral("/home/p/"), QString(),
                                        QStringLiteral("\"ctag-7\"||-|1|1"));
    // The leading bar closes an empty ctag, so the token must land in the second field and not in
    // the first.
    QTest::newRow("CDATA sync token")
            << caldav
            << DavAnswers::multistatus(calendar(
                       "/home/p/", "<d:sync-token><![CDATA[http://x/sync/9]]></d:sync-token>"))
            << int(AnswerFault::None)
            << line(origin + QStringLiteral("/home/p/"), QString(),
                    QStringLiteral("|http://x/sync/9|-|1|1"));
    // The section replaces the whole text of the href element, and its path is resolved like a
    // plain one.
    QTest::newRow("CDATA href") << caldav
                                << DavAnswers::multistatus(
                                           calendar("<![CDATA[/home/p/]]>", QByteArray()))
                                << int(AnswerFault::None)
                                << line(origin + QStringLiteral("/home/p/"));

    // The root is written by hand to vary its letter case, so it has to bind d and c itself for
    // the fragments inside. XML names are case-sensitive, and the parser is expected to accept
    // this root all the same.
    QTest::newRow("root in other letter case")
            << caldav
            << QByteArray("<d:MultiStatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:"
                          "caldav\">"
                          + calendar("/home/p/", QByteArray()) + "</d:MultiStatus>")
            << int(AnswerFault::None) << line(origin + QStringLiteral("/home/p/"));
    // A multistatus without responses is a valid answer with an empty list, unlike the empty body
    // further down, which is a fault.
    QTest::newRow("no responses") << caldav << DavAnswers::multistatus(QByteArray())
                                  << int(AnswerFault::None) << QString();
    // Well-formed XML, so the fault is about the root and not the syntax. The response inside must
    // not be read.
    QTest::newRow("another root")
            << caldav
            << QByteArray("<d:error xmlns:d=\"DAV:\"><d:response><d:href>/home/p/</d:href>"
                          "</d:response></d:error>")
            << int(AnswerFault::NotMultistatus) << QString();
    // The html element is never closed. The root is wrong as well, but the broken syntax decides
    // which fault is reported.
    QTest::newRow("HTML") << caldav << QByteArray("<html><body>Sign in</body>")
                          << int(AnswerFault::NotXml) << QString();
    // Zero bytes hold no root element, so this must not pass for a server without collections.
    QTest::newRow("empty") << caldav << QByteArray() << int(AnswerFault::NotXml) << QString();
    // A document has one root, so the second element breaks it. The calendar before it was
    // complete, but a fault leaves no collections: the answer counts as a whole or not at all.
    QTest::newRow("garbage after the document")
            << caldav << DavAnswers::multistatus(calendar("/home/p/", QByteArray())) + "<x/>"
            << int(AnswerFault::NotXml) << QString();
    // Every opened element is closed again, so depth is the only thing wrong. The bound covers
    // unknown elements too, and the calendar's valid properties before them don't save it.
    QTest::newRow("a calendar among elements nested too deep")
            << caldav
            << DavAnswers::multistatus(calendar("/home/p/",
                                                QByteArray("<x>").repeated(1000)
                                                        + QByteArray("</x>").repeated(1000)))
            << int(AnswerFault::TooDeep) << QString();
}

// The fault is compared first, since a failed QCOMPARE leaves the function and the fault explains
// a wrong list. Rows with a fault go through the second comparison too, which proves that no
// partial list is returned.
void TestCollectionsParser::parse()
{
    QFETCH(int, protocol);
    QFETCH(QByteArray, body);
    QFETCH(int, fault);
    QFETCH(QString, collections);

    const CollectionsAnswer answer = parseCollectionsAnswer(body, requestUrl, Protocol(protocol));
    QCOMPARE(int(answer.fault), fault);
    QCOMPARE(describe(answer.collections), collections);
}

// The body is one property element and not a multistatus. Rows with a fault expect 0, so a failed
// parse grants nothing.
void TestCollectionsParser::privilegeSet_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("privileges");

    // Binds d on the element itself, as no outer root does it. The return type is spelt out so
    // that a QByteArray is returned even where Qt's string builder makes + yield an expression
    // that refers to its operands.
    const auto set = [](const QByteArray &inner) -> QByteArray {
        return "<d:current-user-privilege-set xmlns:d=\"DAV:\">" + inner
                + "</d:current-user-privilege-set>";
    };
    // The privileges of separate wrappers are joined with OR.
    QTest::newRow("two wrappers") << set(
            "<d:privilege><d:read/></d:privilege><d:privilege><d:write-content/>"
            "</d:privilege>") << int(AnswerFault::None)
                                  << int(Read | WriteContent);
    // A privilege with child elements counts as those children only: the result has Bind and
    // Unbind but no bit for write itself.
    QTest::newRow("aggregate: its children")
            << set("<d:privilege><d:write><d:bind/><d:unbind/></d:write></d:privilege>")
            << int(AnswerFault::None) << int(Bind | Unbind);
    // Written out in full because set() uses the d prefix.
    QTest::newRow("default namespace")
            << QByteArray("<current-user-privilege-set xmlns=\"DAV:\"><privilege><read-acl/>"
                          "</privilege></current-user-privilege-set>")
            << int(AnswerFault::None) << int(ReadAcl);
    // Text inside write makes it an aggregate without children, so it adds nothing. Read, its
    // sibling in the same wrapper, still counts.
    QTest::newRow("CDATA makes an aggregate of nothing")
            << set("<d:privilege><d:write><![CDATA[yes]]></d:write><d:read/></d:privilege>")
            << int(AnswerFault::None) << int(Read);
    // The read element lies beyond maxPrivilegeNestingDepth and is passed over without a fault.
    // The all element after the nesting must still be found, which shows that skipping ends at the
    // right level.
    QTest::newRow("nested past the bound") << set(
            "<d:privilege>" + QByteArray("<x>").repeated(maxPrivilegeNestingDepth) + "<d:read/>"
            + QByteArray("</x>").repeated(maxPrivilegeNestingDepth) + "<d:all/></d:privilege>")
                                           << int(AnswerFault::None) << int(All);
    // The deepest element is at levels + 3. The read inside is too deep to count as a privilege,
    // so a successful parse yields All alone.
    const auto nestedAll = [&set](int levels) {
        return set("<d:privilege>" + QByteArray("<x>").repeated(levels) + "<d:read/>"
                   + QByteArray("</x>").repeated(levels) + "<d:all/></d:privilege>");
    };
    // The set, its privilege wrapper and the leaf around the levels.
    QTest::newRow("64 levels are read")
            << nestedAll(maxAnswerDepth - 3) << int(AnswerFault::None) << int(All);
    // One level more than the row before: 62 + 3 = 65 against a bound of 64. Here the parse fails
    // outright, and the all element isn't reported.
    QTest::newRow("65 levels are too deep")
            << nestedAll(maxAnswerDepth - 2) << int(AnswerFault::TooDeep) << 0;
    QTest::newRow("garbage") << QByteArray("<d:privilege>") << int(AnswerFault::NotXml) << 0;
}

// The privileges are compared as plain ints, so an extra bit fails a row just as a missing one
// does.
void TestCollectionsParser::privilegeSet()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, fault);
    QFETCH(int, privileges);

    const PrivilegeSetAnswer answer = parsePrivilegeSet(xml);
    QCOMPARE(int(answer.fault), fault);
    QCOMPARE(int(answer.privileges), privileges);
}

// Runs without a GUI application object, so no display is needed; QColor works without one. The
// moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCollectionsParser)
#include "tst_collectionsparser.moc"
