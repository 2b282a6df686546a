#pragma once

#include "xmlquerybuilder_p.h"

#include <QList>
#include <QPair>
#include <QString>

// The request documents that are the same in every DAV dialect: the principal lookups, the
// principal search and the property update of a collection.
namespace Ostrel {

// (namespace, local name) of a property.
using PropertyName = QPair<QString, QString>;

// One property of a property update. An empty namespace makes an element without one, which
// takes the DAV: namespace of the prop around it; `name` may carry a prefix.
struct PropertyChange
{
    QString namespaceUri;
    QString name;
    QString value; // ignored for a removal
};

// <!ELEMENT propfind (prop)> asking for the home-set property, and for current-user-principal
// and principal-URL too when `withPrincipalProperties`.
XMLQueryBuilder::Ptr homeSetsQuery(const QString &homeSetNamespace, const QString &homeSetName,
                                   bool withPrincipalProperties);

// <!ELEMENT propfind (prop)> asking for principal-collection-set.
XMLQueryBuilder::Ptr principalCollectionSetQuery();

// <!ELEMENT principal-property-search ((property-search+), prop?, ...)> matching `match`
// against one property (`filter`; none when its name is empty) and asking for `properties`.
XMLQueryBuilder::Ptr principalPropertySearchQuery(const PropertyName &filter, const QString &match,
                                                  const QList<PropertyName> &properties);

// <!ELEMENT propertyupdate (remove | set)+ >, here at most one set followed by one remove.
// Nothing is merged: every change is one element, in order; a set value is always a text
// child, so that an empty value sets "" instead of removing the property.
XMLQueryBuilder::Ptr propertyUpdateQuery(const QList<PropertyChange> &set,
                                         const QList<PropertyChange> &remove);

} // namespace Ostrel
