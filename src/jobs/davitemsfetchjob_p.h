#pragma once

#include "davitem.h"
#include "davjobbase_p.h"
#include "davurl.h"

#include <QMap>
#include <QStringList>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavItemsFetchJobPrivate : public DavJobBasePrivate
{
public:
    void davJobFinished(Ferry::DavJob *job);

    DavUrl collectionUrl;
    QStringList urls;
    QMap<QString, DavItem> fetchedItems;

    Q_DECLARE_PUBLIC(DavItemsFetchJob)
};

} // namespace Ostrel
