// What a hostile server puts into names, hrefs and error texts reaches the terminal only with
// its control characters made visible; --json output stays exact.

#include "terminal.h"

#include <fakedavaccount.h>
#include <scriptedserver.h>
#include <toolrunner.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using OstrelTool::visibleText;

namespace {

// Every character of the tool's output that could steer a terminal.
QString steering(const QString &text)
{
    QString found;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n') || (u >= 0x7f && u <= 0x9f)
            || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069))
            found += QStringLiteral("U+%1 ").arg(int(u), 4, 16, QLatin1Char('0'));
    }
    return found;
}

// XML cannot carry the C0 controls but a carriage return (&#13;); C1 controls, DEL and the
// bidirectional ones it can. Back to the line start, a right-to-left override, an isolate, a
// C1 CSI.
const QByteArray hostileNameXml = "Work&#13;\xe2\x80\xae"
                                  "fdp.exe\xe2\x81\xa6x&#x9b;31m&#x7f;";
const QString hostileName = QStringLiteral("Work\r\u202efdp.exe\u2066x\u009b31m\u007f");
// A line's fields have no line breaks: the carriage return became a space.
const QString shownName = QStringLiteral("Work \\u202efdp.exe\\u2066x\\x9b31m\\x7f");

} // namespace

class TestOstrelTerminal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void visibleText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain, tab and line feed kept")
                << QStringLiteral("Work\tHome\n\u00e4\u4e2d")
                << QStringLiteral("Work\tHome\n\u00e4\u4e2d");
        QTest::newRow("escape sequence")
                << QStringLiteral("a\x1b[2Jb") << QStringLiteral("a\\x1b[2Jb");
        QTest::newRow("carriage return, bell, NUL, backspace")
                << QString::fromLatin1("a\rb\x07\x00\x08", 6)
                << QStringLiteral("a\\x0db\\x07\\x00\\x08");
        QTest::newRow("DEL and C1 controls") << QStringLiteral("\u007f\u0080\u009b\u009f\u00a0")
                                             << QStringLiteral("\\x7f\\x80\\x9b\\x9f\u00a0");
        QTest::newRow("bidirectional overrides and isolates")
                << QStringLiteral("\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")
                << QStringLiteral(
                           "\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069");
        QTest::newRow("neighbours of the bidirectional controls stay")
                << QStringLiteral("\u2029\u202f\u2065\u206a")
                << QStringLiteral("\u2029\u202f\u2065\u206a");
        QTest::newRow("the hostile name")
                << hostileName << QStringLiteral("Work\\x0d\\u202efdp.exe\\u2066x\\x9b31m\\x7f");
    }
    void visibleText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(OstrelTool::visibleText(text), shown);
    }

    // A hostile display name and hrefs through `discover` and `list`, as lines and as JSON.
    void hostileServer_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("json");
        // Text the lines must show, as the user reads it.
        QTest::addColumn<QStringList>("shown");

        // %1B stays encoded in the display form of a URL.
        const QString hrefShown = QStringLiteral("/dav/cal/\\u202efdp.exe\\x9b%1B.ics");
        QTest::newRow("discover") << QStringLiteral("discover") << false << QStringList{shownName};
        QTest::newRow("discover --json") << QStringLiteral("discover") << true << QStringList();
        QTest::newRow("list") << QStringLiteral("list") << false << QStringList{hrefShown};
        QTest::newRow("list --json") << QStringLiteral("list") << true << QStringList();
    }
    void hostileServer()
    {
        QFETCH(QString, command);
        QFETCH(bool, json);
        QFETCH(QStringList, shown);

        ScriptedServer server;
        QVERIFY(server.start());
        FakeDavAccount account;
        account.displayName = hostileNameXml;
        // Percent-encoded on the wire; the URL's display form decodes all but the C0 ones.
        const QByteArray href = "/dav/cal/%E2%80%AEfdp.exe%C2%9B%1B.ics";
        account.items.insert(href, {"\"1\"", FakeDavAccount::event("u1")});
        account.serve(server);

        const QString url =
                server.url(command == QLatin1String("list") ? QStringLiteral("/dav/cal/")
                                                            : QStringLiteral("/dav/"))
                        .toString();
        QStringList arguments{command};
        if (json)
            arguments << QStringLiteral("--json");
        const ToolRun run =
                runToolProcess(QStringLiteral(OSTREL_TOOL_PATH), arguments << url, {}, 120000);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QString out = QString::fromUtf8(run.out);
        QVERIFY2(steering(QString::fromUtf8(run.err)).isEmpty(), qPrintable(run.describe()));
        if (!json) {
            QVERIFY2(steering(out).isEmpty(), qPrintable(steering(out) + out));
            for (const QString &text : std::as_const(shown))
                QVERIFY2(out.contains(text), qPrintable(out));
            return;
        }
        // JSON escapes what it must and carries the values exactly.
        QJsonParseError error;
        const QJsonArray array = QJsonDocument::fromJson(run.out, &error).array();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(array.size(), 1);
        const QJsonObject object = array.first().toObject();
        if (command == QLatin1String("discover")) {
            QCOMPARE(object.value(QStringLiteral("displayName")).toString(), hostileName);
        } else {
            QCOMPARE(object.value(QStringLiteral("url")).toString(),
                     server.url(QString::fromLatin1(href)).toDisplayString());
        }
    }

    // An error text that quotes the server (here its reason phrase) is shown the same way.
    void hostileErrorText()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        server.setHandler([](const ScriptedServer::Request &) {
            ScriptedServer::Reply reply;
            reply.status = 403;
            reply.reason = "No\x1b[2K\xc2\x9b";
            return reply;
        });
        const ToolRun run = runToolProcess(
                QStringLiteral(OSTREL_TOOL_PATH),
                {QStringLiteral("delete"), QStringLiteral("--etag"), QStringLiteral("x"),
                 server.url(QStringLiteral("/dav/cal/a.ics")).toString()},
                {}, 120000);
        const QString err = QString::fromUtf8(run.err);
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        QVERIFY2(steering(err).isEmpty(), qPrintable(steering(err) + err));
        QVERIFY2(err.contains(QLatin1String("No\\x1b[2K")), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestOstrelTerminal)
#include "tst_ostrel_terminal.moc"
