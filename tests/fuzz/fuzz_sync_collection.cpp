// A sync-collection answer (RFC 6578), with and without the items' data.
#include "davnamespaces_p.h"
#include "multistatusfuzz.h"
#include "synccollectionparser_p.h"

using namespace Ostrel;

namespace {

const QString eventType = QStringLiteral("text/calendar");

// Changed, removed and unreadable entries are drained after each chunk. Each kind starts with its
// own word, which Fuzz::readAll sorts by, so their order is compared within a kind only.
void take(SyncCollectionReader &reader, QStringList *lines, bool finished)
{
    for (const ListedItem &entry : reader.takeChangedItems())
        *lines << Fuzz::itemLine(entry);
    for (const QString &id : reader.takeRemovedIds())
        *lines << QStringLiteral("removed ") + id;
    for (const QString &id : reader.takeUnreadableIds())
        *lines << QStringLiteral("unreadable ") + id;
    // Written once, at the end. If these lines were added on each call, a body fed in ten pieces
    // would give ten more of them than the same body fed whole, and the comparison would fail.
    if (finished) {
        *lines << QStringLiteral("token ") + reader.syncToken();
        *lines << QStringLiteral("truncated %1").arg(reader.isTruncated());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = Fuzz::input(data, size);
    Fuzz::checkReader<SyncCollectionReader>(
            body, [] { return SyncCollectionReader(Fuzz::resolver(), eventType); }, take,
            "sync-collection");
    // The same input again, now with calendar-data named as the property that holds the items'
    // data.
    Fuzz::checkReader<SyncCollectionReader>(
            body,
            [] {
                return SyncCollectionReader(Fuzz::resolver(), eventType, caldavNamespace,
                                            QStringLiteral("calendar-data"));
            },
            take, "sync-collection with data");
    return 0;
}
