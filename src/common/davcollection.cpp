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

DavCollection::DavCollection() : d(new DavCollectionPrivate) { }

DavCollection::DavCollection(const DavUrl &url, const QString &displayName,
                             ContentTypes contentTypes)
    : d(new DavCollectionPrivate)
{
    d->url = url;
    d->displayName = displayName;
    d->contentTypes = contentTypes;
    d->privileges = All;
}

DavCollection::DavCollection(const DavCollection &other) = default;
DavCollection::DavCollection(DavCollection &&other) noexcept = default;
DavCollection::~DavCollection() = default;
DavCollection &DavCollection::operator=(const DavCollection &other) = default;
DavCollection &DavCollection::operator=(DavCollection &&other) noexcept = default;

void DavCollection::setUrl(const DavUrl &url)
{
    d->url = url;
}

DavUrl DavCollection::url() const
{
    return d->url;
}

void DavCollection::setDisplayName(const QString &displayName)
{
    d->displayName = displayName;
}

QString DavCollection::displayName() const
{
    return d->displayName;
}

void DavCollection::setCTag(const QString &ctag)
{
    d->ctag = ctag;
}

QString DavCollection::CTag() const
{
    return d->ctag;
}

void DavCollection::setSyncToken(const QString &token)
{
    d->syncToken = token;
}

QString DavCollection::syncToken() const
{
    return d->syncToken;
}

void DavCollection::setColor(const QColor &color)
{
    d->color = color;
}

QColor DavCollection::color() const
{
    return d->color;
}

void DavCollection::setContentTypes(ContentTypes contentTypes)
{
    d->contentTypes = contentTypes;
}

DavCollection::ContentTypes DavCollection::contentTypes() const
{
    return d->contentTypes;
}

void DavCollection::setPrivileges(Privileges privileges)
{
    d->privileges = privileges;
}

Privileges DavCollection::privileges() const
{
    return d->privileges;
}

} // namespace Ostrel
