// A server seen in wide use, as the scripted server plays it: it reads a property whose
// namespace is declared inline as the default of its own element (<calendar-color
// xmlns="http://apple.com/ns/ical/"/>) as a DAV: property and answers it so, and it writes
// every property value as a CDATA section. Discovery must still read the colour and all values.

#include "davcollectionsfetchjob.h"
#include "scriptedserver.h"

#include <QColor>
#include <QTest>
#include <QXmlStreamReader>

using namespace Ostrel;

namespace {

// The namespace the server takes each requested property to be in: an inline default
// declaration on the property's own element counts as DAV:.
QList<std::pair<QString, QString>> askedProperties(const QByteArray &body)
{
    QList<std::pair<QString, QString>> asked;
    QXmlStreamReader reader(body);
    bool inProp = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("prop")) {
            inProp = true;
        } else if (reader.isEndElement() && reader.name() == QLatin1String("prop")) {
            inProp = false;
        } else if (inProp && reader.isStartElement()) {
            bool inlineDefault = false;
            for (const QXmlStreamNamespaceDeclaration &d : reader.namespaceDeclarations())
                inlineDefault = inlineDefault || d.prefix().isEmpty();
            asked.append({inlineDefault ? QStringLiteral("DAV:") : reader.namespaceUri().toString(),
                          reader.name().toString()});
        }
    }
    return asked;
}

QByteArray valueOf(const QString &ns, const QString &name)
{
    if (ns == QLatin1String("http://apple.com/ns/ical/") && name == QLatin1String("calendar-color"))
        return "#11223344";
    if (ns == QLatin1String("DAV:") && name == QLatin1String("displayname"))
        return "personal";
    if (ns == QLatin1String("http://calendarserver.org/ns/") && name == QLatin1String("getctag"))
        return "ctag-1";
    if (ns == QLatin1String("DAV:") && name == QLatin1String("sync-token"))
        return "http://server/sync/1";
    return QByteArray();
}

ScriptedServer::Reply answer(const ScriptedServer::Request &request)
{
    QByteArray props;
    // Every property in the namespace the server took it for, under a default declaration.
    for (const auto &[ns, name] : askedProperties(request.body)) {
        const QByteArray tag = name.toUtf8();
        if (ns == QLatin1String("DAV:") && name == QLatin1String("resourcetype")) {
            props += "<resourcetype><collection/><C:calendar/></resourcetype>";
            continue;
        }
        const QByteArray text = valueOf(ns, name);
        if (text.isEmpty())
            continue;
        props +=
                '<' + tag + " xmlns=\"" + ns.toUtf8() + "\"><![CDATA[" + text + "]]></" + tag + '>';
    }
    if (request.header("Depth") == "0")
        return ScriptedServer::multistatus(QByteArray());
    return ScriptedServer::multistatus(
            "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><response>"
            "<href><![CDATA[/cal/personal/]]></href><propstat><prop>"
            + props
            + "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>");
}

} // namespace

class TestWidelyDeployedServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void discoveryReadsColourAndCdataValues()
    {
        ScriptedServer server;
        QVERIFY(server.start());
        server.setHandler(answer);
        DavCollectionsFetchJob job(DavUrl(server.url(QStringLiteral("/cal/personal/")), CalDav));
        job.setFetchSyncToken(true);
        job.setAutoDelete(false);
        QVERIFY(job.exec());
        QCOMPARE(job.collections().size(), 1);
        const DavCollection collection = job.collections().first();
        QCOMPARE(collection.url().url().path(), QStringLiteral("/cal/personal/"));
        QCOMPARE(collection.displayName(), QStringLiteral("personal"));
        QCOMPARE(collection.color(), QColor(0x11, 0x22, 0x33, 0x44));
        QCOMPARE(collection.CTag(), QStringLiteral("ctag-1"));
        QCOMPARE(collection.syncToken(), QStringLiteral("http://server/sync/1"));
    }
};

QTEST_GUILESS_MAIN(TestWidelyDeployedServer)
#include "tst_widelydeployedserver.moc"
