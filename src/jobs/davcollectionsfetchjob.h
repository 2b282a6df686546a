#pragma once

#include "davcollection.h"
#include "davjobbase.h"
#include "davurl.h"
#include "enums.h"
#include "ostrel_export.h"

namespace Ostrel {

class DavCollectionsFetchJobPrivate;

// Finds the collections a user can reach from one configured URL: through the user's
// principal and home sets where the protocol has them, else at the URL itself.
class OSTREL_EXPORT DavCollectionsFetchJob : public DavJobBase
{
    Q_OBJECT
public:
    explicit DavCollectionsFetchJob(const DavUrl &url, QObject *parent = nullptr);

    // With true the collections also carry their DAV:sync-token (DavCollection::syncToken)
    // where the server offers one. Off by default: some servers (Radicale) work the token
    // out anew for every collection listed, which makes discovery markedly slower than
    // reading the change tag alone.
    void setFetchSyncToken(bool fetch);

    void start() override;

    // Complete once result() has been emitted.
    DavCollection::List collections() const;
    // The configured URL, unchanged.
    DavUrl davUrl() const;

Q_SIGNALS:
    // Once per collection, as soon as it is found. Both URLs are display forms without user
    // name and password.
    void collectionDiscovered(Ostrel::Protocol protocol, const QString &collectionUrl,
                              const QString &configuredUrl);

private:
    Q_DECLARE_PRIVATE(DavCollectionsFetchJob)
};

} // namespace Ostrel
