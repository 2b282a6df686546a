#pragma once

#include "multistatusreader_p.h"

#include <QList>
#include <QStringList>

namespace Ostrel {

// The answer to one items query (a PROPFIND or REPORT of depth 1). A listed item is a
// DAV:response with a successful propstat (the last one when several are) whose prop has no
// resourcetype with DAV:collection (that is the collection itself, or a sub-collection). The
// items carry `contentType`; when a data element is named (e.g. "calendar-data" in
// "urn:ietf:params:xml:ns:caldav") and the chosen prop holds it, also their data.
class ItemsListingReader : public MultistatusReader
{
public:
    ItemsListingReader(const ItemUrlResolver &urls, const QString &contentType,
                       const QString &dataNamespace = QString(),
                       const QString &dataName = QString());

    // The items completed since the last call, in document order.
    QList<ListedItem> takeItems();
    // The remote ids of responses that have propstats, none of them successful (their
    // properties could not be read, e.g. 403), completed since the last call: such an item
    // exists all the same.
    QStringList takeUnreadableIds();
};

// Reads the answer to one items query at once and appends every item it lists (see
// ItemsListingReader). False when the body is no whole DAV multistatus (empty, not
// well-formed, broken off, or another document): such an answer says nothing about which
// items exist and must not be mistaken for an empty collection; `items` and `unreadableIds`
// then hold what was read before the fault.
bool parseItemsListing(const QByteArray &body, const ItemUrlResolver &urls,
                       const QString &contentType, QList<ListedItem> *items,
                       QStringList *unreadableIds = nullptr);

} // namespace Ostrel
