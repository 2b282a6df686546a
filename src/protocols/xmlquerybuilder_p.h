#pragma once

#include "davxml_p.h"

#include <QDomDocument>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <utility>

namespace Ostrel {

// Makes the XML body of one request from a fixed structure and named parameters ("start",
// "end", "urls"). Created for one request and released after it.
class XMLQueryBuilder
{
public:
    using Ptr = QSharedPointer<XMLQueryBuilder>;

    virtual ~XMLQueryBuilder();

    // A new document on every call; an empty one (no root) when a needed parameter is missing.
    virtual QDomDocument buildDocument() const = 0;
    // The MIME type of the items the request lists; empty when it lists none of one type.
    virtual QString itemMimeType() const = 0;

    void setQueryParameter(const QString &name, const QVariant &value);
    // Invalid when the name was never set.
    QVariant queryParameter(const QString &name) const;

private:
    QMap<QString, QVariant> mParameters;
};

// A DAV:propfind document whose DAV:prop asks for these (namespace, local name) properties,
// in this order.
QDomDocument propfindDocument(const QList<std::pair<QString, QString>> &properties);

// A builder of propfindDocument(properties), for items of `itemMimeType` (empty: none of one
// type).
XMLQueryBuilder::Ptr propfindQuery(const QList<std::pair<QString, QString>> &properties,
                                   const QString &itemMimeType = QString());
// As propfindQuery, for the collections of a home: with the parameter "syncToken" true the
// prop asks for DAV:sync-token too. Asked only on request: servers such as Radicale work out
// the token anew for every collection they list, which costs more than its change tag.
XMLQueryBuilder::Ptr collectionPropfindQuery(const QList<std::pair<QString, QString>> &properties);

} // namespace Ostrel
