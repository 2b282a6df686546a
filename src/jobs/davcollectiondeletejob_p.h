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
    void davJobFinished(Ferry::StoredTransferJob *job);

    DavUrl url;

    Q_DECLARE_PUBLIC(DavCollectionDeleteJob)
};

// What a DELETE's multistatus says went wrong: the description, else the status line, of the
// first member that failed; the multistatus' own description when no member did. Empty when
// the body says nothing.
QString firstDeleteFailure(const QByteArray &multistatus);

} // namespace Ostrel
