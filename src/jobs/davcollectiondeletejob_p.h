/*
 * Holds the URL to delete and the handler that turns the finished DELETE into the job's result.
 */
#pragma once

#include "davjobbase_p.h"
#include "davurl.h"

namespace Ferry {
class StoredTransferJob;
}

namespace Ostrel {

class DavCollectionDeleteJobPrivate : public DavJobBasePrivate
{
public:
    void deleteFinished(Ferry::StoredTransferJob *job);

    DavUrl url;

    Q_DECLARE_PUBLIC(DavCollectionDeleteJob)
};

} // namespace Ostrel
