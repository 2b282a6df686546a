/*
 * Finishes a conditional PUT: success settles the item's URL and etag, a conflict fetches the
 * server's copy.
 */
#pragma once

#include "davitem.h"
#include "davitemwritejob_p.h"

namespace Ferry {
class StoredTransferJob;
}

namespace Ostrel {

class DavItemModifyJobPrivate : public DavItemWriteJobPrivate
{
public:
    DavItemModifyJobPrivate() : DavItemWriteJobPrivate(0) { }
    void putFinished(Ferry::StoredTransferJob *job);

    Q_DECLARE_PUBLIC(DavItemModifyJob)
};

} // namespace Ostrel
