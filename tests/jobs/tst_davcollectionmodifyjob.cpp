/*
 * Drives DavCollectionModifyJob against a scripted HTTP server and checks both directions: the
 * PROPPATCH it sends and the outcome it makes of the reply. The request tests turn compact call
 * strings into setProperty and removeProperty calls, run the job, and compare the body the server
 * received. The answer tests keep the request fixed and vary the reply. One server serves the
 * whole class, so a test clears the recorded requests, queues its reply where it expects traffic,
 * and only then runs the job.
 */
#include "davcollectionmodifyjob.h"
#include "daverror.h"
#include "domcompare.h"
#include "scriptedserver.h"

#include <QDomDocument>
#include <QSignalSpy>
#include <QTest>

using namespace Ostrel;

// Lets a Reply travel in a QVariant, which the "reply" column of answer_data() and its QFETCH rely
// on.
Q_DECLARE_METATYPE(ScriptedServer::Reply)

namespace {

const QString apple = QStringLiteral("http://apple.com/ns/ical/");
const QString dav = QStringLiteral("DAV:");

// One call on the job, written "set|name|value|ns" or "remove|name|ns".
void apply(DavCollectionModifyJob *job, const QString &call)
{
    // Empty parts are kept by split(), and the rows depend on it: "set|displayname||DAV:" gives an
    // empty value at index 2, and "set|displayname|Home|" an empty namespace at index 3. A value
    // must not contain "|" itself, as it would push the namespace out of its place.
    const QStringList parts = call.split(QLatin1Char('|'));
    if (parts.first() == QLatin1String("set"))
        job->setProperty(parts.at(1), parts.at(2), parts.at(3));
    else
        job->removeProperty(parts.at(1), parts.at(2));
}

// The prefixes d and x are bound on the root that answerBody() writes, so this fragment is
// readable XML only inside it. The status is a whole status line such as "HTTP/1.1 403 Forbidden",
// not just the number.
QByteArray propstat(const QByteArray &status, const QByteArray &extra = {})
{
    return "<d:propstat><d:prop><x:calendar-color/></d:prop><d:status>" + status + "</d:status>"
            + extra + "</d:propstat>";
}

// Puts everything into one response element, so several propstats and a response description can
// be passed joined together, as in ok + forbidden + description.
QByteArray answerBody(const QByteArray &inner)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:x=\"http://apple.com/ns/ical/\"><d:response><d:href>/cal/</d:href>"
            + inner + "</d:response></d:multistatus>";
}

// Ends with a line break because the HTTP reason follows on a line of its own, for example
// "Precondition Failed (412).".
const QString modifyFailedPrefix = QStringLiteral(
        "There was a problem with the request. The collection has not been modified on the "
        "server.\n");
const QString responseMessage = QStringLiteral("There was an error when modifying the properties");

} // namespace

class TestDavCollectionModifyJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void nothingToChangeFailsWithinStart();
    void requestDocument_data();
    void requestDocument();
    void requestOnTheWire();
    void answer_data();
    void answer();

private:
    // Started once in initTestCase(). Its request log outlives a single test or data row, so the
    // size checks hold only after clearRequests().
    ScriptedServer m_server;
};

void TestDavCollectionModifyJob::initTestCase()
{
    QVERIFY(m_server.start());
}

void TestDavCollectionModifyJob::nothingToChangeFailsWithinStart()
{
    m_server.clearRequests();
    auto *job = new DavCollectionModifyJob(DavUrl(m_server.url(QStringLiteral("/cal/")), CalDav));
    // The spy has to exist before start(), because the result comes during that call.
    QSignalSpy spy(job, &Errand::result);
    job->start();
    // No event loop has run since start(), so a count of 1 means that the job reported its result
    // synchronously. A caller must therefore connect before starting.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(job->error(), int(CollectionModifyNoProperties));
    QCOMPARE(job->errorText(), QStringLiteral("No properties to change or remove"));
    // Zero stands for the lack of an HTTP status, here because the job failed on its own check.
    QCOMPARE(job->latestResponseCode(), 0);
}

// The expected text writes an element as {namespace}name, its children in square brackets
// separated by commas, and text in quotes. Prefixes do not appear, so a row fixes the meaning of
// the document and not its spelling.
void TestDavCollectionModifyJob::requestDocument_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("expected");

    const auto update = [](const QString &instructions) {
        return QStringLiteral("{DAV:}propertyupdate[%1]").arg(instructions);
    };
    const QString a = QLatin1Char('{') + apple + QLatin1Char('}');
    QTest::newRow("colour in the Apple namespace: one set, no remove")
            << QStringList{QStringLiteral("set|calendar-color|#ff8000ff|") + apple}
            << update(QStringLiteral("{DAV:}set[{DAV:}prop[%1calendar-color[\"#ff8000ff\"]]]")
                              .arg(a));
    QTest::newRow("only removes: no set")
            << QStringList{QStringLiteral("remove|displayname|DAV:"),
                           QStringLiteral("remove|calendar-color|") + apple}
            << update(QStringLiteral("{DAV:}remove[{DAV:}prop[{DAV:}displayname,%1calendar-color]]")
                              .arg(a));
    // The calls alternate remove, set, remove, set. The expected document groups them by kind but
    // keeps the call order within a group: displayname before calendar-order, then
    // calendar-description before calendar-color.
    QTest::newRow("set before remove whatever the call order")
            << QStringList{QStringLiteral(
                                   "remove|calendar-description|urn:ietf:params:xml:ns:caldav"),
                           QStringLiteral("set|displayname|Work|DAV:"),
                           QStringLiteral("remove|calendar-color|") + apple,
                           QStringLiteral("set|calendar-order|3|") + apple}
            << update(QStringLiteral("{DAV:}set[{DAV:}prop[{DAV:}displayname[\"Work\"],%1calendar-"
                                     "order[\"3\"]]],"
                                     "{DAV:}remove[{DAV:}prop[{urn:ietf:params:xml:ns:caldav}"
                                     "calendar-description,%1calendar-color]]")
                              .arg(a));
    // Both values A and B stay, in call order, and the remove stands beside them. The job does not
    // let a later call cancel an earlier one.
    QTest::newRow("nothing merged: the same property twice, and set and removed")
            << QStringList{QStringLiteral("set|displayname|A|DAV:"),
                           QStringLiteral("set|displayname|B|DAV:"),
                           QStringLiteral("remove|displayname|DAV:")}
            << update(QStringLiteral(
                       "{DAV:}set[{DAV:}prop[{DAV:}displayname[\"A\"],{DAV:}displayname[\"B\"]]],"
                       "{DAV:}remove[{DAV:}prop[{DAV:}displayname]]"));
    QTest::newRow("no namespace: falls under the DAV: default of prop")
            << QStringList{QStringLiteral("set|displayname|Home|")}
            << update(QStringLiteral("{DAV:}set[{DAV:}prop[{DAV:}displayname[\"Home\"]]]"));
    // The "I:" is a prefix given by the caller. After reparsing, the element must have the local
    // name calendar-color, with no prefix left inside the name.
    QTest::newRow("prefixed name keeps its namespace and local name")
            << QStringList{QStringLiteral("set|I:calendar-color|#000000ff|") + apple}
            << update(QStringLiteral("{DAV:}set[{DAV:}prop[%1calendar-color[\"#000000ff\"]]]")
                              .arg(a));
    // An empty value leaves an element without text, which looks just like a removed property.
    // Only its place under set tells the two apart.
    QTest::newRow("empty value is set, not removed")
            << QStringList{QStringLiteral("set|displayname||DAV:")}
            << update(QStringLiteral("{DAV:}set[{DAV:}prop[{DAV:}displayname]]"));
    // The value holds the five characters "&amp;" literally. They come back unchanged only if the
    // ampersand itself was escaped on writing; otherwise the tree would show a bare "&".
    QTest::newRow("markup in a value is text")
            << QStringList{QStringLiteral("set|displayname|<b>&amp;</b>|DAV:")}
            << update(QStringLiteral("{DAV:}set[{DAV:}prop[{DAV:}displayname[\"<b>&amp;</b>\"]]]"));
}

void TestDavCollectionModifyJob::requestDocument()
{
    QFETCH(QStringList, calls);
    QFETCH(QString, expected);

    m_server.clearRequests();
    // The reply has to be queued before exec() sends the request. Its 200 status lets the job
    // succeed, so a failure here concerns the request and not the answer.
    m_server.enqueue(ScriptedServer::multistatus(answerBody(propstat("HTTP/1.1 200 OK"))));
    auto *job = new DavCollectionModifyJob(DavUrl(m_server.url(QStringLiteral("/cal/")), CalDav));
    for (const QString &call : std::as_const(calls))
        apply(job, call);
    QVERIFY(job->exec());
    QCOMPARE(m_server.requests().size(), 1);
    // The tree is built from the bytes the server received, so mistakes in serialising show up as
    // well as mistakes in building the document.
    QCOMPARE(DomCompare::reparsedTree(QString::fromUtf8(m_server.requests().first().body)),
             expected);
}

void TestDavCollectionModifyJob::requestOnTheWire()
{
    m_server.clearRequests();
    m_server.enqueue(ScriptedServer::multistatus(answerBody(propstat("HTTP/1.1 200 OK"))));
    QUrl url = m_server.url(QStringLiteral("/cal/"));
    // The credentials go in through the URL alone; the Authorization check below shows that the
    // job turns them into Basic authentication.
    url.setUserName(QStringLiteral("ann"));
    url.setPassword(QStringLiteral("s3cret"));
    auto *job = new DavCollectionModifyJob(DavUrl(url, CalDav));
    job->setProperty(QStringLiteral("displayname"), QStringLiteral("Plain"), QString());
    QVERIFY(job->exec());

    QCOMPARE(m_server.requests().size(), 1);
    const ScriptedServer::Request request = m_server.requests().first();
    QCOMPARE(request.method, QByteArray("PROPPATCH"));
    QCOMPARE(request.path, QByteArray("/cal/"));
    QCOMPARE(request.header("Content-Type"), QByteArray("text/xml"));
    QCOMPARE(request.header("Authorization"),
             QByteArray("Basic " + QByteArray("ann:s3cret").toBase64()));
    // Together with the exact Authorization value this fixes how the user is identified: by the
    // given credentials and not by a stored cookie.
    QVERIFY(!request.hasHeader("Cookie"));
    // These checks look at the raw bytes, as the reparsed tree of requestDocument() can show
    // neither an XML declaration nor the prefix in use. The body is printed when a check fails.
    QVERIFY2(!request.body.startsWith("<?xml"), request.body.constData());
    // The element made without a namespace takes its parent's, declared on the root.
    QVERIFY2(request.body.contains("<d:displayname>Plain</d:displayname>"),
             request.body.constData());
    // A success records no response code.
    QCOMPARE(job->latestResponseCode(), 0);
}

// An error of 0 means success. The responseCode column holds an HTTP status just for the transfers
// that fail; a 207 whose content reports a failure keeps 0.
void TestDavCollectionModifyJob::answer_data()
{
    QTest::addColumn<ScriptedServer::Reply>("reply");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("responseCode");
    QTest::addColumn<QString>("errorText");

    const QByteArray ok = propstat("HTTP/1.1 200 OK");
    const QByteArray forbidden = propstat("HTTP/1.1 403 Forbidden");
    const QByteArray description =
            "<d:responsedescription>Colours are read-only here</d:responsedescription>";

    QTest::newRow("207, every propstat 200: success")
            << ScriptedServer::multistatus(answerBody(ok + ok)) << 0 << 0 << QString();
    // The 403 comes after a 200 here and before one in the next row, so a single failed propstat
    // decides the outcome wherever it stands.
    QTest::newRow("207, a 403 propstat with the response's description")
            << ScriptedServer::multistatus(answerBody(ok + forbidden + description))
            << int(CollectionModifyResponse) << 0
            << responseMessage
                    + QStringLiteral("\nThe server returned more information:\nColours are "
                                     "read-only here");
    QTest::newRow("207, a 403 propstat without description: the message alone")
            << ScriptedServer::multistatus(answerBody(forbidden + ok))
            << int(CollectionModifyResponse) << 0 << responseMessage;
    QTest::newRow("207, a 424 propstat: failure whatever the code")
            << ScriptedServer::multistatus(answerBody(propstat("HTTP/1.1 424 Failed Dependency")))
            << int(CollectionModifyResponse) << 0 << responseMessage;
    // A missing status counts as a failure, so an incomplete answer is not taken for a change that
    // was made.
    QTest::newRow("207, a propstat without status fails")
            << ScriptedServer::multistatus(
                       answerBody("<d:propstat><d:prop><x:calendar-color/></d:prop></d:propstat>"))
            << int(CollectionModifyResponse) << 0 << responseMessage;
    // With no propstat there is nothing that reports a failure, and the job succeeds; it does not
    // demand a confirmation for each property.
    QTest::newRow("207 without propstats: success")
            << ScriptedServer::multistatus(answerBody(QByteArray())) << 0 << 0 << QString();
    ScriptedServer::Reply notXml;
    // The last tag is left unclosed on purpose. Outside a multistatus answer the job does not need
    // a readable body to succeed.
    notXml.body = "<html>fine</html";
    QTest::newRow("200 with a body that is no XML: success") << notXml << 0 << 0 << QString();
    ScriptedServer::Reply precondition;
    precondition.status = 412;
    QTest::newRow("412 from the transfer")
            << precondition << int(CollectionModifyFailed) << 412
            << modifyFailedPrefix + QStringLiteral("Precondition Failed (412).");
    ScriptedServer::Reply unavailable;
    unavailable.status = 503;
    // The body alone would mean success, so this row fails if the job looks at the body before the
    // status.
    unavailable.body = answerBody(ok); // a failure status is not read as an answer
    QTest::newRow("503 with a multistatus body")
            << unavailable << int(CollectionModifyFailed) << 503
            << modifyFailedPrefix + QStringLiteral("Service Unavailable (503).");
}

void TestDavCollectionModifyJob::answer()
{
    QFETCH(ScriptedServer::Reply, reply);
    QFETCH(int, error);
    QFETCH(int, responseCode);
    QFETCH(QString, errorText);

    m_server.clearRequests();
    m_server.enqueue(reply);
    auto *job = new DavCollectionModifyJob(DavUrl(m_server.url(QStringLiteral("/cal/")), CalDav));
    job->setProperty(QStringLiteral("calendar-color"), QStringLiteral("#ff8000ff"), apple);
    // The return value is not needed, since the rows mix successes and failures and error() tells
    // them apart.
    job->exec();

    QCOMPARE(job->error(), error);
    QCOMPARE(job->latestResponseCode(), responseCode);
    // Of the codes in the rows, 412 alone means a conflict; the 503 row checks that other HTTP
    // failures do not.
    QCOMPARE(job->hasConflict(), responseCode == 412);
    // The job's error number and the one inside its DavError must agree, also for success, where
    // both are 0.
    QCOMPARE(job->davError().errorNumber(), ErrorNumber(error));
    QCOMPARE(job->errorText(), errorText);
}

// The jobs need an event loop but no window system, so a core application is enough. The moc
// include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDavCollectionModifyJob)
#include "tst_davcollectionmodifyjob.moc"
