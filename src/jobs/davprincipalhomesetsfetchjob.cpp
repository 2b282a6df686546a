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

/*!
    \class Ostrel::DavPrincipalHomeSetsFetchJob
    \brief Asks a server where the current user's collections live.

    The job reads the home sets of the URL's protocol (calendar-home-set, addressbook-home-set),
    found at the URL itself or at the user's principal it names. DavCollectionsFetchJob uses
    it; applications rarely need it alone.

    Ends with NoError or ProblemWithRequest.

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    A job that asks at \a url, owned by \a parent.
*/
DavPrincipalHomeSetsFetchJob::DavPrincipalHomeSetsFetchJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavPrincipalHomeSetsFetchJobPrivate, parent)
{
    Q_D(DavPrincipalHomeSetsFetchJob);
    d->requestUrl = url;
    d->configuredUrl = url.url();
}

/*!
    Sends the PROPFIND; returns at once and reports through result().
*/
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

/*!
    The home-set hrefs exactly as the server wrote them, each once, in the order found.
*/
QStringList DavPrincipalHomeSetsFetchJob::homeSets() const
{
    Q_D(const DavPrincipalHomeSetsFetchJob);
    return d->homeSets;
}

/*!
    The URL whose answer named the home sets: the principal's, after any redirect.
*/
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
