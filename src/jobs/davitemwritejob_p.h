#pragma once

#include "davitem.h"
#include "davjobbase_p.h"

namespace Ferry {
class Job;
}

namespace Ostrel {

class DavItemFetchJob;

// What a fetch for the new ETag after a write does to the item's etag when it fails.
enum class FailedEtagFetch {
    KeepEtag, // the item exists now; a failed look at it does not undo that
    ForgetEtag, // the old etag names the replaced content: keeping it would set up a false
                // conflict
};

// The end of a successful PUT: `item` takes the answer's strong ETag, else the one a fetch of
// the item finds, and then the job reports. `item` belongs to `d`.
void adoptWrittenEtag(DavJobBasePrivate *d, DavItem *item, const Ferry::Job *put,
                      FailedEtagFetch onFailure);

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
    // A delete: a server's copy that is gone (404, 410) after the 412 ends the job without
    // error. Servers that follow RFC 7232 answer a conditional DELETE of a missing item 412.
    bool goneIsSuccess = false;

private:
    void serverCopyFetched(DavItemFetchJob *job);
};

} // namespace Ostrel
