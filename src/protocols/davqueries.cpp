/*
 * Builds the request bodies for finding principals, searching them and changing collection
 * properties. The builder classes are private to this file, and the free functions at the end
 * create them. Each of these builders copies its arguments into members when constructed and uses
 * them only in buildDocument(), so the caller's lists may be gone by then. Unlike the sync and
 * multiget builders, they take nothing from query parameters.
 */
#include "davqueries_p.h"

#include "davnamespaces_p.h"

namespace Ostrel {

namespace {

// Asks for one property or three. With CardDAV's values that is addressbook-home-set alone, or
// together with current-user-principal and principal-URL. The home-set name is not checked, and
// DavProtocolBase returns a null one by default, so use this only for a protocol that has
// principals.
class HomeSetsQueryBuilder : public XMLQueryBuilder
{
public:
    HomeSetsQueryBuilder(const QString &homeSetNamespace, const QString &homeSetName,
                         bool withPrincipalProperties)
        : mHomeSet(homeSetNamespace, homeSetName), mWithPrincipal(withPrincipalProperties)
    { }

    QDomDocument buildDocument() const override
    {
        if (!mWithPrincipal)
            return propfindDocument({{mHomeSet.first, mHomeSet.second}});
        return propfindDocument({
                {mHomeSet.first, mHomeSet.second},
                {davNamespace, QStringLiteral("current-user-principal")},
                {davNamespace, QStringLiteral("principal-URL")},
        });
    }

    QString itemMimeType() const override { return QString(); }

private:
    PropertyName mHomeSet;
    bool mWithPrincipal;
};

// Searching displayname for "sales" puts displayname and the match text into property-search,
// while the properties to return go into a separate prop beside it.
class PrincipalPropertySearchQueryBuilder : public XMLQueryBuilder
{
public:
    PrincipalPropertySearchQueryBuilder(const PropertyName &filter, const QString &match,
                                        const QList<PropertyName> &properties)
        : mFilter(filter), mMatch(match), mProperties(properties)
    { }

    QDomDocument buildDocument() const override
    {
        QDomDocument document;
        const QDomElement root = appendRootElement(document, davNamespace,
                                                   QStringLiteral("principal-property-search"));
        const QDomElement search =
                appendElement(root, davNamespace, QStringLiteral("property-search"));
        const QDomElement searched = appendElement(search, davNamespace, QStringLiteral("prop"));
        // With an empty filter name the inner prop stays empty, but the match is still written.
        if (!mFilter.second.isEmpty())
            appendElement(searched, mFilter.first, mFilter.second);
        QDomElement match = appendElement(search, davNamespace, QStringLiteral("match"));
        // As a text node, the search text has characters such as & and < escaped when the document
        // is serialized.
        match.appendChild(document.createTextNode(mMatch));
        // Belongs to the root, not to property-search: it names what each found principal should
        // return. It is written even when the list is empty.
        const QDomElement prop = appendElement(root, davNamespace, QStringLiteral("prop"));
        for (const PropertyName &property : mProperties)
            appendElement(prop, property.first, property.second);
        return document;
    }

    QString itemMimeType() const override { return QString(); }

private:
    PropertyName mFilter;
    QString mMatch;
    QList<PropertyName> mProperties;
};

// Two changes to set and one to remove give one set element with two properties, then one remove
// element with one. The grammar needs at least one instruction, so callers must not leave both
// lists empty.
class PropertyUpdateQueryBuilder : public XMLQueryBuilder
{
public:
    PropertyUpdateQueryBuilder(const QList<PropertyChange> &set,
                               const QList<PropertyChange> &remove)
        : mSet(set), mRemove(remove)
    { }

    QDomDocument buildDocument() const override
    {
        QDomDocument document;
        const QDomElement root =
                appendRootElement(document, davNamespace, QStringLiteral("propertyupdate"));
        // Order matters: servers apply the instructions in document order, so a property in both
        // lists ends up removed.
        appendInstruction(root, QStringLiteral("set"), mSet, true);
        appendInstruction(root, QStringLiteral("remove"), mRemove, false);
        return document;
    }

    QString itemMimeType() const override { return QString(); }

private:
    static void appendInstruction(const QDomElement &root, const QString &name,
                                  const QList<PropertyChange> &changes, bool withValues)
    {
        // Skips the whole instruction, so that no set or remove with an empty prop is sent.
        if (changes.isEmpty())
            return;
        const QDomElement instruction = appendElement(root, davNamespace, name);
        const QDomElement prop = appendElement(instruction, davNamespace, QStringLiteral("prop"));
        for (const PropertyChange &change : changes) {
            // The namespace alone picks the helper; a prefix in the name plays no part in the
            // choice.
            QDomElement element = change.namespaceUri.isEmpty()
                    ? appendElementWithoutNamespace(prop, change.name)
                    : appendElement(prop, change.namespaceUri, change.name);
            // QDom handles share their data, so a node created through root.ownerDocument()
            // belongs to the document that buildDocument() returns. Removals carry no value, just
            // the empty element.
            if (withValues)
                element.appendChild(root.ownerDocument().createTextNode(change.value));
        }
    }

    QList<PropertyChange> mSet;
    QList<PropertyChange> mRemove;
};

} // namespace

XMLQueryBuilder::Ptr homeSetsQuery(const QString &homeSetNamespace, const QString &homeSetName,
                                   bool withPrincipalProperties)
{
    return XMLQueryBuilder::Ptr(
            new HomeSetsQueryBuilder(homeSetNamespace, homeSetName, withPrincipalProperties));
}

XMLQueryBuilder::Ptr principalCollectionSetQuery()
{
    // No MIME type is passed, as the answer describes principal collections and not items.
    return propfindQuery({{davNamespace, QStringLiteral("principal-collection-set")}});
}

XMLQueryBuilder::Ptr principalPropertySearchQuery(const PropertyName &filter, const QString &match,
                                                  const QList<PropertyName> &properties)
{
    return XMLQueryBuilder::Ptr(new PrincipalPropertySearchQueryBuilder(filter, match, properties));
}

XMLQueryBuilder::Ptr propertyUpdateQuery(const QList<PropertyChange> &set,
                                         const QList<PropertyChange> &remove)
{
    return XMLQueryBuilder::Ptr(new PropertyUpdateQueryBuilder(set, remove));
}

} // namespace Ostrel
