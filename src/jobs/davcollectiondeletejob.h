#pragma once

#include "davjobbase.h"
#include "davurl.h"
#include "ostrel_export.h"

namespace Ostrel {

class DavCollectionDeleteJobPrivate;

// Deletes one collection with a DELETE of its URL. A multistatus answer, with which the
// server reports members it could not delete, is a failure: the collection is still there.
class OSTREL_EXPORT DavCollectionDeleteJob : public DavJobBase
{
    Q_OBJECT
public:
    explicit DavCollectionDeleteJob(const DavUrl &url, QObject *parent = nullptr);

    void start() override;

private:
    Q_DECLARE_PRIVATE(DavCollectionDeleteJob)
};

} // namespace Ostrel
