// A format-1 state file (DIR/.ostrel/<collection>.json), read and moved into the database as
// the first run of a newer release does.
#include "fuzzsupport.h"
#include "statefolder.h"
#include "syncstate.h"

using namespace OstrelTool;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json = Fuzz::input(data, size);
    CollectionState state;
    QString error;
    if (!SyncStateStore::fromJson(json, &state, &error))
        return 0;
    (void)SyncStateStore::toJson(state);
    SyncStateStore store(Fuzz::stateFolderWith(QStringLiteral("calendar.json"), json));
    QList<CollectionState> states;
    store.load(&states, &error);
    return 0;
}
