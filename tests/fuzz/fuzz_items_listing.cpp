// A listing of a collection's items (PROPFIND, or a calendar-query with the items' data).
#include "davnamespaces_p.h"
#include "itemslistingparser_p.h"
#include "multistatusfuzz.h"

using namespace Ostrel;

namespace {

const QString eventType = QStringLiteral("text/calendar");

// Both lists are drained after each chunk and once more after the end, so finished makes no
// difference here. The first word of a line is the key Fuzz::readAll sorts by, which keeps
// unreadable ids apart from items.
void take(ItemsListingReader &reader, QStringList *lines, bool finished)
{
    for (const ListedItem &entry : reader.takeItems())
        *lines << Fuzz::itemLine(entry);
    for (const QString &id : reader.takeUnreadableIds())
        *lines << QStringLiteral("unreadable ") + id;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = Fuzz::input(data, size);
    Fuzz::checkReader<ItemsListingReader>(
            body, [] { return ItemsListingReader(Fuzz::resolver(), eventType); }, take,
            "items listing");
    Fuzz::checkReader<ItemsListingReader>(
            body,
            [] {
                return ItemsListingReader(Fuzz::resolver(), eventType, caldavNamespace,
                                          QStringLiteral("calendar-data"));
            },
            take, "items listing with data");
    // The one-call form gets the same bytes with a CardDAV resolver. Its result is not compared
    // with anything; the call is there to run the code.
    QList<ListedItem> items;
    QStringList unreadable;
    parseItemsListing(body, Fuzz::resolver(CardDav), eventType, &items, &unreadable);
    return 0;
}
