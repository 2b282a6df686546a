/*
 * Builds PROPFIND bodies from lists of (namespace, local name) pairs. The two factory functions
 * wrap such a list in one shared builder class and differ in whether the "syncToken" parameter has
 * an effect. Parameters are kept in the base class and read when buildDocument() runs, so they
 * must be set before that call.
 */
#include "xmlquerybuilder_p.h"

#include "davnamespaces_p.h"
#include "davxml_p.h"

namespace Ostrel {

namespace {

// With Never the "syncToken" parameter is ignored even if a caller sets it.
enum class SyncToken { Never, OnRequest };

class PropfindQueryBuilder : public XMLQueryBuilder
{
public:
    PropfindQueryBuilder(const QList<std::pair<QString, QString>> &properties,
                         const QString &itemMimeType, SyncToken syncToken)
        : mProperties(properties), mItemMimeType(itemMimeType), mSyncToken(syncToken)
    { }

    QDomDocument buildDocument() const override
    {
        QDomDocument document = propfindDocument(mProperties);
        // A parameter that was never set reads as an invalid QVariant, whose toBool() is false, so
        // the token is left out by default.
        if (mSyncToken == SyncToken::OnRequest
            && queryParameter(QStringLiteral("syncToken")).toBool()) {
            const QDomElement prop = findChildElement(document.documentElement(), davNamespace,
                                                      QStringLiteral("prop"));
            // QDomElement is a handle to a shared node, so appending to this const copy changes
            // the document returned below. The token comes after the listed properties.
            appendElement(prop, davNamespace, QStringLiteral("sync-token"));
        }
        return document;
    }
    QString itemMimeType() const override { return mItemMimeType; }

private:
    const QList<std::pair<QString, QString>> mProperties;
    const QString mItemMimeType;
    const SyncToken mSyncToken;
};

} // namespace

XMLQueryBuilder::~XMLQueryBuilder() = default;

void XMLQueryBuilder::setQueryParameter(const QString &name, const QVariant &value)
{
    // Setting a name again replaces its earlier value.
    mParameters.insert(name, value);
}

QVariant XMLQueryBuilder::queryParameter(const QString &name) const
{
    return mParameters.value(name);
}

QDomDocument propfindDocument(const QList<std::pair<QString, QString>> &properties)
{
    QDomDocument document;
    const QDomElement propfind =
            appendRootElement(document, davNamespace, QStringLiteral("propfind"));
    const QDomElement prop = appendElement(propfind, davNamespace, QStringLiteral("prop"));
    for (const auto &[namespaceUri, localName] : properties)
        appendElement(prop, namespaceUri, localName);
    return document;
}

XMLQueryBuilder::Ptr propfindQuery(const QList<std::pair<QString, QString>> &properties,
                                   const QString &itemMimeType)
{
    return XMLQueryBuilder::Ptr(
            new PropfindQueryBuilder(properties, itemMimeType, SyncToken::Never));
}

XMLQueryBuilder::Ptr collectionPropfindQuery(const QList<std::pair<QString, QString>> &properties)
{
    return XMLQueryBuilder::Ptr(
            new PropfindQueryBuilder(properties, QString(), SyncToken::OnRequest));
}

} // namespace Ostrel
