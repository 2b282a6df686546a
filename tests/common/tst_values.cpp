#include "davitem.h"
#include "davurl.h"

#include <QBuffer>
#include <QDataStream>
#include <QTest>

using namespace Ostrel;

class TestValues : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void streamBytesOfDavUrl()
    {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << DavUrl(QUrl(QStringLiteral("/cal/")), CardDav);
        }
        const QByteArray expected = QByteArray::fromHex("00000002"
                                                        "0031"
                                                        "00000005")
                + "/cal/";
        QCOMPARE(bytes.toHex(' '), expected.toHex(' '));
    }

    void defaultItemStaysNullThroughStream()
    {
        const DavItem item;
        QCOMPARE(item.url().protocol(), CalDav);
        QVERIFY(item.url().url().isEmpty());
        QVERIFY(item.contentType().isNull());
        QVERIFY(item.data().isNull());
        QVERIFY(item.etag().isNull());

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << item;
        }
        DavItem back(DavUrl(QUrl(QStringLiteral("http://x/")), GroupDav), QStringLiteral("t"), "d",
                     QStringLiteral("e"));
        {
            QDataStream in(bytes);
            in >> back;
        }
        QCOMPARE(back.url().protocol(), CalDav);
        QVERIFY(back.contentType().isNull());
        QVERIFY(back.data().isNull());
        QVERIFY(back.etag().isNull());
    }

    void itemRoundTrip()
    {
        const QByteArray data = QByteArray("BEGIN:VCARD\0\xff\xfe\r\nEND", 18);
        const DavItem item(
                DavUrl(QUrl(QStringLiteral("https://u:p@h.example:8443/a b/c%2Fd.vcf?q#f")),
                       CardDav),
                QStringLiteral("text/vcard; charset=utf-8"), data, QStringLiteral("\"e1\""));
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << item;
        }
        DavItem back;
        {
            QDataStream in(bytes);
            in >> back;
        }
        QCOMPARE(back.url().url(), item.url().url());
        QCOMPARE(back.url().protocol(), CardDav);
        QCOMPARE(back.contentType(), item.contentType());
        QCOMPARE(back.data(), data);
        QCOMPARE(back.etag(), item.etag());
    }

    void protocolFromStream_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("protocol");
        QTest::newRow("not a number") << QStringLiteral("abc") << 0;
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("too large for 32 bits") << QStringLiteral("4294967296") << 0;
        QTest::newRow("card") << QStringLiteral("1") << 1;
        QTest::newRow("unknown value kept") << QStringLiteral("7") << 7;
    }
    void protocolFromStream()
    {
        QFETCH(QString, text);
        QFETCH(int, protocol);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << text << QUrl(QStringLiteral("http://h/x"));
        }
        DavUrl url;
        {
            QDataStream in(bytes);
            in >> url;
        }
        QCOMPARE(int(url.protocol()), protocol);
        QCOMPARE(url.url(), QUrl(QStringLiteral("http://h/x")));
    }

    void copiesDetach()
    {
        DavUrl a(QUrl(QStringLiteral("http://h/a")), CalDav);
        DavUrl b = a;
        b.setProtocol(CardDav);
        b.setUrl(QUrl(QStringLiteral("http://h/b")));
        QCOMPARE(a.protocol(), CalDav);
        QCOMPARE(a.url(), QUrl(QStringLiteral("http://h/a")));

        DavItem i(a, QStringLiteral("x"), "data", QStringLiteral("e"));
        DavItem j = i;
        QCOMPARE(j.data().constData(), i.data().constData()); // bytes are shared, not copied
        j.setEtag(QStringLiteral("f"));
        QCOMPARE(i.etag(), QStringLiteral("e"));
        QCOMPARE(j.data().constData(), i.data().constData());

        // Reading into a value that shares its record leaves the other value alone.
        DavUrl shared = a;
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << DavUrl(QUrl(QStringLiteral("http://z/")), GroupDav);
        }
        {
            QDataStream in(bytes);
            in >> shared;
        }
        QCOMPARE(a.url(), QUrl(QStringLiteral("http://h/a")));
        QCOMPARE(shared.protocol(), GroupDav);
    }

    void displayStringHasNoCredentials()
    {
        const DavUrl url(QUrl(QStringLiteral("https://joe:s3cret@h.example:8443/p/a?x=1#frag")),
                         CalDav);
        const QString s = url.toDisplayString();
        QVERIFY(!s.contains(QLatin1String("joe")));
        QVERIFY(!s.contains(QLatin1String("s3cret")));
        QCOMPARE(s, QStringLiteral("https://h.example:8443/p/a?x=1#frag"));
    }
};

QTEST_GUILESS_MAIN(TestValues)
#include "tst_values.moc"
