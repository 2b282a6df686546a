#include "xmlquerybuilder_p.h"

#include "davnamespaces_p.h"
#include "davxml_p.h"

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

QDomElement appendRootElement(QDomDocument &document, const QString &namespaceUri,
                              const QString &localName)
{
    // A default-constructed document is null until its first element is created through it.
    QDomElement element = document.createElementNS(namespaceUri, localName);
    document.appendChild(element);
    return element;
}

QDomElement appendElement(const QDomElement &parent, const QString &namespaceUri,
                          const QString &localName)
{
    QDomElement element = parent.ownerDocument().createElementNS(namespaceUri, localName);
    QDomElement(parent).appendChild(element);
    return element;
}

QDomElement appendElementWithoutNamespace(const QDomElement &parent, const QString &name)
{
    QDomElement element = parent.ownerDocument().createElement(name);
    QDomElement(parent).appendChild(element);
    return element;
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

void appendSyncTokenIfAsked(QDomDocument &propfind, const XMLQueryBuilder &builder)
{
    if (!builder.queryParameter(QStringLiteral("syncToken")).toBool())
        return;
    const QDomElement prop =
            findChildElement(propfind.documentElement(), davNamespace, QStringLiteral("prop"));
    appendElement(prop, davNamespace, QStringLiteral("sync-token"));
}

} // namespace Ostrel
