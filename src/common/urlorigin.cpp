/*
 * Decides which URLs carry the configured user info. isSameOrigin() holds the rule,
 * withCredentialsFor() applies it by setting or clearing the user info, and resolveHref() sends
 * each href that has its own scheme through it.
 */
#include "logging_p.h"
#include "urlorigin_p.h"

#include <ferry.h>

namespace Ostrel {

bool isSameOrigin(const QUrl &configured, const QUrl &candidate)
{
    if (Ferry::isSameOrigin(configured, candidate))
        return true;
    // A server that moved its http address to https takes the credentials along.
    if (configured.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0
        || configured.port(80) != 80)
        return false;
    QUrl upgraded = configured;
    upgraded.setScheme(QStringLiteral("https"));
    upgraded.setPort(-1);
    return Ferry::isSameOrigin(upgraded, candidate);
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
        // Clears user info the target brought along itself, too.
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
    // Such an href can name another host, so the request's credentials follow only after the
    // origin check.
    if (!parsed.scheme().isEmpty())
        return withCredentialsFor(parsed, requestUrl);
    return requestUrl.resolved(parsed);
}

} // namespace Ostrel
