#include "xmlquerybuilder_p.h"

#include "davnamespaces_p.h"

namespace Ostrel {

XMLQueryBuilder::~XMLQueryBuilder() = default;

void XMLQueryBuilder::setQueryParameter(const QString &name, const QVariant &value)
{
    mParameters.insert(name, value);
}

QVariant XMLQueryBuilder::queryParameter(const QString &name) const
{
    return mParameters.value(name);
}

QDomDocument propfindDocument(std::initializer_list<std::pair<QString, QString>> properties)
{
    QDomDocument document;
    const QDomElement propfind =
            appendRootElement(document, davNamespace, QStringLiteral("propfind"));
    const QDomElement prop = appendElement(propfind, davNamespace, QStringLiteral("prop"));
    for (const auto &[namespaceUri, localName] : properties)
        appendElement(prop, namespaceUri, localName);
    return document;
}

} // namespace Ostrel
