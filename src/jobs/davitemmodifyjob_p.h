#pragma once

#include "davitem.h"
#include "davjobbase_p.h"

namespace Ferry {
class StoredTransferJob;
}

namespace Ostrel {

class DavItemFetchJob;

class DavItemModifyJobPrivate : public DavJobBasePrivate
{
public:
    void davJobFinished(Ferry::StoredTransferJob *job);
    void itemRefreshed(DavItemFetchJob *job);
    void conflictFetched(DavItemFetchJob *job);

    DavItem item;
    DavItem freshItem;
    int freshResponseCode = 0;

    Q_DECLARE_PUBLIC(DavItemModifyJob)
};

} // namespace Ostrel
