/*
 * Tests the helpers that read DAV answers: finding elements by namespace and local name, choosing
 * the successful propstat, resolving hrefs, reading privilege sets and parsing the raw bytes. Most
 * tests parse a short XML text with rootOf() and compare the "id" attribute of the element a
 * lookup returns, so a row shows which of several similar elements was chosen. Where a slot has a
 * partner ending in _data, Qt Test runs the slot once for each row of that partner, and the column
 * names and types there must match the QFETCH lines.
 */
#include "davxml_p.h"
#include "privilegesetparser_p.h"
#include "urlorigin_p.h"

#include <QTest>

using namespace Ostrel;

namespace {

// Parses with namespace processing on, without which localName() and namespaceURI() would be
// empty. The tree lives in the caller's document, which has to stay around while the returned
// element is used. Malformed XML gives a null element, which the callers with data rows check
// first, so a typing error in a row is not taken for a failed lookup.
QDomElement rootOf(const QString &xml, QDomDocument &document)
{
    if (!document.setContent(xml, true))
        return QDomElement();
    return document.documentElement();
}

// An identifying text for an element found by a lookup: its "id" attribute.
QString idOf(const QDomElement &element)
{
    // The text "null" keeps a lookup that found nothing apart from one that found an element
    // without an id, which gives an empty string.
    return element.isNull() ? QStringLiteral("null") : element.attribute(QStringLiteral("id"));
}

// Binds only the prefix d. An element written without a prefix in the wrappers is therefore in no
// namespace, which the nesting rows make use of.
QString privilegeSet(const QString &wrappers)
{
    return QStringLiteral("<d:current-user-privilege-set xmlns:d='DAV:'>") + wrappers
            + QStringLiteral("</d:current-user-privilege-set>");
}

// Wraps the leaf in that many x elements: nested(2, "<read/>") gives <x><x><read/></x></x>, so the
// leaf itself is on level 3.
QString nested(int levels, const QString &leaf)
{
    QString xml = leaf;
    for (int i = 0; i < levels; ++i)
        xml = QStringLiteral("<x>") + xml + QStringLiteral("</x>");
    return xml;
}

} // namespace

class DavXmlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findChildElement_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("namespaceUri");
        QTest::addColumn<QString>("localName");
        QTest::addColumn<QString>("expectedId");

        const QString dav = QStringLiteral("DAV:");
        const QString response = QStringLiteral("response");
        QTest::newRow("prefixed") << QStringLiteral(
                "<D:multistatus xmlns:D='DAV:'><D:response id='1'/></D:multistatus>")
                                  << dav << response << QStringLiteral("1");
        QTest::newRow("default namespace")
                << QStringLiteral("<multistatus xmlns='DAV:'><response id='1'/></multistatus>")
                << dav << response << QStringLiteral("1");
        // The root has no namespace and the prefix is declared on the child itself, so the lookup
        // must use the resolved namespace and not the declarations of the parent.
        QTest::newRow("prefix bound inside the child")
                << QStringLiteral("<m><x:response xmlns:x='DAV:' id='1'/></m>") << dav << response
                << QStringLiteral("1");
        // Three elements share the local name: id 1 is in urn:a, id 2 has no prefix and no default
        // namespace and so is in none, and only id 3 is in DAV:.
        QTest::newRow("other namespace is passed over") << QStringLiteral(
                "<m xmlns:a='urn:a' xmlns:d='DAV:'><a:response id='1'/><response id='2'/>"
                "<d:response id='3'/></m>") << dav << response
                                                        << QStringLiteral("3");
        QTest::newRow("no match in any namespace")
                << QStringLiteral("<m xmlns='urn:a'><response id='1'/></m>") << dav << response
                << QStringLiteral("null");
        QTest::newRow("local name compared exactly")
                << QStringLiteral("<m xmlns='DAV:'><Response id='1'/><responses id='2'/></m>")
                << dav << response << QStringLiteral("null");
        // The lookup covers direct children only; the href inside the propstat must not be taken
        // for one of the response.
        QTest::newRow("grandchild is not found") << QStringLiteral(
                "<d:response xmlns:d='DAV:'><d:propstat><d:href id='1'/></d:propstat></d:response>")
                                                 << dav << QStringLiteral("href")
                                                 << QStringLiteral("null");
        QTest::newRow("text and comments in between")
                << QStringLiteral(
                           "<m xmlns='DAV:'>some text<!-- c --><?pi x?>\n  more <other id='0'/>"
                           "text<href id='1'/><href id='2'/></m>")
                << dav << QStringLiteral("href") << QStringLiteral("1");
        // With an empty local name the namespace is not compared either: DAV: is asked for, yet
        // the first element, from urn:a, is the result. The text before it is passed over because
        // it is not an element.
        QTest::newRow("empty local name takes the first element")
                << QStringLiteral(
                           "<m xmlns='DAV:'>text<a:z xmlns:a='urn:a' id='1'/><href id='2'/></m>")
                << dav << QString() << QStringLiteral("1");
        QTest::newRow("empty local name, no child elements")
                << QStringLiteral("<m xmlns='DAV:'>only text</m>") << dav << QString()
                << QStringLiteral("null");
    }
    void findChildElement()
    {
        QFETCH(QString, xml);
        QFETCH(QString, namespaceUri);
        QFETCH(QString, localName);
        QFETCH(QString, expectedId);
        QDomDocument document;
        const QDomElement root = rootOf(xml, document);
        QVERIFY(!root.isNull());
        // The slot has the same name as the function under test and hides it inside the class, so
        // the call needs the Ostrel:: qualifier. The same holds for the other slots named after
        // their function.
        QCOMPARE(idOf(Ostrel::findChildElement(root, namespaceUri, localName)), expectedId);
    }

    void findNextSiblingElement()
    {
        QDomDocument document;
        // Between the two matching hrefs stand text, an href of another namespace, a comment and
        // an element with another name. The search by name must pass over them all, from id 1 to
        // id 4.
        const QDomElement root = rootOf(
                QStringLiteral("<m xmlns='DAV:' xmlns:a='urn:a'><href id='1'/>text<a:href id='2'/>"
                               "<!-- c --><x id='3'/><href id='4'><href id='5'/></href></m>"),
                document);
        const QString dav = QStringLiteral("DAV:");
        const QDomElement first = Ostrel::findChildElement(root, dav, QStringLiteral("href"));
        QCOMPARE(idOf(first), QStringLiteral("1"));
        const QDomElement next = Ostrel::findNextSiblingElement(first, dav, QStringLiteral("href"));
        QCOMPARE(idOf(next), QStringLiteral("4"));
        // Siblings only: the href inside the last one is not a sibling.
        QCOMPARE(idOf(Ostrel::findNextSiblingElement(next, dav, QStringLiteral("href"))),
                 QStringLiteral("null"));
        // An empty name takes the next sibling element of any namespace, here id 2 from urn:a,
        // which the search by name passed over.
        QCOMPARE(idOf(Ostrel::findNextSiblingElement(first, dav, QString())), QStringLiteral("2"));
        QCOMPARE(idOf(Ostrel::findNextSiblingElement(next, dav, QString())),
                 QStringLiteral("null"));
    }

    void forEachResponse()
    {
        QDomDocument document;
        // Three responses count, each with its namespace declared in another way. Those marked
        // "no" fail by namespace or by a longer local name, and the nested one is not a direct
        // child of the root.
        const QDomElement root = rootOf(
                QStringLiteral("<D:multistatus xmlns:D='DAV:' xmlns:x='urn:x'>"
                               "<D:response id='1'/> <x:response id='no'/>"
                               "<response xmlns='DAV:' id='2'><D:response id='nested'/></response>"
                               "<D:responsedescription id='no'/><Q:response xmlns:Q='DAV:' id='3'/>"
                               "</D:multistatus>"),
                document);
        QStringList ids;
        Ostrel::forEachResponse(root,
                                [&ids](const QDomElement &response) { ids << idOf(response); });
        QCOMPARE(ids, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));

        ids.clear();
        // A null root is allowed, and the callback is then not called.
        Ostrel::forEachResponse(QDomElement(),
                                [&ids](const QDomElement &response) { ids << idOf(response); });
        QVERIFY(ids.isEmpty());
    }

    void successfulPropstat_data()
    {
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("expectedId");

        const QString ok = QStringLiteral("<d:status>HTTP/1.1 200 OK</d:status>");
        const QString missing = QStringLiteral("<d:status>HTTP/1.1 404 Not Found</d:status>");
        // The stated return type makes a real QString even where Qt is set up so that + on strings
        // yields an expression object that refers to its operands.
        auto response = [](const QString &body) -> QString {
            return QStringLiteral("<d:response xmlns:d='DAV:'><d:href>/x</d:href>") + body
                    + QStringLiteral("</d:response>");
        };
        auto propstat = [](const QString &id, const QString &status) -> QString {
            return QStringLiteral("<d:propstat id='") + id + QStringLiteral("'><d:prop/>") + status
                    + QStringLiteral("</d:propstat>");
        };
        QTest::newRow("200 then 404") << response(propstat(QStringLiteral("1"), ok)
                                                  + propstat(QStringLiteral("2"), missing))
                                      << QStringLiteral("1");
        QTest::newRow("404 then 200") << response(propstat(QStringLiteral("1"), missing)
                                                  + propstat(QStringLiteral("2"), ok))
                                      << QStringLiteral("2");
        // When several propstats succeed, the last one in the document wins.
        QTest::newRow("two 200: the later")
                << response(propstat(QStringLiteral("1"), ok) + propstat(QStringLiteral("2"), ok))
                << QStringLiteral("2");
        QTest::newRow("only 404") << response(propstat(QStringLiteral("1"), missing))
                                  << QStringLiteral("null");
        QTest::newRow("no status")
                << response(propstat(QStringLiteral("1"), QString())) << QStringLiteral("null");
        QTest::newRow("no propstat") << response(QString()) << QStringLiteral("null");
        QTest::newRow("status of another namespace") << response(
                propstat(QStringLiteral("1"),
                         QStringLiteral("<status xmlns='urn:x'>HTTP/1.1 200 OK</status>")))
                                                     << QStringLiteral("null");
        // Both statuses are in the same propstat. The first, 404, decides, and the 200 after it
        // does not rescue the propstat.
        QTest::newRow("only the first status counts")
                << response(propstat(QStringLiteral("1"), missing + ok)) << QStringLiteral("null");
        // The propstat need not be a direct child of the response, unlike the elements that
        // findChildElement() looks for.
        QTest::newRow("propstat anywhere below the response")
                << response(QStringLiteral("<d:wrapper>") + propstat(QStringLiteral("1"), ok)
                            + QStringLiteral("</d:wrapper>"))
                << QStringLiteral("1");
        QTest::newRow("default namespace") << QStringLiteral(
                "<response xmlns='DAV:'><propstat id='1'><prop/><status>HTTP/1.1 200 OK"
                "</status></propstat><propstat id='2'><status>HTTP/1.1 403 "
                "Forbidden</status></propstat></response>")
                                           << QStringLiteral("1");
    }
    void successfulPropstat()
    {
        QFETCH(QString, response);
        QFETCH(QString, expectedId);
        QDomDocument document;
        const QDomElement root = rootOf(response, document);
        QVERIFY(!root.isNull());
        const QDomElement chosen = Ostrel::successfulPropstat(root);
        QCOMPARE(idOf(chosen), expectedId);
        const QDomElement prop = propFromSuccessfulPropstat(root);
        // The prop must be null exactly when no propstat was chosen. This works as a check because
        // each propstat that succeeds in the rows has a prop.
        QCOMPARE(prop.isNull(), chosen.isNull());
        // QDomNode compares by identity and not by content, so this proves that the prop was taken
        // from the chosen propstat and not from another that looks the same.
        if (!chosen.isNull())
            QCOMPARE(prop.parentNode(), QDomNode(chosen));
    }

    void childHref()
    {
        QDomDocument document;
        // The root has a deeper href ahead of its own two. Expected is the first direct child,
        // with the line breaks and spaces around it trimmed and the escape %20 left as it was
        // sent.
        const QDomElement root = rootOf(
                QStringLiteral(
                        "<r xmlns='DAV:'><x><href>/deeper</href></x><href>\n  /cal/a%20b.ics\n"
                        "</href><href>/second</href></r>"),
                document);
        QCOMPARE(Ostrel::childHref(root), QStringLiteral("/cal/a%20b.ics"));
        QCOMPARE(Ostrel::childHref(Ostrel::findChildElement(root, QStringLiteral("DAV:"),
                                                            QStringLiteral("x"))),
                 QStringLiteral("/deeper"));
        // A null element gives a null string, so callers can pass on the result of a failed
        // lookup.
        QVERIFY(Ostrel::childHref(QDomElement()).isNull());
    }

    void resolveHref_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("expected");

        // The request carries user, password and a port, so the rows show which of these a
        // resolved URL takes over. The trailing slash matters as well: it makes "work" a folder
        // that relative names are placed in.
        const QString request = QStringLiteral("https://user:pw@dav.example.org:8443/cal/work/");
        QTest::newRow("rooted path replaces the path")
                << request << QStringLiteral("/cal/home/a.ics")
                << QStringLiteral("https://user:pw@dav.example.org:8443/cal/home/a.ics");
        // The escapes must survive: a decoded %2F would become a path separator and a decoded %23
        // would start a fragment, so the URL would name another resource.
        QTest::newRow("rooted path keeps its escapes")
                << request << QStringLiteral("/cal/a%2Fb%20c%23d.ics")
                << QStringLiteral("https://user:pw@dav.example.org:8443/cal/a%2Fb%20c%23d.ics");
        QTest::newRow("relative name resolves against the request")
                << request << QStringLiteral("a.ics")
                << QStringLiteral("https://user:pw@dav.example.org:8443/cal/work/a.ics");
        // Without the trailing slash the last segment is replaced and not extended: "a.ics"
        // against /cal/work gives /cal/a.ics.
        QTest::newRow("relative name against a URL without trailing slash")
                << QStringLiteral("https://dav.example.org/cal/work") << QStringLiteral("a.ics")
                << QStringLiteral("https://dav.example.org/cal/a.ics");
        QTest::newRow("dot segments")
                << request << QStringLiteral("../home/")
                << QStringLiteral("https://user:pw@dav.example.org:8443/cal/home/");
        QTest::newRow("relative with escapes")
                << request << QStringLiteral("a%2Fb.ics")
                << QStringLiteral("https://user:pw@dav.example.org:8443/cal/work/a%2Fb.ics");
        // Scheme, host and port equal those of the request, so its user and password are added to
        // an href that came without them.
        QTest::newRow("full URL of the same origin gets the credentials")
                << request << QStringLiteral("https://dav.example.org:8443/other/")
                << QStringLiteral("https://user:pw@dav.example.org:8443/other/");
        // The user and password belong to the origin of the request and must not go along to
        // another host.
        QTest::newRow("full URL of another origin gets none")
                << request << QStringLiteral("https://evil.example.net/cal/")
                << QStringLiteral("https://evil.example.net/cal/");
        QTest::newRow("another origin's own credentials are dropped too")
                << request << QStringLiteral("https://x:y@evil.example.net/cal/")
                << QStringLiteral("https://evil.example.net/cal/");
    }
    void resolveHref()
    {
        QFETCH(QString, request);
        QFETCH(QString, href);
        QFETCH(QString, expected);
        // Compared in fully encoded form, since the default form of toString() decodes some
        // escapes and could hide a difference between %20 and a space.
        QCOMPARE(Ostrel::resolveHref(QUrl(request), href).toString(QUrl::FullyEncoded), expected);
    }

    void readPrivilegeSet_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<int>("expected");

        // Privileges from all wrappers are united, and the next row puts two into a single
        // wrapper; servers may write either form.
        QTest::newRow("two wrappers: read, write")
                << privilegeSet(QStringLiteral("<d:privilege><d:read/></d:privilege>"
                                               "<d:privilege><d:write/></d:privilege>"))
                << int(Read | Write);
        QTest::newRow("one wrapper: read, write-content") << privilegeSet(
                QStringLiteral("<d:privilege><d:read/><d:write-content/></d:privilege>"))
                                                          << int(Read | WriteContent);
        QTest::newRow("all alone")
                << privilegeSet(QStringLiteral("<d:privilege><d:all/></d:privilege>")) << int(All);
        // An element with children stands for those children and adds no bit of its own, so Write
        // is missing from the expected value.
        QTest::newRow("aggregate write: its children, not write")
                << privilegeSet(QStringLiteral("<d:privilege><d:write><d:write-content/><d:bind/>"
                                               "</d:write></d:privilege>"))
                << int(WriteContent | Bind);
        // Eleven names with one bit each fill the lowest eleven bits: 0x7ff is 2047, or 2 to the
        // power of 11 minus 1.
        QTest::newRow("every name") << privilegeSet(QStringLiteral(
                "<d:privilege><d:read/><d:write/><d:write-properties/><d:write-content/>"
                "<d:unlock/><d:read-acl/><d:read-current-user-privilege-set/>"
                "<d:write-acl/><d:bind/><d:unbind/><d:all/></d:privilege>"))
                                    << 0x7ff;
        QTest::newRow("names compared with case")
                << privilegeSet(QStringLiteral("<d:privilege><d:Read/><d:WRITE/></d:privilege>"))
                << 0;
        QTest::newRow("unknown names")
                << privilegeSet(QStringLiteral("<d:privilege><d:read-free-busy/><x:schedule "
                                               "xmlns:x='urn:x'/></d:privilege>"))
                << 0;
        // The names stand directly below the set. Without a privilege element around them they are
        // not read.
        QTest::newRow("no wrapper") << privilegeSet(QStringLiteral("<d:read/><d:write/>")) << 0;
        // Leaves are matched by local name alone, whatever their namespace, while the wrapper must
        // be in DAV:, as the next row shows.
        QTest::newRow("leaf of another namespace counts") << privilegeSet(
                QStringLiteral("<d:privilege><x:read xmlns:x='urn:x'/></d:privilege>"))
                                                          << int(Read);
        QTest::newRow("wrapper of another namespace is ignored") << privilegeSet(QStringLiteral(
                "<x:privilege xmlns:x='urn:x'><d:read/></x:privilege>"
                "<d:privilege><d:bind/></d:privilege>")) << int(Bind);
        // The text is a child node, so write is no longer a leaf, and as it holds no element with
        // a known name nothing is added.
        QTest::newRow("text makes an aggregate")
                << privilegeSet(QStringLiteral("<d:privilege><d:write>yes</d:write></d:privilege>"))
                << 0;
        // The parser drops white-space-only text, so a pretty-printed leaf stays a leaf.
        QTest::newRow("white space alone leaves a leaf") << privilegeSet(
                QStringLiteral("<d:privilege><d:write> </d:write><d:read/></d:privilege>"))
                                                         << int(Read | Write);
        QTest::newRow("default namespace, pretty-printed") << QStringLiteral(
                "<current-user-privilege-set xmlns='DAV:'>\n <privilege>\n  <read/>\n"
                " </privilege>\n <privilege><write-acl/></privilege>\n"
                "</current-user-privilege-set>") << int(Read | WriteAcl);
        // Both all and write have children here, so neither adds its own bit. What remains are the
        // two leaves, unbind on the third level and read on the second.
        QTest::newRow("other prefix, nested aggregates") << QStringLiteral(
                "<A:current-user-privilege-set xmlns:A='DAV:'><A:privilege><A:all>"
                "<A:write><A:unbind/></A:write><A:read/></A:all></A:privilege>"
                "</A:current-user-privilege-set>") << int(Unbind | Read);
        // 31 wrapping elements and the leaf make 32 levels below the privilege element, the
        // deepest that is still read.
        QTest::newRow("32 levels still count") << privilegeSet(
                QStringLiteral("<d:privilege>") + nested(31, QStringLiteral("<read/>"))
                + QStringLiteral("</d:privilege>"))
                                               << int(Read);
        // One level more and the leaf is dropped. The bind beside it is on the first level and
        // still counts, so the limit cuts off a branch and not the whole set.
        QTest::newRow("33 levels contribute nothing") << privilegeSet(
                QStringLiteral("<d:privilege>") + nested(32, QStringLiteral("<read/>"))
                + QStringLiteral("<d:bind/></d:privilege>"))
                                                      << int(Bind);
    }
    void readPrivilegeSet()
    {
        QFETCH(QString, xml);
        QFETCH(int, expected);
        QDomDocument document;
        const QDomElement root = rootOf(xml, document);
        QVERIFY(!root.isNull());
        QCOMPARE(int(Ostrel::readPrivilegeSet(root)), expected);
    }

    // A null element, as a failed lookup returns, means no privileges, both for the whole set and
    // for a single privilege.
    void readPrivilegeSetOfNothing()
    {
        QCOMPARE(int(Ostrel::readPrivilegeSet(QDomElement())), 0);
        QCOMPARE(int(Ostrel::readPrivilege(QDomElement())), 0);
    }

    // The parser does not expand all into the privileges it covers, so code that asks for Read or
    // Write has to test All as well.
    void allAloneIsNotRead()
    {
        QDomDocument document;
        const Privileges privileges = Ostrel::readPrivilegeSet(rootOf(
                privilegeSet(QStringLiteral("<d:privilege><d:all/></d:privilege>")), document));
        QVERIFY(privileges.testFlag(All));
        QVERIFY(!privileges.testFlag(Read));
        QVERIFY(!privileges.testFlag(Write));
    }

    void hostileNestingIsBounded()
    {
        // Far deeper than any privilege set: read without recursing all the way down.
        const int depth = 10000;
        // The first privilege holds read under 10000 elements, far beyond the 32 levels that are
        // read, and adds nothing. The second holds a plain write, which must still be found, so
        // the expected result is Write alone.
        QByteArray xml = "<d:current-user-privilege-set xmlns:d='DAV:'><d:privilege>";
        for (int i = 0; i < depth; ++i)
            xml += "<a>";
        xml += "<read/>";
        for (int i = 0; i < depth; ++i)
            xml += "</a>";
        xml += "</d:privilege><d:privilege><d:write/></d:privilege></d:current-user-privilege-set>";
        QDomDocument document;
        // Whether such nesting gets past the XML parser depends on the parser. If it is refused
        // there, the privilege reader has nothing to read and the test is skipped, not failed.
        if (!Ostrel::parseDavAnswer(xml, document))
            QSKIP("The XML parser refuses this nesting itself");
        QCOMPARE(int(Ostrel::readPrivilegeSet(document.documentElement())), int(Write));
    }

    void parseDavAnswer()
    {
        QDomDocument document;
        QVERIFY(Ostrel::parseDavAnswer("<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'/>",
                                       document));
        QCOMPARE(document.documentElement().localName(), QStringLiteral("multistatus"));
        QCOMPARE(document.documentElement().namespaceURI(), QStringLiteral("DAV:"));
        // The same document is used again after a successful parse. The cut-off answer must be
        // refused and also leave no root behind, so that the multistatus from before is not taken
        // for the new answer.
        QVERIFY(!Ostrel::parseDavAnswer("<D:multistatus xmlns:D='DAV:'><D:response>", document));
        QVERIFY(document.documentElement().isNull());
        // An empty body is not well-formed XML and is refused like a damaged one.
        QVERIFY(!Ostrel::parseDavAnswer(QByteArray(), document));
    }
};

// Needs only a QCoreApplication, as XML and URLs are handled without a GUI.
QTEST_GUILESS_MAIN(DavXmlTest)
#include "tst_davxml.moc"
