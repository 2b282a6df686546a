#pragma once

#include "davitem.h"
#include "davjobbase.h"
#include "ostrel_export.h"

#include <QUrl>

namespace Ostrel {

class DavItemCreateJobPrivate;

// Stores a new item with a PUT that never overwrites an existing resource, following
// redirects itself, and learns the item's final URL and etag.
class OSTREL_EXPORT DavItemCreateJob : public DavJobBase
{
    Q_OBJECT
public:
    explicit DavItemCreateJob(const DavItem &item, QObject *parent = nullptr);

    void start() override;

    DavItem item() const;
    QUrl itemUrl() const;

private:
    Q_DECLARE_PRIVATE(DavItemCreateJob)
};

} // namespace Ostrel
