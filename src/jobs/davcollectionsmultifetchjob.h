#pragma once

#include "davcollection.h"
#include "davurl.h"
#include "enums.h"
#include "ostrel_export.h"

#include <compositeerrand.h>

#include <memory>

namespace Ostrel {

class DavCollectionsMultiFetchJobPrivate;

// Discovers the collections behind several configured URLs at once, one discovery per URL;
// reports when every one of them has finished.
class OSTREL_EXPORT DavCollectionsMultiFetchJob : public CompositeErrand
{
    Q_OBJECT
public:
    explicit DavCollectionsMultiFetchJob(const DavUrl::List &urls, QObject *parent = nullptr);
    ~DavCollectionsMultiFetchJob() override;

    // As DavCollectionsFetchJob::setFetchSyncToken, for every discovery; before start().
    void setFetchSyncToken(bool fetch);

    void start() override;

    // The collections of every discovery that succeeded, in the order they finished; a
    // collection reached through two URLs is listed twice.
    DavCollection::List collections() const;

Q_SIGNALS:
    // Relayed from the discoveries, also from one that fails later.
    void collectionDiscovered(Ostrel::Protocol protocol, const QString &collectionUrl,
                              const QString &configuredUrl);

protected:
    void slotResult(Errand *job) override;

private:
    std::unique_ptr<DavCollectionsMultiFetchJobPrivate> const d;
};

} // namespace Ostrel
