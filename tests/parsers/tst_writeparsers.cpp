// The answers of a collection's PROPPATCH and of a DELETE that left members behind, on plain
// bytes.
#include "davanswers.h"
#include "deleteparser_p.h"
#include "proppatchparser_p.h"

#include <QTest>

using namespace Ostrel;

namespace {

// A null status leaves the element out altogether, while an empty but non-null one would write an
// empty element. The extra markup lands inside the propstat, which differs from placing it in the
// response.
QByteArray propstat(const QByteArray &status, const QByteArray &extra = {})
{
    return "<d:propstat><d:prop><ic:calendar-color/></d:prop>"
            + (status.isNull() ? QByteArray() : "<d:status>" + status + "</d:status>") + extra
            + "</d:propstat>";
}

// One response for one collection. Whatever is passed follows the href, so propstats and a
// description of the response itself can be joined freely.
QByteArray answer(const QByteArray &inner)
{
    return DavAnswers::multistatus("<d:response><d:href>/cal/</d:href>" + inner + "</d:response>");
}

// Here the status stands directly in the response, without a propstat: it is about the whole
// resource and not its properties. A null description leaves that element out.
QByteArray member(const QByteArray &href, const QByteArray &status,
                  const QByteArray &description = {})
{
    return "<d:response><d:href>" + href + "</d:href><d:status>" + status + "</d:status>"
            + (description.isNull()
                       ? QByteArray()
                       : "<d:responsedescription>" + description + "</d:responsedescription>")
            + "</d:response>";
}

} // namespace

// Two kinds of multistatus are read here. For PROPPATCH the propstat statuses decide whether the
// change was rejected; for DELETE the status of each member decides which failure text is shown.
class TestWriteParsers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void propPatch_data();
    void propPatch();
    void deleteAnswer_data();
    void deleteAnswer();
};

void TestWriteParsers::propPatch_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<QString>("description");

    const QByteArray ok = propstat("HTTP/1.1 200 OK");
    const QByteArray forbidden = propstat("HTTP/1.1 403 Forbidden");
    // The outer spaces are deliberate: they show whether the parser trims the text.
    const QByteArray description =
            "<d:responsedescription> Colours are read-only </d:responsedescription>";
    QTest::newRow("every propstat 200")
            << answer(ok + ok) << int(AnswerFault::None) << false << QString();
    // One failed propstat is enough, even after a good one. The description keeps its outer spaces
    // here, whereas the DELETE answer trims its text.
    QTest::newRow("a 403 with the response's description")
            << answer(ok + forbidden + description) << int(AnswerFault::None) << true
            << QStringLiteral(" Colours are read-only ");
    // The description lies inside the propstat and is passed over, so the change is rejected with
    // an empty text.
    QTest::newRow("a 424 without description: only the response's own one counts")
            << answer(propstat("HTTP/1.1 424 Failed Dependency",
                               "<d:responsedescription>inner</d:responsedescription>"))
            << int(AnswerFault::None) << true << QString();
    // Without a status there is no proof of success, so the missing one counts as a rejection.
    QTest::newRow("a propstat without status")
            << answer(propstat(QByteArray())) << int(AnswerFault::None) << true << QString();
    // The 403 of the second response changes nothing, since the result is taken from the first.
    QTest::newRow("only the first response") << DavAnswers::multistatus(
            "<d:response><d:href>/a/</d:href>" + ok + "</d:response>"
            + "<d:response><d:href>/b/</d:href>" + forbidden + "</d:response>")
                                             << int(AnswerFault::None) << false << QString();
    QTest::newRow("default namespace")
            << QByteArray("<multistatus xmlns=\"DAV:\"><response><href>/cal/</href><propstat>"
                          "<prop><displayname/></prop><status>HTTP/1.1 409 Conflict</status>"
                          "</propstat><responsedescription>no</responsedescription></response>"
                          "</multistatus>")
            << int(AnswerFault::None) << true << QStringLiteral("no");
    // Markup inside CDATA is text and comes back letter by letter. It is not parsed as elements.
    QTest::newRow("CDATA description")
            << answer(forbidden
                      + "<d:responsedescription><![CDATA[<b>read-only</b>]]>"
                        "</d:responsedescription>")
            << int(AnswerFault::None) << true << QStringLiteral("<b>read-only</b>");
    // A rejection needs a propstat that failed, so a response without propstats counts as
    // accepted.
    QTest::newRow("no propstats") << answer(QByteArray()) << int(AnswerFault::None) << false
                                  << QString();
    // The end tag is broken off. rejected stays false on a fault, so that flag alone doesn't mean
    // success: the fault has to be looked at first.
    QTest::newRow("no XML") << QByteArray("<html>fine</html") << int(AnswerFault::NotXml) << false
                            << QString();
}

void TestWriteParsers::propPatch()
{
    QFETCH(QByteArray, body);
    QFETCH(int, fault);
    QFETCH(bool, rejected);
    QFETCH(QString, description);

    const PropPatchAnswer answer = parsePropPatchAnswer(body);
    QCOMPARE(int(answer.fault), fault);
    QCOMPARE(answer.rejected, rejected);
    QCOMPARE(answer.description, description);
}

// The expected failure is one text, picked in this order: the first failed member's description,
// that member's status line, and the description of the multistatus when no member failed.
void TestWriteParsers::deleteAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("failure");

    using DavAnswers::multistatus;
    // The 204 is a success, so its "gone" is skipped. The 423 is the first failure and its text is
    // trimmed; the later 403 is not reported.
    QTest::newRow("the first failed member's description")
            << multistatus(member("/cal/a.ics", "HTTP/1.1 204 No Content", "gone")
                           + member("/cal/b.ics", "HTTP/1.1 423 Locked", " locked by Bob ")
                           + member("/cal/c.ics", "HTTP/1.1 403 Forbidden", "no"))
            << int(AnswerFault::None) << QStringLiteral("locked by Bob");
    QTest::newRow("its status line when it has no description")
            << multistatus(member("/cal/b.ics", " HTTP/1.1 423 Locked ")) << int(AnswerFault::None)
            << QStringLiteral("HTTP/1.1 423 Locked");
    // The description is a sibling of the response, not its child. It must not be taken for the
    // text of the member that succeeded.
    QTest::newRow("the multistatus' own description when no member failed")
            << multistatus(member("/cal/a.ics", "HTTP/1.1 200 OK")
                           + "<d:responsedescription>try later</d:responsedescription>")
            << int(AnswerFault::None) << QStringLiteral("try later");
    // The 201 passes as a success. "locked" can't be read as a status, and treating it as a
    // failure keeps the one hint the server gave.
    QTest::newRow("a status text that is no status line is a failure")
            << multistatus(member("/cal/a.ics", "HTTP/1.1 201 Created")
                           + member("/cal/b.ics", "locked"))
            << int(AnswerFault::None) << QStringLiteral("locked");
    QTest::newRow("default namespace")
            << QByteArray("<multistatus xmlns=\"DAV:\"><response><href>/cal/a.ics</href>"
                          "<status>HTTP/1.1 423 Locked</status></response></multistatus>")
            << int(AnswerFault::None) << QStringLiteral("HTTP/1.1 423 Locked");
    QTest::newRow("CDATA description")
            << multistatus(member("/cal/a.ics", "HTTP/1.1 423 Locked", "<![CDATA[in use]]>"))
            << int(AnswerFault::None) << QStringLiteral("in use");
    // A readable answer may hold no failure text at all. The empty string then comes without a
    // fault, unlike the garbage row below.
    QTest::newRow("says nothing") << multistatus(QByteArray()) << int(AnswerFault::None)
                                  << QString();
    QTest::newRow("garbage") << QByteArray("\xff\xfe<") << int(AnswerFault::NotXml) << QString();
}

void TestWriteParsers::deleteAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(int, fault);
    QFETCH(QString, failure);

    // The parser gets the body alone, so the expected text has to follow from the XML without the
    // HTTP status of the reply.
    const DeleteAnswer answer = parseDeleteAnswer(body);
    QCOMPARE(int(answer.fault), fault);
    QCOMPARE(answer.failure, failure);
}

QTEST_GUILESS_MAIN(TestWriteParsers)
#include "tst_writeparsers.moc"
