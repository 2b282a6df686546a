#include "xmlquerybuilder_p.h"

#include "davnamespaces_p.h"

namespace Ostrel {

namespace {

class PropfindQueryBuilder : public XMLQueryBuilder
{
public:
    PropfindQueryBuilder(const QList<std::pair<QString, QString>> &properties,
                         const QString &itemMimeType)
        : mProperties(properties), mItemMimeType(itemMimeType)
    { }

    QDomDocument buildDocument() const override { return propfindDocument(mProperties); }
    QString itemMimeType() const override { return mItemMimeType; }

private:
    const QList<std::pair<QString, QString>> mProperties;
    const QString mItemMimeType;
};

} // namespace

XMLQueryBuilder::~XMLQueryBuilder() = default;

void XMLQueryBuilder::setQueryParameter(const QString &name, const QVariant &value)
{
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
    return XMLQueryBuilder::Ptr(new PropfindQueryBuilder(properties, itemMimeType));
}

} // namespace Ostrel
