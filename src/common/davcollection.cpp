#include "davcollection.h"

namespace Ostrel {

class DavCollectionPrivate : public QSharedData
{
public:
    DavCollection::ContentTypes contentTypes;
    QString ctag;
    QString syncToken;
    DavUrl url;
    QString displayName;
    QColor color;
    Privileges privileges;
};

/*!
    \class Ostrel::DavCollection
    \brief One collection on a DAV server: a calendar, an address book or a GroupDAV folder.

    DavCollectionsFetchJob finds them. The change tag (CTag()) and the sync token
    (syncToken()) tell whether anything changed since the last look; privileges() what the
    user may do. Values are stored as given; nothing is checked. A value type, implicitly
    shared; copies may be used in any thread.
*/

/*!
    \typedef Ostrel::DavCollection::List
    A list of collections.
*/

/*!
    \enum DavCollection::ContentType
    The kinds of items a collection holds.
    \var Ostrel::DavCollection::Events
    Events (VEVENT).
    \var Ostrel::DavCollection::Todos
    To-dos (VTODO).
    \var Ostrel::DavCollection::Contacts
    Contacts (vCards).
    \var Ostrel::DavCollection::FreeBusy
    Free/busy information (VFREEBUSY).
    \var Ostrel::DavCollection::Journal
    Journal entries (VJOURNAL).
    \var Ostrel::DavCollection::Calendar
    A calendar whose components the server did not restrict.
*/

/*!
    \typedef Ostrel::DavCollection::ContentTypes
    A combination of ContentType values.
*/

/*!
    An empty collection.
*/
DavCollection::DavCollection() : d(new DavCollectionPrivate) { }

/*!
    The collection at \a url named \a displayName, holding \a contentTypes. Privileges start as
    \c All alone: nothing is known to be withheld.
*/
DavCollection::DavCollection(const DavUrl &url, const QString &displayName,
                             ContentTypes contentTypes)
    : d(new DavCollectionPrivate)
{
    d->url = url;
    d->displayName = displayName;
    d->contentTypes = contentTypes;
    d->privileges = All;
}

/*!
    Copies \a other (sharing its data).
*/
DavCollection::DavCollection(const DavCollection &other) = default;
/*!
    Moves \a other into this value.
*/
DavCollection::DavCollection(DavCollection &&other) noexcept = default;
/*!
    Destroys the value.
*/
DavCollection::~DavCollection() = default;
/*!
    Makes this a copy of \a other.
*/
DavCollection &DavCollection::operator=(const DavCollection &other) = default;
/*!
    Moves \a other into this value.
*/
DavCollection &DavCollection::operator=(DavCollection &&other) noexcept = default;

/*!
    Sets the URL to \a url.
*/
void DavCollection::setUrl(const DavUrl &url)
{
    d->url = url;
}

/*!
    The collection's URL.
*/
DavUrl DavCollection::url() const
{
    return d->url;
}

/*!
    Sets the display name to \a displayName.
*/
void DavCollection::setDisplayName(const QString &displayName)
{
    d->displayName = displayName;
}

/*!
    The name to show (DAV:displayname); may be empty.
*/
QString DavCollection::displayName() const
{
    return d->displayName;
}

/*!
    Sets the change tag to \a ctag.
*/
void DavCollection::setCTag(const QString &ctag)
{
    d->ctag = ctag;
}

/*!
    The change tag (getctag): it changes whenever an item of the collection changes, so an
    unchanged tag means nothing needs listing. Empty when the server offers none.
*/
QString DavCollection::CTag() const
{
    return d->ctag;
}

/*!
    Sets the sync token to \a token.
*/
void DavCollection::setSyncToken(const QString &token)
{
    d->syncToken = token;
}

/*!
    The collection's DAV:sync-token (RFC 6578) as discovery read it (see
    DavCollectionsFetchJob::setFetchSyncToken()); empty when the server offers none. A
    DavSyncCollectionJob starts from it.
*/
QString DavCollection::syncToken() const
{
    return d->syncToken;
}

/*!
    Sets the color to \a color.
*/
void DavCollection::setColor(const QColor &color)
{
    d->color = color;
}

/*!
    The collection's color; invalid when it has none.
*/
QColor DavCollection::color() const
{
    return d->color;
}

/*!
    Sets the kinds of items to \a contentTypes.
*/
void DavCollection::setContentTypes(ContentTypes contentTypes)
{
    d->contentTypes = contentTypes;
}

/*!
    The kinds of items the collection holds.
*/
DavCollection::ContentTypes DavCollection::contentTypes() const
{
    return d->contentTypes;
}

/*!
    Sets the current user's privileges to \a privileges.
*/
void DavCollection::setPrivileges(Privileges privileges)
{
    d->privileges = privileges;
}

/*!
    What the current user may do with the collection.
*/
Privileges DavCollection::privileges() const
{
    return d->privileges;
}

} // namespace Ostrel
