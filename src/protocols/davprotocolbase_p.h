#pragma once

#include "davcollection.h"
#include "xmlquerybuilder_p.h"

#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace Ostrel {

// Everything in which the DAV dialects differ, asked by jobs written once for all of them.
// One stateless object per protocol, owned by DavRequestFactory.
class DavProtocolBase
{
public:
    virtual ~DavProtocolBase();

    // Whether collections are found through the user's principal and its home sets.
    virtual bool supportsPrincipalLookup() const = 0;
    // Whether the item-listing documents go out as REPORT (else PROPFIND) requests.
    virtual bool listsWithReport() const = 0;
    virtual bool useMultiget() const = 0;
    // Local name and namespace of the principal property listing the home sets; null when
    // the protocol has no principals.
    virtual QString principalHomeSet() const;
    virtual QString principalHomeSetNS() const;

    // The PROPFIND document listing collections.
    virtual XMLQueryBuilder::Ptr collectionListQuery() const = 0;
    // `propElement`: the DAV:prop of a response's successful propstat.
    virtual bool isProtocolCollection(const QDomElement &propElement) const = 0;
    // One request per builder, in this order.
    virtual QList<XMLQueryBuilder::Ptr> itemListQueries() const = 0;
    // `propstatElement`: the successful DAV:propstat of a collection's response.
    virtual DavCollection::ContentTypes
    readContentTypes(const QDomElement &propstatElement) const = 0;

    // The listing queries that also return each item's data, one REPORT per builder, with
    // the MIME types of itemListQueries(); empty when the protocol has none (the items are
    // then listed without data).
    virtual QList<XMLQueryBuilder::Ptr> itemListWithDataQueries() const;
    // One REPORT that lists every item with its data, whatever its type; its itemMimeType is
    // empty and contentTypeOfData() names each item's type. Null when the protocol has none.
    virtual XMLQueryBuilder::Ptr itemListAllWithDataQuery() const;
    // The MIME type (one of the itemListQueries() ones) of an item with this data; empty when
    // it is of none of them, or the data is empty.
    virtual QString contentTypeOfData(const QByteArray &data) const;

    // The sync-collection REPORT (RFC 6578) from `syncToken` (empty: the initial one), asking
    // for getetag, and for the item data too when `withData` and the protocol has a data
    // element.
    virtual XMLQueryBuilder::Ptr syncCollectionQuery(const QString &syncToken, bool withData) const;
};

// A protocol that fetches many items in one REPORT. Jobs tell it apart with dynamic_cast.
class DavMultigetProtocol : public DavProtocolBase
{
public:
    ~DavMultigetProtocol() override;

    // What makes it one.
    bool useMultiget() const override;

    // The builder with "urls" already set.
    virtual XMLQueryBuilder::Ptr multigetQuery(const QStringList &urls) const = 0;
    // The element of a multiget answer's DAV:prop that holds an item's data.
    virtual QString itemDataNamespace() const = 0;
    virtual QString itemDataName() const = 0;

    XMLQueryBuilder::Ptr syncCollectionQuery(const QString &syncToken,
                                             bool withData) const override;
};

// The element of a prop that holds an item's data, (namespace, local name), for a multiget
// protocol; two null strings for any other.
std::pair<QString, QString> itemDataElement(const DavProtocolBase *protocol);

} // namespace Ostrel
