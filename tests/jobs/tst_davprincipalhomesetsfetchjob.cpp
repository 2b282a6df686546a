/*
 * Runs DavPrincipalHomeSetsFetchJob against a scripted server and checks both the requests it
 * sends and the home sets it reads from the answers. The job asks the configured URL first; when
 * that answer holds a principal but no home set, it asks the principal, and so on up to a limit. A
 * test installs its routes before running the job, then compares the home sets, the error state
 * and the recorded requests. The number and paths of those requests show whether a principal was
 * followed.
 */
#include "davanswers.h"
#include "davprincipalhomesetsfetchjob.h"
#include "scriptedserver.h"

#include <QDomDocument>
#include <QTest>

using namespace Ostrel;
using namespace DavAnswers;

using Names = QList<QPair<QString, QString>>;
// Registers the list with the meta-type system so that it can be a test data column. The alias is
// needed because the macro takes a single argument and the comma inside QPair would split it.
Q_DECLARE_METATYPE(Names)

namespace {

const QString user = QStringLiteral("alice");
// Contains a space, an at sign and a colon, which have a meaning of their own in URLs or in Basic
// credentials, so a mistake in encoding or splitting shows up in the Authorization header.
const QString password = QStringLiteral("s3cret p@ss:w0rd");

// Properties are matched by these namespace URIs and not by prefix, because a prefix is a free
// choice of whoever writes the XML.
const QString dav = QStringLiteral("DAV:");
const QString caldav = QStringLiteral("urn:ietf:params:xml:ns:caldav");
const QString carddav = QStringLiteral("urn:ietf:params:xml:ns:carddav");

// The (namespace, local name) of every property a PROPFIND body asks for, in order; empty
// when the body is no DAV:propfind with a DAV:prop.
Names askedProperties(const QByteArray &body)
{
    QDomDocument document;
    // The second argument turns on namespace processing. Without it namespaceURI() and localName()
    // would be empty and each body would be rejected below.
    if (!document.setContent(body, true))
        return {};
    const QDomElement root = document.documentElement();
    if (root.namespaceURI() != dav || root.localName() != QLatin1String("propfind"))
        return {};
    // The prop element must be the only element child of propfind, so a body that asks for
    // anything besides the named properties yields an empty list and fails the comparison.
    const QDomElement prop = root.firstChildElement();
    if (prop.namespaceURI() != dav || prop.localName() != QLatin1String("prop")
        || !prop.nextSiblingElement().isNull())
        return {};
    Names names;
    // Walking by element skips white space and comments between the properties, so the formatting
    // of the request does not matter, but their order does.
    for (QDomElement e = prop.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        names.append({e.namespaceURI(), e.localName()});
    return names;
}

// Takes complete href elements rather than bare paths, so that a row can put several in one home
// set or surround the path with white space.
QByteArray calendarHomeSet(const QByteArray &hrefs)
{
    return "<c:calendar-home-set>" + hrefs + "</c:calendar-home-set>";
}

// The element is a local name in the DAV: namespace, such as principal-URL. The href is a bare
// path or URL, unlike the argument of calendarHomeSet().
QByteArray principal(const QByteArray &element, const QByteArray &href)
{
    return "<d:" + element + "><d:href>" + href + "</d:href></d:" + element + '>';
}

} // namespace

// Qt Test runs init() before each function and each data row, so a request count always refers to
// one job run alone. The _data functions run ahead of init() and therefore cannot use m_server.
class TestPrincipalHomeSets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void requestDocuments_data();
    void requestDocuments();
    void readsTheAnswer_data();
    void readsTheAnswer();
    void principalUrl_data();
    void principalUrl();
    void principalChaseIsBounded_data();
    void principalChaseIsBounded();
    void failedRequest_data();
    void failedRequest();
    void groupDavAsksNothing();

private:
    // Carries the credentials that principalUrl() looks for in the requests and failedRequest()
    // looks for in the error text. It needs the server that init() starts.
    QUrl configuredUrl(const QString &path = QStringLiteral("/dav/")) const
    {
        return withCredentials(m_server->url(path), user, password);
    }

    std::unique_ptr<ScriptedServer> m_server;
};

void TestPrincipalHomeSets::init()
{
    m_server = std::make_unique<ScriptedServer>();
    QVERIFY(m_server->start());
}

// The order inside each list matters, because the lists are compared element by element with what
// askedProperties() reads from the body.
void TestPrincipalHomeSets::requestDocuments_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<Names>("first");
    QTest::addColumn<Names>("followUp");

    const QPair<QString, QString> principalProp{dav, QStringLiteral("current-user-principal")};
    const QPair<QString, QString> principalUrlProp{dav, QStringLiteral("principal-URL")};
    const QPair<QString, QString> calendarHome{caldav, QStringLiteral("calendar-home-set")};
    const QPair<QString, QString> addressbookHome{carddav, QStringLiteral("addressbook-home-set")};
    QTest::newRow("CalDAV") << CalDav << Names{calendarHome, principalProp, principalUrlProp}
                            << Names{calendarHome};
    QTest::newRow("CardDAV") << CardDav << Names{addressbookHome, principalProp, principalUrlProp}
                             << Names{addressbookHome};
}

// The first request asks for the home set and both principal properties at depth 0; the
// follow-up at the principal asks for the home set alone.
void TestPrincipalHomeSets::requestDocuments()
{
    QFETCH(Protocol, protocol);
    QFETCH(Names, first);
    QFETCH(Names, followUp);

    // The home set is served only at the principal. Had /dav/ answered with it, the job would stop
    // after one request and the follow-up document could not be checked.
    const QByteArray homeSetElement = protocol == CalDav
            ? calendarHomeSet("<d:href>/cal/</d:href>")
            : QByteArray("<card:addressbook-home-set><d:href>/card/</d:href>"
                         "</card:addressbook-home-set>");
    Routes routes;
    routes.propfind("0", "/dav/",
                    multistatusReply(response(
                            "/dav/", principal("current-user-principal", "/principals/alice/"))));
    routes.propfind("0", "/principals/alice/",
                    multistatusReply(response("/principals/alice/", homeSetElement)));
    routes.install(*m_server);

    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(configuredUrl(), protocol));
    QVERIFY(job->exec());
    QCOMPARE(job->homeSets(),
             QStringList{protocol == CalDav ? QStringLiteral("/cal/") : QStringLiteral("/card/")});

    const QList<ScriptedServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].method, QByteArray("PROPFIND"));
    QCOMPARE(requests[0].path, QByteArray("/dav/"));
    QCOMPARE(requests[0].header("Depth"), QByteArray("0"));
    // An unreadable body gives an empty list, which differs from each expected one, so this also
    // checks that the request is a well-formed propfind.
    QCOMPARE(askedProperties(requests[0].body), first);
    QCOMPARE(requests[1].method, QByteArray("PROPFIND"));
    QCOMPARE(requests[1].path, QByteArray("/principals/alice/"));
    QCOMPARE(requests[1].header("Depth"), QByteArray("0"));
    QCOMPARE(askedProperties(requests[1].body), followUp);
}

// A requestCount of 1 means that the answer to the first request settled the matter, and 2 that a
// principal was followed. The home sets tell which one: /from-principal/ comes from
// /principals/alice/, and /wrong-home/ would come from /wrong/.
void TestPrincipalHomeSets::readsTheAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("homeSets");
    QTest::addColumn<int>("requestCount");

    const QByteArray twoHomes = calendarHomeSet(
            "<d:href>/cal/one/</d:href><d:href>http://elsewhere.test/two/</d:href>");
    // The hrefs are returned as written: the path is not resolved against the configured URL, and
    // the absolute URL of another host is kept.
    QTest::newRow("two hrefs, in document order, no follow-up")
            << multistatus(response("/dav/", twoHomes))
            << QStringList{QStringLiteral("/cal/one/"),
                           QStringLiteral("http://elsewhere.test/two/")}
            << 1;
    // The hrefs arrive as /a/, /a/, /b/, /a/ and come out as /a/, /b/: duplicates are dropped
    // across responses, and the first appearance fixes the place.
    QTest::newRow("same href twice and in two responses is kept once")
            << multistatus(response("/dav/",
                                    calendarHomeSet("<d:href>/a/</d:href>"
                                                    "<d:href>/a/</d:href>"))
                           + response("/dav/x/",
                                      calendarHomeSet("<d:href>/b/</d:href>"
                                                      "<d:href>/a/</d:href>")))
            << QStringList{QStringLiteral("/a/"), QStringLiteral("/b/")} << 1;
    QTest::newRow("comparison of hrefs is case-sensitive")
            << multistatus(response("/dav/",
                                    calendarHomeSet("<d:href>/a/</d:href>"
                                                    "<d:href>/A/</d:href>")))
            << QStringList{QStringLiteral("/a/"), QStringLiteral("/A/")} << 1;
    QTest::newRow("indented href is read without its white space")
            << multistatus(response("/dav/", calendarHomeSet("<d:href>\n   /a/\n </d:href>")))
            << QStringList{QStringLiteral("/a/")} << 1;
    // The home set wins although the principal comes first in the document, so the decision to
    // follow up can be taken only after all responses are read.
    QTest::newRow("home set in one response, principal in another: no follow-up")
            << multistatus(response("/dav/", principal("current-user-principal", "/p/"))
                           + response("/dav/x/", calendarHomeSet("<d:href>/a/</d:href>")))
            << QStringList{QStringLiteral("/a/")} << 1;
    // A property inside a failed property set counts as absent, even when it has content. With no
    // principal to follow either, the job ends successfully with an empty list.
    QTest::newRow("every property set failed: no home sets, no error") << multistatus(
            response("/dav/", calendarHomeSet("<d:href>/a/</d:href>"), "HTTP/1.1 404 Not Found"))
                                                                       << QStringList() << 1;
    // Of three property sets, /first/ and /second/ have status 200 and /failed/ has 403. The
    // second replaces the first instead of adding to it, and the failed one neither replaces nor
    // clears the result.
    QTest::newRow("the last successful property set counts")
            << multistatus("<d:response><d:href>/dav/</d:href>"
                           "<d:propstat><d:prop>"
                           + calendarHomeSet("<d:href>/first/</d:href>")
                           + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                             "<d:propstat><d:prop>"
                           + calendarHomeSet("<d:href>/second/</d:href>")
                           + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                             "<d:propstat><d:prop>"
                           + calendarHomeSet("<d:href>/failed/</d:href>")
                           + "</d:prop><d:status>HTTP/1.1 403 Forbidden</d:status></d:propstat>"
                             "</d:response>")
            << QStringList{QStringLiteral("/second/")} << 1;
    // The local name is right but the prefix is that of CardDAV, so a match on the local name
    // alone would wrongly return /a/.
    QTest::newRow("home set of another namespace is not it")
            << multistatus(response("/dav/",
                                    "<card:calendar-home-set><d:href>/a/</d:href>"
                                    "</card:calendar-home-set>"))
            << QStringList() << 1;
    // The elements are left unclosed, so parsing fails. The job treats this like an answer without
    // properties and not like a failed request.
    QTest::newRow("body that is no XML: no home sets, no error")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>") << QStringList() << 1;
    // The losing property stands first in the document, so taking whichever principal comes first
    // would lead to /wrong/.
    QTest::newRow("current-user-principal wins over principal-URL")
            << multistatus(response(
                       "/dav/",
                       principal("principal-URL", "/wrong/")
                               + principal("current-user-principal", "/principals/alice/")))
            << QStringList{QStringLiteral("/from-principal/")} << 2;
    QTest::newRow("principal-URL when there is no current-user-principal")
            << multistatus(response("/dav/", principal("principal-URL", "/principals/alice/")))
            << QStringList{QStringLiteral("/from-principal/")} << 2;
    // The presence of current-user-principal decides, not whether it has an href. Nothing is
    // followed, and the usable principal-URL beside it stays unused.
    QTest::newRow("current-user-principal without href does not fall back")
            << multistatus(response("/dav/",
                                    "<d:current-user-principal><d:unauthenticated/>"
                                    "</d:current-user-principal>"
                                            + principal("principal-URL", "/principals/alice/")))
            << QStringList() << 1;
    // Unlike home sets, which are gathered from all responses, a principal is a single value and
    // the last response that has one sets it.
    QTest::newRow("principal of a later response replaces an earlier one")
            << multistatus(response("/dav/", principal("current-user-principal", "/wrong/"))
                           + response("/dav/x/",
                                      principal("current-user-principal", "/principals/alice/")))
            << QStringList{QStringLiteral("/from-principal/")} << 2;
}

void TestPrincipalHomeSets::readsTheAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, homeSets);
    QFETCH(int, requestCount);

    Routes routes;
    // The row's bytes are sent as the whole body, because the rows have already wrapped their
    // responses and one of them is deliberately broken XML.
    routes.propfind("0", "/dav/", ScriptedServer::multistatus(body));
    routes.propfind(
            "0", "/principals/alice/",
            multistatusReply(response("/principals/alice/",
                                      calendarHomeSet("<d:href>/from-principal/</d:href>"))));
    // Gives a wrongly chosen principal a valid answer, so the mistake appears as /wrong-home/ in
    // the compared list.
    routes.propfind("0", "/wrong/",
                    multistatusReply(
                            response("/wrong/", calendarHomeSet("<d:href>/wrong-home/</d:href>"))));
    routes.install(*m_server);

    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(configuredUrl(), CalDav));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(job->error(), 0);
    QCOMPARE(job->homeSets(), homeSets);
    QCOMPARE(m_server->requests().size(), requestCount);
}

void TestPrincipalHomeSets::principalUrl_data()
{
    QTest::addColumn<QByteArray>("href"); // %1 stands for the server's port
    QTest::addColumn<QByteArray>("expectedHost");
    QTest::addColumn<bool>("credentials");

    QTest::newRow("absolute path keeps host, port and credentials")
            << QByteArray("/principals/alice/") << QByteArray("127.0.0.1") << true;
    QTest::newRow("full URL of the same origin gets the credentials")
            << QByteArray("http://127.0.0.1:%1/principals/alice/") << QByteArray("127.0.0.1")
            << true;
    QTest::newRow("full URL of another host gets none")
            << QByteArray("http://localhost:%1/principals/alice/") << QByteArray("localhost")
            << false;
}

// The follow-up request goes where the principal href says, with the configured credentials
// only on the configured origin.
void TestPrincipalHomeSets::principalUrl()
{
    QFETCH(QByteArray, href);
    QFETCH(QByteArray, expectedHost);
    QFETCH(bool, credentials);

    // Rows without the placeholder pass through unchanged.
    href.replace("%1", QByteArray::number(m_server->port()));
    Routes routes;
    routes.propfind("0", "/dav/",
                    multistatusReply(response("/dav/", principal("current-user-principal", href))));
    routes.propfind("0", "/principals/alice/",
                    multistatusReply(response("/principals/alice/",
                                              calendarHomeSet("<d:href>/cal/</d:href>"))));
    routes.install(*m_server);

    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(configuredUrl(), CalDav));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(job->homeSets(), QStringList{QStringLiteral("/cal/")});

    const QList<ScriptedServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    const QByteArray authorization = basicAuthorization(user, password);
    // The first request shows that credentials are sent at all; otherwise their absence from the
    // second would prove nothing.
    QCOMPARE(requests[0].header("Authorization"), authorization);
    QCOMPARE(requests[1].path, QByteArray("/principals/alice/"));
    // The Host header reveals which name the job used, which the server could not tell from the
    // connection, since both names lead to it.
    QCOMPARE(requests[1].header("Host"), expectedHost + ':' + QByteArray::number(m_server->port()));
    QCOMPARE(requests[1].hasHeader("Authorization"), credentials);
    if (credentials)
        QCOMPARE(requests[1].header("Authorization"), authorization);
}

// The first principal is the answer of /dav/, and each later one is the answer of the path before
// it. In the first row /dav/ and three follow-ups are asked; /p3/ names /p4/, which has a route
// but must not be requested.
void TestPrincipalHomeSets::principalChaseIsBounded_data()
{
    QTest::addColumn<QList<QByteArray>>("principals"); // the principal each path names
    QTest::addColumn<QList<QByteArray>>("expectedPaths");

    // The servers below answer a follow-up with yet another principal, unasked.
    QTest::newRow("at most three follow-up requests")
            << QList<QByteArray>{"/p1/", "/p2/", "/p3/", "/p4/", "/p5/"}
            << QList<QByteArray>{"/dav/", "/p1/", "/p2/", "/p3/"};
    // Here /dav/ names /p1/ and /p1/ names itself. The second mention is not requested, so the
    // chase ends well before the limit.
    QTest::newRow("a principal naming itself is asked once")
            << QList<QByteArray>{"/p1/", "/p1/"} << QList<QByteArray>{"/dav/", "/p1/"};
    // The configured URL counts as already asked, so a loop back to it ends the chase too.
    QTest::newRow("a principal naming the configured URL")
            << QList<QByteArray>{"/p1/", "/dav/"} << QList<QByteArray>{"/dav/", "/p1/"};
    QTest::newRow("the configured URL naming itself")
            << QList<QByteArray>{"/dav/"} << QList<QByteArray>{"/dav/"};
}

void TestPrincipalHomeSets::principalChaseIsBounded()
{
    QFETCH(QList<QByteArray>, principals);
    QFETCH(QList<QByteArray>, expectedPaths);

    Routes routes;
    // Each pass lets the current path name the next one and then moves there. For /p1/, /p2/ this
    // makes /dav/ answer with /p1/ and /p1/ answer with /p2/; the last path named gets no answer
    // of its own unless it occurred before.
    QByteArray path = "/dav/";
    for (const QByteArray &next : principals) {
        routes.propfind(
                "0", path,
                multistatusReply(response(path, principal("current-user-principal", next))));
        path = next;
    }
    routes.install(*m_server);

    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(configuredUrl(), CalDav));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    // Running into the limit or a loop is no error: the job succeeds with no home sets.
    QCOMPARE(job->error(), 0);
    QVERIFY(job->homeSets().isEmpty());
    QList<QByteArray> paths;
    for (const ScriptedServer::Request &request : m_server->requests())
        paths.append(request.path);
    QCOMPARE(paths, expectedPaths);
}

// The 0 fills the follow-up column in rows where the failure of the first request is the one to be
// reported.
void TestPrincipalHomeSets::failedRequest_data()
{
    QTest::addColumn<int>("firstStatus");
    QTest::addColumn<int>("followUpStatus");
    QTest::addColumn<int>("expectedCode");

    QTest::newRow("404 on the first request") << 404 << 0 << 404;
    QTest::newRow("401 on the first request") << 401 << 0 << 401;
    QTest::newRow("500 on the first request") << 500 << 0 << 500;
    QTest::newRow("403 on the follow-up request") << 207 << 403 << 403;
}

void TestPrincipalHomeSets::failedRequest()
{
    QFETCH(int, firstStatus);
    QFETCH(int, followUpStatus);
    QFETCH(int, expectedCode);

    Routes routes;
    ScriptedServer::Reply first =
            multistatusReply(response("/dav/", principal("current-user-principal", "/p/")));
    // Only the status is changed and the body still names a principal, so the job has to go by the
    // status and not by what the body offers.
    first.status = firstStatus;
    routes.propfind("0", "/dav/", first);
    ScriptedServer::Reply followUp =
            multistatusReply(response("/p/", calendarHomeSet("<d:href>/cal/</d:href>")));
    // The body holds a usable home set even under status 403. The check for an empty list at the
    // end shows that it is not read.
    followUp.status = followUpStatus;
    routes.propfind("0", "/p/", followUp);
    routes.install(*m_server);

    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(configuredUrl(), CalDav));
    QVERIFY(!job->exec());
    QCOMPARE(job->error(), int(ProblemWithRequest));
    QCOMPARE(job->latestResponseCode(), expectedCode);
    // The status has to agree between the job and its error object, so callers may use either.
    QCOMPARE(job->davError().responseCode(), expectedCode);
    QCOMPARE(job->errorText(), job->davError().errorText());
    // The configured URL includes the password, so an error text that quoted that URL in full
    // would expose it.
    QVERIFY(!job->errorText().contains(password));
    QVERIFY(job->homeSets().isEmpty());
}

// For GroupDav the job finishes successfully without touching the network, so an empty list here
// means that no lookup took place and not that the server had no home sets.
void TestPrincipalHomeSets::groupDavAsksNothing()
{
    auto *job = new DavPrincipalHomeSetsFetchJob(DavUrl(configuredUrl(), GroupDav));
    QVERIFY(job->exec());
    QVERIFY(job->homeSets().isEmpty());
    QCOMPARE(m_server->requests().size(), 0);
}

// The moc output is included after this because the class with Q_OBJECT is defined in a source
// file, and its meta-object code needs to see that definition.
QTEST_GUILESS_MAIN(TestPrincipalHomeSets)
#include "tst_davprincipalhomesetsfetchjob.moc"
