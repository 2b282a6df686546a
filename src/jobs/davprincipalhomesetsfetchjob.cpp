#include "davprincipalhomesetsfetchjob.h"
#include "davprincipalhomesetsfetchjob_p.h"

#include "davjobsteps_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "logging_p.h"
#include "protocolinfo.h"
#include "urlorigin_p.h"
#include "xmlquerybuilder.h"

#include <ferry.h>

namespace Ostrel {

DavPrincipalHomeSetsFetchJob::DavPrincipalHomeSetsFetchJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavPrincipalHomeSetsFetchJobPrivate, parent)
{
    Q_D(DavPrincipalHomeSetsFetchJob);
    d->requestUrl = url;
    d->configuredUrl = url.url();
}

void DavPrincipalHomeSetsFetchJob::start()
{
    Q_D(DavPrincipalHomeSetsFetchJob);
    // Without a home-set property (GroupDAV) there is nothing to ask for.
    if (ProtocolInfo::principalHomeSet(d->requestUrl.protocol()).isEmpty()) {
        d->emitResult();
        return;
    }
    d->sendRequest(true);
}

QStringList DavPrincipalHomeSetsFetchJob::homeSets() const
{
    Q_D(const DavPrincipalHomeSetsFetchJob);
    return d->homeSets;
}

void DavPrincipalHomeSetsFetchJobPrivate::sendRequest(bool withPrincipalProperties)
{
    Q_Q(DavPrincipalHomeSetsFetchJob);
    const Protocol protocol = requestUrl.protocol();

    QDomDocument document;
    const QDomElement propfind =
            appendRootElement(document, davNamespace, QStringLiteral("propfind"));
    const QDomElement prop = appendElement(propfind, davNamespace, QStringLiteral("prop"));
    appendElement(prop, ProtocolInfo::principalHomeSetNS(protocol),
                  ProtocolInfo::principalHomeSet(protocol));
    if (withPrincipalProperties) {
        appendElement(prop, davNamespace, QStringLiteral("current-user-principal"));
        appendElement(prop, davNamespace, QStringLiteral("principal-URL"));
    }

    const QUrl url = requestUrl.url();
    askedUrls.append(url.adjusted(QUrl::RemoveUserInfo));
    Ferry::DavJob *job = DavRequestFactory::instance()->makePropFindJob(url, requestText(document),
                                                                        QStringLiteral("0"));
    JobSteps::addCommonMetaData(job);
    QObject::connect(job, &Errand::result, q, [this](Errand *finished) {
        answerReceived(static_cast<Ferry::DavJob *>(finished));
    });
}

void DavPrincipalHomeSetsFetchJobPrivate::answerReceived(Ferry::DavJob *job)
{
    if (JobSteps::davRequestFailed(job)) {
        recordFailure(job, ProblemWithRequest);
        emitResult();
        return;
    }

    const Protocol protocol = requestUrl.protocol();
    const QString homeSetName = ProtocolInfo::principalHomeSet(protocol);
    const QString homeSetNamespace = ProtocolInfo::principalHomeSetNS(protocol);
    const QString href = QStringLiteral("href");
    QString principalHref;

    // A body that does not parse holds no responses; that is not a failure.
    QDomDocument document;
    parseDavAnswer(job->responseData(), document);
    forEachResponse(document.documentElement(), [&](const QDomElement &response) {
        const QDomElement propstat = successfulPropstat(response);
        if (propstat.isNull())
            return;
        const QDomElement prop = findChildElement(propstat, davNamespace, QStringLiteral("prop"));
        const QDomElement homeSet = findChildElement(prop, homeSetNamespace, homeSetName);
        if (!homeSet.isNull()) {
            forEachChildElement(homeSet, davNamespace, href, [this](const QDomElement &e) {
                // Servers that indent their answers put white space around the href.
                const QString text = e.text().trimmed();
                if (!text.isEmpty() && !homeSets.contains(text))
                    homeSets.append(text);
            });
            return;
        }
        QDomElement principal =
                findChildElement(prop, davNamespace, QStringLiteral("current-user-principal"));
        if (principal.isNull())
            principal = findChildElement(prop, davNamespace, QStringLiteral("principal-URL"));
        if (!findChildElement(principal, davNamespace, href).isNull())
            principalHref = childHref(principal);
    });

    if (!homeSets.isEmpty() || principalHref.isEmpty()) {
        emitResult();
        return;
    }
    followPrincipal(principalHref);
}

void DavPrincipalHomeSetsFetchJobPrivate::followPrincipal(const QString &principalHref)
{
    const QUrl url =
            withCredentialsFor(resolveHref(requestUrl.url(), principalHref), configuredUrl);
    const QUrl shown = url.adjusted(QUrl::RemoveUserInfo);
    if (askedUrls.contains(shown)) {
        qCDebug(davLog) << "Principal" << shown.toDisplayString()
                        << "was asked already; no home sets found";
        emitResult();
        return;
    }
    if (followUps >= maxFollowUps) {
        qCDebug(davLog) << "Not following principal" << shown.toDisplayString() << "after"
                        << followUps << "follow-up requests; no home sets found";
        emitResult();
        return;
    }
    ++followUps;
    requestUrl.setUrl(url);
    sendRequest(false);
}

} // namespace Ostrel
