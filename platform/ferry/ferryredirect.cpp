#include "ferryredirect_p.h"

#include "ferryerrors_p.h"

namespace Ferry {

namespace {

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

bool isSecureScheme(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isHttpScheme(const QUrl &url)
{
    return isSecureScheme(url)
            || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

QString originKey(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
            + QString::number(url.port(defaultPort(scheme)));
}

/*!
    The origin rule (RFC 6454): whether \a a and \a b have the same scheme and host (both
    without regard to case) and the same port, a missing one being the scheme's default (80
    for http, 443 for https). User info, path, query and fragment do not count. Credentials go
    only to the origin of the URL that carries them.
*/
bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    return originKey(a) == originKey(b);
}

/*!
    The redirect policy, for callers that follow redirects themselves: whether a redirect from
    \a from to \a to may be followed (only to http or https, never from https to http).
*/
bool isRedirectAllowed(const QUrl &from, const QUrl &to)
{
    return isHttpScheme(to) && !(isSecureScheme(from) && !isSecureScheme(to));
}

/*!
    The redirect policy with its hop count: 0 when the redirect from \a from to \a to may be
    followed after \a followed redirects, else the error that refuses it: TooManyRedirects once
    \a followed reached \a maxRedirects, then UnsupportedProtocol for a target that is not
    http(s), InsecureRedirect from https to http.
*/
int redirectRefusal(const QUrl &from, const QUrl &to, int followed, int maxRedirects)
{
    if (followed >= maxRedirects)
        return TooManyRedirects;
    if (!isHttpScheme(to))
        return UnsupportedProtocol;
    if (!isRedirectAllowed(from, to))
        return InsecureRedirect;
    return 0;
}

RedirectHop nextHop(const RedirectState &state, int status, const QByteArray &location)
{
    RedirectHop hop;
    if (!isRedirectStatus(status))
        return hop;
    const QByteArray value = location.trimmed();
    if (value.isEmpty())
        return hop;
    const QUrl relative = QUrl::fromEncoded(value);
    if (!relative.isValid())
        return hop;
    const QUrl target = state.currentUrl.resolved(relative).adjusted(QUrl::RemoveUserInfo
                                                                     | QUrl::RemoveFragment);

    hop.error = redirectRefusal(state.currentUrl, target, state.followed, state.maxRedirects);
    if (hop.error != 0) {
        hop.outcome = RedirectHop::Refuse;
        switch (hop.error) {
        case TooManyRedirects:
            hop.errorText = displayUrl(state.firstUrl);
            break;
        case UnsupportedProtocol:
            hop.errorText = target.scheme();
            break;
        default:
            hop.errorText = displayUrl(target);
            break;
        }
        return hop;
    }

    hop.outcome = RedirectHop::Follow;
    hop.credentialsKept = state.credentialsKept && isSameOrigin(target, state.firstUrl);
    hop.url = target;
    if (hop.credentialsKept && !state.firstUrl.userInfo().isEmpty())
        hop.url.setUserInfo(state.firstUrl.userInfo(QUrl::FullyEncoded), QUrl::StrictMode);
    hop.method = state.method;
    if ((status == 303 && state.method != "HEAD")
        || ((status == 301 || status == 302) && state.method == "POST")) {
        hop.method = "GET";
        hop.bodyDropped = true;
    }
    return hop;
}

} // namespace Ferry
