#pragma once

#include <QDomDocument>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

namespace Ostrel {

// Makes the XML body of one request from a fixed structure and named parameters ("start",
// "end", "urls"). Created for one request and released after it.
class XMLQueryBuilder
{
public:
    using Ptr = QSharedPointer<XMLQueryBuilder>;

    virtual ~XMLQueryBuilder();

    // A new document on every call; an empty one (no root) when a needed parameter is missing.
    virtual QDomDocument buildDocument() const = 0;
    // The MIME type of the items the request lists; empty when it lists none of one type.
    virtual QString itemMimeType() const = 0;

    void setQueryParameter(const QString &name, const QVariant &value);
    // Invalid when the name was never set.
    QVariant queryParameter(const QString &name) const;

private:
    QMap<QString, QVariant> mParameters;
};

// Adds the root element, unprefixed, to an empty document.
QDomElement appendRootElement(QDomDocument &document, const QString &namespaceUri,
                              const QString &localName);
// Appends a new unprefixed element of this namespace to `parent`.
QDomElement appendElement(const QDomElement &parent, const QString &namespaceUri,
                          const QString &localName);
// Appends a new element without a namespace to `parent`: in the text it falls under the
// default namespace around it.
QDomElement appendElementWithoutNamespace(const QDomElement &parent, const QString &name);

// A DAV:propfind document whose DAV:prop asks for these (namespace, local name) properties,
// in this order.
QDomDocument propfindDocument(std::initializer_list<std::pair<QString, QString>> properties);
// Adds DAV:sync-token to the DAV:prop of a propfind document when the builder's parameter
// "syncToken" is true. Asked only on request: servers such as Radicale work out the token
// anew for every collection they list, which costs more than its change tag.
void appendSyncTokenIfAsked(QDomDocument &propfind, const XMLQueryBuilder &builder);

} // namespace Ostrel
