#pragma once

#include "davitem.h"
#include "davjobbase.h"
#include "ostrel_export.h"

namespace Ostrel {

class DavItemDeleteJobPrivate;

// Removes an item with a DELETE that succeeds only while the server still has the etag the
// caller knows; an item already gone counts as deleted. After a conflict (412) the server's
// copy is fetched.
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
