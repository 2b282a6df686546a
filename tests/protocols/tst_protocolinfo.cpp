// The content type an item's bytes have, which both the item writes and the command-line
// client go by.
#include "protocolinfo.h"

#include <QTest>

using namespace Ostrel;

class TestProtocolInfo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void contentTypeFor_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("type");

        const QByteArray event =
                "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nEND:VCARD\r\n";
        QTest::newRow("iCalendar") << event << int(CalDav) << QStringLiteral("text/calendar");
        QTest::newRow("iCalendar in an address book")
                << event << int(CardDav) << QStringLiteral("text/calendar");
        QTest::newRow("vCard") << card << int(CardDav) << QStringLiteral("text/vcard");
        QTest::newRow("vCard over CalDAV") << card << int(CalDav) << QStringLiteral("text/vcard");
        QTest::newRow("vCard over GroupDAV")
                << card << int(GroupDav) << QStringLiteral("text/x-vcard");
        QTest::newRow("byte order mark, blank lines, lower case")
                << QByteArray("\xEF\xBB\xBF\r\n\r\n  begin:vcard\r\nEND:VCARD\r\n") << int(CardDav)
                << QStringLiteral("text/vcard");
        QTest::newRow("a property before BEGIN")
                << QByteArray("VERSION:2.0\r\n") + event << int(CalDav) << QString();
        QTest::newRow("only the start of the token")
                << QByteArray("BEGIN:VCAL") << int(CalDav) << QString();
        QTest::newRow("empty") << QByteArray() << int(CardDav) << QString();
        QTest::newRow("other bytes") << QByteArray("{\"a\":1}") << int(CalDav) << QString();
    }
    void contentTypeFor()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, protocol);
        QFETCH(QString, type);
        const QString found = ProtocolInfo::contentTypeFor(data, Protocol(protocol));
        QCOMPARE(found, type);
        QCOMPARE(found.isNull(), type.isNull());
    }
};

QTEST_GUILESS_MAIN(TestProtocolInfo)
#include "tst_protocolinfo.moc"
