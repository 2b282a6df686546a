#pragma once

#include <QString>
#include <QUrl>

namespace Ostrel {

// Whether the credentials of `configured` may go to `candidate`: the same origin
// (Ferry::isSameOrigin), or the upgrade from http on port 80 to https on 443 of the same host.
bool isSameOrigin(const QUrl &configured, const QUrl &candidate);

// `target` with the user info of `configured` when it is of the same origin, else with no
// user info at all: credentials never go to a host the user did not name.
QUrl withCredentialsFor(const QUrl &target, const QUrl &configured);

// An href of an answer as a URL: a "/"-rooted href replaces the path of the request URL
// (keeping its scheme, host, port and user info), one with a scheme stands alone, and any
// other is resolved against the request URL. Credentials follow the origin rule.
QUrl resolveHref(const QUrl &requestUrl, const QString &href);

} // namespace Ostrel
