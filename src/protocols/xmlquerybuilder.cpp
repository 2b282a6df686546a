#include "xmlquerybuilder.h"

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

QDomElement appendElement(QDomNode parent, const QString &namespaceUri, const QString &localName)
{
    QDomDocument document = parent.isDocument() ? parent.toDocument() : parent.ownerDocument();
    QDomElement element = document.createElementNS(namespaceUri, localName);
    parent.appendChild(element);
    return element;
}

QDomDocument propfindDocument(std::initializer_list<std::pair<QString, QString>> properties)
{
    QDomDocument document;
    const QDomElement propfind = appendElement(document, davNamespace, QStringLiteral("propfind"));
    const QDomElement prop = appendElement(propfind, davNamespace, QStringLiteral("prop"));
    for (const auto &[namespaceUri, localName] : properties)
        appendElement(prop, namespaceUri, localName);
    return document;
}

} // namespace Ostrel
