/*
 * Runs DavPrincipalSearchJob against a scripted HTTP server. answerWith() sets the replies,
 * makeJob() points a job at /dav/, and the test functions call exec(), then compare results, error
 * state and the requests the server recorded. The job is expected to read the collections from a
 * PROPFIND and send a REPORT to each, so replies keyed by path decide how a search ends. Server
 * and default timeout are shared between tests, which is why cleanup() resets both after each row.
 * Reply delays fix the order of arrival.
 */
#include "davanswers.h"
#include "daverror.h"
#include "davprincipalsearchjob.h"
#include "domcompare.h"
#include "scriptedserver.h"

#include <ferry.h>

#include <QDomDocument>
#include <QHash>
#include <QTest>

using namespace Ostrel;

// Lets a Reply travel through a QVariant, which QTest data columns and QFETCH need. The Answers
// columns depend on it too, because the metatype of a QHash is built from that of its value type.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ScriptedServer::Reply)

using DavAnswers::multistatus;
using DavAnswers::response;

namespace {

const QString caldav = QStringLiteral("urn:ietf:params:xml:ns:caldav");
const QString calendarServer = QStringLiteral("http://calendarserver.org/ns/");

// Puts all hrefs into one principal-collection-set of a single response for /dav/. An empty list
// still yields the element, just without an href. The hrefs are pasted in unescaped, so they must
// already be valid XML text.
QByteArray collectionSet(const QList<QByteArray> &hrefs)
{
    QByteArray set;
    for (const QByteArray &href : hrefs)
        set += "<d:href>" + href + "</d:href>";
    return multistatus(response(
            "/dav/", "<d:principal-collection-set>" + set + "</d:principal-collection-set>"));
}

ScriptedServer::Reply status(int code, int delayMs = 0)
{
    ScriptedServer::Reply r;
    r.status = code;
    r.delayMs = delayMs;
    return r;
}

// The response href is the same whichever path was asked, so only the display name tells in a test
// which collection answered. The name is pasted in unescaped.
ScriptedServer::Reply found(const QByteArray &displayName, int delayMs = 0)
{
    ScriptedServer::Reply r = ScriptedServer::multistatus(multistatus(
            response("/principals/x/", "<d:displayname>" + displayName + "</d:displayname>")));
    r.delayMs = delayMs;
    return r;
}

// Fails the request at once by dropping the connection, whereas a request answered by stalled()
// ends only when the timeout strikes.
ScriptedServer::Reply closed()
{
    ScriptedServer::Reply r;
    r.closeWithoutAnswer = true;
    return r;
}

// Tests using this reply shorten the default timeout first, or each such row would wait the full
// 60000.
ScriptedServer::Reply stalled()
{
    ScriptedServer::Reply r;
    r.stall = true;
    return r;
}

// Flattens each result to one string, such as "{DAV:}displayname=Ann", in the order given, so that
// a single QCOMPARE covers namespace, name, value and order. The three-argument arg() substitutes
// in one pass, so a %1 inside a property text stays as it is.
QStringList texts(const QList<DavPrincipalSearchJob::SearchResult> &results)
{
    QStringList list;
    for (const auto &r : results)
        list << QStringLiteral("{%1}%2=%3").arg(r.propertyNs, r.propertyLocalName, r.propertyText);
    return list;
}

using Answers = QHash<QByteArray, ScriptedServer::Reply>;

// Request bodies are compared as parsed trees with namespaces written out, which keeps the tests
// independent of the prefixes the job picks.
QString tree(const QByteArray &body)
{
    return DomCompare::reparsedTree(QString::fromUtf8(body));
}

} // namespace

class TestDavPrincipalSearchJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest finds these slots by name: initTestCase() runs once before the tests, cleanup() after
    // every test function and every data row, and a slot ending in _data fills the table for its
    // namesake.
    void initTestCase();
    void cleanup();
    void requests_data();
    void requests();
    void resultsOfTheFirstPrincipal();
    void severalCollections_data();
    void severalCollections();
    void allSearchesFail_data();
    void allSearchesFail();
    void nothingToSearch_data();
    void nothingToSearch();
    void credentialsStayWithTheirServer();

private:
    // Answers the PROPFIND on /dav/ with the collection set and every other request by path.
    void answerWith(const ScriptedServer::Reply &collectionSetReply, const Answers &answers);
    DavPrincipalSearchJob *
    makeJob(DavPrincipalSearchJob::FilterType type = DavPrincipalSearchJob::DisplayName,
            const QString &filter = QStringLiteral("Ann"));

    // Started once and kept for the whole run, so its handler and its list of requests would carry
    // over from row to row without cleanup().
    ScriptedServer m_server;
};

void TestDavPrincipalSearchJob::initTestCase()
{
    // If this fails, QTest runs none of the test functions.
    QVERIFY(m_server.start());
}

void TestDavPrincipalSearchJob::cleanup()
{
    m_server.setHandler({});
    // Tests count the recorded requests exactly, so leftovers of an earlier row would break them.
    m_server.clearRequests();
    // Undoes the 600 set by the tests with several collections; being in cleanup(), it also
    // happens after a failed test.
    Ferry::setDefaultTimeout(60000);
}

void TestDavPrincipalSearchJob::answerWith(const ScriptedServer::Reply &collectionSetReply,
                                           const Answers &answers)
{
    // Captured by value because the handler is called during exec(), long after the arguments of
    // answerWith() are gone.
    m_server.setHandler([=](const ScriptedServer::Request &request) {
        if (request.method == "PROPFIND" && request.path == "/dav/")
            return collectionSetReply;
        // A path without an entry gets a 500, so a request the test did not foresee turns into a
        // failed search instead of a wait.
        return answers.value(request.path, status(500));
    });
}

DavPrincipalSearchJob *TestDavPrincipalSearchJob::makeJob(DavPrincipalSearchJob::FilterType type,
                                                          const QString &filter)
{
    return new DavPrincipalSearchJob(DavUrl(m_server.url(QStringLiteral("/dav/")), CalDav), type,
                                     filter);
}

// An empty namespace before the bar stands for DAV:. For example "|displayname" is expected in the
// request as {DAV:}displayname, just like "DAV:|displayname" in the last row.
void TestDavPrincipalSearchJob::requests_data()
{
    QTest::addColumn<int>("filterType");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("fetch"); // "ns|name"
    QTest::addColumn<QString>("search");

    // Builds the expected REPORT tree: the property searched in, the text to match, and the
    // comma-separated list of properties to return.
    const auto search = [](const QString &filterProperty, const QString &match,
                           const QString &fetched) {
        return QStringLiteral(
                       "{DAV:}principal-property-search[{DAV:}property-search[{DAV:}prop[%1],"
                       "{DAV:}match[\"%2\"]],{DAV:}prop[%3]]")
                .arg(filterProperty, match, fetched);
    };
    QTest::newRow("display name, properties of two namespaces")
            << int(DavPrincipalSearchJob::DisplayName) << QStringLiteral("Ann")
            << QStringList{QStringLiteral("|displayname"),
                           caldav + QStringLiteral("|calendar-home-set")}
            << search(QStringLiteral("{DAV:}displayname"), QStringLiteral("Ann"),
                      QStringLiteral("{DAV:}displayname,{%1}calendar-home-set").arg(caldav));
    // The searched property is in the CalDAV namespace while the fetched one is in another, so a
    // mix-up of the two would show. The duplicate must survive into the request, as the job is not
    // expected to merge equal properties.
    QTest::newRow("calendar user address; the same property twice is asked twice")
            << int(DavPrincipalSearchJob::CalendarUserAddress)
            << QStringLiteral("mailto:ann@example.org")
            << QStringList{calendarServer + QStringLiteral("|email-address-set"),
                           calendarServer + QStringLiteral("|email-address-set")}
            << search(QStringLiteral("{%1}calendar-user-address-set").arg(caldav),
                      QStringLiteral("mailto:ann@example.org"),
                      QStringLiteral("{%1}email-address-set,{%1}email-address-set")
                              .arg(calendarServer));
    // After reparsing, the match element must hold exactly this string. Without escaping, the
    // angle bracket and ampersand would break the body or turn into an element.
    QTest::newRow("markup in the filter is text")
            << int(DavPrincipalSearchJob::DisplayName) << QStringLiteral("<Ann & Bob>")
            << QStringList{QStringLiteral("DAV:|displayname")}
            << search(QStringLiteral("{DAV:}displayname"), QStringLiteral("<Ann & Bob>"),
                      QStringLiteral("{DAV:}displayname"));
}

void TestDavPrincipalSearchJob::requests()
{
    QFETCH(int, filterType);
    QFETCH(QString, filter);
    QFETCH(QStringList, fetch);
    QFETCH(QString, search);

    answerWith(ScriptedServer::multistatus(collectionSet({"/principals/"})),
               {{"/principals/", found("Ann")}});
    DavPrincipalSearchJob *job = makeJob(DavPrincipalSearchJob::FilterType(filterType), filter);
    for (const QString &property : std::as_const(fetch)) {
        const QStringList pair = property.split(QLatin1Char('|'));
        // fetchProperty() takes the name first and the namespace second, the reverse of the order
        // in the column.
        job->fetchProperty(pair.at(1), pair.at(0));
    }
    QVERIFY(job->exec());

    const QList<ScriptedServer::Request> sent = m_server.requests();
    // One collection means one REPORT, and that can only follow the PROPFIND which names the
    // collection, so the indexes below are fixed.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(0).method, QByteArray("PROPFIND"));
    QCOMPARE(sent.at(0).path, QByteArray("/dav/"));
    QCOMPARE(sent.at(0).header("Depth"), QByteArray("1"));
    QCOMPARE(tree(sent.at(0).body),
             QStringLiteral("{DAV:}propfind[{DAV:}prop[{DAV:}principal-collection-set]]"));
    QCOMPARE(sent.at(1).method, QByteArray("REPORT"));
    QCOMPARE(sent.at(1).path, QByteArray("/principals/"));
    // RFC 3744 9.4: the report is defined for Depth 0 only.
    QCOMPARE(sent.at(1).header("Depth"), QByteArray("0"));
    QCOMPARE(tree(sent.at(1).body), search);
}

void TestDavPrincipalSearchJob::resultsOfTheFirstPrincipal()
{
    // The first principal: a failed propstat (passed over), the display name, and an address
    // set holding the asked-for href twice at different depths.
    const QByteArray first = "<d:response><d:href>/principals/ann/</d:href>"
                             "<d:propstat><d:prop><cs:email-address-set/></d:prop>"
                             "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
                             "<d:propstat><d:prop><d:displayname>Ann Arbor</d:displayname>"
                             "<c:calendar-user-address-set><d:href>mailto:ann@example.org</d:href>"
                             "<d:group><d:href>/principals/ann/</d:href></d:group>"
                             "</c:calendar-user-address-set></d:prop>"
                             "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    // A second match that must leave no trace in the results: "Annie" appears nowhere in the
    // expected list.
    const QByteArray second =
            response("/principals/annie/", "<d:displayname>Annie</d:displayname>");
    ScriptedServer::Reply answer = ScriptedServer::multistatus(multistatus(first + second));
    answerWith(ScriptedServer::multistatus(collectionSet({"/principals/"})),
               {{"/principals/", answer}});

    DavPrincipalSearchJob *job = makeJob();
    job->fetchProperty(QStringLiteral("displayname"));
    // Only hrefs inside the properties count. /principals/ann/ is also the href of the response
    // itself, yet it is expected once, from the nested group.
    job->fetchProperty(QStringLiteral("href"), QStringLiteral("DAV:"));
    // An empty namespace means DAV: here as well, so this repeats the first property and its value
    // is expected a second time.
    job->fetchProperty(QStringLiteral("displayname"), QString());
    // Present only in the propstat with status 404, so it adds no result.
    job->fetchProperty(QStringLiteral("email-address-set"), calendarServer);
    QVERIFY(job->exec());

    // Results follow the order of the fetchProperty() calls, and document order within one
    // property: one displayname, two hrefs, then displayname again.
    QCOMPARE(texts(job->results()),
             (QStringList{QStringLiteral("{DAV:}displayname=Ann Arbor"),
                          QStringLiteral("{DAV:}href=mailto:ann@example.org"),
                          QStringLiteral("{DAV:}href=/principals/ann/"),
                          QStringLiteral("{DAV:}displayname=Ann Arbor")}));
}

void TestDavPrincipalSearchJob::severalCollections_data()
{
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<QStringList>("results");

    // The delays only order the answers.
    QTest::newRow("403 first, then a success: no error")
            << Answers{{"/a/", status(403)}, {"/b/", found("Bob", 300)}}
            << QStringList{QStringLiteral("{DAV:}displayname=Bob")};
    QTest::newRow("a success first, then 403: ignored")
            << Answers{{"/a/", status(403, 300)}, {"/b/", found("Bob")}}
            << QStringList{QStringLiteral("{DAV:}displayname=Bob")};
    // The second search ends by timeout after the first has already delivered, and the job must
    // still report success with what it has.
    QTest::newRow("a success first, then no answer at all: ignored")
            << Answers{{"/a/", found("Ann")}, {"/b/", stalled()}}
            << QStringList{QStringLiteral("{DAV:}displayname=Ann")};
    QTest::newRow("a broken connection first, then a success")
            << Answers{{"/a/", closed()}, {"/b/", found("Bob", 300)}}
            << QStringList{QStringLiteral("{DAV:}displayname=Bob")};
    // /a/ is listed first but answers 300 ms later than /b/, so Bob comes before Ann. That works
    // only if both searches are under way at the same time.
    QTest::newRow("both succeed: values in the order the answers arrive")
            << Answers{{"/a/", found("Ann", 300)}, {"/b/", found("Bob")}}
            << QStringList{QStringLiteral("{DAV:}displayname=Bob"),
                           QStringLiteral("{DAV:}displayname=Ann")};
}

void TestDavPrincipalSearchJob::severalCollections()
{
    QFETCH(Answers, answers);
    QFETCH(QStringList, results);

    // Long enough for the replies delayed by 300 ms to arrive, short enough for a stalled one to
    // end soon.
    Ferry::setDefaultTimeout(600);
    answerWith(ScriptedServer::multistatus(collectionSet({"/a/", "/b/"})), answers);
    DavPrincipalSearchJob *job = makeJob();
    job->fetchProperty(QStringLiteral("displayname"));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    QCOMPARE(job->error(), 0);
    QCOMPARE(texts(job->results()), results);
    int reports = 0;
    for (const auto &request : m_server.requests())
        reports += request.method == "REPORT";
    // A lower bound only, so a REPORT that is sent again after a broken connection does not fail
    // the test.
    QVERIFY(reports >= 2);
}

// An error of -1 marks the row whose code comes from the transfer layer; allSearchesFail() then
// checks its range instead of an exact value.
void TestDavPrincipalSearchJob::allSearchesFail_data()
{
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("responseCode");
    QTest::addColumn<bool>("canRetryLater");
    QTest::addColumn<QString>("errorText"); // empty: not compared

    const QString problem = QStringLiteral("There was a problem with the request.\n");
    QTest::newRow("503 and 503: server unrecoverable")
            << Answers{{"/a/", status(503)}, {"/b/", status(503)}} << int(ServerUnrecoverable)
            << 503 << true << QString();
    QTest::newRow("404 and 404: problem with the request")
            << Answers{{"/a/", status(404)}, {"/b/", status(404)}} << int(ProblemWithRequest) << 404
            << false << problem + QStringLiteral("Resource not found (404).");
    QTest::newRow("403 is no reason to retry")
            << Answers{{"/a/", status(403)}, {"/b/", status(403)}} << int(ProblemWithRequest) << 403
            << false << problem + QStringLiteral("Access forbidden (403).");
    // Together with the next row this shows that the time of arrival decides, not the order of the
    // collections or how grave the status is: 404 then 503 reports 503, while 503 then 403 reports
    // 403.
    QTest::newRow("404, then 503: the last failure stands")
            << Answers{{"/a/", status(404)}, {"/b/", status(503, 300)}} << int(ServerUnrecoverable)
            << 503 << true << QString();
    QTest::newRow("503, then 403: the last failure stands")
            << Answers{{"/a/", status(503)}, {"/b/", status(403, 300)}} << int(ProblemWithRequest)
            << 403 << false << problem + QStringLiteral("Access forbidden (403).");
    QTest::newRow("a broken connection, then 404")
            << Answers{{"/a/", closed()}, {"/b/", status(404, 300)}} << int(ProblemWithRequest)
            << 404 << false << problem + QStringLiteral("Resource not found (404).");
    // The response code goes back to 0, since the last failure had no HTTP answer; the earlier 404
    // must not shine through.
    QTest::newRow("404, then no answer: the transfer's own code")
            << Answers{{"/a/", status(404)}, {"/b/", stalled()}} << -1 << 0 << true << QString();
}

void TestDavPrincipalSearchJob::allSearchesFail()
{
    QFETCH(Answers, answers);
    QFETCH(int, error);
    QFETCH(int, responseCode);
    QFETCH(bool, canRetryLater);
    QFETCH(QString, errorText);

    Ferry::setDefaultTimeout(600);
    answerWith(ScriptedServer::multistatus(collectionSet({"/a/", "/b/"})), answers);
    DavPrincipalSearchJob *job = makeJob();
    job->fetchProperty(QStringLiteral("displayname"));
    QVERIFY(!job->exec());

    if (error == -1) {
        // Whatever code the transfer library has for it, not one of ours.
        QVERIFY(job->error() != 0);
        QVERIFY(job->error() < 300 || job->error() > 431);
        QCOMPARE(job->davError().jobErrorCode(), job->error());
        // Said in the transfer layer's words, not as a bare host name.
        QCOMPARE(job->errorText(),
                 Ferry::buildErrorString(job->error(), job->davError().internalErrorText()));
        QVERIFY2(job->errorText().contains(QLatin1Char(' ')), qPrintable(job->errorText()));
    } else {
        QCOMPARE(job->error(), error);
        QVERIFY(job->davError().jobErrorCode() != 0);
    }
    QCOMPARE(job->latestResponseCode(), responseCode);
    QCOMPARE(job->canRetryLater(), canRetryLater);
    QVERIFY(!job->errorText().isEmpty());
    if (!errorText.isEmpty())
        QCOMPARE(job->errorText(), errorText);
    // Only the beginning is compared; what follows the colon is left open.
    if (error == int(ServerUnrecoverable))
        QVERIFY2(job->errorText().startsWith(QStringLiteral(
                         "The server encountered an error that prevented it from completing "
                         "your request: ")),
                 qPrintable(job->errorText()));
    QVERIFY(job->results().isEmpty());
}

// Rows with error 0 expect success with an empty result: when no collection can be read from the
// answer, there is simply nothing to search. Only a refused PROPFIND is an error.
void TestDavPrincipalSearchJob::nothingToSearch_data()
{
    QTest::addColumn<ScriptedServer::Reply>("reply");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("responseCode");

    QTest::newRow("PROPFIND refused with 401") << status(401) << int(ProblemWithRequest) << 401;
    QTest::newRow("PROPFIND answered 500") << status(500) << int(ProblemWithRequest) << 500;
    QTest::newRow("no principal-collection-set") << ScriptedServer::multistatus(multistatus(
            response("/dav/", "<d:principal-collection-set/>", "HTTP/1.1 404 Not Found")))
                                                 << 0 << 0;
    QTest::newRow("a principal-collection-set without href")
            << ScriptedServer::multistatus(collectionSet({})) << 0 << 0;
    // An href holding nothing but white space counts as empty too.
    QTest::newRow("only empty hrefs")
            << ScriptedServer::multistatus(collectionSet({"", " "})) << 0 << 0;
    // The collection set is taken from the first response alone, so the href in the second one
    // must not lead to a REPORT.
    QTest::newRow("only the second response names a collection") << ScriptedServer::multistatus(
            multistatus(response("/dav/", "<d:displayname>root</d:displayname>")
                        + response("/dav/x/",
                                   "<d:principal-collection-set><d:href>/principals/</d:href>"
                                   "</d:principal-collection-set>")))
                                                                 << 0 << 0;
    QTest::newRow("a body that is no XML")
            << ScriptedServer::multistatus("<d:multistatus") << 0 << 0;
}

void TestDavPrincipalSearchJob::nothingToSearch()
{
    QFETCH(ScriptedServer::Reply, reply);
    QFETCH(int, error);
    QFETCH(int, responseCode);

    answerWith(reply, {});
    DavPrincipalSearchJob *job = makeJob();
    job->fetchProperty(QStringLiteral("displayname"));
    QCOMPARE(job->exec(), error == 0);

    QCOMPARE(job->error(), error);
    QCOMPARE(job->latestResponseCode(), responseCode);
    // The PROPFIND and nothing else: a stray REPORT would be recorded here, even though it would
    // only get a 500.
    QCOMPARE(m_server.requests().size(), 1);
    QVERIFY(job->results().isEmpty());
}

void TestDavPrincipalSearchJob::credentialsStayWithTheirServer()
{
    ScriptedServer other;
    QVERIFY(other.start());
    other.setHandler([](const ScriptedServer::Request &) { return found("Carol"); });
    const QByteArray otherUrl = other.url(QStringLiteral("/principals/")).toEncoded();
    // One collection of each form: an absolute path, a relative one that resolves against /dav/ to
    // /dav/groups/, and a full URL on the other server.
    answerWith(ScriptedServer::multistatus(collectionSet({"/principals/", "groups/", otherUrl})),
               {{"/principals/", found("Ann")}, {"/dav/groups/", found("Team")}});

    QUrl url = m_server.url(QStringLiteral("/dav/"));
    url.setUserName(QStringLiteral("ann"));
    url.setPassword(QStringLiteral("s3cret"));
    // Built by hand because makeJob() uses a URL without user name and password.
    auto *job = new DavPrincipalSearchJob(DavUrl(url, CalDav), DavPrincipalSearchJob::DisplayName,
                                          QStringLiteral("a"));
    job->fetchProperty(QStringLiteral("displayname"));
    QVERIFY(job->exec());
    // Ann, Team and Carol: the foreign collection is searched as well, only without the
    // credentials.
    QCOMPARE(job->results().size(), 3);
    QCOMPARE(job->davUrl().url(), url);

    const QByteArray basic = "Basic " + QByteArray("ann:s3cret").toBase64();
    QStringList home;
    for (const auto &request : m_server.requests()) {
        home << QString::fromLatin1(request.method + ' ' + request.path);
        // Holds for the first request too, although the server never sends a challenge, so the job
        // must send the credentials unasked.
        QCOMPARE(request.header("Authorization"), basic);
    }
    // The two REPORTs may arrive in either order, so the list is sorted before comparing.
    home.sort();
    QCOMPARE(home,
             (QStringList{QStringLiteral("PROPFIND /dav/"), QStringLiteral("REPORT /dav/groups/"),
                          QStringLiteral("REPORT /principals/")}));
    QCOMPARE(other.requests().size(), 1);
    QCOMPARE(other.requests().first().path, QByteArray("/principals/"));
    QVERIFY(!other.requests().first().hasHeader("Authorization"));
}

// Runs under a QCoreApplication, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDavPrincipalSearchJob)
#include "tst_davprincipalsearchjob.moc"
