#pragma once

#include "davitem.h"
#include "davjobbase_p.h"

namespace Ferry {
class StoredTransferJob;
}

namespace Ostrel {

class DavItemCreateJobPrivate : public DavJobBasePrivate
{
public:
    void putFinished(Ferry::StoredTransferJob *job);

    DavItem item;
    int redirectCount = 0;
    // The URL the caller named: its credentials are given to that origin only, wherever the
    // redirects lead.
    DavUrl configuredUrl;

    Q_DECLARE_PUBLIC(DavItemCreateJob)
};

} // namespace Ostrel
