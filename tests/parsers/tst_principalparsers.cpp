// The home-sets, principal-collection-set and principal-search answers, on plain bytes.
#include "davanswers.h"
#include "homesetsparser_p.h"
#include "principalsearchparser_p.h"

#include <QTest>

using namespace Ostrel;

namespace {

// The hrefs go in as raw markup, so a row decides itself about spaces, empty elements and CDATA.
// The c prefix is not declared here: the fragment parses only inside an envelope that binds it.
QByteArray homeSet(const QByteArray &hrefs)
{
    return "<c:calendar-home-set>" + hrefs + "</c:calendar-home-set>";
}

// Same idea in the DAV: namespace. The caller passes complete href elements, so foreign elements
// can be wrapped around them too.
QByteArray collectionSet(const QByteArray &hrefs)
{
    return "<d:principal-collection-set>" + hrefs + "</d:principal-collection-set>";
}

// Keeps the order given. The lists are later compared element by element, so an expected list also
// states the order in which the parser must report.
QStringList texts(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *text : list)
        result << QString::fromUtf8(text);
    return result;
}

// Properties are asked for by namespace URI, not by prefix, so this must equal the URI the answers
// bind, whatever prefix they use.
const QString dav = QStringLiteral("DAV:");

} // namespace

// QTest runs each test slot once per row of the slot named like it with _data appended. The rows
// carry a complete answer body and the expected result; the slot parses the body and compares.
// Faults travel as int, so the enum needs no metatype registration. A new column has to be added
// to each row of its table in the same position, and to the QFETCH of the slot.
class TestPrincipalParsers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void homeSets_data();
    void homeSets();
    void principalCollectionSet_data();
    void principalCollectionSet();
    void searchAnswer_data();
    void searchAnswer();
};

// An answer gives two independent results, the home sets and the principal. Rows leave the one
// they don't expect empty, so an unexpected extra result fails too.
void TestPrincipalParsers::homeSets_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QStringList>("homeSets");
    QTest::addColumn<QString>("principal");

    // The column is declared as int and QTest checks the type of each streamed value, so the
    // enumerator is turned into an int here.
    const int cal = CalDav;
    using DavAnswers::multistatus;
    using DavAnswers::response;
    // Four hrefs with text come down to two, in order of first appearance. Trimming has to precede
    // the duplicate check, or " /cal/a/ " and "/cal/a/" would count as two. The empty href adds
    // nothing.
    QTest::newRow("two home sets, trimmed, each once, across responses")
            << cal
            << multistatus(response("/p/",
                                    homeSet("<d:href> /cal/a/ </d:href><d:href>/cal/b/"
                                            "</d:href><d:href>/cal/a/</d:href>"))
                           + response("/q/", homeSet("<d:href>/cal/b/</d:href><d:href/>")))
            << int(AnswerFault::None) << texts({"/cal/a/", "/cal/b/"}) << QString();
    // Both results come back: homeSets holds /cal/ and principalHref still holds /p/. Finding a
    // home set must not clear the principal found in an earlier response.
    QTest::newRow("a home set wins over a principal in another response")
            << cal
            << multistatus(response("/",
                                    "<d:current-user-principal><d:href>/p/</d:href>"
                                    "</d:current-user-principal>")
                           + response("/p/", homeSet("<d:href>/cal/</d:href>")))
            << int(AnswerFault::None) << texts({"/cal/"}) << QStringLiteral("/p/");
    // principal-URL stands first in the body, so the preference goes by property and not by
    // document order.
    QTest::newRow("current-user-principal before principal-URL")
            << cal
            << multistatus(response("/",
                                    "<d:principal-URL><d:href>/url/</d:href></d:principal-URL>"
                                    "<d:current-user-principal><d:href>/me/</d:href>"
                                    "</d:current-user-principal>"))
            << int(AnswerFault::None) << QStringList() << QStringLiteral("/me/");
    // The presence of current-user-principal decides, not its text. Here it says the user is
    // unauthenticated, and falling back to /url/ would name a principal all the same.
    QTest::newRow("current-user-principal without href hides principal-URL")
            << cal
            << multistatus(response("/",
                                    "<d:current-user-principal><d:unauthenticated/>"
                                    "</d:current-user-principal><d:principal-URL><d:href>"
                                    "/url/</d:href></d:principal-URL>"))
            << int(AnswerFault::None) << QStringList() << QString();
    // Home sets add up across responses, but there is room for one principal, so /two/ replaces
    // /one/.
    QTest::newRow("the last response naming a principal")
            << cal
            << multistatus(
                       response("/", "<d:principal-URL><d:href>/one/</d:href></d:principal-URL>")
                       + response("/x/",
                                  "<d:principal-URL><d:href>/two/</d:href>"
                                  "</d:principal-URL>"))
            << int(AnswerFault::None) << QStringList() << QStringLiteral("/two/");
    // The protocol picks which home-set element is read. The body holds both, and with CardDav
    // /cal/ must not slip into the list.
    QTest::newRow("address-book home set of CardDAV; the calendar one is not it")
            << int(CardDav)
            << multistatus(response("/p/",
                                    homeSet("<d:href>/cal/</d:href>")
                                            + "<card:addressbook-home-set><d:href>/ab/"
                                              "</d:href></card:addressbook-home-set>"))
            << int(AnswerFault::None) << texts({"/ab/"}) << QString();
    // The body does hold a calendar home set, which is ignored for this protocol. Finding nothing
    // is an empty answer, not a fault.
    QTest::newRow("GroupDAV has no home set")
            << int(GroupDav) << multistatus(response("/p/", homeSet("<d:href>/cal/</d:href>")))
            << int(AnswerFault::None) << QStringList() << QString();
    // The third argument of response() is the status line. A property under a 403 is not taken as
    // a value although it has an href, and the answer as a whole is still readable, hence no
    // fault.
    QTest::newRow("only failed propstats")
            << cal
            << multistatus(
                       response("/p/", homeSet("<d:href>/cal/</d:href>"), "HTTP/1.1 403 Forbidden"))
            << int(AnswerFault::None) << QStringList() << QString();
    // Written out by hand because the helpers above use prefixes. The inner href must set DAV:
    // again: without it, it would inherit the CalDAV namespace from calendar-home-set and be a
    // different element.
    QTest::newRow("default namespaces")
            << cal
            << QByteArray("<multistatus xmlns=\"DAV:\"><response><href>/p/</href><propstat><prop>"
                          "<calendar-home-set xmlns=\"urn:ietf:params:xml:ns:caldav\">"
                          "<href xmlns=\"DAV:\">/cal/</href></calendar-home-set></prop>"
                          "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")
            << int(AnswerFault::None) << texts({"/cal/"}) << QString();
    QTest::newRow("CDATA href") << cal
                                << multistatus(response(
                                           "/p/", homeSet("<d:href><![CDATA[/cal/x/]]></d:href>")))
                                << int(AnswerFault::None) << texts({"/cal/x/"}) << QString();
    // The principal's text must accept CDATA just as the home sets' text does in the row before.
    QTest::newRow("CDATA principal href")
            << cal
            << multistatus(response("/",
                                    "<d:current-user-principal><d:href><![CDATA[/me/]]>"
                                    "</d:href></d:current-user-principal>"))
            << int(AnswerFault::None) << QStringList() << QStringLiteral("/me/");
    // On unreadable bytes the fault is set and both results stay empty, so there is no half-read
    // answer to handle.
    QTest::newRow("garbage") << cal << QByteArray("\x01\x02<<<") << int(AnswerFault::NotXml)
                             << QStringList() << QString();
}

void TestPrincipalParsers::homeSets()
{
    QFETCH(int, protocol);
    QFETCH(QByteArray, body);
    QFETCH(int, fault);
    QFETCH(QStringList, homeSets);
    QFETCH(QString, principal);

    // Turns the int of the row back into the enum the parser takes.
    const HomeSetsAnswer answer = parseHomeSetsAnswer(body, Protocol(protocol));
    // The fault comes first: QCOMPARE leaves the function on a mismatch, so a wrong fault is
    // reported before the empty results that follow from it.
    QCOMPARE(int(answer.fault), fault);
    QCOMPARE(answer.homeSets, homeSets);
    // Only whether a principal is named counts, and which.
    QCOMPARE(answer.principalHref.isEmpty(), principal.isEmpty());
    // Reached with both empty or both filled, as the check above returns otherwise. Only the
    // filled case has a text left to compare.
    if (!principal.isEmpty())
        QCOMPARE(answer.principalHref, principal);
}

// There is no protocol column: the property belongs to plain WebDAV, and its parser takes the body
// alone.
void TestPrincipalParsers::principalCollectionSet_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QStringList>("hrefs");

    using DavAnswers::multistatus;
    using DavAnswers::response;
    // The search goes to any depth below the property, so /groups/ is found inside an element of a
    // foreign namespace. Results keep document order, and the empty href leaves no empty entry.
    QTest::newRow("two hrefs, trimmed, empty ones left out, nested ones too")
            << multistatus(response("/",
                                    collectionSet("<d:href> /principals/ </d:href><d:href/>"
                                                  "<x:group xmlns:x=\"urn:x\"><d:href>/groups/"
                                                  "</d:href></x:group>")))
            << int(AnswerFault::None) << texts({"/principals/", "/groups/"});
    // Unlike the home sets, which are gathered across responses, /b/ in the second response is not
    // reported.
    QTest::newRow("only the first response")
            << multistatus(response("/", collectionSet("<d:href>/a/</d:href>"))
                           + response("/x/", collectionSet("<d:href>/b/</d:href>")))
            << int(AnswerFault::None) << texts({"/a/"});
    // A 404 for the property reads the same as a property that is not there: no hrefs and no
    // fault.
    QTest::newRow("failed propstat") << multistatus(
            response("/", collectionSet("<d:href>/a/</d:href>"), "HTTP/1.1 404 Not Found"))
                                     << int(AnswerFault::None) << QStringList();
    QTest::newRow("no principal-collection-set")
            << multistatus(response("/", "<d:displayname>x</d:displayname>"))
            << int(AnswerFault::None) << QStringList();
    QTest::newRow("default namespace")
            << QByteArray("<multistatus xmlns=\"DAV:\"><response><href>/</href><propstat><prop>"
                          "<principal-collection-set><href>/p/</href></principal-collection-set>"
                          "</prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                          "</multistatus>")
            << int(AnswerFault::None) << texts({"/p/"});
    QTest::newRow("CDATA href") << multistatus(
            response("/", collectionSet("<d:href><![CDATA[/p/]]></d:href>")))
                                << int(AnswerFault::None) << texts({"/p/"});
    // The start is well formed, but the input ends with two elements open. Such a truncated body
    // must give NotXml rather than pass as an answer without hrefs.
    QTest::newRow("broken off") << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>")
                                << int(AnswerFault::NotXml) << QStringList();
}

// The list comparison covers count, order and text at once.
void TestPrincipalParsers::principalCollectionSet()
{
    QFETCH(QByteArray, body);
    QFETCH(int, fault);
    QFETCH(QStringList, hrefs);

    const PrincipalCollectionSetAnswer answer = parsePrincipalCollectionSet(body);
    QCOMPARE(int(answer.fault), fault);
    QCOMPARE(answer.hrefs, hrefs);
}

// The slot asks for displayname, href and displayname again in every row. Expected values
// therefore come in three groups in that order, and a property without a match adds nothing to its
// group.
void TestPrincipalParsers::searchAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("fault");
    // "namespace|name=text" per value.
    QTest::addColumn<QStringList>("values");

    using DavAnswers::multistatus;
    using DavAnswers::response;
    // The address sits in an href inside calendar-user-address-set. The test asks for href itself,
    // so this also shows that a nested element can be matched.
    const QByteArray ann =
            "<d:displayname>Ann</d:displayname><c:calendar-user-address-set><d:href>mailto:ann@x"
            "</d:href></c:calendar-user-address-set>";
    // The three groups have one value each: Ann, the address, Ann again. Bob is in the second
    // response and stays out.
    QTest::newRow("the properties in the order asked, the first response only")
            << multistatus(response("/p/ann/", ann)
                           + response("/p/bob/", "<d:displayname>Bob</d:displayname>"))
            << int(AnswerFault::None)
            << texts({"DAV:|displayname=Ann", "DAV:|href=mailto:ann@x", "DAV:|displayname=Ann"});
    // Each displayname request collects A and B in document order, and the href request between
    // them finds nothing, so the result is A, B, A, B.
    QTest::newRow("nested twice gives two values")
            << multistatus(response("/p/ann/",
                                    "<x:wrap xmlns:x=\"urn:x\"><d:displayname>A</d:displayname>"
                                    "</x:wrap><d:displayname>B</d:displayname>"))
            << int(AnswerFault::None)
            << texts({"DAV:|displayname=A", "DAV:|displayname=B", "DAV:|displayname=A",
                      "DAV:|displayname=B"});
    // Both properties are present but lie under a 403, so none of their text is given out.
    QTest::newRow("failed propstat")
            << multistatus(response("/p/ann/", ann, "HTTP/1.1 403 Forbidden"))
            << int(AnswerFault::None) << QStringList();
    // An envelope without a response is valid XML. No match found is an ordinary result and must
    // stay distinct from NotXml.
    QTest::newRow("no responses") << multistatus(QByteArray()) << int(AnswerFault::None)
                                  << QStringList();
    // Bound to the same URI, prefix A works like d. The answer's own href, /p/, is not among the
    // values although href is asked for: the search covers the properties, not the response around
    // them.
    QTest::newRow("other prefix") << QByteArray(
            "<A:multistatus xmlns:A=\"DAV:\"><A:response><A:href>/p/</A:href>"
            "<A:propstat><A:prop><A:displayname>Ann</A:displayname></A:prop>"
            "<A:status>HTTP/1.1 200 OK</A:status></A:propstat></A:response>"
            "</A:multistatus>") << int(AnswerFault::None)
                                  << texts({"DAV:|displayname=Ann", "DAV:|displayname=Ann"});
    // The bare ampersand is legal only inside CDATA. The value must come out as plain text, with
    // nothing escaped or lost.
    QTest::newRow("CDATA value")
            << multistatus(response("/p/", "<d:displayname><![CDATA[Ann & co]]></d:displayname>"))
            << int(AnswerFault::None)
            << texts({"DAV:|displayname=Ann & co", "DAV:|displayname=Ann & co"});
    // With no displayname in the body, the first and third groups are empty and one value remains.
    QTest::newRow("CDATA href") << multistatus(
            response("/p/",
                     "<c:calendar-user-address-set><d:href><![CDATA[mailto:ann@x]]>"
                     "</d:href></c:calendar-user-address-set>"))
                                << int(AnswerFault::None) << texts({"DAV:|href=mailto:ann@x"});
    // Plain text without a root element, here a header line, is no XML document.
    QTest::newRow("garbage") << QByteArray("HTTP/1.1 200 OK\r\n") << int(AnswerFault::NotXml)
                             << QStringList();
}

void TestPrincipalParsers::searchAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(int, fault);
    QFETCH(QStringList, values);

    // displayname twice: a property asked for twice gives its values twice.
    const PrincipalSearchAnswer answer =
            parsePrincipalSearchAnswer(body,
                                       {{dav, QStringLiteral("displayname")},
                                        {dav, QStringLiteral("href")},
                                        {dav, QStringLiteral("displayname")}});
    QCOMPARE(int(answer.fault), fault);
    // Each value is flattened to one string, so that a single QCOMPARE checks namespace, name,
    // text and order, and a failure shows a readable entry.
    QStringList found;
    for (const PrincipalPropertyValue &value : answer.values)
        found << value.namespaceUri + QLatin1Char('|') + value.localName + QLatin1Char('=')
                        + value.text;
    QCOMPARE(found, values);
}

// Parsing bytes needs no display, so the test runs with a core application only. The moc include
// below is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPrincipalParsers)
#include "tst_principalparsers.moc"
