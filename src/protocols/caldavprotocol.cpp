/*
 * Supplies the CalDAV side of a DAV client: the XML bodies of its queries and the reading of what
 * is particular to calendars. The listing builders share one base that writes the common query,
 * and subclasses add the component they want; a separate builder fetches named items. The protocol
 * class creates these builders, sets their parameters and hands them out, and the document is
 * built only when buildDocument() is called, so parameters have to be set before that. The same
 * class recognises calendars, reads which components they hold and tells the MIME type of an item
 * from its data.
 */
#include "caldavprotocol_p.h"

#include "davnamespaces_p.h"
#include "davxml_p.h"
#include "icalendarcomponent_p.h"

#include <QUrl>

namespace Ostrel {

namespace {

// The three MIME types are given both by the listing builders and by contentTypeOfData(), so that
// an item has the same type whichever way it was found.
QString eventMimeType()
{
    return QStringLiteral("application/x-vnd.varnel.calendar.event");
}

QString todoMimeType()
{
    return QStringLiteral("application/x-vnd.varnel.calendar.todo");
}

QString journalMimeType()
{
    return QStringLiteral("application/x-vnd.varnel.calendar.journal");
}

// <!ELEMENT calendar-query ((DAV:allprop | DAV:propname | DAV:prop)?, filter, timezone?)>
// with the component filter VCALENDAR > `component`, optionally limited to a time range.
// With the parameter "data" true the prop asks for calendar-data too.
class CaldavListQueryBuilder : public XMLQueryBuilder
{
public:
    QDomDocument buildDocument() const override
    {
        const QString start = queryParameter(QStringLiteral("start")).toString();
        const QString end = queryParameter(QStringLiteral("end")).toString();

        QDomDocument document;
        // QDomElement is a handle onto a shared node, so what is appended to the returned filter
        // ends up in `document`.
        const QDomElement calendarFilter = appendQuery(document);
        QDomElement componentFilter =
                appendElement(calendarFilter, caldavNamespace, QStringLiteral("comp-filter"));
        componentFilter.setAttribute(QStringLiteral("name"), component());
        // A time-range needs at least one of its two bounds, so the element is left out when both
        // are empty. With only "start" set it carries that one attribute and is open towards the
        // future.
        if (!start.isEmpty() || !end.isEmpty()) {
            QDomElement range =
                    appendElement(componentFilter, caldavNamespace, QStringLiteral("time-range"));
            if (!start.isEmpty())
                range.setAttribute(QStringLiteral("start"), start);
            if (!end.isEmpty())
                range.setAttribute(QStringLiteral("end"), end);
        }
        return document;
    }

protected:
    // The name of the component inside VCALENDAR that the query is limited to, such as "VEVENT".
    virtual QString component() const = 0;

    // The query up to its VCALENDAR comp-filter, which it returns.
    QDomElement appendQuery(QDomDocument &document) const
    {
        const QDomElement query =
                appendRootElement(document, caldavNamespace, QStringLiteral("calendar-query"));
        // The prop has to come before the filter, as the DTD above fixes the order of the
        // children.
        const QDomElement prop = appendElement(query, davNamespace, QStringLiteral("prop"));
        appendElement(prop, davNamespace, QStringLiteral("getetag"));
        appendElement(prop, davNamespace, QStringLiteral("resourcetype"));
        // Without this parameter the answer carries just etags and resource types, which is enough
        // to find out what changed without transferring every item.
        if (queryParameter(QStringLiteral("data")).toBool())
            appendElement(prop, caldavNamespace, QStringLiteral("calendar-data"));
        const QDomElement filter = appendElement(query, caldavNamespace, QStringLiteral("filter"));
        QDomElement calendarFilter =
                appendElement(filter, caldavNamespace, QStringLiteral("comp-filter"));
        // VCALENDAR is the outermost component of an iCalendar object, so the component filters
        // have to be nested in this one.
        calendarFilter.setAttribute(QStringLiteral("name"), QStringLiteral("VCALENDAR"));
        return calendarFilter;
    }
};

// <!ELEMENT calendar-query ((DAV:allprop | DAV:propname | DAV:prop)?, filter, timezone?)>
// with calendar-data and only the VCALENDAR comp-filter: every calendar object at once.
class CaldavListAllWithDataQueryBuilder : public CaldavListQueryBuilder
{
public:
    // Set in the constructor because fetching the data is the whole point of this builder; callers
    // need not ask for it.
    CaldavListAllWithDataQueryBuilder() { setQueryParameter(QStringLiteral("data"), true); }

    // Stops at the VCALENDAR filter, so component() and the "start" and "end" parameters have no
    // effect here.
    QDomDocument buildDocument() const override
    {
        QDomDocument document;
        appendQuery(document);
        return document;
    }

    QString itemMimeType() const override { return QString(); }

protected:
    QString component() const override { return QString(); }
};

// This builder and the next two differ only in the pair they supply: the component to filter by
// and the MIME type of what it finds. The two have to match.
class CaldavListEventQueryBuilder : public CaldavListQueryBuilder
{
public:
    QString itemMimeType() const override { return eventMimeType(); }

protected:
    QString component() const override { return QStringLiteral("VEVENT"); }
};

class CaldavListTodoQueryBuilder : public CaldavListQueryBuilder
{
public:
    QString itemMimeType() const override { return todoMimeType(); }

protected:
    QString component() const override { return QStringLiteral("VTODO"); }
};

class CaldavListJournalQueryBuilder : public CaldavListQueryBuilder
{
public:
    QString itemMimeType() const override { return journalMimeType(); }

protected:
    QString component() const override { return QStringLiteral("VJOURNAL"); }
};

// <!ELEMENT calendar-multiget ((DAV:allprop | DAV:propname | DAV:prop)?, DAV:href+)>
class CaldavMultigetQueryBuilder : public XMLQueryBuilder
{
public:
    QDomDocument buildDocument() const override
    {
        const QStringList urls = queryParameter(QStringLiteral("urls")).toStringList();
        QDomDocument document;
        // calendar-multiget requires at least one href, so an empty list gives a document without
        // a root element instead of an invalid query.
        if (urls.isEmpty())
            return document;

        const QDomElement multiget =
                appendRootElement(document, caldavNamespace, QStringLiteral("calendar-multiget"));
        const QDomElement prop = appendElement(multiget, davNamespace, QStringLiteral("prop"));
        appendElement(prop, davNamespace, QStringLiteral("getetag"));
        appendElement(prop, caldavNamespace, QStringLiteral("calendar-data"));
        for (const QString &url : urls) {
            // An href is a URI reference (RFC 4918): the path goes out as encoded as it came,
            // so "%2F" or "%23" in a name stay what they are.
            QDomElement href = appendElement(multiget, davNamespace, QStringLiteral("href"));
            href.appendChild(document.createTextNode(
                    QUrl(url, QUrl::TolerantMode).path(QUrl::FullyEncoded)));
        }
        return document;
    }

    QString itemMimeType() const override { return QString(); }
};

} // namespace

bool CaldavProtocol::supportsPrincipalLookup() const
{
    return true;
}

// calendar-query, which the listing builders write, is the body of a REPORT request.
bool CaldavProtocol::listsWithReport() const
{
    return true;
}

// Forms one qualified property name together with principalHomeSetNS(); the two have to be changed
// together.
QString CaldavProtocol::principalHomeSet() const
{
    return QStringLiteral("calendar-home-set");
}

QString CaldavProtocol::principalHomeSetNS() const
{
    return caldavNamespace;
}

// The properties the other methods depend on have to be asked for here: isProtocolCollection()
// looks for the calendar element, which servers put in resourcetype, and readContentTypes() needs
// the supported component set.
XMLQueryBuilder::Ptr CaldavProtocol::collectionListQuery() const
{
    return collectionPropfindQuery({
            {davNamespace, QStringLiteral("displayname")},
            {davNamespace, QStringLiteral("resourcetype")},
            {appleIcalNamespace, QStringLiteral("calendar-color")},
            {caldavNamespace, QStringLiteral("supported-calendar-component-set")},
            {davNamespace, QStringLiteral("current-user-privilege-set")},
            {calendarServerNamespace, QStringLiteral("getctag")},
    });
}

bool CaldavProtocol::isProtocolCollection(const QDomElement &propElement) const
{
    // Searches all descendants, so the calendar element is found inside resourcetype without
    // stepping there first. The namespace is compared as well, so an element called "calendar"
    // from another vocabulary does not count.
    return !propElement.elementsByTagNameNS(caldavNamespace, QStringLiteral("calendar")).isEmpty();
}

QList<XMLQueryBuilder::Ptr> CaldavProtocol::itemListQueries() const
{
    return {
            XMLQueryBuilder::Ptr(new CaldavListEventQueryBuilder),
            XMLQueryBuilder::Ptr(new CaldavListTodoQueryBuilder),
            XMLQueryBuilder::Ptr(new CaldavListJournalQueryBuilder),
    };
}

DavCollection::ContentTypes
CaldavProtocol::readContentTypes(const QDomElement &propstatElement) const
{
    const QDomElement prop =
            findChildElement(propstatElement, davNamespace, QStringLiteral("prop"));
    const QDomElement componentSet = findChildElement(
            prop, caldavNamespace, QStringLiteral("supported-calendar-component-set"));
    const QString comp = QStringLiteral("comp");
    // A missing prop or component set also leads to a null element here, and so to the default
    // below.
    QDomElement component = findChildElement(componentSet, caldavNamespace, comp);
    // A calendar that does not say what it holds may hold anything but contacts.
    if (component.isNull())
        return DavCollection::Events | DavCollection::Todos | DavCollection::FreeBusy
                | DavCollection::Journal | DavCollection::Calendar;

    DavCollection::ContentTypes types;
    for (; !component.isNull();
         component = findNextSiblingElement(component, caldavNamespace, comp)) {
        const QString name = component.attribute(QStringLiteral("name")).toLower();
        if (name == QLatin1String("vevent"))
            types |= DavCollection::Events;
        else if (name == QLatin1String("vtodo"))
            types |= DavCollection::Todos;
        else if (name == QLatin1String("vjournal"))
            types |= DavCollection::Journal;
        else if (name == QLatin1String("vcalendar"))
            types |= DavCollection::Calendar;
        else if (name == QLatin1String("vfreebusy"))
            types |= DavCollection::FreeBusy;
    }
    return types;
}

QList<XMLQueryBuilder::Ptr> CaldavProtocol::itemListWithDataQueries() const
{
    QList<XMLQueryBuilder::Ptr> queries = itemListQueries();
    // The list holds pointers, so setting the parameter through a const reference still reaches
    // the builders that are returned; std::as_const only keeps the loop from detaching the list.
    for (const XMLQueryBuilder::Ptr &builder : std::as_const(queries))
        builder->setQueryParameter(QStringLiteral("data"), true);
    return queries;
}

// The alternative to the three queries of itemListWithDataQueries(): one request for everything,
// at the price of no filter by component or time and no MIME type known in advance.
XMLQueryBuilder::Ptr CaldavProtocol::itemListAllWithDataQuery() const
{
    return XMLQueryBuilder::Ptr(new CaldavListAllWithDataQueryBuilder);
}

QString CaldavProtocol::contentTypeOfData(const QByteArray &data) const
{
    const QByteArrayView component = firstCalendarComponent(data);
    if (component.compare("VEVENT", Qt::CaseInsensitive) == 0)
        return eventMimeType();
    if (component.compare("VTODO", Qt::CaseInsensitive) == 0)
        return todoMimeType();
    if (component.compare("VJOURNAL", Qt::CaseInsensitive) == 0)
        return journalMimeType();
    return QString();
}

XMLQueryBuilder::Ptr CaldavProtocol::multigetQuery(const QStringList &urls) const
{
    XMLQueryBuilder::Ptr builder(new CaldavMultigetQueryBuilder);
    // The URLs are only stored here; the builder reduces them to paths when it writes the
    // document. The parameter name has to be the one it reads there.
    builder->setQueryParameter(QStringLiteral("urls"), urls);
    return builder;
}

// With itemDataName() this names the element that carries an item's content. It has to be the same
// calendar-data element that the query builders above ask for, or the content in the answers would
// not be recognised.
QString CaldavProtocol::itemDataNamespace() const
{
    return caldavNamespace;
}

QString CaldavProtocol::itemDataName() const
{
    return QStringLiteral("calendar-data");
}

} // namespace Ostrel
