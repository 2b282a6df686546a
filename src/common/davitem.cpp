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

DavItem::DavItem() : d(new DavItemPrivate) { }

DavItem::DavItem(const DavUrl &url, const QString &contentType, const QByteArray &data,
                 const QString &etag)
    : d(new DavItemPrivate)
{
    d->url = url;
    d->contentType = contentType;
    d->data = data;
    d->etag = etag;
}

DavItem::DavItem(const DavItem &other) = default;
DavItem::DavItem(DavItem &&other) noexcept = default;
DavItem::~DavItem() = default;
DavItem &DavItem::operator=(const DavItem &other) = default;
DavItem &DavItem::operator=(DavItem &&other) noexcept = default;

void DavItem::setUrl(const DavUrl &url)
{
    d->url = url;
}

DavUrl DavItem::url() const
{
    return d->url;
}

void DavItem::setContentType(const QString &contentType)
{
    d->contentType = contentType;
}

QString DavItem::contentType() const
{
    return d->contentType;
}

void DavItem::setData(const QByteArray &data)
{
    d->data = data;
}

QByteArray DavItem::data() const
{
    return d->data;
}

void DavItem::setEtag(const QString &etag)
{
    d->etag = etag;
}

QString DavItem::etag() const
{
    return d->etag;
}

QDataStream &operator<<(QDataStream &stream, const DavItem &item)
{
    stream << item.url() << item.contentType() << item.data() << item.etag();
    return stream;
}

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
