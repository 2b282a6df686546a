#include "caldavprotocol_p.h"
#include "carddavprotocol_p.h"
#include "davrequestfactory_p.h"
#include "groupdavprotocol_p.h"
#include "protocolinfo.h"
#include "scriptedserver.h"

#include <ferry.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Ostrel;

namespace {

struct LogLine
{
    QtMsgType type;
    QByteArray category;
    QString text;
};

QList<LogLine> capturedLog;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    capturedLog.append({type, QByteArray(context.category), text});
}

// The critical messages of the library's category written while `run` ran.
template<typename Run>
QStringList criticalMessagesOf(Run &&run)
{
    capturedLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    run();
    qInstallMessageHandler(previous);
    QStringList texts;
    for (const LogLine &line : std::as_const(capturedLog)) {
        if (line.type == QtCriticalMsg && line.category == "sorrel.dav")
            texts << line.text;
    }
    return texts;
}

} // namespace

class DavRequestFactoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void protocolObjects()
    {
        const DavProtocolBase *caldav = DavRequestFactory::protocolFor(CalDav);
        const DavProtocolBase *carddav = DavRequestFactory::protocolFor(CardDav);
        const DavProtocolBase *groupdav = DavRequestFactory::protocolFor(GroupDav);
        QVERIFY(dynamic_cast<const CaldavProtocol *>(caldav));
        QVERIFY(dynamic_cast<const CarddavProtocol *>(carddav));
        QVERIFY(dynamic_cast<const GroupdavProtocol *>(groupdav));
        QCOMPARE(DavRequestFactory::protocolFor(CalDav), caldav);
        QCOMPARE(DavRequestFactory::protocolFor(CardDav), carddav);
        QCOMPARE(DavRequestFactory::protocolFor(GroupDav), groupdav);
        QCOMPARE(DavRequestFactory::instance(), DavRequestFactory::instance());
        // GroupDAV has no bulk fetch; the multiget job relies on this cast failing.
        QVERIFY(!dynamic_cast<const DavMultigetProtocol *>(groupdav));
        QVERIFY(dynamic_cast<const DavMultigetProtocol *>(caldav));
        QVERIFY(dynamic_cast<const DavMultigetProtocol *>(carddav));
    }

    void unknownProtocol_data()
    {
        QTest::addColumn<int>("value");
        QTest::newRow("3") << 3;
        QTest::newRow("-1") << -1;
        QTest::newRow("1000") << 1000;
    }
    void unknownProtocol()
    {
        QFETCH(int, value);
        const DavProtocolBase *found = reinterpret_cast<const DavProtocolBase *>(1);
        const QStringList messages = criticalMessagesOf(
                [&] { found = DavRequestFactory::protocolFor(static_cast<Protocol>(value)); });
        QCOMPARE(found, nullptr);
        QCOMPARE(messages,
                 QStringList{QStringLiteral("Unknown protocol: ") + QString::number(value)});
    }

    void protocolInfo_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("useMultiget");
        QTest::addColumn<QString>("homeSet");
        QTest::addColumn<QString>("homeSetNS");
        QTest::addColumn<QString>("contactsMimeType");

        QTest::newRow("CalDav") << 0 << QStringLiteral("CalDav") << true
                                << QStringLiteral("calendar-home-set")
                                << QStringLiteral("urn:ietf:params:xml:ns:caldav") << QString();
        QTest::newRow("CardDav") << 1 << QStringLiteral("CardDav") << true
                                 << QStringLiteral("addressbook-home-set")
                                 << QStringLiteral("urn:ietf:params:xml:ns:carddav")
                                 << QStringLiteral("text/vcard");
        QTest::newRow("GroupDav") << 2 << QStringLiteral("GroupDav") << false << QString()
                                  << QString() << QStringLiteral("text/x-vcard");
        QTest::newRow("3") << 3 << QString() << false << QString() << QString() << QString();
        QTest::newRow("-1") << -1 << QString() << false << QString() << QString() << QString();
    }
    void protocolInfo()
    {
        QFETCH(int, value);
        QFETCH(QString, name);
        QFETCH(bool, useMultiget);
        QFETCH(QString, homeSet);
        QFETCH(QString, homeSetNS);
        QFETCH(QString, contactsMimeType);
        const auto protocol = static_cast<Protocol>(value);

        QCOMPARE(ProtocolInfo::protocolName(protocol), name);
        QCOMPARE(ProtocolInfo::protocolName(protocol).isNull(), name.isNull());
        QCOMPARE(ProtocolInfo::contactsMimeType(protocol), contactsMimeType);
        QCOMPARE(ProtocolInfo::contactsMimeType(protocol).isNull(), contactsMimeType.isNull());
        // Invalid values go through the registry, which says so; the answers stay empty.
        const QStringList messages = criticalMessagesOf([&] {
            QCOMPARE(ProtocolInfo::useMultiget(protocol), useMultiget);
            QCOMPARE(ProtocolInfo::principalHomeSet(protocol), homeSet);
            QCOMPARE(ProtocolInfo::principalHomeSet(protocol).isNull(), homeSet.isNull());
            QCOMPARE(ProtocolInfo::principalHomeSetNS(protocol), homeSetNS);
        });
        QCOMPARE(messages.isEmpty(), !name.isNull());
        if (!name.isNull()) {
            QCOMPARE(int(ProtocolInfo::protocolByName(name)), value);
        }
    }

    void protocolByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("CalDav") << QStringLiteral("CalDav") << 0 << QStringList();
        QTest::newRow("CardDav") << QStringLiteral("CardDav") << 1 << QStringList();
        QTest::newRow("GroupDav") << QStringLiteral("GroupDav") << 2 << QStringList();
        QTest::newRow("lower case")
                << QStringLiteral("carddav") << 0
                << QStringList{QStringLiteral("Unexpected protocol name : \"carddav\"")};
        QTest::newRow("empty") << QString() << 0
                               << QStringList{QStringLiteral("Unexpected protocol name : \"\"")};
        QTest::newRow("padded") << QStringLiteral(" GroupDav") << 0
                                << QStringList{QStringLiteral(
                                           "Unexpected protocol name : \" GroupDav\"")};
    }
    void protocolByName()
    {
        QFETCH(QString, name);
        QFETCH(int, expected);
        QFETCH(QStringList, messages);
        Protocol found = GroupDav;
        QCOMPARE(criticalMessagesOf([&] { found = ProtocolInfo::protocolByName(name); }), messages);
        QCOMPARE(int(found), expected);
    }

    void requestMetaData_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("depth");
        QTest::addColumn<QString>("customHeader");

        QTest::newRow("PROPFIND depth 1")
                << QStringLiteral("PROPFIND") << QStringLiteral("1") << QString();
        QTest::newRow("PROPFIND depth 0")
                << QStringLiteral("PROPFIND") << QStringLiteral("0") << QString();
        QTest::newRow("REPORT depth 1")
                << QStringLiteral("REPORT") << QStringLiteral("1") << QString();
        QTest::newRow("PROPPATCH") << QStringLiteral("PROPPATCH") << QString()
                                   << QStringLiteral("Content-Type: text/xml");
    }
    void requestMetaData()
    {
        QFETCH(QString, kind);
        QFETCH(QString, depth);
        QFETCH(QString, customHeader);

        const QUrl url(QStringLiteral("http://127.0.0.1:9/dav/"));
        const QString document = QStringLiteral("<propfind xmlns=\"DAV:\"/>");
        DavRequestFactory *factory = DavRequestFactory::instance();
        Ferry::DavJob *job = kind == QLatin1String("PROPFIND")
                ? factory->makePropFindJob(url, document, depth)
                : kind == QLatin1String("REPORT") ? factory->makeReportJob(url, document, depth)
                                                  : factory->makePropPatchJob(url, document);
        const std::unique_ptr<Ferry::DavJob> owner(job);
        const Ferry::MetaData metaData = job->outgoingMetaData();
        QCOMPARE(metaData.value(QStringLiteral("cookies")), QStringLiteral("none"));
        QCOMPARE(metaData.value(QStringLiteral("no-auth-prompt")), QStringLiteral("true"));
        QCOMPARE(metaData.contains(QStringLiteral("customHTTPHeader")), !customHeader.isNull());
        QCOMPARE(metaData.value(QStringLiteral("customHTTPHeader")), customHeader);
        // The callers add it: the factory leaves it out.
        QVERIFY(!metaData.contains(QStringLiteral("PropagateHttpHeader")));

        const QVariant davDepth = job->property("davDepth");
        if (depth.isNull()) {
            QVERIFY(!davDepth.isValid());
        } else {
            QCOMPARE(davDepth.metaType(), QMetaType::fromType<QString>());
            QCOMPARE(davDepth.toString(), depth);
        }
    }

    // What the server receives: method, depth, body and a Content-Type on every XML body.
    void requestOnTheWire_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("depth");
        QTest::addColumn<QByteArray>("contentType");

        QTest::newRow("PROPFIND") << QStringLiteral("PROPFIND") << QStringLiteral("1")
                                  << QByteArray("text/xml; charset=utf-8");
        QTest::newRow("REPORT") << QStringLiteral("REPORT") << QStringLiteral("0")
                                << QByteArray("text/xml; charset=utf-8");
        QTest::newRow("PROPPATCH")
                << QStringLiteral("PROPPATCH") << QString() << QByteArray("text/xml");
    }
    void requestOnTheWire()
    {
        QFETCH(QString, kind);
        QFETCH(QString, depth);
        QFETCH(QByteArray, contentType);

        ScriptedServer server;
        QVERIFY(server.start());
        server.enqueue(ScriptedServer::multistatus("<d:multistatus xmlns:d=\"DAV:\"/>"));

        const QUrl url = server.url(QStringLiteral("/dav/cal%20one/"));
        const QString document = QStringLiteral(
                "<propfind xmlns=\"DAV:\">\n <prop>\n  <displayname/>\n </prop>\n</propfind>\n");
        DavRequestFactory *factory = DavRequestFactory::instance();
        QPointer<Ferry::DavJob> job = kind == QLatin1String("PROPFIND")
                ? factory->makePropFindJob(url, document, depth)
                : kind == QLatin1String("REPORT") ? factory->makeReportJob(url, document, depth)
                                                  : factory->makePropPatchJob(url, document);
        QSignalSpy finished(job.data(), &Errand::result);
        QVERIFY(finished.wait(10000));
        QCOMPARE(job->error(), 0);
        QCOMPARE(job->queryMetaData(QStringLiteral("responsecode")), QStringLiteral("207"));

        QCOMPARE(server.requests().size(), 1);
        const ScriptedServer::Request request = server.requests().first();
        QCOMPARE(request.method, kind.toLatin1());
        QCOMPARE(request.path, QByteArray("/dav/cal%20one/"));
        QCOMPARE(request.header("Content-Type"), contentType);
        QCOMPARE(request.hasHeader("Depth"), !depth.isNull());
        QCOMPARE(request.header("Depth"), depth.toLatin1());
        QCOMPARE(request.body, document.toUtf8());
        QVERIFY(request.header("Cookie").isEmpty());
    }
};

QTEST_GUILESS_MAIN(DavRequestFactoryTest)
#include "tst_davrequestfactory.moc"
