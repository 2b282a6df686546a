#pragma once

#include "multistatusreader_p.h"

#include <QList>
#include <QStringList>

namespace Ostrel {

// A sync-collection REPORT answer (RFC 6578). Changed members are read as the listing reads
// items; a response with a status of its own that contains "404" and no propstat is a removed
// member. The response for the request URL itself is no item: with a status that contains
// "507" it says that the server sent only part of the changes, and the caller asks again with
// the returned token.
class SyncCollectionReader : public MultistatusReader
{
public:
    SyncCollectionReader(const ItemUrlResolver &urls, const QString &contentType,
                         const QString &dataNamespace = QString(),
                         const QString &dataName = QString());

    // The changed (new or modified) members completed since the last call, in document order.
    QList<ListedItem> takeChangedItems();
    // The remote ids of removed members completed since the last call, in document order.
    QStringList takeRemovedIds();
    // Members whose properties could not be read (as ItemsListingReader::takeUnreadableIds).
    QStringList takeUnreadableIds();

    // The DAV:sync-token child of the multistatus; empty until it has been read (servers send
    // it after the responses).
    QString syncToken() const;
    // Whether the request URL's own response carried 507: more changes wait.
    bool isTruncated() const;
};

} // namespace Ostrel
