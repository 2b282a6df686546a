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

struct PrivilegeName
{
    QLatin1String name;
    Privilege privilege;
};

const PrivilegeName privilegeNames[] = {
        {QLatin1String("read"), Read},
        {QLatin1String("write"), Write},
        {QLatin1String("write-properties"), WriteProperties},
        {QLatin1String("write-content"), WriteContent},
        {QLatin1String("unlock"), Unlock},
        {QLatin1String("read-acl"), ReadAcl},
        {QLatin1String("read-current-user-privilege-set"), ReadCurrentUserPrivilegeSet},
        {QLatin1String("write-acl"), WriteAcl},
        {QLatin1String("bind"), Bind},
        {QLatin1String("unbind"), Unbind},
        {QLatin1String("all"), All},
};

Privileges readPrivilegeAt(const QDomElement &element, int level)
{
    // A hostile answer could nest far enough to exhaust the stack; no real privilege set
    // comes anywhere near this depth.
    if (level > maxPrivilegeNestingDepth)
        return {};
    if (element.hasChildNodes()) {
        Privileges privileges;
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement())
            privileges |= readPrivilegeAt(child, level + 1);
        return privileges;
    }
    const QString name = element.tagName();
    for (const PrivilegeName &entry : privilegeNames) {
        if (name == entry.name)
            return entry.privilege;
    }
    return {};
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

Privileges readPrivilegeSet(const QDomElement &privilegeSet)
{
    Privileges privileges;
    forEachChildElement(privilegeSet, davNamespace, QStringLiteral("privilege"),
                        [&privileges](const QDomElement &wrapper) {
                            for (QDomElement e = wrapper.firstChildElement(); !e.isNull();
                                 e = e.nextSiblingElement())
                                privileges |= readPrivilege(e);
                        });
    return privileges;
}

Privileges readPrivilege(const QDomElement &element)
{
    return readPrivilegeAt(element, 1);
}

bool parseDavAnswer(const QByteArray &body, QDomDocument &document)
{
    document = QDomDocument();
    if (document.setContent(body, true))
        return true;
    document = QDomDocument();
    return false;
}

QDomElement firstResponse(const QByteArray &body)
{
    QDomDocument document;
    parseDavAnswer(body, document);
    return findChildElement(document.documentElement(), davNamespace, QStringLiteral("response"));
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
