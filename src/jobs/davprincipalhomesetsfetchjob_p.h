#pragma once

#include "davjobbase_p.h"
#include "davurl.h"

#include <QList>
#include <QStringList>
#include <QUrl>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavPrincipalHomeSetsFetchJobPrivate : public DavJobBasePrivate
{
public:
    void sendRequest(bool withPrincipalProperties);
    void homeSetsAnswerReceived(Ferry::DavJob *job);
    // Follows a principal href, or finishes when that would go round in circles.
    void followPrincipal(const QString &principalHref);

    // A server that keeps naming new principals instead of home sets is not followed further.
    static constexpr int maxFollowUps = 3;

    DavUrl requestUrl;
    // The URL the caller gave; credentials only ever go to its origin.
    QUrl configuredUrl;
    QStringList homeSets;
    QUrl answeredUrl;
    // Every URL asked so far, without user info.
    QList<QUrl> askedUrls;
    int followUps = 0;

    Q_DECLARE_PUBLIC(DavPrincipalHomeSetsFetchJob)
};

} // namespace Ostrel
