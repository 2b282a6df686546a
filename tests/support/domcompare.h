#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QStringList>

#include <algorithm>

// Structural comparison of XML: an element becomes a canonical line such as
// "{DAV:}propfind[{DAV:}prop[{DAV:}displayname,{DAV:}resourcetype]]". Namespace URIs and local
// names are what count, as for a reader with namespace processing; prefixes do not. Attributes
// follow in parentheses sorted by name, text in quotes; white-space-only text between elements is
// left out.
namespace DomCompare {

inline QString canonicalTree(const QDomElement &element)
{
    if (element.isNull())
        return QStringLiteral("<null>");
    QString out = QLatin1Char('{') + element.namespaceURI() + QLatin1Char('}');
    out += element.localName().isEmpty() ? element.tagName() : element.localName();

    QStringList attributes;
    const QDomNamedNodeMap map = element.attributes();
    for (int i = 0; i < map.count(); ++i) {
        const QDomAttr attr = map.item(i).toAttr();
        QString name = attr.localName().isEmpty() ? attr.name() : attr.localName();
        if (!attr.namespaceURI().isEmpty())
            name = QLatin1Char('{') + attr.namespaceURI() + QLatin1Char('}') + name;
        attributes << name + QLatin1Char('=') + attr.value();
    }
    std::sort(attributes.begin(), attributes.end());
    if (!attributes.isEmpty())
        out += QLatin1Char('(') + attributes.join(QLatin1Char(',')) + QLatin1Char(')');

    QStringList children;
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isElement())
            children << canonicalTree(node.toElement());
        else if (node.isText() || node.isCDATASection()) {
            const QString text = node.nodeValue();
            if (!text.trimmed().isEmpty())
                children << QLatin1Char('"') + text + QLatin1Char('"');
        }
    }
    if (!children.isEmpty())
        out += QLatin1Char('[') + children.join(QLatin1Char(',')) + QLatin1Char(']');
    return out;
}

// The document's text read back with namespace processing, as the server would read it.
inline QString reparsedTree(const QString &text)
{
    QDomDocument document;
    if (!document.setContent(text, true))
        return QStringLiteral("<not well-formed>");
    return canonicalTree(document.documentElement());
}

} // namespace DomCompare
