/*
 * Answers the dialect questions for address books and builds their XML requests. The query methods
 * return builders, and the XML is written only when buildDocument() runs. For bulk fetches,
 * multigetQuery() stores the URLs under the parameter "urls" and the builder reads them back under
 * that same key, so the two must change together. The element named by itemDataName() is the one
 * both local builders ask for, and the inherited syncCollectionQuery() uses it too.
 */
#include "carddavprotocol_p.h"

#include "davnamespaces_p.h"

#include <QUrl>

namespace Ostrel {

namespace {

// <!ELEMENT addressbook-query ((DAV:allprop | DAV:propname | DAV:prop)?, filter, limit?)>
// with getetag and address-data, and an empty filter, which every vCard matches.
class CarddavListWithDataQueryBuilder : public XMLQueryBuilder
{
public:
    QDomDocument buildDocument() const override
    {
        QDomDocument document;
        const QDomElement query =
                appendRootElement(document, carddavNamespace, QStringLiteral("addressbook-query"));
        const QDomElement prop = appendElement(query, davNamespace, QStringLiteral("prop"));
        appendElement(prop, davNamespace, QStringLiteral("getetag"));
        // The answer can contain collections as well as vCards; DAV:resourcetype is what tells
        // them apart.
        appendElement(prop, davNamespace, QStringLiteral("resourcetype"));
        appendElement(prop, carddavNamespace, QStringLiteral("address-data"));
        // The grammar above makes filter mandatory, so the element is sent even though it has no
        // content.
        appendElement(query, carddavNamespace, QStringLiteral("filter"));
        return document;
    }

    QString itemMimeType() const override { return QStringLiteral("text/directory"); }
};

// <!ELEMENT addressbook-multiget ((DAV:allprop | DAV:propname | DAV:prop)?, DAV:href+)>
class CarddavMultigetQueryBuilder : public XMLQueryBuilder
{
public:
    QDomDocument buildDocument() const override
    {
        const QStringList urls = queryParameter(QStringLiteral("urls")).toStringList();
        QDomDocument document;
        // The grammar wants at least one href, so an empty list gives a null document without a
        // root element.
        if (urls.isEmpty())
            return document;

        const QDomElement multiget = appendRootElement(document, carddavNamespace,
                                                       QStringLiteral("addressbook-multiget"));
        const QDomElement prop = appendElement(multiget, davNamespace, QStringLiteral("prop"));
        appendElement(prop, davNamespace, QStringLiteral("getetag"));
        const QDomElement data =
                appendElement(prop, carddavNamespace, QStringLiteral("address-data"));
        appendElement(data, davNamespace, QStringLiteral("allprop"));
        for (const QString &url : urls) {
            // The whole URL as a URI reference, and never with the user's password in it.
            QDomElement href = appendElement(multiget, davNamespace, QStringLiteral("href"));
            // Encoding happens here, not in multigetQuery(): "/book/a b.vcf" is written as
            // "/book/a%20b.vcf".
            href.appendChild(document.createTextNode(
                    QUrl(url, QUrl::TolerantMode)
                            .toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded)));
        }
        return document;
    }

    // Null, because the items are picked by URL and not by type.
    QString itemMimeType() const override { return QString(); }
};

} // namespace

bool CarddavProtocol::supportsPrincipalLookup() const
{
    return true;
}

// Applies to itemListQueries() only; the builder from itemListWithDataQueries() is meant for a
// REPORT all the same.
bool CarddavProtocol::listsWithReport() const
{
    return false;
}

QString CarddavProtocol::principalHomeSet() const
{
    return QStringLiteral("addressbook-home-set");
}

QString CarddavProtocol::principalHomeSetNS() const
{
    return carddavNamespace;
}

XMLQueryBuilder::Ptr CarddavProtocol::collectionListQuery() const
{
    // The ctag changes when the contents of the collection change, so comparing it with a stored
    // one can save a listing.
    return collectionPropfindQuery({
            {davNamespace, QStringLiteral("displayname")},
            {davNamespace, QStringLiteral("resourcetype")},
            {calendarServerNamespace, QStringLiteral("getctag")},
    });
}

bool CarddavProtocol::isProtocolCollection(const QDomElement &propElement) const
{
    // Searches all descendants, since the addressbook element sits inside DAV:resourcetype and not
    // directly under the prop. This depends on collectionListQuery() asking for resourcetype;
    // without it in the answer, the result is false.
    return !propElement.elementsByTagNameNS(carddavNamespace, QStringLiteral("addressbook"))
                    .isEmpty();
}

QList<XMLQueryBuilder::Ptr> CarddavProtocol::itemListQueries() const
{
    return {propfindQuery(
            {
                    {davNamespace, QStringLiteral("displayname")},
                    {davNamespace, QStringLiteral("resourcetype")},
                    {davNamespace, QStringLiteral("getetag")},
            },
            QStringLiteral("text/directory"))};
}

// The builder reports "text/directory", the same type as itemListQueries(), which callers may rely
// on to match the two lists.
QList<XMLQueryBuilder::Ptr> CarddavProtocol::itemListWithDataQueries() const
{
    return {XMLQueryBuilder::Ptr(new CarddavListWithDataQueryBuilder)};
}

QString CarddavProtocol::contentTypeOfData(const QByteArray &data) const
{
    // Every item of an address book is a vCard.
    return data.isEmpty() ? QString() : QStringLiteral("text/directory");
}

// The propstat is ignored: an address book holds contacts whatever the server says about it.
DavCollection::ContentTypes CarddavProtocol::readContentTypes(const QDomElement &) const
{
    return DavCollection::Contacts;
}

XMLQueryBuilder::Ptr CarddavProtocol::multigetQuery(const QStringList &urls) const
{
    XMLQueryBuilder::Ptr builder(new CarddavMultigetQueryBuilder);
    builder->setQueryParameter(QStringLiteral("urls"), urls);
    return builder;
}

QString CarddavProtocol::itemDataNamespace() const
{
    return carddavNamespace;
}

QString CarddavProtocol::itemDataName() const
{
    return QStringLiteral("address-data");
}

} // namespace Ostrel
