#include "filedigest.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTest>

using namespace OstrelTool;

class TestOstrelFileDigest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every length around the block and padding bounds, and larger files, against Qt's.
    void sameAsQtSha256()
    {
        QRandomGenerator random(20261222);
        QList<qsizetype> sizes;
        for (qsizetype size = 0; size <= 200; ++size) {
            sizes << size;
        }
        sizes << 1000 << 4095 << 4096 << 65537 << 1000003;
        for (const qsizetype size : std::as_const(sizes)) {
            QByteArray data(size, Qt::Uninitialized);
            for (char &c : data) {
                c = char(random.bounded(256));
            }
            QCOMPARE(FileDigest::of(data).toHex(),
                     QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
        }
        // The test vectors of FIPS 180-2.
        QCOMPARE(FileDigest::of("abc").toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(FileDigest::of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq").toHex(),
                 QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));
    }

    // Digests are held as bytes and stored as hex: only a whole digest is read back, and
    // anything else means "not known", which makes the file be compared again.
    void digestFromStoredHex_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray digest = FileDigest::of("BEGIN:VCARD").toHex();
        QTest::newRow("whole") << digest << digest;
        QTest::newRow("upper case") << digest.toUpper() << digest;
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("short") << digest.chopped(1) << QByteArray();
        QTest::newRow("long") << digest + "0" << QByteArray();
        QTest::newRow("not hex") << QByteArray(63, 'a') + 'g' << QByteArray();
        QTest::newRow("spaces") << QByteArray(62, 'a') + "  " << QByteArray();
    }

    void digestFromStoredHex()
    {
        QFETCH(QByteArray, hex);
        QFETCH(QByteArray, expected);
        const FileDigest digest = FileDigest::fromHex(hex);
        QCOMPARE(digest.toHex(), expected);
        QCOMPARE(digest.isEmpty(), expected.isEmpty());
        QCOMPARE(digest == FileDigest::of("BEGIN:VCARD"), !expected.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestOstrelFileDigest)
#include "tst_ostrel_filedigest.moc"
