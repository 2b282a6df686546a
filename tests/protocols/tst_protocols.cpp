#include "davnamespaces_p.h"
#include "davprotocolbase_p.h"
#include "davqueries_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "domcompare.h"

#include <QTest>
#include <QXmlStreamReader>

using namespace Ostrel;

Q_DECLARE_METATYPE(Ostrel::XMLQueryBuilder::Ptr)

namespace {

const QString D = QStringLiteral("{DAV:}");
const QString C = QStringLiteral("{urn:ietf:params:xml:ns:caldav}");
const QString CR = QStringLiteral("{urn:ietf:params:xml:ns:carddav}");
const QString CS = QStringLiteral("{http://calendarserver.org/ns/}");
const QString ICAL = QStringLiteral("{http://apple.com/ns/ical/}");

const DavProtocolBase *protocol(Protocol p)
{
    return DavRequestFactory::protocolFor(p);
}

const DavMultigetProtocol *multiget(Protocol p)
{
    return dynamic_cast<const DavMultigetProtocol *>(protocol(p));
}

XMLQueryBuilder::Ptr withParameters(XMLQueryBuilder::Ptr builder, const QVariantMap &parameters)
{
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        builder->setQueryParameter(it.key(), it.value());
    return builder;
}

QString listQuery(const QString &component, const QString &range = QString(), bool withData = false)
{
    const QString inner = range.isEmpty() ? QString() : QLatin1Char('[') + range + QLatin1Char(']');
    const QString data =
            withData ? QLatin1Char(',') + C + QStringLiteral("calendar-data") : QString();
    const QString componentFilter = component.isEmpty()
            ? QString()
            : QLatin1Char('[') + C + QStringLiteral("comp-filter(name=") + component
                    + QLatin1Char(')') + inner + QLatin1Char(']');
    return C + QStringLiteral("calendar-query[") + D + QStringLiteral("prop[") + D
            + QStringLiteral("getetag,") + D + QStringLiteral("resourcetype") + data
            + QStringLiteral("],") + C + QStringLiteral("filter[") + C
            + QStringLiteral("comp-filter(name=VCALENDAR)") + componentFilter
            + QStringLiteral("]]");
}

QString syncQuery(const QString &token, const QString &dataElement = QString())
{
    const QString tokenText =
            token.isEmpty() ? QString() : QStringLiteral("[\"") + token + QStringLiteral("\"]");
    const QString data = dataElement.isEmpty() ? QString() : QLatin1Char(',') + dataElement;
    return D + QStringLiteral("sync-collection[") + D + QStringLiteral("sync-token") + tokenText
            + QLatin1Char(',') + D + QStringLiteral("sync-level[\"1\"],") + D
            + QStringLiteral("prop[") + D + QStringLiteral("getetag") + data + QStringLiteral("]]");
}

QString propfind(const QStringList &properties)
{
    return D + QStringLiteral("propfind[") + D + QStringLiteral("prop[")
            + properties.join(QLatin1Char(',')) + QStringLiteral("]]");
}

// The element a protocol is asked about, taken from an answer text: the first element found
// with this local name, whatever its namespace or prefix.
QDomElement elementFrom(const QString &xml, const QString &localName, QDomDocument &document)
{
    if (!document.setContent(xml, true))
        return QDomElement();
    if (document.documentElement().localName() == localName)
        return document.documentElement();
    return document.elementsByTagName(localName).item(0).toElement();
}

} // namespace

class ProtocolsTest : public QObject
{
    Q_OBJECT

private:
    void addDocumentColumns()
    {
        QTest::addColumn<XMLQueryBuilder::Ptr>("builder");
        QTest::addColumn<QString>("expected");
    }

    void checkDocument()
    {
        QFETCH(XMLQueryBuilder::Ptr, builder);
        QFETCH(QString, expected);

        const QDomDocument document = builder->buildDocument();
        QCOMPARE(DomCompare::canonicalTree(document.documentElement()), expected);
        // Nothing but the root: no XML declaration or processing instruction.
        QCOMPARE(document.childNodes().count(), 1);
        const QString text = requestText(document);
        QVERIFY(!text.startsWith(QLatin1String("<?xml")));
        // What goes on the wire reads back as the same tree.
        QCOMPARE(DomCompare::reparsedTree(text), expected);
    }

private Q_SLOTS:
    void caldavDocuments_data()
    {
        addDocumentColumns();
        const DavMultigetProtocol *caldav = multiget(CalDav);
        const QList<XMLQueryBuilder::Ptr> lists = caldav->itemListQueries();
        QCOMPARE(lists.size(), 3);

        const QStringList collectionProps = {D + QStringLiteral("displayname"),
                                             D + QStringLiteral("resourcetype"),
                                             ICAL + QStringLiteral("calendar-color"),
                                             C + QStringLiteral("supported-calendar-component-set"),
                                             D + QStringLiteral("current-user-privilege-set"),
                                             CS + QStringLiteral("getctag")};
        QTest::newRow("collections") << caldav->collectionListQuery() << propfind(collectionProps);
        const XMLQueryBuilder::Ptr withToken = caldav->collectionListQuery();
        withToken->setQueryParameter(QStringLiteral("syncToken"), true);
        QTest::newRow("collections with sync token")
                << withToken
                << propfind(collectionProps + QStringList{D + QStringLiteral("sync-token")});
        QTest::newRow("events, no range") << lists.at(0) << listQuery(QStringLiteral("VEVENT"));
        QTest::newRow("todos, no range") << lists.at(1) << listQuery(QStringLiteral("VTODO"));
        QTest::newRow("journals, no range") << lists.at(2) << listQuery(QStringLiteral("VJOURNAL"));

        const QString start = QStringLiteral("20240101T000000Z");
        const QString end = QStringLiteral("20241231T235959Z");
        QTest::newRow("events, start and end")
                << withParameters(caldav->itemListQueries().at(0),
                                  {{QStringLiteral("start"), start}, {QStringLiteral("end"), end}})
                << listQuery(QStringLiteral("VEVENT"),
                             C + QStringLiteral("time-range(end=") + end + QStringLiteral(",start=")
                                     + start + QLatin1Char(')'));
        QTest::newRow("todos, start only, copied unchanged")
                << withParameters(caldav->itemListQueries().at(1),
                                  {{QStringLiteral("start"), QStringLiteral("not a date")}})
                << listQuery(QStringLiteral("VTODO"),
                             C + QStringLiteral("time-range(start=not a date)"));
        QTest::newRow("journals, end only")
                << withParameters(caldav->itemListQueries().at(2), {{QStringLiteral("end"), end}})
                << listQuery(QStringLiteral("VJOURNAL"),
                             C + QStringLiteral("time-range(end=") + end + QLatin1Char(')'));
        QTest::newRow("events, empty start and end: no range")
                << withParameters(caldav->itemListQueries().at(0),
                                  {{QStringLiteral("start"), QString()},
                                   {QStringLiteral("end"), QString()}})
                << listQuery(QStringLiteral("VEVENT"));

        const QList<XMLQueryBuilder::Ptr> withData = caldav->itemListWithDataQueries();
        QCOMPARE(withData.size(), 3);
        QTest::newRow("events with data")
                << withData.at(0) << listQuery(QStringLiteral("VEVENT"), QString(), true);
        QTest::newRow("todos with data")
                << withData.at(1) << listQuery(QStringLiteral("VTODO"), QString(), true);
        QTest::newRow("journals with data, start only")
                << withParameters(caldav->itemListWithDataQueries().at(2),
                                  {{QStringLiteral("start"), start}})
                << listQuery(QStringLiteral("VJOURNAL"),
                             C + QStringLiteral("time-range(start=") + start + QLatin1Char(')'),
                             true);
        QTest::newRow("every component with data: VCALENDAR filter alone")
                << caldav->itemListAllWithDataQuery() << listQuery(QString(), QString(), true);
        QTest::newRow("sync, initial")
                << caldav->syncCollectionQuery(QString(), false) << syncQuery(QString());
        QTest::newRow("sync, with token and data")
                << caldav->syncCollectionQuery(QStringLiteral("http://h/sync/42"), true)
                << syncQuery(QStringLiteral("http://h/sync/42"),
                             C + QStringLiteral("calendar-data"));

        const QString multigetProp = D + QStringLiteral("prop[") + D + QStringLiteral("getetag,")
                + C + QStringLiteral("calendar-data]");
        auto hrefs = [&](const QStringList &paths) -> QString {
            QString out = C + QStringLiteral("calendar-multiget[") + multigetProp;
            for (const QString &path : paths)
                out += QLatin1Char(',') + D + QStringLiteral("href[\"") + path
                        + QStringLiteral("\"]");
            return out + QLatin1Char(']');
        };
        QTest::newRow("multiget, two entries in order, paths only")
                << caldav->multigetQuery(
                           {QStringLiteral(
                                    "https://user:secret@dav.example.org:8443/cal/b.ics?x=1#f"),
                            QStringLiteral("http://dav.example.org/cal/a.ics")})
                << hrefs({QStringLiteral("/cal/b.ics"), QStringLiteral("/cal/a.ics")});
        QTest::newRow("multiget, escapes stay escaped")
                << caldav->multigetQuery({QStringLiteral("https://h/cal/a%20b.ics"),
                                          QStringLiteral("https://h/cal/a%2Fb.ics"),
                                          QStringLiteral("https://h/cal/a%23b%3Fc%25d.ics")})
                << hrefs({QStringLiteral("/cal/a%20b.ics"), QStringLiteral("/cal/a%2Fb.ics"),
                          QStringLiteral("/cal/a%23b%3Fc%25d.ics")});
        QTest::newRow("multiget, raw characters are encoded")
                << caldav->multigetQuery({QStringLiteral("https://h/cal/a b.ics"),
                                          QStringLiteral("https://h/cal/100%.ics"),
                                          QStringLiteral("https://h/cal/\u00e4.ics")})
                << hrefs({QStringLiteral("/cal/a%20b.ics"), QStringLiteral("/cal/100%25.ics"),
                          QStringLiteral("/cal/%C3%A4.ics")});
        QTest::newRow("multiget, a path alone")
                << caldav->multigetQuery({QStringLiteral("/cal/x.ics")})
                << hrefs({QStringLiteral("/cal/x.ics")});
    }
    void caldavDocuments() { checkDocument(); }

    void carddavDocuments_data()
    {
        addDocumentColumns();
        const DavMultigetProtocol *carddav = multiget(CardDav);
        QCOMPARE(carddav->itemListQueries().size(), 1);

        const QStringList collectionProps = {D + QStringLiteral("displayname"),
                                             D + QStringLiteral("resourcetype"),
                                             CS + QStringLiteral("getctag")};
        QTest::newRow("collections") << carddav->collectionListQuery() << propfind(collectionProps);
        const XMLQueryBuilder::Ptr withToken = carddav->collectionListQuery();
        withToken->setQueryParameter(QStringLiteral("syncToken"), true);
        QTest::newRow("collections with sync token")
                << withToken
                << propfind(collectionProps + QStringList{D + QStringLiteral("sync-token")});
        QCOMPARE(carddav->itemListWithDataQueries().size(), 1);
        QCOMPARE(carddav->contentTypeOfData("BEGIN:VCARD\r\nEND:VCARD\r\n"),
                 QStringLiteral("text/directory"));
        QVERIFY(carddav->contentTypeOfData(QByteArray()).isEmpty());
        QVERIFY(carddav->itemListAllWithDataQuery().isNull());
        QTest::newRow("items with data")
                << carddav->itemListWithDataQueries().at(0)
                << CR + QStringLiteral("addressbook-query[") + D + QStringLiteral("prop[") + D
                        + QStringLiteral("getetag,") + D + QStringLiteral("resourcetype,") + CR
                        + QStringLiteral("address-data],") + CR + QStringLiteral("filter]");
        QTest::newRow("sync with data")
                << carddav->syncCollectionQuery(QStringLiteral("t1"), true)
                << syncQuery(QStringLiteral("t1"), CR + QStringLiteral("address-data"));
        QTest::newRow("items") << carddav->itemListQueries().at(0)
                               << propfind({D + QStringLiteral("displayname"),
                                            D + QStringLiteral("resourcetype"),
                                            D + QStringLiteral("getetag")});

        const QString multigetProp = D + QStringLiteral("prop[") + D + QStringLiteral("getetag,")
                + CR + QStringLiteral("address-data[") + D + QStringLiteral("allprop]]");
        auto hrefs = [&](const QStringList &urls) -> QString {
            QString out = CR + QStringLiteral("addressbook-multiget[") + multigetProp;
            for (const QString &url : urls)
                out += QLatin1Char(',') + D + QStringLiteral("href[\"") + url
                        + QStringLiteral("\"]");
            return out + QLatin1Char(']');
        };
        QTest::newRow("multiget, full URLs in order, no user info")
                << carddav->multigetQuery(
                           {QStringLiteral("https://user:secret@dav.example.org:8443/book/b.vcf"),
                            QStringLiteral("http://dav.example.org/book/a.vcf?x=1#f")})
                << hrefs({QStringLiteral("https://dav.example.org:8443/book/b.vcf"),
                          QStringLiteral("http://dav.example.org/book/a.vcf?x=1#f")});
        QTest::newRow("multiget, encoded")
                << carddav->multigetQuery({QStringLiteral("https://h/book/a b.vcf"),
                                           QStringLiteral("https://h/book/a%2Fb%23c.vcf"),
                                           QStringLiteral("https://h/book/\u00e4.vcf")})
                << hrefs({QStringLiteral("https://h/book/a%20b.vcf"),
                          QStringLiteral("https://h/book/a%2Fb%23c.vcf"),
                          QStringLiteral("https://h/book/%C3%A4.vcf")});
    }
    void carddavDocuments() { checkDocument(); }

    void groupdavDocuments_data()
    {
        addDocumentColumns();
        const DavProtocolBase *groupdav = protocol(GroupDav);
        QCOMPARE(groupdav->itemListQueries().size(), 1);
        QTest::newRow("collections") << groupdav->collectionListQuery()
                                     << propfind({D + QStringLiteral("displayname"),
                                                  D + QStringLiteral("resourcetype")});
        QTest::newRow("items") << groupdav->itemListQueries().at(0)
                               << propfind({D + QStringLiteral("displayname"),
                                            D + QStringLiteral("resourcetype"),
                                            D + QStringLiteral("getetag")});
        // Time ranges are handed to every list builder; GroupDAV ignores them.
        QTest::newRow("items, range ignored")
                << withParameters(groupdav->itemListQueries().at(0),
                                  {{QStringLiteral("start"), QStringLiteral("20240101T000000Z")}})
                << propfind({D + QStringLiteral("displayname"), D + QStringLiteral("resourcetype"),
                             D + QStringLiteral("getetag")});
        // No data element to ask for: the token and etags only.
        QVERIFY(groupdav->itemListWithDataQueries().isEmpty());
        QVERIFY(groupdav->itemListAllWithDataQuery().isNull());
        QTest::newRow("sync, data asked but none known")
                << groupdav->syncCollectionQuery(QStringLiteral("t"), true)
                << syncQuery(QStringLiteral("t"));
    }
    void groupdavDocuments() { checkDocument(); }

    // Every request document, as sent, declares its namespaces once on the root with a prefix
    // and nowhere below: a server in use reads an inline default declaration
    // (<calendar-color xmlns="http://apple.com/ns/ical/"/>) as DAV:.
    void namespacesDeclaredOnceOnTheRoot_data()
    {
        QTest::addColumn<XMLQueryBuilder::Ptr>("builder");
        QTest::addColumn<QStringList>("declarations");

        const QString dav = QStringLiteral("d=DAV:");
        const QString cal = QStringLiteral("c=urn:ietf:params:xml:ns:caldav");
        const QString card = QStringLiteral("card=urn:ietf:params:xml:ns:carddav");
        const QString cs = QStringLiteral("cs=http://calendarserver.org/ns/");
        const QString apple = QStringLiteral("a=http://apple.com/ns/ical/");
        const QString gd = QStringLiteral("g=http://groupdav.org/");
        const DavMultigetProtocol *caldav = multiget(CalDav);
        const DavMultigetProtocol *carddav = multiget(CardDav);
        QTest::newRow("caldav collections")
                << caldav->collectionListQuery() << QStringList{dav, apple, cal, cs};
        QTest::newRow("caldav items") << caldav->itemListQueries().at(0) << QStringList{cal, dav};
        QTest::newRow("caldav multiget")
                << caldav->multigetQuery({QStringLiteral("/cal/a.ics")}) << QStringList{cal, dav};
        QTest::newRow("caldav sync")
                << caldav->syncCollectionQuery(QStringLiteral("t"), true) << QStringList{dav, cal};
        QTest::newRow("carddav collections")
                << carddav->collectionListQuery() << QStringList{dav, cs};
        QTest::newRow("carddav multiget") << carddav->multigetQuery({QStringLiteral("/book/a.vcf")})
                                          << QStringList{card, dav};
        QTest::newRow("groupdav collections")
                << protocol(GroupDav)->collectionListQuery() << QStringList{dav};
        QTest::newRow("home sets")
                << homeSetsQuery(caldavNamespace, QStringLiteral("calendar-home-set"), true)
                << QStringList{dav, cal};
        QTest::newRow("principal search") << principalPropertySearchQuery(
                {davNamespace, QStringLiteral("displayname")}, QStringLiteral("ann"),
                {{caldavNamespace, QStringLiteral("calendar-home-set")}})
                                          << QStringList{dav, cal};
        QTest::newRow("property update, one without namespace, an unknown one")
                << propertyUpdateQuery(
                           {{appleIcalNamespace, QStringLiteral("calendar-color"),
                             QStringLiteral("#ff0000ff")},
                            {QString(), QStringLiteral("displayname"), QStringLiteral("Home")},
                            {QStringLiteral("urn:example"), QStringLiteral("x"),
                             QStringLiteral("y")}},
                           {{groupdavNamespace, QStringLiteral("z"), QString()}})
                << QStringList{dav, apple, QStringLiteral("x1=urn:example"), gd};
    }
    void namespacesDeclaredOnceOnTheRoot()
    {
        QFETCH(XMLQueryBuilder::Ptr, builder);
        QFETCH(QStringList, declarations);

        const QString text = requestText(builder->buildDocument());
        QXmlStreamReader reader(text);
        int depth = 0;
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::EndElement)
                --depth;
            if (token != QXmlStreamReader::StartElement)
                continue;
            ++depth;
            QStringList declared;
            for (const QXmlStreamNamespaceDeclaration &d : reader.namespaceDeclarations())
                declared << d.prefix().toString() + QLatin1Char('=') + d.namespaceUri().toString();
            if (depth == 1)
                QCOMPARE(declared, declarations);
            else
                QVERIFY2(declared.isEmpty(), qPrintable(text));
            QVERIFY2(!reader.prefix().isEmpty(), qPrintable(text));
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    }

    void contentTypeOfData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("type");
        const QString event = QStringLiteral("application/x-vnd.varnel.calendar.event");
        QTest::newRow("event") << QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n"
                                             "UID:a\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
                               << event;
        QTest::newRow("to-do after a time zone, LF only, lower case")
                << QByteArray("begin:vcalendar\nBEGIN:VTIMEZONE\nTZID:X\nBEGIN:STANDARD\n"
                              "END:STANDARD\nEND:VTIMEZONE\nbegin:vtodo\nEND:VTODO\n")
                << QStringLiteral("application/x-vnd.varnel.calendar.todo");
        QTest::newRow("journal") << QByteArray(
                "BEGIN:VCALENDAR\r\nBEGIN:VJOURNAL\r\nEND:VJOURNAL\r\n")
                                 << QStringLiteral("application/x-vnd.varnel.calendar.journal");
        QTest::newRow("free/busy: none of the listed types")
                << QByteArray("BEGIN:VCALENDAR\r\nBEGIN:VFREEBUSY\r\nEND:VFREEBUSY\r\n")
                << QString();
        QTest::newRow("time zone alone") << QByteArray("BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\n"
                                                       "BEGIN:DAYLIGHT\r\n")
                                         << QString();
        QTest::newRow("no data") << QByteArray() << QString();
    }
    void contentTypeOfData()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, type);
        QCOMPARE(protocol(CalDav)->contentTypeOfData(data), type);
        // Every type named is one a per-component query uses.
        if (!type.isEmpty()) {
            bool known = false;
            for (const XMLQueryBuilder::Ptr &builder : protocol(CalDav)->itemListQueries())
                known = known || builder->itemMimeType() == type;
            QVERIFY(known);
        }
    }

    void multigetWithoutUrlsHasNoRoot_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::newRow("CalDAV") << int(CalDav);
        QTest::newRow("CardDAV") << int(CardDav);
    }
    void multigetWithoutUrlsHasNoRoot()
    {
        QFETCH(int, protocol);
        const DavMultigetProtocol *p = multiget(Protocol(protocol));
        XMLQueryBuilder::Ptr builder = p->multigetQuery({});
        QVERIFY(builder->buildDocument().documentElement().isNull());
        QVERIFY(builder->buildDocument().childNodes().isEmpty());
        // A parameter taken away later counts like one never given.
        builder = p->multigetQuery({QStringLiteral("https://h/x")});
        builder->setQueryParameter(QStringLiteral("urls"), QVariant());
        QVERIFY(builder->buildDocument().documentElement().isNull());
    }

    void protocolAnswers_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<bool>("principals");
        QTest::addColumn<bool>("report");
        QTest::addColumn<bool>("useMultiget");
        QTest::addColumn<QString>("homeSet");
        QTest::addColumn<QString>("homeSetNS");
        QTest::addColumn<QStringList>("listMimeTypes");
        QTest::addColumn<QString>("dataNamespace");
        QTest::addColumn<QString>("dataName");

        QTest::newRow("CalDAV")
                << int(CalDav) << true << true << true << QStringLiteral("calendar-home-set")
                << QStringLiteral("urn:ietf:params:xml:ns:caldav")
                << QStringList{QStringLiteral("application/x-vnd.varnel.calendar.event"),
                               QStringLiteral("application/x-vnd.varnel.calendar.todo"),
                               QStringLiteral("application/x-vnd.varnel.calendar.journal")}
                << QStringLiteral("urn:ietf:params:xml:ns:caldav")
                << QStringLiteral("calendar-data");
        QTest::newRow("CardDAV") << int(CardDav) << true << false << true
                                 << QStringLiteral("addressbook-home-set")
                                 << QStringLiteral("urn:ietf:params:xml:ns:carddav")
                                 << QStringList{QStringLiteral("text/directory")}
                                 << QStringLiteral("urn:ietf:params:xml:ns:carddav")
                                 << QStringLiteral("address-data");
        // No multiget class: the data element is not asked for.
        QTest::newRow("GroupDAV") << int(GroupDav) << false << false << false << QString()
                                  << QString() << QStringList{QString()} << QString() << QString();
    }
    void protocolAnswers()
    {
        QFETCH(int, protocol);
        QFETCH(bool, principals);
        QFETCH(bool, report);
        QFETCH(bool, useMultiget);
        QFETCH(QString, homeSet);
        QFETCH(QString, homeSetNS);
        QFETCH(QStringList, listMimeTypes);
        QFETCH(QString, dataNamespace);
        QFETCH(QString, dataName);

        const DavProtocolBase *p = DavRequestFactory::protocolFor(Protocol(protocol));
        QVERIFY(p);
        QCOMPARE(p->supportsPrincipalLookup(), principals);
        QCOMPARE(p->listsWithReport(), report);
        QCOMPARE(p->useMultiget(), useMultiget);
        QCOMPARE(p->principalHomeSet(), homeSet);
        QCOMPARE(p->principalHomeSet().isNull(), homeSet.isNull());
        QCOMPARE(p->principalHomeSetNS(), homeSetNS);
        QCOMPARE(p->principalHomeSetNS().isNull(), homeSetNS.isNull());
        QCOMPARE(p->collectionListQuery()->itemMimeType(), QString());

        QStringList mimeTypes;
        for (const XMLQueryBuilder::Ptr &builder : p->itemListQueries())
            mimeTypes << builder->itemMimeType();
        QCOMPARE(mimeTypes, listMimeTypes);

        const auto *m = dynamic_cast<const DavMultigetProtocol *>(p);
        QCOMPARE(m != nullptr, useMultiget);
        if (m) {
            QCOMPARE(m->itemDataNamespace(), dataNamespace);
            QCOMPARE(m->itemDataName(), dataName);
            const QStringList urls{QStringLiteral("https://h/a"), QStringLiteral("https://h/b")};
            const XMLQueryBuilder::Ptr builder = m->multigetQuery(urls);
            QCOMPARE(builder->queryParameter(QStringLiteral("urls")).toStringList(), urls);
            QCOMPARE(builder->itemMimeType(), QString());
        }
    }

    void buildersAreFreshAndKeepTheirParameters()
    {
        const DavProtocolBase *caldav = protocol(CalDav);
        const XMLQueryBuilder::Ptr a = caldav->collectionListQuery();
        const XMLQueryBuilder::Ptr b = caldav->collectionListQuery();
        QVERIFY(a != b);
        a->setQueryParameter(QStringLiteral("start"), QStringLiteral("one"));
        a->setQueryParameter(QStringLiteral("start"), QStringLiteral("two"));
        QCOMPARE(a->queryParameter(QStringLiteral("start")).toString(), QStringLiteral("two"));
        QVERIFY(!b->queryParameter(QStringLiteral("start")).isValid());
        QVERIFY(b->queryParameter(QStringLiteral("start")).toString().isEmpty());

        // A list builder reused after a range was dropped builds without a range again, and
        // each call gives a document of its own.
        const XMLQueryBuilder::Ptr events = caldav->itemListQueries().at(0);
        events->setQueryParameter(QStringLiteral("start"), QStringLiteral("20240101T000000Z"));
        QDomDocument first = events->buildDocument();
        events->setQueryParameter(QStringLiteral("start"), QString());
        QCOMPARE(DomCompare::canonicalTree(events->buildDocument().documentElement()),
                 listQuery(QStringLiteral("VEVENT")));
        QVERIFY(DomCompare::canonicalTree(first.documentElement())
                        .contains(QLatin1String("time-range")));
    }

    void isProtocolCollection_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("prop");
        QTest::addColumn<bool>("expected");

        QTest::newRow("CalDAV calendar, prefixed")
                << int(CalDav)
                << QStringLiteral(
                           "<d:prop xmlns:d='DAV:' xmlns:c='urn:ietf:params:xml:ns:caldav'>"
                           "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype></d:prop>")
                << true;
        QTest::newRow("CalDAV calendar, default namespaces")
                << int(CalDav)
                << QStringLiteral("<prop xmlns='DAV:'><resourcetype><collection/>"
                                  "<calendar "
                                  "xmlns='urn:ietf:params:xml:ns:caldav'/></resourcetype></prop>")
                << true;
        QTest::newRow("CalDAV, plain collection")
                << int(CalDav)
                << QStringLiteral(
                           "<prop xmlns='DAV:'><resourcetype><collection/></resourcetype></prop>")
                << false;
        QTest::newRow("CalDAV, calendar of another namespace")
                << int(CalDav)
                << QStringLiteral(
                           "<prop xmlns='DAV:'><resourcetype><calendar/></resourcetype></prop>")
                << false;
        QTest::newRow("CalDAV, address book")
                << int(CalDav)
                << QStringLiteral("<prop xmlns='DAV:'><resourcetype><addressbook "
                                  "xmlns='urn:ietf:params:xml:ns:carddav'/></resourcetype></prop>")
                << false;
        QTest::newRow("CardDAV address book")
                << int(CardDav)
                << QStringLiteral("<D:prop xmlns:D='DAV:'><D:resourcetype><D:collection/>"
                                  "<A:addressbook xmlns:A='urn:ietf:params:xml:ns:carddav'/>"
                                  "</D:resourcetype></D:prop>")
                << true;
        QTest::newRow("CardDAV, plain collection")
                << int(CardDav)
                << QStringLiteral(
                           "<prop xmlns='DAV:'><resourcetype><collection/></resourcetype></prop>")
                << false;
        QTest::newRow("CardDAV, calendar")
                << int(CardDav)
                << QStringLiteral("<prop xmlns='DAV:'><resourcetype><calendar "
                                  "xmlns='urn:ietf:params:xml:ns:caldav'/></resourcetype></prop>")
                << false;
        QTest::newRow("GroupDAV to-do folder")
                << int(GroupDav)
                << QStringLiteral("<prop xmlns='DAV:' xmlns:g='http://groupdav.org/'><resourcetype>"
                                  "<collection/><g:vtodo-collection/></resourcetype></prop>")
                << true;
        QTest::newRow("GroupDAV marker at any depth")
                << int(GroupDav)
                << QStringLiteral("<prop xmlns='DAV:'><x><y><vcard-collection "
                                  "xmlns='http://groupdav.org/'/></y></x></prop>")
                << true;
        QTest::newRow("GroupDAV, plain collection")
                << int(GroupDav)
                << QStringLiteral(
                           "<prop xmlns='DAV:'><resourcetype><collection/></resourcetype></prop>")
                << false;
        QTest::newRow("GroupDAV, marker of another namespace")
                << int(GroupDav)
                << QStringLiteral(
                           "<prop "
                           "xmlns='DAV:'><resourcetype><vcard-collection/></resourcetype></prop>")
                << false;
    }
    void isProtocolCollection()
    {
        QFETCH(int, protocol);
        QFETCH(QString, prop);
        QFETCH(bool, expected);
        QDomDocument document;
        const QDomElement element = elementFrom(prop, QStringLiteral("prop"), document);
        QVERIFY(!element.isNull());
        QCOMPARE(DavRequestFactory::protocolFor(Protocol(protocol))->isProtocolCollection(element),
                 expected);
    }

    void readContentTypes_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("propstat");
        QTest::addColumn<int>("expected");

        const int everythingButContacts = 59;
        QTest::newRow("CalDAV VEVENT+VTODO, prefixed")
                << int(CalDav)
                << QStringLiteral(
                           "<d:propstat xmlns:d='DAV:' xmlns:cal='urn:ietf:params:xml:ns:caldav'>"
                           "<d:prop><cal:supported-calendar-component-set>"
                           "<cal:comp name='VEVENT'/><cal:comp name='VTODO'/>"
                           "</cal:supported-calendar-component-set></d:prop>"
                           "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>")
                << int(DavCollection::Events | DavCollection::Todos);
        QTest::newRow("CalDAV, default namespaces, names in any case")
                << int(CalDav)
                << QStringLiteral(
                           "<propstat xmlns='DAV:'><prop><supported-calendar-component-set "
                           "xmlns='urn:ietf:params:xml:ns:caldav'>\n  <comp name='vevent'/>\n"
                           "  <comp name='VJournal'/><comp name='VFREEBUSY'/>"
                           "<comp name='vcalendar'/></supported-calendar-component-set>"
                           "</prop></propstat>")
                << int(DavCollection::Events | DavCollection::Journal | DavCollection::FreeBusy
                       | DavCollection::Calendar);
        QTest::newRow("CalDAV, no component set")
                << int(CalDav)
                << QStringLiteral(
                           "<propstat "
                           "xmlns='DAV:'><prop><displayname>x</displayname></prop></propstat>")
                << everythingButContacts;
        QTest::newRow("CalDAV, empty component set")
                << int(CalDav)
                << QStringLiteral("<propstat xmlns='DAV:'><prop><supported-calendar-component-set "
                                  "xmlns='urn:ietf:params:xml:ns:caldav'/></prop></propstat>")
                << everythingButContacts;
        QTest::newRow("CalDAV, no prop")
                << int(CalDav) << QStringLiteral("<propstat xmlns='DAV:'/>")
                << everythingButContacts;
        QTest::newRow("CalDAV, only an unknown component")
                << int(CalDav)
                << QStringLiteral(
                           "<propstat xmlns='DAV:'><prop><supported-calendar-component-set "
                           "xmlns='urn:ietf:params:xml:ns:caldav'><comp name='VAVAILABILITY'/>"
                           "</supported-calendar-component-set></prop></propstat>")
                << 0;
        QTest::newRow("CalDAV, comp without name contributes nothing")
                << int(CalDav)
                << QStringLiteral(
                           "<propstat xmlns='DAV:'><prop><supported-calendar-component-set "
                           "xmlns='urn:ietf:params:xml:ns:caldav'><comp/><comp name='VTODO'/>"
                           "</supported-calendar-component-set></prop></propstat>")
                << int(DavCollection::Todos);
        QTest::newRow("CalDAV, comp of another namespace is no component")
                << int(CalDav)
                << QStringLiteral(
                           "<propstat xmlns='DAV:'><prop><supported-calendar-component-set "
                           "xmlns='urn:ietf:params:xml:ns:caldav'><comp name='VTODO' "
                           "xmlns='urn:x'/></supported-calendar-component-set></prop></propstat>")
                << everythingButContacts;
        QTest::newRow("CardDAV, anything")
                << int(CardDav) << QStringLiteral("<propstat xmlns='DAV:'/>")
                << int(DavCollection::Contacts);
        QTest::newRow("CardDAV, null element")
                << int(CardDav) << QString() << int(DavCollection::Contacts);
        QTest::newRow("GroupDAV to-dos, prefixed")
                << int(GroupDav)
                << QStringLiteral(
                           "<D:propstat xmlns:D='DAV:' xmlns:G='http://groupdav.org/'><D:prop>"
                           "<D:resourcetype><D:collection/><G:vtodo-collection/>"
                           "</D:resourcetype></D:prop></D:propstat>")
                << int(DavCollection::Todos);
        QTest::newRow("GroupDAV events and to-dos, default namespace")
                << int(GroupDav)
                << QStringLiteral("<propstat xmlns='DAV:'><prop><resourcetype>"
                                  "<vevent-collection xmlns='http://groupdav.org/'/>"
                                  "<vtodo-collection xmlns='http://groupdav.org/'/>"
                                  "</resourcetype></prop></propstat>")
                << int(DavCollection::Events | DavCollection::Todos);
        QTest::newRow("GroupDAV contacts")
                << int(GroupDav)
                << QStringLiteral("<propstat xmlns='DAV:'><prop><resourcetype>"
                                  "<vcard-collection xmlns='http://groupdav.org/'/>"
                                  "</resourcetype></prop></propstat>")
                << int(DavCollection::Contacts);
        QTest::newRow("GroupDAV, marker deeper than resourcetype")
                << int(GroupDav)
                << QStringLiteral("<propstat xmlns='DAV:'><prop><resourcetype><x>"
                                  "<vcard-collection xmlns='http://groupdav.org/'/>"
                                  "</x></resourcetype></prop></propstat>")
                << 0;
        QTest::newRow("GroupDAV, marker of another namespace")
                << int(GroupDav)
                << QStringLiteral("<propstat xmlns='DAV:'><prop><resourcetype>"
                                  "<vcard-collection xmlns='http://groupdav.org/ns/'/>"
                                  "</resourcetype></prop></propstat>")
                << 0;
    }
    void readContentTypes()
    {
        QFETCH(int, protocol);
        QFETCH(QString, propstat);
        QFETCH(int, expected);
        QDomDocument document;
        QDomElement element;
        if (!propstat.isEmpty()) {
            element = elementFrom(propstat, QStringLiteral("propstat"), document);
            QVERIFY(!element.isNull());
        }
        QCOMPARE(int(DavRequestFactory::protocolFor(Protocol(protocol))->readContentTypes(element)),
                 expected);
    }

    void contentTypesFromAnAnswer()
    {
        // The way discovery reads an answer: the successful propstat of each response.
        const QByteArray answer =
                "<?xml version='1.0'?>\n"
                "<multistatus xmlns='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav'>"
                "<response><href>/cal/work/</href>"
                "<propstat><prop><C:supported-calendar-component-set/></prop>"
                "<status>HTTP/1.1 404 Not Found</status></propstat>"
                "<propstat><prop><resourcetype><collection/><C:calendar/></resourcetype>"
                "<C:supported-calendar-component-set><C:comp name='VEVENT'/><C:comp name='VTODO'/>"
                "</C:supported-calendar-component-set></prop>"
                "<status>HTTP/1.1 200 OK</status></propstat></response>"
                "<response><href>/cal/</href><propstat><prop><resourcetype><collection/></"
                "resourcetype>"
                "</prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                "</multistatus>";
        QDomDocument document;
        QVERIFY(parseDavAnswer(answer, document));
        const DavProtocolBase *caldav = protocol(CalDav);
        QStringList found;
        forEachResponse(document.documentElement(), [&](const QDomElement &response) {
            const QDomElement propstat = successfulPropstat(response);
            if (!caldav->isProtocolCollection(
                        findChildElement(propstat, davNamespace, QStringLiteral("prop"))))
                return;
            found << childHref(response) + QString::number(int(caldav->readContentTypes(propstat)));
        });
        QCOMPARE(found, QStringList{QStringLiteral("/cal/work/3")});
    }
};

QTEST_GUILESS_MAIN(ProtocolsTest)
#include "tst_protocols.moc"
