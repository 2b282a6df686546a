#include "logging_p.h"
#include "urlorigin_p.h"

namespace Ostrel {

namespace {
int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https")          ? 443
                            : scheme == QLatin1String("http") ? 80
                                                              : -1);
}
} // namespace

bool isSameOrigin(const QUrl &configured, const QUrl &candidate)
{
    if (configured.host().compare(candidate.host(), Qt::CaseInsensitive) != 0)
        return false;
    const QString a = configured.scheme().toLower();
    const QString b = candidate.scheme().toLower();
    const int pa = effectivePort(configured);
    const int pb = effectivePort(candidate);
    if (a == b && pa == pb)
        return true;
    return a == QLatin1String("http") && pa == 80 && b == QLatin1String("https") && pb == 443;
}

QUrl withCredentialsFor(const QUrl &target, const QUrl &configured)
{
    QUrl url = target;
    if (isSameOrigin(configured, target)) {
        url.setUserInfo(configured.userInfo(), QUrl::TolerantMode);
    } else {
        if (!configured.userInfo().isEmpty())
            qCDebug(davLog) << "Not sending credentials to" << url.host() << "(another origin than"
                            << configured.host() << ")";
        url.setUserInfo(QString(), QUrl::TolerantMode);
    }
    return url;
}

QUrl resolveHref(const QUrl &requestUrl, const QString &href)
{
    if (href.startsWith(QLatin1Char('/'))) {
        QUrl url = requestUrl;
        url.setPath(href, QUrl::TolerantMode);
        return url;
    }
    const QUrl parsed(href, QUrl::TolerantMode);
    if (!parsed.scheme().isEmpty())
        return withCredentialsFor(parsed, requestUrl);
    return requestUrl.resolved(parsed);
}

} // namespace Ostrel
