/*
 * Runs DavCollectionsFetchJob against scripted local servers and checks how it discovers
 * collections. For CalDAV the job first asks the configured URL at depth 0 for home sets, then
 * lists each home set at depth 1, and lists the configured URL itself when no home set is usable;
 * GroupDAV goes straight to the listing. The tests set up routes by depth and path, run the job,
 * and then look at the recorded requests, the resulting collections, the collectionDiscovered
 * signals and the error state. A new server is made for each data row, so request counts start at
 * zero.
 */
#include "davanswers.h"
#include "davcollectionsfetchjob.h"
#include "scriptedserver.h"

#include <ferry.h>

#include <QColor>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace Ostrel;
using namespace DavAnswers;

// Both flag types need this to be used as test values; Privileges is also the type of a data
// column.
Q_DECLARE_METATYPE(Ostrel::Privileges)
Q_DECLARE_METATYPE(Ostrel::DavCollection::ContentTypes)

namespace {

const QString user = QStringLiteral("alice");
// Contains a space, "@" and ":", which have a meaning in URLs or in Basic authentication, so a
// mistake in encoding or splitting would change the header that is compared.
const QString password = QStringLiteral("s3cret p@ss:w0rd");

// Returns a whole multistatus body and therefore goes to ScriptedServer::multistatus().
// multistatusReply() is used with bare response elements instead.
QByteArray homeSets(const QByteArray &hrefs)
{
    return multistatus(
            response("/dav/", "<c:calendar-home-set>" + hrefs + "</c:calendar-home-set>"));
}

// Full URLs are accepted as well as paths; the text goes into the href unchanged.
QByteArray hrefs(const QList<QByteArray> &paths)
{
    QByteArray result;
    for (const QByteArray &path : paths)
        result += "<d:href>" + path + "</d:href>";
    return result;
}

// Keeps the order of the job's list and drops host, port and credentials, which are checked
// separately where they matter.
QStringList paths(const DavCollection::List &collections)
{
    QStringList result;
    for (const DavCollection &collection : collections)
        result.append(collection.url().url().path());
    return result;
}

// Used where two listings run side by side and the order in which their collections arrive is not
// fixed.
QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Debug output of the library while a test runs.
QStringList *capturedMessages = nullptr;

// A Qt message handler is a plain function without a context argument, so the list is reached
// through the global pointer. While this handler is installed, messages of other categories are
// dropped and not printed.
void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (capturedMessages && context.category && qstrcmp(context.category, "sorrel.dav") == 0)
        capturedMessages->append(message);
}

// Gives the paths in the order the server saw them, repeats included. A depth of "0" picks out the
// home set lookup and "1" the listings.
QList<QByteArray> pathsOfDepth(const ScriptedServer &server, const QByteArray &depth)
{
    QList<QByteArray> result;
    for (const ScriptedServer::Request &request : server.requests()) {
        if (request.method == "PROPFIND" && request.header("Depth") == depth)
            result.append(request.path);
    }
    return result;
}

} // namespace

class TestCollectionsFetch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row, not just around each test function.
    void init();
    void cleanup();
    void groupDavListsTheConfiguredUrl();
    void homeSetsAsPathsAndUrls();
    void credentialsStayWithTheirServer_data();
    void credentialsStayWithTheirServer();
    void principalLookupFails_data();
    void principalLookupFails();
    void noHomeSetListsTheConfiguredUrl();
    void failedHomeSetIsReplaced_data();
    void failedHomeSetIsReplaced();
    void configuredUrlIsNeverReplaced_data();
    void configuredUrlIsNeverReplaced();
    void duplicatesAreAnnouncedOnce_data();
    void duplicatesAreAnnouncedOnce();
    void responsesKeptOrSkipped_data();
    void responsesKeptOrSkipped();
    void collectionValues();
    void syncTokenOnlyWhenAsked_data();
    void syncTokenOnlyWhenAsked();
    void colours_data();
    void colours();
    void privileges_data();
    void privileges();
    void answerRoot_data();
    void answerRoot();
    void failureStopsReading_data();
    void failureStopsReading();

private:
    QUrl configuredUrl(const QString &path = QStringLiteral("/dav/")) const
    {
        return withCredentials(m_server->url(path), user, password);
    }
    // The configured URL names no home set; its listing at depth 1 answers `listing`.
    void listConfiguredUrl(const ScriptedServer::Reply &listing);
    QByteArray portText() const { return QByteArray::number(m_server->port()); }

    // Empty until the first init(). A _data function runs before init() has made the server of its
    // rows, so rows that need the port hold "%1" and the test fills it in.
    std::unique_ptr<ScriptedServer> m_server;
};

void TestCollectionsFetch::init()
{
    // Assigning destroys the server of the previous row, along with its routes and its request
    // log.
    m_server = std::make_unique<ScriptedServer>();
    QVERIFY(m_server->start());
}

void TestCollectionsFetch::cleanup()
{
    // Runs after failed rows too, so a simulated error cannot leak into the next one.
    Ferry::Testing::clearSimulatedErrors();
}

void TestCollectionsFetch::listConfiguredUrl(const ScriptedServer::Reply &listing)
{
    Routes routes;
    // The depth 0 answer is a success that lacks a calendar-home-set. This sends the job to its
    // fallback, so the tests that use this helper have a single listing whose answer they control.
    routes.propfind("0", "/dav/", multistatusReply(response("/dav/", "<d:displayname/>")));
    routes.propfind("1", "/dav/", listing);
    routes.install(*m_server);
}

void TestCollectionsFetch::groupDavListsTheConfiguredUrl()
{
    // There is no depth 0 route, because a GroupDAV job is expected to send just the one listing.
    // The first response is the listed folder itself, a plain collection that must not be
    // reported.
    Routes routes;
    routes.propfind(
            "1", "/groupdav/",
            multistatusReply(
                    response("/groupdav/", "<d:resourcetype><d:collection/></d:resourcetype>")
                    + response("/groupdav/Calendar/",
                               "<d:displayname>Calendar</d:displayname><d:resourcetype>"
                               "<d:collection/><g:vevent-collection/></d:resourcetype>")
                    + response("/groupdav/Contacts/",
                               "<d:displayname>Contacts</d:displayname><d:resourcetype>"
                               "<d:collection/><g:vcard-collection/></d:resourcetype>")));
    routes.install(*m_server);

    auto *job = new DavCollectionsFetchJob(
            DavUrl(configuredUrl(QStringLiteral("/groupdav/")), GroupDav));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    const QList<ScriptedServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("PROPFIND"));
    QCOMPARE(requests[0].path, QByteArray("/groupdav/"));
    QCOMPARE(requests[0].header("Depth"), QByteArray("1"));
    QVERIFY(requests[0].body.contains("resourcetype"));

    const DavCollection::List collections = job->collections();
    // The folder "/groupdav/" is gone and the two others keep their document order, so index 0 is
    // the calendar and index 1 the address book below.
    QCOMPARE(paths(collections),
             (QStringList{QStringLiteral("/groupdav/Calendar/"),
                          QStringLiteral("/groupdav/Contacts/")}));
    // The protocol is handed on to the found collection, so later jobs can use its URL as it is.
    QCOMPARE(collections[0].url().protocol(), GroupDav);
    QCOMPARE(collections[0].contentTypes(), DavCollection::ContentTypes(DavCollection::Events));
    QCOMPARE(collections[1].contentTypes(), DavCollection::ContentTypes(DavCollection::Contacts));
    QCOMPARE(collections[1].displayName(), QStringLiteral("Contacts"));
}

// One home set as a path and one as a full URL of the same server: two listings, both with
// the configured credentials, and the result after both.
void TestCollectionsFetch::homeSetsAsPathsAndUrls()
{
    Routes routes;
    routes.propfind("0", "/dav/",
                    ScriptedServer::multistatus(homeSets(hrefs(
                            {"/home/one/", "http://127.0.0.1:" + portText() + "/home/two/"}))));
    routes.propfind("1", "/home/one/",
                    multistatusReply(response("/home/one/cal/", calendarProps("One"))));
    ScriptedServer::Reply slow = multistatusReply(response("/home/two/cal/", calendarProps("Two")));
    // The delay makes the second listing finish last, which fixes the order of the collections
    // compared at the end. It also catches a job that reports its result after the first listing.
    slow.delayMs = 100;
    routes.propfind("1", "/home/two/", slow);
    routes.install(*m_server);

    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    QCOMPARE(pathsOfDepth(*m_server, "0"), QList<QByteArray>{"/dav/"});
    // Sorted because the test does not fix the order in which the two listings are sent.
    QList<QByteArray> listed = pathsOfDepth(*m_server, "1");
    std::sort(listed.begin(), listed.end());
    QCOMPARE(listed, (QList<QByteArray>{"/home/one/", "/home/two/"}));
    // Covers the depth 0 lookup as well as both listings.
    for (const ScriptedServer::Request &request : m_server->requests())
        QCOMPARE(request.header("Authorization"), basicAuthorization(user, password));
    QCOMPARE(paths(job->collections()),
             (QStringList{QStringLiteral("/home/one/cal/"), QStringLiteral("/home/two/cal/")}));
}

void TestCollectionsFetch::credentialsStayWithTheirServer_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("otherPort");
    QTest::addColumn<bool>("credentials");

    QTest::newRow("same host and port get the credentials")
            << QByteArray("127.0.0.1") << false << true;
    QTest::newRow("another host gets none") << QByteArray("localhost") << false << false;
    QTest::newRow("another port gets none") << QByteArray("127.0.0.1") << true << false;
}

// A home set on another origin is listed without the user's password, and what is found
// there is handed back without it; the configured server still gets it.
void TestCollectionsFetch::credentialsStayWithTheirServer()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, otherPort);
    QFETCH(bool, credentials);

    ScriptedServer other;
    QVERIFY(other.start());
    // The first two rows stay on the main server and differ in the host name alone; the third uses
    // the second server, which differs by port.
    ScriptedServer &homeServer = otherPort ? other : *m_server;
    const QByteArray homeUrl =
            "http://" + host + ':' + QByteArray::number(homeServer.port()) + "/home/";

    Routes routes;
    // "/mine/" is resolved against the configured server, while homeUrl brings its own host and
    // port. Each row thus has one home set that must get the credentials, whatever happens to the
    // other.
    routes.propfind("0", "/dav/",
                    ScriptedServer::multistatus(homeSets(hrefs({"/mine/", homeUrl}))));
    routes.propfind("1", "/mine/", multistatusReply(response("/mine/cal/", calendarProps("Mine"))));
    // One href is a path and one a full URL. Both must end up with the same treatment, so that the
    // way a server writes its hrefs does not decide who gets the password.
    routes.propfind("1", "/home/",
                    multistatusReply(response("/home/cal/", calendarProps("Theirs"))
                                     + response(homeUrl + "absolute/", calendarProps("Absolute"))));
    routes.install(*m_server);
    routes.install(other);

    QStringList messages;
    capturedMessages = &messages;
    // Debug output has to be switched on for the category, or there might be no message to examine
    // below.
    QLoggingCategory::setFilterRules(QStringLiteral("sorrel.dav.debug=true"));
    const QtMessageHandler previousHandler = qInstallMessageHandler(captureMessage);
    // QVERIFY and QCOMPARE leave the function when they fail, so the clean-up cannot simply stand
    // at the end. The handler is taken out before the pointer is reset, and both happen before the
    // local list is destroyed.
    const auto restore = qScopeGuard([previousHandler] {
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());
        capturedMessages = nullptr;
    });

    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    // Receivers on a queued connection need the type to be known to the meta-object system. The
    // check stands before the spy and the connection because setting those up may itself register
    // the type.
    QVERIFY(QMetaType::fromName("Ostrel::Protocol").isValid());
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QList<QStringList> queued;
    connect(
            job, &DavCollectionsFetchJob::collectionDiscovered, this,
            [&queued](Ostrel::Protocol protocol, const QString &collection,
                      const QString &configured) {
                queued.append({QString::number(protocol), collection, configured});
            },
            Qt::QueuedConnection);
    // Queued calls arrive when an event loop runs, so exec() may return before the lambda has seen
    // all three signals.
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    const QList<ScriptedServer::Request> homeRequests =
            requestsTo(homeServer, "PROPFIND", "/home/");
    QCOMPARE(homeRequests.size(), 1);
    // The header carries the host as the home set wrote it, so "localhost" is not replaced by an
    // address on the way.
    QCOMPARE(homeRequests[0].header("Host"), host + ':' + QByteArray::number(homeServer.port()));
    QCOMPARE(homeRequests[0].hasHeader("Authorization"), credentials);
    const QList<ScriptedServer::Request> mine = requestsTo(*m_server, "PROPFIND", "/mine/");
    QCOMPARE(mine.size(), 1);
    QCOMPARE(mine[0].header("Authorization"), basicAuthorization(user, password));

    const DavCollection::List collections = job->collections();
    QCOMPARE(collections.size(), 3);
    const QString configuredDisplay = m_server->url(QStringLiteral("/dav/")).toDisplayString();
    QCOMPARE(discovered.size(), 3);
    // In the row with another port, for example, "/mine/cal/" carries user and password while
    // "/home/cal/" and "/home/absolute/" carry neither.
    for (const DavCollection &collection : collections) {
        const QUrl url = collection.url().url();
        const bool onConfigured = url.path() == QLatin1String("/mine/cal/");
        QCOMPARE(url.userName(), onConfigured || credentials ? user : QString());
        QCOMPARE(url.password(), onConfigured || credentials ? password : QString());
    }
    // The signal passes display texts, which must not contain the user name even for collections
    // whose URL does hold the credentials.
    for (const QList<QVariant> &arguments : std::as_const(discovered)) {
        QCOMPARE(arguments[0].value<Ostrel::Protocol>(), CalDav);
        QVERIFY(!arguments[1].toString().contains(user));
        QCOMPARE(arguments[2].toString(), configuredDisplay);
        QVERIFY(!arguments[2].toString().contains(user));
    }
    // Signals and list entries match one to one, so a receiver can follow the signals and end with
    // the same order as collections().
    for (int i = 0; i < collections.size(); ++i)
        QCOMPARE(discovered[i][1].toString(), collections[i].url().toDisplayString());
    // Spins the event loop until the queued calls have been delivered, or fails after the time
    // limit.
    QTRY_COMPARE(queued.size(), 3);
    QCOMPARE(queued[0][2], configuredDisplay);

    // Saying why the other server gets no credentials, without giving them away.
    const QString otherHost = QString::fromLatin1(host);
    const auto explained = std::count_if(messages.cbegin(), messages.cend(), [&](const QString &m) {
        return m.contains(QLatin1String("credentials")) && m.contains(otherHost);
    });
    // An explanation is expected exactly when the credentials were held back; a message about them
    // in the first row would be as wrong as silence in the others.
    QCOMPARE(explained > 0, !credentials);
    // The fragment is searched too because the full password would not match if its space or "@"
    // were percent-encoded in a logged URL, whereas "s3cret" stays the same in either form.
    for (const QString &message : std::as_const(messages))
        QVERIFY2(!message.contains(password) && !message.contains(QLatin1String("s3cret")),
                 qPrintable(message));
}

void TestCollectionsFetch::principalLookupFails_data()
{
    QTest::addColumn<int>("status"); // 0: the connection closes without an answer
    QTest::addColumn<bool>("fallsBack");

    // The job falls back for 401, 503 and a lost connection, and gives up for 403, 404 and 500.
    // The kind of failure matters here and not just the fact that there was one.
    QTest::newRow("401 falls back to the configured URL") << 401 << true;
    QTest::newRow("503 falls back to the configured URL") << 503 << true;
    QTest::newRow("no answer falls back to the configured URL") << 0 << true;
    QTest::newRow("404 ends the job") << 404 << false;
    QTest::newRow("500 ends the job") << 500 << false;
    QTest::newRow("403 ends the job") << 403 << false;
}

void TestCollectionsFetch::principalLookupFails()
{
    QFETCH(int, status);
    QFETCH(bool, fallsBack);

    Routes routes;
    ScriptedServer::Reply failure;
    failure.status = status;
    // With status 0 the connection is closed, so the number itself is not sent as a status.
    failure.closeWithoutAnswer = status == 0;
    routes.propfind("0", "/dav/", failure);
    // The listing would work in each row. If the job listed the URL after a failure that ought to
    // end it, the test would see the request and the collection.
    routes.propfind("1", "/dav/", multistatusReply(response("/dav/cal/", calendarProps("Cal"))));
    routes.install(*m_server);

    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    const bool ok = job->exec();
    if (fallsBack) {
        QVERIFY2(ok, qPrintable(job->errorText()));
        QCOMPARE(pathsOfDepth(*m_server, "1"), QList<QByteArray>{"/dav/"});
        QCOMPARE(paths(job->collections()), QStringList{QStringLiteral("/dav/cal/")});
        // The 401 or 503 of the lookup is forgotten once the fallback has worked, so a caller sees
        // no trace of it in a successful job.
        QCOMPARE(job->latestResponseCode(), 0);
    } else {
        QVERIFY(!ok);
        QCOMPARE(job->error(), int(ProblemWithRequest));
        QCOMPARE(job->latestResponseCode(), status);
        QCOMPARE(job->davError().responseCode(), status);
        // Both ways to read the message must give the same text.
        QCOMPARE(job->errorText(), job->davError().errorText());
        // The job has to end at the lookup, without sending a listing first.
        QVERIFY(pathsOfDepth(*m_server, "1").isEmpty());
        QVERIFY(job->collections().isEmpty());
    }
}

void TestCollectionsFetch::noHomeSetListsTheConfiguredUrl()
{
    listConfiguredUrl(multistatusReply(response("/dav/cal/", calendarProps("Cal"))));
    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    // Exactly one lookup and one listing: finding no home set is not a reason to ask again.
    QCOMPARE(pathsOfDepth(*m_server, "0"), QList<QByteArray>{"/dav/"});
    QCOMPARE(pathsOfDepth(*m_server, "1"), QList<QByteArray>{"/dav/"});
    QCOMPARE(paths(job->collections()), QStringList{QStringLiteral("/dav/cal/")});
}

void TestCollectionsFetch::failedHomeSetIsReplaced_data()
{
    QTest::addColumn<int>("firstStatus"); // of /home/one/; 301 redirects to /moved/ (404)
    QTest::addColumn<int>("secondStatus"); // of /home/two/
    QTest::addColumn<int>("configuredListings");
    QTest::addColumn<QStringList>("expected");

    const QString a = QStringLiteral("/shared/a/");
    const QString b = QStringLiteral("/dav/b/");
    // "/shared/a/" comes both from the working home set and from the configured URL that stands in
    // for the other one, yet it must appear once.
    QTest::newRow("404 home set replaced, shared collection once")
            << 404 << 207 << 1 << QStringList{b, a};
    QTest::newRow("redirected home set that fails is replaced once")
            << 301 << 207 << 1 << QStringList{b, a};
    // Each failed home set causes a listing of its own, so the configured URL is listed twice. The
    // server then gets three requests for "/dav/", and both listings bring the same two
    // collections.
    QTest::newRow("both fail: configured URL twice, each collection once")
            << 404 << 500 << 2 << QStringList{b, a};
}

void TestCollectionsFetch::failedHomeSetIsReplaced()
{
    QFETCH(int, firstStatus);
    QFETCH(int, secondStatus);
    QFETCH(int, configuredListings);
    QFETCH(QStringList, expected);

    Routes routes;
    routes.propfind("0", "/dav/",
                    ScriptedServer::multistatus(homeSets(hrefs({"/home/one/", "/home/two/"}))));
    if (firstStatus == 301)
        routes.propfind("1", "/home/one/", ScriptedServer::redirect(301, "/moved/"));
    else
        routes.propfind("1", "/home/one/", statusReply(firstStatus));
    // The answer keeps its body in each row and just the status changes: with 207 it is a normal
    // listing, with 500 a failed one.
    ScriptedServer::Reply second = multistatusReply(response("/shared/a/", calendarProps("A")));
    second.status = secondStatus;
    routes.propfind("1", "/home/two/", second);
    routes.propfind("1", "/dav/",
                    multistatusReply(response("/shared/a/", calendarProps("A"))
                                     + response("/dav/b/", calendarProps("B"))));
    routes.install(*m_server);

    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    // A failed home set leaves no error behind when the configured URL could be listed in its
    // place.
    QCOMPARE(job->error(), 0);
    // The extra 1 is the depth 0 lookup, which goes to the same path as the replacement listings.
    QCOMPARE(requestsTo(*m_server, "PROPFIND", "/dav/").size(), 1 + configuredListings);
    // The rows give their lists in sorted order, "/dav/b/" before "/shared/a/", since the order of
    // arrival depends on the listings.
    QCOMPARE(sorted(paths(job->collections())), expected);
    QCOMPARE(discovered.size(), expected.size());
}

void TestCollectionsFetch::configuredUrlIsNeverReplaced_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<int>("redirect");

    // A redirect of 0 means that the configured URL answers 404 directly. The redirected rows
    // reach the same 404 at another URL, which is what could hide that the configured URL had
    // failed.
    QTest::newRow("CalDAV, redirected to a 404") << CalDav << 301;
    QTest::newRow("GroupDAV, redirected to a 404") << GroupDav << 308;
    QTest::newRow("CalDAV, 404 itself") << CalDav << 0;
}

// The transfer reports the URL it ended at after a redirect; a failure of the configured
// URL is still the configured URL's and ends the job, instead of being sent again and again.
void TestCollectionsFetch::configuredUrlIsNeverReplaced()
{
    QFETCH(Protocol, protocol);
    QFETCH(int, redirect);

    Routes routes;
    routes.propfind("0", "/dav/", multistatusReply(response("/dav/", "<d:displayname/>")));
    routes.propfind("1", "/dav/",
                    redirect ? ScriptedServer::redirect(redirect, "/moved/") : statusReply(404));
    // Were the failure replaced, the loop would never end; the sixth listing answers, so
    // that such a fault shows as a count instead of a hang.
    int listings = 0;
    // The depth is tested before the counter goes up, so the lookup at depth 0 is not counted. The
    // lambda refers to the local routes and listings, which stay alive until exec() has returned.
    m_server->setHandler([&](const ScriptedServer::Request &request) {
        if (request.path == "/dav/" && request.header("Depth") == "1" && ++listings > 5)
            return multistatusReply(QByteArray());
        return routes.answer(request);
    });

    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), protocol));
    QVERIFY(!job->exec());
    QCOMPARE(listings, 1);
    QCOMPARE(job->error(), int(ProblemWithRequest));
    QCOMPARE(job->latestResponseCode(), 404);
    // Counts "/dav/" alone, as the request to the redirect target may also carry depth 1.
    QCOMPARE(pathsOfDepth(*m_server, "1").count("/dav/"), 1);
    QVERIFY(job->collections().isEmpty());
}

void TestCollectionsFetch::duplicatesAreAnnouncedOnce_data()
{
    QTest::addColumn<QByteArray>("secondHref");

    // Three spellings of one address. They must be brought to a common form before they are
    // compared, or the collection would be announced twice.
    QTest::newRow("same path") << QByteArray("/cal/");
    QTest::newRow("same path without trailing slash") << QByteArray("/cal");
    QTest::newRow("same URL written in full") << QByteArray("http://127.0.0.1:%1/cal/");
}

void TestCollectionsFetch::duplicatesAreAnnouncedOnce()
{
    QFETCH(QByteArray, secondHref);
    secondHref.replace("%1", portText());

    Routes routes;
    routes.propfind("0", "/dav/", ScriptedServer::multistatus(homeSets(hrefs({"/one/", "/two/"}))));
    routes.propfind("1", "/one/", multistatusReply(response("/cal/", calendarProps("Cal"))));
    // A second, new collection follows the duplicate, so the test also fails if the job stops
    // reading an answer at the first known entry.
    routes.propfind("1", "/two/",
                    multistatusReply(response(secondHref, calendarProps("Cal"))
                                     + response("/two/other/", calendarProps("Other"))));
    routes.install(*m_server);

    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(sorted(paths(job->collections())),
             (QStringList{QStringLiteral("/cal/"), QStringLiteral("/two/other/")}));
    QCOMPARE(discovered.size(), 2);
    // The two signals must be about different collections; a count of 2 alone would also fit one
    // that was announced twice and another that was missed.
    QVERIFY(discovered[0][1] != discovered[1][1]);
}

void TestCollectionsFetch::responsesKeptOrSkipped_data()
{
    QTest::addColumn<QByteArray>("responses");
    QTest::addColumn<QStringList>("expected");

    const QByteArray calendar = calendarProps("Cal");
    // The path is completed to "/dav/cal/", the form in which duplicates can be recognised and
    // members resolved below it.
    QTest::newRow("href without trailing slash gets one")
            << response("/dav/cal", calendar) << QStringList{QStringLiteral("/dav/cal/")};
    QTest::newRow("full href on this server") << response("http://127.0.0.1:%1/dav/cal/", calendar)
                                              << QStringList{QStringLiteral("/dav/cal/")};
    // The properties describe a proper calendar, but they belong to a property set that failed, so
    // they must not be used.
    QTest::newRow("only property set has status 404")
            << response("/dav/cal/", calendar, "HTTP/1.1 404 Not Found") << QStringList();
    // The last successful property set replaces the first; the two are not merged. With the name
    // first and the calendar second the collection is kept, and in the next row, where the order
    // is reversed, the calendar is lost.
    QTest::newRow("second of two successful property sets counts (calendar)")
            << QByteArray("<d:response><d:href>/dav/cal/</d:href>"
                          "<d:propstat><d:prop><d:displayname>x</d:displayname></d:prop>"
                          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                          "<d:propstat><d:prop>"
                          + calendar
                          + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                            "</d:response>")
            << QStringList{QStringLiteral("/dav/cal/")};
    QTest::newRow("second of two successful property sets counts (no calendar)")
            << QByteArray("<d:response><d:href>/dav/cal/</d:href>"
                          "<d:propstat><d:prop>"
                          + calendar
                          + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                            "<d:propstat><d:prop><d:displayname>x</d:displayname></d:prop>"
                            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                            "</d:response>")
            << QStringList();
    // Without an href the collection has no address, so the response is passed over although its
    // properties are complete.
    QTest::newRow("response without href")
            << QByteArray("<d:response><d:propstat><d:prop>" + calendar
                          + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                            "</d:response>")
            << QStringList();
    QTest::newRow("address book is no calendar")
            << response("/dav/book/", addressbookProps("Book")) + response("/dav/cal/", calendar)
            << QStringList{QStringLiteral("/dav/cal/")};
    QTest::newRow("plain collection is no calendar")
            << response("/dav/", "<d:resourcetype><d:collection/></d:resourcetype>")
            << QStringList();
    // The local name is "response", but in another namespace. Elements have to be matched by both
    // parts of the name.
    QTest::newRow("response of another namespace")
            << QByteArray("<x:response xmlns:x=\"urn:other\"><d:href>/dav/cal/</d:href>"
                          "<d:propstat><d:prop>"
                          + calendar
                          + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                            "</x:response>")
            << QStringList();
    // "b" stands before "a" on purpose, so a job that sorted its result would fail here.
    QTest::newRow("in document order")
            << response("/dav/b/", calendar) + response("/dav/a/", calendar)
            << QStringList{QStringLiteral("/dav/b/"), QStringLiteral("/dav/a/")};
}

void TestCollectionsFetch::responsesKeptOrSkipped()
{
    QFETCH(QByteArray, responses);
    QFETCH(QStringList, expected);
    // Does nothing in the rows that contain no "%1".
    responses.replace("%1", portText());

    listConfiguredUrl(multistatusReply(responses));
    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    // The job succeeds in each row, also when nothing is kept: a response that is passed over is
    // not an error.
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(paths(job->collections()), expected);
    QCOMPARE(discovered.size(), expected.size());
}

// Everything a calendar's answer says ends up in the collection.
void TestCollectionsFetch::collectionValues()
{
    // The first calendar gives every value that is checked except a colour, and the second just
    // its resource type, which shows what the job assumes when a property is absent.
    listConfiguredUrl(multistatusReply(
            response("/dav/work/",
                     "<d:displayname>Work &amp; more</d:displayname>"
                     "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                     "<cs:getctag>\"ctag-17\"</cs:getctag>"
                     "<d:sync-token>http://h/ns/sync/17</d:sync-token>"
                     "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
                     "<c:comp name=\"VTODO\"/></c:supported-calendar-component-set>")
            + response("/dav/bare/",
                       "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>")));
    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));

    const DavCollection::List collections = job->collections();
    QCOMPARE(collections.size(), 2);
    const DavCollection &work = collections[0];
    QCOMPARE(work.displayName(), QStringLiteral("Work & more"));
    // The quotes are part of the tag and stay, since a caller compares tags as whole strings.
    QCOMPARE(work.CTag(), QStringLiteral("\"ctag-17\""));
    QCOMPARE(work.syncToken(), QStringLiteral("http://h/ns/sync/17"));
    // Just the two components that are listed. The broader set for a calendar that names none must
    // not be mixed in.
    QCOMPARE(work.contentTypes(), DavCollection::Events | DavCollection::Todos);
    QCOMPARE(work.url().protocol(), CalDav);
    // The URL is ready for requests, with user and password, while the display form in the next
    // check leaves them out.
    QCOMPARE(work.url().url(),
             withCredentials(m_server->url(QStringLiteral("/dav/work/")), user, password));
    QCOMPARE(work.url().toDisplayString(),
             m_server->url(QStringLiteral("/dav/work/")).toDisplayString());
    QVERIFY(!work.color().isValid());

    const DavCollection &bare = collections[1];
    QVERIFY(bare.displayName().isEmpty());
    QVERIFY(bare.CTag().isEmpty());
    QVERIFY(bare.syncToken().isEmpty());
    // Without a component set the calendar is taken to accept every kind of entry, so the five
    // flags are all set.
    QCOMPARE(bare.contentTypes(),
             DavCollection::Events | DavCollection::Todos | DavCollection::FreeBusy
                     | DavCollection::Journal | DavCollection::Calendar);
}

void TestCollectionsFetch::syncTokenOnlyWhenAsked_data()
{
    // Passed as a number and turned back into a Protocol in the test, which spares a metatype for
    // the column.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("ask");
    QTest::newRow("CalDAV, by default") << int(CalDav) << false;
    QTest::newRow("CalDAV, asked") << int(CalDav) << true;
    QTest::newRow("CardDAV, by default") << int(CardDav) << false;
    QTest::newRow("CardDAV, asked") << int(CardDav) << true;
}

// The token costs some servers a computation per collection on every discovery; the plain
// change tag is what a caller needs to see that nothing changed.
void TestCollectionsFetch::syncTokenOnlyWhenAsked()
{
    QFETCH(int, protocol);
    QFETCH(bool, ask);
    // An empty multistatus is enough, as just the request is of interest; finding no collections
    // is still a success.
    listConfiguredUrl(multistatusReply(QByteArray()));
    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), Protocol(protocol)));
    job->setFetchSyncToken(ask);
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    const QList<ScriptedServer::Request> requests = m_server->requests();
    QVERIFY(!requests.isEmpty());
    // The listing is the final request, after the home set lookup. The reference points into the
    // local list, which therefore has to outlive it.
    const ScriptedServer::Request &listing = requests.last();
    QVERIFY(listing.body.contains("getctag"));
    QCOMPARE(listing.body.contains("sync-token"), ask);
}

void TestCollectionsFetch::colours_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QColor>("expected"); // invalid: no colour

    // The alpha value comes last in this form, while QColor reads eight digits as alpha first.
    // Taken as it stands, "#11223344" would have alpha 0x11 and red 0x22 instead of red 0x11 and
    // alpha 0x44.
    QTest::newRow("#RRGGBBAA is rearranged")
            << QByteArray("<ic:calendar-color>#11223344</ic:calendar-color>")
            << QColor(0x11, 0x22, 0x33, 0x44);
    QTest::newRow("#RRGGBB is opaque")
            << QByteArray("<ic:calendar-color>#112233</ic:calendar-color>")
            << QColor(0x11, 0x22, 0x33, 0xff);
    // "chocolate" has nine characters, just as many as "#11223344", so the length alone must not
    // decide whether digits are moved about.
    QTest::newRow("nine-letter colour name")
            << QByteArray("<ic:calendar-color>chocolate</ic:calendar-color>")
            << QColor(0xd2, 0x69, 0x1e);
    // The text is trimmed first; with the line breaks and spaces it would have neither the length
    // nor the leading "#" of a colour.
    QTest::newRow("surrounding white space")
            << QByteArray("<ic:calendar-color>\n  #11223344\n</ic:calendar-color>")
            << QColor(0x11, 0x22, 0x33, 0x44);
    // Seven digits match neither the six-digit nor the eight-digit form, and the result is no
    // colour rather than a guess.
    QTest::newRow("text that is no colour")
            << QByteArray("<ic:calendar-color>#1122334</ic:calendar-color>") << QColor();
    QTest::newRow("word that is no colour")
            << QByteArray("<ic:calendar-color>sunshine</ic:calendar-color>") << QColor();
    QTest::newRow("empty") << QByteArray("<ic:calendar-color/>") << QColor();
    // The same local name in another namespace is a different property and must not be read.
    QTest::newRow("other namespace")
            << QByteArray("<cs:calendar-color>#112233</cs:calendar-color>") << QColor();
    QTest::newRow("absent") << QByteArray() << QColor();
}

void TestCollectionsFetch::colours()
{
    QFETCH(QByteArray, property);
    QFETCH(QColor, expected);

    listConfiguredUrl(multistatusReply(response("/dav/cal/", calendarProps("Cal") + property)));
    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(job->collections().size(), 1);
    const QColor color = job->collections().at(0).color();
    // Validity is compared first and the channels just for real colours, since the components of
    // an invalid QColor carry no meaning. rgba() compares the alpha value along with the three
    // colours.
    QCOMPARE(color.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(color.rgba(), expected.rgba());
}

void TestCollectionsFetch::privileges_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<Privileges>("expected");

    // A server that says nothing about privileges is not taken to forbid anything, while the empty
    // set of the next row does state that there are none. The two cases must stay apart.
    QTest::newRow("no privilege set: All") << QByteArray() << Privileges(All);
    QTest::newRow("empty privilege set: none")
            << QByteArray("<d:current-user-privilege-set/>") << Privileges();
    QTest::newRow("read and write")
            << QByteArray("<d:current-user-privilege-set><d:privilege><d:read/></d:privilege>"
                          "<d:privilege><d:write/></d:privilege></d:current-user-privilege-set>")
            << (Read | Write);
    // A privilege that contains others stands for its parts: the result holds WriteContent and
    // Bind but not Write itself.
    QTest::newRow("aggregate gives its parts")
            << QByteArray("<d:current-user-privilege-set><d:privilege><d:write>"
                          "<d:write-content/><d:bind/></d:write></d:privilege>"
                          "</d:current-user-privilege-set>")
            << (WriteContent | Bind);
    // Here one privilege element holds two entries, whereas the row for read and write uses one
    // element for each. Both forms have to be read completely.
    QTest::newRow("read only") << QByteArray("<d:current-user-privilege-set><d:privilege><d:read/>"
                                             "<d:read-current-user-privilege-set/></d:privilege>"
                                             "</d:current-user-privilege-set>")
                               << (Read | ReadCurrentUserPrivilegeSet);
    // Counts as absent, so it gives All and not the empty set.
    QTest::newRow("privilege set of another namespace: All")
            << QByteArray("<cs:current-user-privilege-set/>") << Privileges(All);
}

void TestCollectionsFetch::privileges()
{
    QFETCH(QByteArray, property);
    QFETCH(Privileges, expected);

    listConfiguredUrl(multistatusReply(response("/dav/cal/", calendarProps("Cal") + property)));
    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    QVERIFY2(job->exec(), qPrintable(job->errorText()));
    QCOMPARE(job->collections().size(), 1);
    QCOMPARE(job->collections().at(0).privileges(), expected);
}

void TestCollectionsFetch::answerRoot_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("why");

    const QByteArray calendar = response("/dav/cal/", calendarProps("Cal"));
    const QString notXml = QStringLiteral("The server's answer is no readable XML document.");
    // The root name is compared without regard to case, but the elements inside it keep their
    // usual spelling.
    QTest::newRow("multistatus in other letter case is read") << QByteArray(
            "<d:MultiStatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" + calendar
            + "</d:MultiStatus>") << 0 << QString();
    // The root holds the same good calendar as the row above, so what makes this fail is the root
    // name alone.
    QTest::newRow("root of another name fails")
            << QByteArray("<d:prop xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                          + calendar + "</d:prop>")
            << int(CollectionFetchFailed)
            << QStringLiteral("The server's answer is no DAV multistatus document (a web page, "
                              "say).");
    // The root element is never closed. The parse error has to win over the check of the root
    // name, which on its own would pass.
    QTest::newRow("body that is no XML fails") << QByteArray("<d:multistatus xmlns:d=\"DAV:\">")
                                               << int(CollectionFetchFailed) << notXml;
    QTest::newRow("empty body fails") << QByteArray() << int(CollectionFetchFailed) << notXml;
}

void TestCollectionsFetch::answerRoot()
{
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QString, why);

    // Sends the body exactly as the row gives it, without the wrapping that multistatusReply()
    // provides, because the root is what is under test.
    listConfiguredUrl(ScriptedServer::multistatus(body));
    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    // exec() returns true exactly when the error is 0.
    QCOMPARE(job->exec(), error == 0);
    QCOMPARE(job->error(), error);
    QCOMPARE(job->collections().size(), error ? 0 : 1);
    if (error) {
        // The message has a fixed first line, followed by the reason on a line of its own.
        QCOMPARE(job->errorText(), QStringLiteral("Invalid responses from backend\n") + why);
        // The transfer itself went well, so the code that is kept is that of the answer which
        // could not be used.
        QCOMPARE(job->latestResponseCode(), 207);
    }
}

void TestCollectionsFetch::failureStopsReading_data()
{
    QTest::addColumn<bool>("garbage"); // the later answer is no multistatus
    QTest::addColumn<int>("error");

    // Decides which error the caller sees when two listings go wrong: an unreadable later answer
    // replaces the first error, and a good one leaves it in place.
    QTest::newRow("later answer is not read") << false << int(ProblemWithRequest);
    QTest::newRow("later answer that fails overwrites the error")
            << true << int(CollectionFetchFailed);
}

// The configured URL (also a home set here) fails without an answer while another home set
// is still being listed: the result waits for that listing, whose collections are not added.
void TestCollectionsFetch::failureStopsReading()
{
    QFETCH(bool, garbage);
    QFETCH(int, error);

    Routes routes;
    // "/dav/" is at once the configured URL and a home set, so there is nothing left to replace it
    // with and its failure ends the discovery.
    routes.propfind("0", "/dav/",
                    ScriptedServer::multistatus(homeSets(hrefs({"/dav/", "/later/"}))));
    ScriptedServer::Reply broken;
    broken.closeWithoutAnswer = true;
    routes.propfind("1", "/dav/", broken);
    // "<html/>" is readable XML with the wrong root, so it fails as an answer and not as a
    // transfer. The other variant would yield one collection if it were still read.
    ScriptedServer::Reply later = garbage
            ? ScriptedServer::multistatus("<html/>")
            : multistatusReply(response("/later/cal/", calendarProps("Later")));
    // Keeps the second listing open long enough for the first one to fail while it is still
    // running.
    later.delayMs = 300;
    routes.propfind("1", "/later/", later);
    routes.install(*m_server);

    auto *job = new DavCollectionsFetchJob(DavUrl(configuredUrl(), CalDav));
    QSignalSpy discovered(job, &DavCollectionsFetchJob::collectionDiscovered);
    QVERIFY(!job->exec());
    QCOMPARE(job->error(), error);
    // The broken connection leaves a transfer error code but no HTTP status. This also holds in
    // the garbage row, where the error number changes but the response code stays 0 and does not
    // become 207.
    QVERIFY(job->davError().jobErrorCode() != 0);
    QCOMPARE(job->latestResponseCode(), 0);
    QVERIFY(job->collections().isEmpty());
    // No signal either, so a receiver has not been told of a collection that collections() then
    // lacks.
    QCOMPARE(discovered.size(), 0);
    // The later listing was sent once: the failure neither held it back nor caused it to be
    // repeated.
    QCOMPARE(requestsTo(*m_server, "PROPFIND", "/later/").size(), 1);
}

// QColor is a value type that works without a window system, so the core application that this
// macro creates is enough.
QTEST_GUILESS_MAIN(TestCollectionsFetch)
#include "tst_davcollectionsfetchjob.moc"
