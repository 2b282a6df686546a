#pragma once

#include "davitem.h"
#include "davjobbase.h"
#include "davurl.h"
#include "ostrel_export.h"

#include <QString>
#include <QStringList>

namespace Ostrel {

class DavSyncCollectionJobPrivate;

// Asks a collection what changed since a sync token with one sync-collection REPORT
// (RFC 6578, sync-level 1): the members added or changed, the members removed, and the token
// to ask with next time. An empty token asks for every member (the initial sync).
//
// When the server cuts its answer short (507 on the collection inside the multistatus), the
// job asks again with the token of that answer and gathers the changes of all rounds, up to
// 64 rounds; isTruncated() tells when it stopped before the server was done.
//
// Two failures tell the caller what to do next; they are error numbers of their own, and
// the job's error() is that number:
// - SyncTokenInvalid (isTokenInvalid()): the server no longer knows the token (the
//   DAV:valid-sync-token precondition, with 403 or 409). Drop the token and list the
//   collection in full (DavItemsListJob), then start again with an empty token.
// - SyncCollectionUnsupported (isUnsupported()): the server or collection has no
//   sync-collection report (403 with DAV:supported-report, 405, 501, or 400 naming the
//   report, or a multistatus without a sync-token). Remember it for the collection and use
//   DavItemsListJob instead.
// Any other failure is ProblemWithRequest, as with the other jobs.
class OSTREL_EXPORT DavSyncCollectionJob : public DavJobBase
{
    Q_OBJECT
public:
    // `syncToken`: the token of the last sync of this collection; empty for the initial one.
    DavSyncCollectionJob(const DavUrl &collectionUrl, const QString &syncToken,
                         QObject *parent = nullptr);

    // With true the changed members come with their data (calendar-data, address-data).
    // Off by default: they carry URL and etag only. A server that leaves the data out of
    // its answer (Xandikos) costs one more request: a multiget for a few members, else a
    // listing of the collection with its data.
    void setFetchItemData(bool fetch);

    void start() override;

    // Complete once the job has emitted its result.
    // The added or changed members, in the order the server reported them; their URLs carry
    // the collection URL's credentials where they are on its origin. Members with data carry
    // the content type a DavItemsListJob would give them, the others none.
    DavItem::List changedItems() const;
    // The remote ids (display form of the URL, without user info) of removed members.
    QStringList removedIds() const;
    // The token to store for the next sync; empty when the job failed.
    QString syncToken() const;
    // The job stopped asking while the server still had changes to report; syncToken() is
    // valid and a next job goes on from there.
    bool isTruncated() const;
    // error() is SyncTokenInvalid.
    bool isTokenInvalid() const;
    // error() is SyncCollectionUnsupported.
    bool isUnsupported() const;

private:
    Q_DECLARE_PRIVATE(DavSyncCollectionJob)
};

} // namespace Ostrel
