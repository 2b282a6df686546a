// The sync's state database (DIR/.ostrel/state.sqlite), as `ostrel sync` loads it: any bytes
// may be there after a crash, a full disk or another program.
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
    const QString folder =
            Fuzz::stateFolderWith(QStringLiteral("state.sqlite"), Fuzz::input(data, size));
    SyncStateStore store(folder);
    QList<CollectionState> states;
    QString error;
    if (store.load(&states, &error)) {
        for (CollectionState &state : states) {
            // What a run does after loading: write the collection back.
            state.items.insert(QStringLiteral("/fuzz/new.ics"), SyncEntry{});
            store.saveChanges(&state, &error);
        }
    }
    return 0;
}
