#pragma once

#include "davjobbase.h"
#include "davurl.h"
#include "ostrel_export.h"

#include <QStringList>
#include <QUrl>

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
    // The URL of the latest answer, after the redirects followed to it, with user info only
    // where the credentials went: after success the one that named the home sets (the
    // principal, or the URL itself). Empty before an answer came.
    QUrl answeredUrl() const;

private:
    Q_DECLARE_PRIVATE(DavPrincipalHomeSetsFetchJob)
};

} // namespace Ostrel
