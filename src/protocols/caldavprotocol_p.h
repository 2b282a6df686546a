/*
 * Declares the CalDAV side of the dialect interface; it adds no fields, so its answers rest on
 * arguments and constants. useMultiget() and syncCollectionQuery() are inherited from
 * DavMultigetProtocol, and the latter calls itemDataNamespace() and itemDataName() here whenever a
 * sync should bring data along.
 */
#pragma once

#include "davprotocolbase_p.h"

namespace Ostrel {

// CalDAV (RFC 4791): calendars under the principal's calendar home set, one calendar-query
// per component type, calendar-multiget for bulk fetches.
class CaldavProtocol : public DavMultigetProtocol
{
public:
    bool supportsPrincipalLookup() const override;
    bool listsWithReport() const override;
    QString principalHomeSet() const override;
    QString principalHomeSetNS() const override;
    XMLQueryBuilder::Ptr collectionListQuery() const override;
    bool isProtocolCollection(const QDomElement &propElement) const override;
    QList<XMLQueryBuilder::Ptr> itemListQueries() const override;
    DavCollection::ContentTypes readContentTypes(const QDomElement &propstatElement) const override;
    QList<XMLQueryBuilder::Ptr> itemListWithDataQueries() const override;
    // Unlike CarddavProtocol, this class replaces the null default, so contentTypeOfData() has to
    // sort the mixed answer.
    XMLQueryBuilder::Ptr itemListAllWithDataQuery() const override;
    QString contentTypeOfData(const QByteArray &data) const override;

    XMLQueryBuilder::Ptr multigetQuery(const QStringList &urls) const override;
    QString itemDataNamespace() const override;
    QString itemDataName() const override;
};

} // namespace Ostrel
