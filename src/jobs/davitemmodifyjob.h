#pragma once

#include "davitem.h"
#include "davjobbase.h"
#include "ostrel_export.h"

#include <QUrl>

namespace Ostrel {

class DavItemModifyJobPrivate;

// Replaces an item with a PUT that succeeds only while the server still has the etag the
// caller knows; after a conflict (412) the server's copy is fetched for merging.
class OSTREL_EXPORT DavItemModifyJob : public DavJobBase
{
    Q_OBJECT
public:
    explicit DavItemModifyJob(const DavItem &item, QObject *parent = nullptr);

    void start() override;

    DavItem item() const;
    QUrl itemUrl() const;
    // After a conflict: the server's copy, and the response code of fetching it.
    DavItem freshItem() const;
    int freshResponseCode() const;

private:
    Q_DECLARE_PRIVATE(DavItemModifyJob)
};

} // namespace Ostrel
