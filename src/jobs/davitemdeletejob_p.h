#pragma once

#include "davitem.h"
#include "davjobbase_p.h"

namespace Ferry {
class DeleteJob;
}

namespace Ostrel {

class DavItemFetchJob;

class DavItemDeleteJobPrivate : public DavJobBasePrivate
{
public:
    void davJobFinished(Ferry::DeleteJob *job);
    void conflictFetched(DavItemFetchJob *job);

    DavItem item;
    DavItem freshItem;
    int freshResponseCode = -1;

    Q_DECLARE_PUBLIC(DavItemDeleteJob)
};

} // namespace Ostrel
