#pragma once

#include "davitem.h"
#include "davjobbase_p.h"
#include "davurl.h"
#include "synccollectionparser_p.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <memory>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavSyncCollectionJobPrivate : public DavJobBasePrivate
{
public:
    enum class Outcome { Answered, TokenInvalid, Unsupported, Failed };

    void sendRequest();
    void sendProbe(Ferry::DavJob *failed);
    SyncCollectionReader &readerFor(Ferry::DavJob *job);
    void takeFromReader();
    void bodyArrived(Ferry::DavJob *job, const QByteArray &piece);
    void reportFinished(Ferry::DavJob *job);
    void probeFinished(Ferry::DavJob *probe, int failedCode, int failedError,
                       const QString &failedText);
    Outcome judgeFailure(const Ferry::DavJob *job) const;
    void failWith(ErrorNumber number, const Ferry::DavJob *job);
    void fetchMissingData();
    void dataFetched(const DavJobBase *job, const QHash<QString, DavItem> &fetched);
    void finishWithItems();

    void noteChanged(const ListedItem &entry);
    void noteRemoved(const QString &remoteId);

    DavUrl collectionUrl;
    // The token the next request goes out with.
    QString requestToken;
    QString newToken;
    bool fetchItemData = false;
    bool truncated = false;
    int rounds = 0;
    std::unique_ptr<SyncCollectionReader> reader;

    // Gathered over all rounds; a member's last report wins. Entries a later round undid
    // have an empty remote id and are left out at the end.
    QList<ListedItem> gatheredChanged;
    QHash<QString, qsizetype> gatheredChangedIndex;
    QStringList gatheredRemoved;
    QHash<QString, qsizetype> gatheredRemovedIndex;

    DavItem::List changedItems;
    QStringList removedIds;

    Q_DECLARE_PUBLIC(DavSyncCollectionJob)
};

} // namespace Ostrel
