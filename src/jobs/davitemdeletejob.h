#pragma once

#include "davitem.h"
#include "davjobbase.h"
#include "ostrel_export.h"

namespace Ostrel {

class DavItemDeleteJobPrivate;

// Removes an item with a DELETE that succeeds only while the server still has the etag the
// caller knows; an item already gone counts as deleted. After a conflict (412) the server's
// copy is fetched; when there is none (404 or 410, the answer of servers that check the
// condition before looking for the item) the delete succeeded, and freshResponseCode() tells
// which of the two it was.
class OSTREL_EXPORT DavItemDeleteJob : public DavJobBase
{
    Q_OBJECT
public:
    explicit DavItemDeleteJob(const DavItem &item, QObject *parent = nullptr);

    void start() override;

    // After a conflict: the server's copy, and the response code of fetching it (-1 before).
    DavItem freshItem() const;
    int freshResponseCode() const;

private:
    Q_DECLARE_PRIVATE(DavItemDeleteJob)
};

} // namespace Ostrel
