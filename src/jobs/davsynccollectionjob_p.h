#pragma once

#include "davitem.h"
#include "davjobbase_p.h"
#include "davurl.h"

#include <QHash>
#include <QStringList>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavSyncCollectionJobPrivate : public DavJobBasePrivate
{
public:
    void sendRequest();
    void davJobFinished(Ferry::DavJob *job);

    DavUrl collectionUrl;
    QString requestToken;
    QString newToken;
    bool fetchItemData = false;
    bool truncated = false;
    int rounds = 0;
    DavItem::List changedItems;
    QStringList removedIds;

    Q_DECLARE_PUBLIC(DavSyncCollectionJob)
};

} // namespace Ostrel
