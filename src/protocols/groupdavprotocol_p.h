#pragma once

#include "davprotocolbase_p.h"

namespace Ostrel {

// GroupDAV: plain WebDAV folders marked in their resourcetype; no principals, no REPORT,
// no bulk fetch, hence no DavMultigetProtocol.
class GroupdavProtocol : public DavProtocolBase
{
public:
    bool supportsPrincipalLookup() const override;
    bool listsWithReport() const override;
    bool useMultiget() const override;
    XMLQueryBuilder::Ptr collectionListQuery() const override;
    bool isProtocolCollection(const QDomElement &propElement) const override;
    QList<XMLQueryBuilder::Ptr> itemListQueries() const override;
    DavCollection::ContentTypes readContentTypes(const QDomElement &propstatElement) const override;
};

} // namespace Ostrel
