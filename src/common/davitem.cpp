#include "davitem.h"

namespace Ostrel {

class DavItemPrivate : public QSharedData
{
public:
    DavUrl url;
    QString contentType;
    QByteArray data;
    QString etag;
};

/*!
    \class Ostrel::DavItem
    \brief One remote item (a calendar object or a vCard): URL, content type, data and etag.

    Items are what the jobs hand over: DavItemsListJob lists them, DavItemFetchJob and
    DavItemsFetchJob fill in their data, DavItemCreateJob, DavItemModifyJob and DavItemDeleteJob
    write them. The etag is the version the server gave; a write that names it succeeds only
    while the server still has that version. A value type, implicitly shared (copies share the
    data bytes); copies may be used in any thread.
*/

/*!
    \typedef Ostrel::DavItem::List
    A list of items.
*/

/*!
    An empty item.
*/
DavItem::DavItem() : d(new DavItemPrivate) { }

/*!
    The item at \a url with \a contentType (a MIME type such as \c text/calendar), the raw
    \a data and the \a etag (empty for an item the server has not given one yet).
*/
DavItem::DavItem(const DavUrl &url, const QString &contentType, const QByteArray &data,
                 const QString &etag)
    : d(new DavItemPrivate)
{
    d->url = url;
    d->contentType = contentType;
    d->data = data;
    d->etag = etag;
}

/*!
    Copies \a other (sharing its data).
*/
DavItem::DavItem(const DavItem &other) = default;
/*!
    Moves \a other into this item.
*/
DavItem::DavItem(DavItem &&other) noexcept = default;
/*!
    Destroys the item.
*/
DavItem::~DavItem() = default;
/*!
    Makes this a copy of \a other.
*/
DavItem &DavItem::operator=(const DavItem &other) = default;
/*!
    Moves \a other into this item.
*/
DavItem &DavItem::operator=(DavItem &&other) noexcept = default;

/*!
    Sets the item's URL to \a url.
*/
void DavItem::setUrl(const DavUrl &url)
{
    d->url = url;
}

/*!
    The item's URL.
*/
DavUrl DavItem::url() const
{
    return d->url;
}

/*!
    Sets the content type to \a contentType.
*/
void DavItem::setContentType(const QString &contentType)
{
    d->contentType = contentType;
}

/*!
    The content type as the job that made the item learnt it.
*/
QString DavItem::contentType() const
{
    return d->contentType;
}

/*!
    Sets the raw data to \a data.
*/
void DavItem::setData(const QByteArray &data)
{
    d->data = data;
}

/*!
    The raw data (iCalendar or vCard bytes); empty when not fetched.
*/
QByteArray DavItem::data() const
{
    return d->data;
}

/*!
    Sets the etag to \a etag.
*/
void DavItem::setEtag(const QString &etag)
{
    d->etag = etag;
}

/*!
    The etag, exactly as the server sent it (quotes included).
*/
QString DavItem::etag() const
{
    return d->etag;
}

/*!
    Writes \a item to \a stream: URL, content type, data, etag.
*/
QDataStream &operator<<(QDataStream &stream, const DavItem &item)
{
    stream << item.url() << item.contentType() << item.data() << item.etag();
    return stream;
}

/*!
    Reads \a item from \a stream as operator<<() wrote it.
*/
QDataStream &operator>>(QDataStream &stream, DavItem &item)
{
    DavUrl url;
    QString contentType;
    QByteArray data;
    QString etag;
    stream >> url >> contentType >> data >> etag;
    item = DavItem(url, contentType, data, etag);
    return stream;
}

} // namespace Ostrel
