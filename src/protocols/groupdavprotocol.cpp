/*
 * Describes the GroupDAV dialect to the code that calls it through the base class: the capability
 * answers are constant, the queries are PROPFIND bodies built by propfindQuery(), and folders are
 * recognised by the markers in one table. That table serves both the test whether a folder belongs
 * to the protocol and the reading of its content types, so a new marker takes effect in both.
 */
#include "groupdavprotocol_p.h"

#include "davnamespaces_p.h"
#include "davxml_p.h"

namespace Ostrel {

namespace {

struct FolderMarker
{
    QLatin1String name;
    DavCollection::ContentType type;
};

const FolderMarker folderMarkers[] = {
        {QLatin1String("vevent-collection"), DavCollection::Events},
        {QLatin1String("vtodo-collection"), DavCollection::Todos},
        {QLatin1String("vcard-collection"), DavCollection::Contacts},
};

} // namespace

bool GroupdavProtocol::supportsPrincipalLookup() const
{
    return false;
}

bool GroupdavProtocol::listsWithReport() const
{
    return false;
}

bool GroupdavProtocol::useMultiget() const
{
    return false;
}

XMLQueryBuilder::Ptr GroupdavProtocol::collectionListQuery() const
{
    return propfindQuery({
            {davNamespace, QStringLiteral("displayname")},
            {davNamespace, QStringLiteral("resourcetype")},
    });
}

// One marker is enough. elementsByTagNameNS() searches at any depth below the element, so the
// caller need not find the resourcetype first.
bool GroupdavProtocol::isProtocolCollection(const QDomElement &propElement) const
{
    for (const FolderMarker &marker : folderMarkers) {
        if (!propElement.elementsByTagNameNS(groupdavNamespace, marker.name).isEmpty())
            return true;
    }
    return false;
}

QList<XMLQueryBuilder::Ptr> GroupdavProtocol::itemListQueries() const
{
    return {propfindQuery({
            {davNamespace, QStringLiteral("displayname")},
            {davNamespace, QStringLiteral("resourcetype")},
            {davNamespace, QStringLiteral("getetag")},
    })};
}

DavCollection::ContentTypes
GroupdavProtocol::readContentTypes(const QDomElement &propstatElement) const
{
    const QDomElement prop =
            findChildElement(propstatElement, davNamespace, QStringLiteral("prop"));
    const QDomElement resourceType =
            findChildElement(prop, davNamespace, QStringLiteral("resourcetype"));
    DavCollection::ContentTypes types;
    for (const FolderMarker &marker : folderMarkers) {
        if (!findChildElement(resourceType, groupdavNamespace, marker.name).isNull())
            types |= marker.type;
    }
    return types;
}

} // namespace Ostrel
