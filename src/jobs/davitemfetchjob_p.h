/*
 * Turns a finished GET into a filled item or a recorded failure.
 */
#pragma once

#include "davitem.h"
#include "davjobbase_p.h"

namespace Ferry {
class StoredTransferJob;
}

namespace Ostrel {

class DavItemFetchJobPrivate : public DavJobBasePrivate
{
public:
    void getFinished(Ferry::StoredTransferJob *job);

    // Left as it was when the GET fails.
    DavItem item;

    Q_DECLARE_PUBLIC(DavItemFetchJob)
};

} // namespace Ostrel
