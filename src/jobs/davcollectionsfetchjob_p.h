#pragma once

#include "davcollection.h"
#include "davjobbase_p.h"
#include "davurl.h"

#include <QSet>
#include <QString>
#include <QUrl>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavPrincipalHomeSetsFetchJob;
class DavProtocolBase;

class DavCollectionsFetchJobPrivate : public DavJobBasePrivate
{
public:
    void principalFetchFinished(const DavPrincipalHomeSetsFetchJob *job);
    void sendCollectionsRequest(const QUrl &url);
    // `sentUrl` is the URL the request went to, whatever the transfer reports after
    // redirects.
    void listingFinished(const Ferry::DavJob *job, const QUrl &sentUrl);
    // Adds and announces the collections of one answer that no earlier one listed, with the
    // configured credentials where they belong.
    void addCollections(const DavCollection::List &found);
    void finishRequest();
    bool isConfiguredUrl(const QUrl &url) const;
    const DavProtocolBase *protocol() const;

    DavUrl configuredUrl;
    DavCollection::List collections;
    // The display forms of the URLs in `collections`: one look-up per response keeps a large
    // answer linear to read.
    QSet<QString> knownDisplayForms;
    int outstandingRequests = 0;
    bool fetchSyncToken = false;

    Q_DECLARE_PUBLIC(DavCollectionsFetchJob)
};

} // namespace Ostrel
