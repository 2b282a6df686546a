#pragma once

#include "davnamespaces_p.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QUrl>

#include <utility>

// Lookups every answer parser shares, and the steps that build request documents. Answers
// are parsed with namespace processing and read one level at a time by namespace URI and
// local name; prefixes are never looked at.
namespace Ostrel {

// The first direct child element of `parent` with this namespace and local name (any element
// when `localName` is empty); a null element when there is none.
QDomElement findChildElement(const QDomElement &parent, const QString &namespaceUri,
                             const QString &localName);

// The first following sibling element of `element` that matches, as findChildElement.
QDomElement findNextSiblingElement(const QDomElement &element, const QString &namespaceUri,
                                   const QString &localName);

// Calls `visit` with every direct child of `parent` with this namespace and local name, in
// document order.
template<typename Visitor>
void forEachChildElement(const QDomElement &parent, const QString &namespaceUri,
                         const QString &localName, Visitor &&visit)
{
    for (QDomElement e = findChildElement(parent, namespaceUri, localName); !e.isNull();
         e = findNextSiblingElement(e, namespaceUri, localName))
        visit(e);
}

// Calls `visit` with every DAV:response child of a multistatus element, in document order.
template<typename Visitor>
void forEachResponse(const QDomElement &multistatus, Visitor &&visit)
{
    forEachChildElement(multistatus, davNamespace, QStringLiteral("response"),
                        std::forward<Visitor>(visit));
}

// Parses an answer body with namespace processing. False (and `document` left empty) when it
// is not well-formed XML.
bool parseDavAnswer(const QByteArray &body, QDomDocument &document);

// Adds the root element, unprefixed, to an empty document.
QDomElement appendRootElement(QDomDocument &document, const QString &namespaceUri,
                              const QString &localName);
// Appends a new unprefixed element of this namespace to `parent`.
QDomElement appendElement(const QDomElement &parent, const QString &namespaceUri,
                          const QString &localName);
// Appends a new element without a namespace to `parent`: in the text it takes the namespace
// of its parent.
QDomElement appendElementWithoutNamespace(const QDomElement &parent, const QString &name);

// The text of a request document as it is sent: indented by 1, no XML declaration, every
// namespace declared once on the root with a prefix (d: for DAV:, c: CalDAV, card: CardDAV,
// cs: CalendarServer, a: Apple iCal, g: GroupDAV, x1: ... others). A server seen in use
// reads a property declared inline as a default namespace (<calendar-color xmlns="...">) in
// DAV: instead. Elements without a namespace take their parent's.
QString requestText(const QDomDocument &document);

// Whether the DAV:status text of a propstat reports success: its first DAV:status child
// contains "200".
bool isSuccessfulPropstat(const QDomElement &propstat);

// The property set of a response: among all DAV:propstat elements anywhere below it, in
// document order, the last successful one. A null element when none succeeded.
QDomElement successfulPropstat(const QDomElement &response);

// The DAV:prop child of successfulPropstat(response); null when either is missing.
QDomElement propFromSuccessfulPropstat(const QDomElement &response);

// The text of the first DAV:href child of `parent`, without surrounding white space (which a
// URI cannot hold). Null when there is no such child. Turn it into a URL with resolveHref
// (urlorigin_p.h).
QString childHref(const QDomElement &parent);

} // namespace Ostrel
