/*
 * Sorts each finished response of a sync-collection answer into changed, removed or unreadable
 * members, or takes it as the notice that more changes wait. The results gather in the private
 * object the base class holds, and the public reader hands them out from there. The take functions
 * empty their list, so they can be called between chunks without repeating an entry; the token and
 * the truncation flag stay readable.
 */
#include "synccollectionparser_p.h"

#include "multistatusengine_p.h"

#include <utility>

namespace Ostrel {

void MultistatusReaderPrivate::endSyncResponse()
{
    const QString href = hrefText.trimmed();
    if (href.isEmpty())
        return;
    // Subcollections are left out before their URL is resolved.
    if (response.hasChosen && response.chosen.isCollection)
        return;
    // A response with neither a propstat nor a status says nothing about the member, so it must
    // not count as a change or a removal.
    if (!response.hasChosen && !response.hasPropstat && !response.hasStatus)
        return;
    ListedItem entry;
    // resolve() also fills in the remote id, which the request URL test and all the lists below
    // depend on.
    const DavUrl url = urls.resolve(href, &entry.remoteId);
    if (urls.isRequestUrl(entry.remoteId)) {
        // The collection's own response is no member; 507 on it: more changes wait.
        if (!response.hasChosen && !response.hasPropstat && response.insufficientStorage)
            truncated = true;
        return;
    }
    // The order matters: a response with a chosen propstat has `hasPropstat` set as well, so
    // testing that first would report readable members as unreadable. A 404 counts as a removal
    // only when there is no propstat at all; other statuses without one add no entry.
    if (response.hasChosen) {
        entry.item = chosenItem(url);
        items.append(std::move(entry));
    } else if (response.hasPropstat) {
        unreadableIds.append(entry.remoteId);
    } else if (response.notFound) {
        removedIds.append(entry.remoteId);
    }
}

SyncCollectionReader::SyncCollectionReader(const ItemUrlResolver &urls, const QString &contentType,
                                           const QString &dataNamespace, const QString &dataName)
    : MultistatusReader(std::make_unique<MultistatusReaderPrivate>(
            AnswerKind::Sync, urls, contentType, dataNamespace, dataName))
{ }

QList<ListedItem> SyncCollectionReader::takeChangedItems()
{
    // The exchange leaves an empty list behind, so items already handed out no longer take up
    // memory in the reader.
    return std::exchange(d->items, {});
}

QStringList SyncCollectionReader::takeRemovedIds()
{
    return std::exchange(d->removedIds, {});
}

QStringList SyncCollectionReader::takeUnreadableIds()
{
    return std::exchange(d->unreadableIds, {});
}

QString SyncCollectionReader::syncToken() const
{
    return d->syncToken;
}

bool SyncCollectionReader::isTruncated() const
{
    return d->truncated;
}

} // namespace Ostrel
