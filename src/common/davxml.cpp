/*
 * Builds DAV request documents and picks answers apart, both as DOM trees. A request grows from
 * appendRootElement() and the append functions, then requestText() collects its namespaces,
 * declares them on the root and writes the tree. An answer goes through parseDavAnswer() first,
 * because the lookups compare local names and namespaces that exist only after namespace
 * processing. Lookups report a miss as a null element, which can be passed to the next lookup
 * unchecked.
 */
#include "davxml_p.h"

#include <QDomNamedNodeMap>
#include <QDomNodeList>
#include <QXmlStreamWriter>

namespace Ostrel {

namespace {

bool matches(const QDomElement &element, const QString &namespaceUri, const QString &localName)
{
    // An empty name accepts any element, and the namespace is then ignored too.
    if (localName.isEmpty())
        return true;
    // The tag name is the local name: answers are parsed with namespace processing.
    return element.tagName() == localName && element.namespaceURI() == namespaceUri;
}

// Tests the given node itself before its siblings. A null node skips the loop, so searching below
// a null parent yields a null element.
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

// The prefixes common DAV clients use; other namespaces get "x1", "x2", ...
QString usualPrefix(const QString &namespaceUri)
{
    if (namespaceUri == davNamespace)
        return QStringLiteral("d");
    if (namespaceUri == caldavNamespace)
        return QStringLiteral("c");
    if (namespaceUri == carddavNamespace)
        return QStringLiteral("card");
    if (namespaceUri == calendarServerNamespace)
        return QStringLiteral("cs");
    if (namespaceUri == appleIcalNamespace)
        return QStringLiteral("a");
    if (namespaceUri == groupdavNamespace)
        return QStringLiteral("g");
    // Empty tells requestText() to number a prefix instead.
    return QString();
}

// An element without a namespace stands in the namespace of its parent, the default one it
// fell under when each element declared its own.
QString effectiveNamespace(const QDomElement &element, const QString &parentNamespace)
{
    // collectNamespaces() and writeElement() both resolve through here; if they disagreed, an
    // element could be written in a namespace the root never declared.
    return element.namespaceURI().isEmpty() ? parentNamespace : element.namespaceURI();
}

// Adds each namespace once, in document order with parents before children, which keeps the
// numbered prefixes the same for the same tree.
void collectNamespaces(const QDomElement &element, const QString &parentNamespace,
                       QStringList *namespaces)
{
    const QString namespaceUri = effectiveNamespace(element, parentNamespace);
    if (!namespaceUri.isEmpty() && !namespaces->contains(namespaceUri))
        namespaces->append(namespaceUri);
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QString attributeNamespace = attributes.item(i).namespaceURI();
        // Unlike an element, an attribute without a namespace inherits none, so it is skipped.
        if (!attributeNamespace.isEmpty() && !namespaces->contains(attributeNamespace))
            namespaces->append(attributeNamespace);
    }
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        collectNamespaces(child, namespaceUri, namespaces);
}

QString localNameOf(const QDomNode &node)
{
    // DOM nodes created without a namespace have an empty local name; their node name takes its
    // place.
    return node.localName().isEmpty() ? node.nodeName() : node.localName();
}

// Writes the subtree recursively, handing its own resolved namespace down for children that have
// none. Comments and processing instructions are dropped.
void writeElement(QXmlStreamWriter &writer, const QDomElement &element,
                  const QString &parentNamespace)
{
    const QString namespaceUri = effectiveNamespace(element, parentNamespace);
    writer.writeStartElement(namespaceUri, localNameOf(element));
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomNode attribute = attributes.item(i);
        writer.writeAttribute(attribute.namespaceURI(), localNameOf(attribute),
                              attribute.nodeValue());
    }
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            writeElement(writer, child.toElement(), namespaceUri);
        else if (child.isText() || child.isCDATASection())
            writer.writeCharacters(child.nodeValue());
    }
    writer.writeEndElement();
}

} // namespace

QDomElement findChildElement(const QDomElement &parent, const QString &namespaceUri,
                             const QString &localName)
{
    return firstMatchFrom(parent.firstChild(), namespaceUri, localName);
}

// Starts after the given element, so findChildElement() followed by repeated calls with the same
// names visits every matching child once.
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
    // Discards whatever the failed parse left, so the caller gets a null document and never a
    // partial tree.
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
    // appendChild() is not const, hence the copy; it is a handle to the same node, so the caller's
    // tree changes.
    QDomElement(parent).appendChild(element);
    return element;
}

// The element takes its parent's namespace only when requestText() writes it; in the tree its
// namespace stays empty.
QDomElement appendElementWithoutNamespace(const QDomElement &parent, const QString &name)
{
    QDomElement element = parent.ownerDocument().createElement(name);
    QDomElement(parent).appendChild(element);
    return element;
}

// Gives a null string for a document without a root. A DAV: root holding a CalDAV child is written
// as d: and c: elements, with both declarations on the root.
QString requestText(const QDomDocument &document)
{
    const QDomElement root = document.documentElement();
    if (root.isNull())
        return QString();
    QStringList namespaces;
    collectNamespaces(root, QString(), &namespaces);

    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    // Declared before the root starts, they land on it and every element below reuses them.
    int unknown = 0;
    for (const QString &namespaceUri : std::as_const(namespaces)) {
        QString prefix = usualPrefix(namespaceUri);
        // Counted up before use: the first unfamiliar namespace gets x1, the second x2.
        if (prefix.isEmpty())
            prefix = QStringLiteral("x%1").arg(++unknown);
        writer.writeNamespace(namespaceUri, prefix);
    }
    writeElement(writer, root, QString());
    text.append(QLatin1Char('\n'));
    return text;
}

bool isSuccessfulPropstat(const QDomElement &propstat)
{
    // Looks for the code inside the whole status line, as in "HTTP/1.1 200 OK". A propstat without
    // a status has empty text and does not count.
    return findChildElement(propstat, davNamespace, QStringLiteral("status"))
            .text()
            .contains(QLatin1String("200"));
}

// Searches from the end, so of propstats with 200, 404 and 200 the third is returned. With none,
// the loop starts at -1 and the result is null.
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
    // Without a successful propstat the parent is null here, and so is the result.
    return findChildElement(successfulPropstat(response), davNamespace, QStringLiteral("prop"));
}

QString childHref(const QDomElement &parent)
{
    const QDomElement href = findChildElement(parent, davNamespace, QStringLiteral("href"));
    if (href.isNull())
        return QString();
    // Trimmed because servers may indent the text: a path between line breaks comes back bare.
    // Percent-encoding is left as it is.
    return href.text().trimmed();
}

} // namespace Ostrel
