#include "davprincipalhomesetsfetchjob.h"
#include "davprincipalhomesetsfetchjob_p.h"

#include "davjobsteps_p.h"
#include "davqueries_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "homesetsparser_p.h"
#include "logging_p.h"
#include "protocolinfo.h"
#include "urlorigin_p.h"
#include "xmlquerybuilder_p.h"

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

QUrl DavPrincipalHomeSetsFetchJob::answeredUrl() const
{
    Q_D(const DavPrincipalHomeSetsFetchJob);
    return d->answeredUrl;
}

void DavPrincipalHomeSetsFetchJobPrivate::sendRequest(bool withPrincipalProperties)
{
    Q_Q(DavPrincipalHomeSetsFetchJob);
    const Protocol protocol = requestUrl.protocol();

    const XMLQueryBuilder::Ptr query =
            homeSetsQuery(ProtocolInfo::principalHomeSetNS(protocol),
                          ProtocolInfo::principalHomeSet(protocol), withPrincipalProperties);

    const QUrl url = requestUrl.url();
    askedUrls.append(url.adjusted(QUrl::RemoveUserInfo));
    Ferry::DavJob *job = DavRequestFactory::instance()->makePropFindJob(
            url, requestText(query->buildDocument()), QStringLiteral("0"));
    JobSteps::addCommonMetaData(job);
    own(job);
    QObject::connect(job, &Errand::result, q, [this](Errand *finished) {
        homeSetsAnswerReceived(static_cast<Ferry::DavJob *>(finished));
    });
}

void DavPrincipalHomeSetsFetchJobPrivate::homeSetsAnswerReceived(Ferry::DavJob *job)
{
    answeredUrl = job->url();
    if (JobSteps::davRequestFailed(job)) {
        recordFailure(job, ProblemWithRequest);
        emitResult();
        return;
    }

    // A body that cannot be read holds no responses; that is not a failure.
    const HomeSetsAnswer answer = parseHomeSetsAnswer(job->responseData(), requestUrl.protocol());
    if (answer.fault != AnswerFault::None)
        qCDebug(davLog) << "The home-sets answer of"
                        << job->url().adjusted(QUrl::RemoveUserInfo).toDisplayString()
                        << "cannot be read; no home sets found there";
    homeSets = answer.homeSets;
    if (!homeSets.isEmpty() || answer.principalHref.isEmpty()) {
        emitResult();
        return;
    }
    followPrincipal(answer.principalHref);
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
