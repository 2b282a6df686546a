/*
 * Builds items from multiget responses. The engine calls endMultigetResponse as each response
 * closes, after choosing the first propstat if it succeeded; the finished items wait in the shared
 * private object for takeItems. parseMultigetAnswer feeds one body through and files the result by
 * remote id.
 */
#include "multigetparser_p.h"

#include "multistatusengine_p.h"

#include <utility>

namespace Ostrel {

void MultistatusReaderPrivate::endMultigetResponse()
{
    PropstatValues &p = response.chosen;
    // Empty data is refused here because chosenItem would build an item from it all the same.
    if (!response.hasChosen || p.data.isEmpty())
        return;
    const QString href = hrefText.trimmed();
    if (href.isEmpty())
        return;
    ListedItem entry;
    const DavUrl url = urls.resolve(href, &entry.remoteId);
    entry.item = chosenItem(url);
    items.append(std::move(entry));
}

MultigetReader::MultigetReader(const ItemUrlResolver &urls, const QString &dataNamespace,
                               const QString &dataName)
    : MultistatusReader(std::make_unique<MultistatusReaderPrivate>(
            AnswerKind::Multiget, urls, QString(), dataNamespace, dataName))
{ }

QList<ListedItem> MultigetReader::takeItems()
{
    return std::exchange(d->items, {});
}

bool parseMultigetAnswer(const QByteArray &body, const ItemUrlResolver &urls,
                         const QString &dataNamespace, const QString &dataName,
                         QMap<QString, DavItem> *items)
{
    MultigetReader reader(urls, dataNamespace, dataName);
    reader.addData(body);
    reader.finish();
    const QList<ListedItem> read = reader.takeItems();
    // Document order matters: insert() replaces an existing key, so the last response for an id
    // wins.
    for (const ListedItem &entry : read)
        items->insert(entry.remoteId, entry.item);
    return reader.state() == AnswerReadState::Complete;
}

} // namespace Ostrel
