#pragma once

#include "davjobbase.h"
#include "davurl.h"
#include "ostrel_export.h"

#include <QStringList>

namespace Ostrel {

class DavPrincipalHomeSetsFetchJobPrivate;

// Asks a server where the current user's collections live: the home sets of the URL's
// protocol, found at the URL itself or at the user's principal it names.
class OSTREL_EXPORT DavPrincipalHomeSetsFetchJob : public DavJobBase
{
    Q_OBJECT
public:
    explicit DavPrincipalHomeSetsFetchJob(const DavUrl &url, QObject *parent = nullptr);

    void start() override;

    // The home-set hrefs exactly as the server wrote them, each once, in the order found.
    QStringList homeSets() const;

private:
    Q_DECLARE_PRIVATE(DavPrincipalHomeSetsFetchJob)
};

} // namespace Ostrel
