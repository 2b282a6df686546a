#pragma once

#include "davitem.h"
#include "davjobbase_p.h"

namespace Ostrel {

class DavItemFetchJob;

// What the conditional writes (modify, delete) share: the item, and the server's copy that a
// 412 makes them fetch so that the caller can resolve the conflict.
class DavItemWriteJobPrivate : public DavJobBasePrivate
{
public:
    explicit DavItemWriteJobPrivate(int noFreshResponseCode)
        : freshResponseCode(noFreshResponseCode)
    { }

    // Fetches the server's copy of the item, records it, then reports.
    void fetchServerCopy();

    DavItem item;
    DavItem freshItem;
    int freshResponseCode;

private:
    void serverCopyFetched(DavItemFetchJob *job);
};

} // namespace Ostrel
