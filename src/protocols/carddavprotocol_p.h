#pragma once

#include "davprotocolbase_p.h"

namespace Ostrel {

// CardDAV (RFC 6352): address books under the principal's address-book home set, listed
// with PROPFIND, fetched in bulk with addressbook-multiget.
class CarddavProtocol : public DavMultigetProtocol
{
public:
    bool supportsPrincipalLookup() const override;
    bool listsWithReport() const override;
    QString principalHomeSet() const override;
    QString principalHomeSetNS() const override;
    XMLQueryBuilder::Ptr collectionListQuery() const override;
    bool isProtocolCollection(const QDomElement &propElement) const override;
    QList<XMLQueryBuilder::Ptr> itemListQueries() const override;
    QList<XMLQueryBuilder::Ptr> itemListWithDataQueries() const override;
    QString contentTypeOfData(const QByteArray &data) const override;
    DavCollection::ContentTypes readContentTypes(const QDomElement &propstatElement) const override;

    XMLQueryBuilder::Ptr multigetQuery(const QStringList &urls) const override;
    QString itemDataNamespace() const override;
    QString itemDataName() const override;
};

} // namespace Ostrel
