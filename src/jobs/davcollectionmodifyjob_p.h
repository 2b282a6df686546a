#pragma once

#include "davjobbase_p.h"
#include "davqueries_p.h"
#include "davurl.h"

#include <QList>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavCollectionModifyJobPrivate : public DavJobBasePrivate
{
public:
    void propPatchFinished(Ferry::DavJob *job);

    DavUrl url;
    // In call order, nothing merged: the same property may be set twice, or set and removed.
    QList<PropertyChange> setProperties;
    QList<PropertyChange> removeProperties;

    Q_DECLARE_PUBLIC(DavCollectionModifyJob)
};

} // namespace Ostrel
