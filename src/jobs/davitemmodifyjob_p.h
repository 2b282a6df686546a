#pragma once

#include "davitem.h"
#include "davitemwritejob_p.h"

namespace Ferry {
class StoredTransferJob;
}

namespace Ostrel {

class DavItemFetchJob;

class DavItemModifyJobPrivate : public DavItemWriteJobPrivate
{
public:
    DavItemModifyJobPrivate() : DavItemWriteJobPrivate(0) { }
    void davJobFinished(Ferry::StoredTransferJob *job);
    void itemRefreshed(DavItemFetchJob *job);

    Q_DECLARE_PUBLIC(DavItemModifyJob)
};

} // namespace Ostrel
