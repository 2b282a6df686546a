// A calendar-multiget or addressbook-multiget answer.
#include "davnamespaces_p.h"
#include "multigetparser_p.h"
#include "multistatusfuzz.h"

#include <QMap>

using namespace Ostrel;

namespace {

// Items are the only thing collected, so finished is not needed: the last call just picks up what
// finish() may have released.
void take(MultigetReader &reader, QStringList *lines, bool finished)
{
    for (const ListedItem &entry : reader.takeItems())
        *lines << Fuzz::itemLine(entry);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = Fuzz::input(data, size);
    Fuzz::checkReader<MultigetReader>(
            body,
            [] {
                return MultigetReader(Fuzz::resolver(), caldavNamespace,
                                      QStringLiteral("calendar-data"));
            },
            take, "calendar multiget");
    // The one-call form is run with the address book namespace and property, so the same bytes are
    // also matched against the other kind of multiget.
    QMap<QString, DavItem> items;
    parseMultigetAnswer(body, Fuzz::resolver(CardDav), carddavNamespace,
                        QStringLiteral("address-data"), &items);
    return 0;
}
