/*
 * Treats 404 and 410 as deleted; a 412 leads to fetching the server's copy.
 */
#pragma once

#include "davitem.h"
#include "davitemwritejob_p.h"

namespace Ferry {
class DeleteJob;
}

namespace Ostrel {

class DavItemFetchJob;

class DavItemDeleteJobPrivate : public DavItemWriteJobPrivate
{
public:
    // If that fetch finds the item gone, the delete succeeded.
    DavItemDeleteJobPrivate() : DavItemWriteJobPrivate(-1) { goneIsSuccess = true; }
    void deleteFinished(Ferry::DeleteJob *job);

    Q_DECLARE_PUBLIC(DavItemDeleteJob)
};

} // namespace Ostrel
