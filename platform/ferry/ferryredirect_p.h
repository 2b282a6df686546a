#pragma once

#include "ferry.h"

namespace Ferry {

bool isSecureScheme(const QUrl &url);
bool isHttpScheme(const QUrl &url);

// 80 for "http", 443 for "https" (lower case), -1 for any other scheme.
int defaultPort(const QString &scheme);

// Scheme, host and port in one text: equal for URLs of the same origin (isSameOrigin).
QString originKey(const QUrl &url);

// Where a request stands when an answer comes back.
struct RedirectState
{
    // As the caller gave it, with the user info: the credentials belong to its origin only.
    QUrl firstUrl;
    // Where the answer came from, without user info.
    QUrl currentUrl;
    QByteArray method;
    int followed = 0;
    // False for good once a redirect left the origin of firstUrl: neither its user info nor
    // an Authorization or Cookie header of the caller goes out again.
    bool credentialsKept = true;
    int maxRedirects = MaxRedirects;
};

struct RedirectHop
{
    enum Outcome {
        // Not a redirect, or one without a usable Location: the answer stands.
        Stay,
        Follow,
        // The job ends with `error` and `errorText`.
        Refuse,
    };
    Outcome outcome = Stay;
    // Follow: the next request, its URL with the user info of firstUrl while the credentials
    // go along.
    QUrl url;
    QByteArray method;
    bool credentialsKept = false;
    // Follow: the body is not sent again (RFC 9110 15.4: 303, and 301/302 after POST).
    bool bodyDropped = false;
    int error = 0;
    QString errorText;
};

// The step after an answer with `status` and the Location field `location`.
FERRY_EXPORT RedirectHop nextHop(const RedirectState &state, int status,
                                 const QByteArray &location);

} // namespace Ferry
