#include "davxml_p.h"

#include <QDomNodeList>

namespace Ostrel {

namespace {

bool matches(const QDomElement &element, const QString &namespaceUri, const QString &localName)
{
    if (localName.isEmpty())
        return true;
    // The tag name is the local name: answers are parsed with namespace processing.
    return element.tagName() == localName && element.namespaceURI() == namespaceUri;
}

QDomElement firstMatchFrom(QDomNode node, const QString &namespaceUri, const QString &localName)
{
    for (; !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement())
            continue;
        const QDomElement element = node.toElement();
        if (matches(element, namespaceUri, localName))
            return element;
    }
    return QDomElement();
}

} // namespace

QDomElement findChildElement(const QDomElement &parent, const QString &namespaceUri,
                             const QString &localName)
{
    return firstMatchFrom(parent.firstChild(), namespaceUri, localName);
}

QDomElement findNextSiblingElement(const QDomElement &element, const QString &namespaceUri,
                                   const QString &localName)
{
    return firstMatchFrom(element.nextSibling(), namespaceUri, localName);
}

bool parseDavAnswer(const QByteArray &body, QDomDocument &document)
{
    document = QDomDocument();
    if (document.setContent(body, true))
        return true;
    document = QDomDocument();
    return false;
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

QString requestText(const QDomDocument &document)
{
    return document.toString(1);
}

bool isSuccessfulPropstat(const QDomElement &propstat)
{
    return findChildElement(propstat, davNamespace, QStringLiteral("status"))
            .text()
            .contains(QLatin1String("200"));
}

QDomElement successfulPropstat(const QDomElement &response)
{
    const QDomNodeList propstats =
            response.elementsByTagNameNS(davNamespace, QStringLiteral("propstat"));
    for (int i = propstats.count() - 1; i >= 0; --i) {
        const QDomElement propstat = propstats.item(i).toElement();
        if (isSuccessfulPropstat(propstat))
            return propstat;
    }
    return QDomElement();
}

QDomElement propFromSuccessfulPropstat(const QDomElement &response)
{
    return findChildElement(successfulPropstat(response), davNamespace, QStringLiteral("prop"));
}

QString childHref(const QDomElement &parent)
{
    const QDomElement href = findChildElement(parent, davNamespace, QStringLiteral("href"));
    if (href.isNull())
        return QString();
    return href.text().trimmed();
}

} // namespace Ostrel
