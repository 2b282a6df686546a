/*
 * Turns each finished response of a listing into an item or an unreadable id. The engine calls
 * endListingResponse when a response closes; the results pile up in the shared private object
 * until the take functions empty it. parseItemsListing runs the whole cycle on one body.
 */
#include "itemslistingparser_p.h"

#include "multistatusengine_p.h"

#include <utility>

namespace Ostrel {

void MultistatusReaderPrivate::endListingResponse()
{
    const QString href = hrefText.trimmed();
    if (href.isEmpty())
        return;
    if (!response.hasChosen) {
        // A response with only a status of its own has no propstat and is dropped; one whose
        // propstats all failed still proves that the item exists.
        if (response.hasPropstat) {
            QString remoteId;
            urls.resolve(href, &remoteId);
            unreadableIds.append(remoteId);
        }
        return;
    }
    if (response.chosen.isCollection)
        return;
    ListedItem entry;
    const DavUrl url = urls.resolve(href, &entry.remoteId);
    entry.item = chosenItem(url);
    items.append(std::move(entry));
}

ItemsListingReader::ItemsListingReader(const ItemUrlResolver &urls, const QString &contentType,
                                       const QString &dataNamespace, const QString &dataName)
    : MultistatusReader(std::make_unique<MultistatusReaderPrivate>(
            AnswerKind::Listing, urls, contentType, dataNamespace, dataName))
{ }

QList<ListedItem> ItemsListingReader::takeItems()
{
    return std::exchange(d->items, {});
}

QStringList ItemsListingReader::takeUnreadableIds()
{
    return std::exchange(d->unreadableIds, {});
}

bool parseItemsListing(const QByteArray &body, const ItemUrlResolver &urls,
                       const QString &contentType, QList<ListedItem> *items,
                       QStringList *unreadableIds)
{
    // No data element is named here, so these items carry no data.
    ItemsListingReader reader(urls, contentType);
    reader.addData(body);
    reader.finish();
    if (items->isEmpty())
        *items = reader.takeItems();
    else
        items->append(reader.takeItems());
    // The lists are handed over before the state is looked at, so a broken answer still delivers
    // what it held.
    if (unreadableIds)
        unreadableIds->append(reader.takeUnreadableIds());
    return reader.state() == AnswerReadState::Complete;
}

} // namespace Ostrel
