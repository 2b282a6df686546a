/*
 * Supplies the defaults for the optional parts of a protocol and builds the sync-collection
 * request. A null or empty default means that the protocol lacks the feature. For a sync, the base
 * method creates the builder and sets the token; DavMultigetProtocol calls it and then adds the
 * name of the data element, which the builder writes only if it is there.
 */
#include "davprotocolbase_p.h"

#include "davnamespaces_p.h"

namespace Ostrel {

namespace {

// <!ELEMENT sync-collection (sync-token, sync-level, limit?, prop)>
// Parameters: "token", and "dataNamespace" with "dataName" for the item data element.
class SyncCollectionQueryBuilder : public XMLQueryBuilder
{
public:
    QDomDocument buildDocument() const override
    {
        QDomDocument document;
        const QDomElement sync =
                appendRootElement(document, davNamespace, QStringLiteral("sync-collection"));
        QDomElement token = appendElement(sync, davNamespace, QStringLiteral("sync-token"));
        const QString tokenText = queryParameter(QStringLiteral("token")).toString();
        // Without a token the sync-token element stays, but empty, as the grammar requires it.
        if (!tokenText.isEmpty())
            token.appendChild(document.createTextNode(tokenText));
        QDomElement level = appendElement(sync, davNamespace, QStringLiteral("sync-level"));
        // Level 1 covers the direct members of the collection, not those of nested collections.
        level.appendChild(document.createTextNode(QStringLiteral("1")));
        const QDomElement prop = appendElement(sync, davNamespace, QStringLiteral("prop"));
        appendElement(prop, davNamespace, QStringLiteral("getetag"));
        const QString dataName = queryParameter(QStringLiteral("dataName")).toString();
        // The name alone decides whether data is requested. For CardDAV with data, prop holds
        // getetag and address-data; without data, just getetag.
        if (!dataName.isEmpty())
            appendElement(prop, queryParameter(QStringLiteral("dataNamespace")).toString(),
                          dataName);
        return document;
    }

    QString itemMimeType() const override { return QString(); }
};

} // namespace

// Virtual because DavRequestFactory destroys the protocols through pointers to this base.
DavProtocolBase::~DavProtocolBase() = default;

QString DavProtocolBase::principalHomeSet() const
{
    return QString();
}

QString DavProtocolBase::principalHomeSetNS() const
{
    return QString();
}

QList<XMLQueryBuilder::Ptr> DavProtocolBase::itemListWithDataQueries() const
{
    return {};
}

// The result is a null Ptr, so callers must test it before use.
XMLQueryBuilder::Ptr DavProtocolBase::itemListAllWithDataQuery() const
{
    return {};
}

QString DavProtocolBase::contentTypeOfData(const QByteArray &) const
{
    return QString();
}

// The flag is ignored here, as a plain protocol has no data element to name.
XMLQueryBuilder::Ptr DavProtocolBase::syncCollectionQuery(const QString &syncToken, bool) const
{
    XMLQueryBuilder::Ptr builder(new SyncCollectionQueryBuilder);
    builder->setQueryParameter(QStringLiteral("token"), syncToken);
    return builder;
}

DavMultigetProtocol::~DavMultigetProtocol() = default;

bool DavMultigetProtocol::useMultiget() const
{
    return true;
}

XMLQueryBuilder::Ptr DavMultigetProtocol::syncCollectionQuery(const QString &syncToken,
                                                              bool withData) const
{
    // The qualified call is needed: an unqualified one would dispatch back to this override and
    // recurse without end.
    XMLQueryBuilder::Ptr builder = DavProtocolBase::syncCollectionQuery(syncToken, withData);
    if (withData) {
        builder->setQueryParameter(QStringLiteral("dataNamespace"), itemDataNamespace());
        builder->setQueryParameter(QStringLiteral("dataName"), itemDataName());
    }
    return builder;
}

std::pair<QString, QString> itemDataElement(const DavProtocolBase *protocol)
{
    // dynamic_cast of a null pointer yields null, so a null protocol also ends in the pair of null
    // strings.
    if (const auto *multiget = dynamic_cast<const DavMultigetProtocol *>(protocol))
        return {multiget->itemDataNamespace(), multiget->itemDataName()};
    return {};
}

} // namespace Ostrel
