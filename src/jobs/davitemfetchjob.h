#pragma once

#include "davitem.h"
#include "davjobbase.h"
#include "ostrel_export.h"

namespace Ostrel {

class DavItemFetchJobPrivate;

// Downloads one item with a GET and hands it back with its data, content type and etag.
class OSTREL_EXPORT DavItemFetchJob : public DavJobBase
{
    Q_OBJECT
public:
    explicit DavItemFetchJob(const DavItem &item, QObject *parent = nullptr);

    void start() override;

    DavItem item() const;

private:
    Q_DECLARE_PRIVATE(DavItemFetchJob)
};

} // namespace Ostrel
