#include "davprincipalsearchjob.h"
#include "davjobsteps_p.h"
#include "davprincipalsearchjob_p.h"
#include "davqueries_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "logging_p.h"
#include "principalsearchparser_p.h"
#include "urlorigin_p.h"

#include <ferry.h>

namespace Ostrel {

/*!
    \class Ostrel::DavPrincipalSearchJob
    \brief Finds principals by display name or calendar user address.

    An RFC 3744 principal-property-search goes to every principal collection of the server; the
    properties asked for with fetchProperty() come back as one flat list of results().

    Ends with NoError; ProblemWithRequest when a request failed; ServerUnrecoverable when the
    server failed in a way a retry does not mend.

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    \enum DavPrincipalSearchJob::FilterType
    The property the filter text is matched against.
    \var Ostrel::DavPrincipalSearchJob::DisplayName
    DAV:displayname.
    \var Ostrel::DavPrincipalSearchJob::CalendarUserAddress
    CalDAV's calendar-user-address-set.
*/

/*!
    \class Ostrel::DavPrincipalSearchJob::SearchResult
    \brief One property value found.
    \var Ostrel::DavPrincipalSearchJob::SearchResult::propertyNs
    The property's namespace.
    \var Ostrel::DavPrincipalSearchJob::SearchResult::propertyLocalName
    The property's local name.
    \var Ostrel::DavPrincipalSearchJob::SearchResult::propertyText
    The property's text.
*/

/*!
    A job that searches from \a url for principals whose property \a type matches \a filter,
    owned by \a parent.
*/
DavPrincipalSearchJob::DavPrincipalSearchJob(const DavUrl &url, FilterType type,
                                             const QString &filter, QObject *parent)
    : DavJobBase(new DavPrincipalSearchJobPrivate, parent)
{
    Q_D(DavPrincipalSearchJob);
    d->url = url;
    d->filterType = type;
    d->filter = filter;
}

/*!
    Asks for the property \a name in the namespace \a ns (empty means "DAV:") of every
    principal found. Called before start(); asking twice gives every value twice.
*/
void DavPrincipalSearchJob::fetchProperty(const QString &name, const QString &ns)
{
    Q_D(DavPrincipalSearchJob);
    d->fetchProperties.append({ns.isEmpty() ? davNamespace : ns, name});
}

/*!
    The URL the search starts from.
*/
DavUrl DavPrincipalSearchJob::davUrl() const
{
    Q_D(const DavPrincipalSearchJob);
    return d->url;
}

/*!
    Starts the search; returns at once and reports through result().
*/
void DavPrincipalSearchJob::start()
{
    Q_D(DavPrincipalSearchJob);
    Ferry::DavJob *job = DavRequestFactory::instance()->makePropFindJob(
            d->url.url(), requestText(principalCollectionSetQuery()->buildDocument()),
            QStringLiteral("1"));
    JobSteps::addCommonMetaData(job);
    d->own(job);
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->collectionSetFinished(static_cast<Ferry::DavJob *>(finished));
    });
    job->start();
}

/*!
    The property values found; complete once result() has been emitted.
*/
QList<DavPrincipalSearchJob::SearchResult> DavPrincipalSearchJob::results() const
{
    Q_D(const DavPrincipalSearchJob);
    return d->results;
}

QString DavPrincipalSearchJobPrivate::searchDocument() const
{
    PropertyName searched;
    switch (filterType) {
    case DavPrincipalSearchJob::DisplayName:
        searched = {davNamespace, QStringLiteral("displayname")};
        break;
    case DavPrincipalSearchJob::CalendarUserAddress:
        searched = {caldavNamespace, QStringLiteral("calendar-user-address-set")};
        break;
    }
    return requestText(
            principalPropertySearchQuery(searched, filter, fetchProperties)->buildDocument());
}

void DavPrincipalSearchJobPrivate::collectionSetFinished(Ferry::DavJob *job)
{
    if (JobSteps::davRequestFailed(job)) {
        recordFailure(job, ProblemWithRequest);
        emitResult();
        return;
    }

    const PrincipalCollectionSetAnswer answer = parsePrincipalCollectionSet(job->responseData());
    if (answer.fault != AnswerFault::None)
        qCDebug(davLog) << "The principal-collection-set answer cannot be read; nothing to search";

    const QString searchText = searchDocument();
    for (const QString &href : answer.hrefs) {
        // resolveHref keeps the credentials at home: another origin is searched without them.
        const QUrl collectionUrl = resolveHref(url.url(), href);
        // RFC 3744 9.4 defines the report for Depth 0 only; servers refuse any other depth.
        Ferry::DavJob *search = DavRequestFactory::instance()->makeReportJob(
                collectionUrl, searchText, QStringLiteral("0"));
        JobSteps::addCommonMetaData(search);
        own(search);
        QObject::connect(search, &Errand::result, q_ptr, [this](Errand *finished) {
            searchFinished(static_cast<Ferry::DavJob *>(finished));
        });
        ++outstandingSearches;
        search->start();
    }
    if (outstandingSearches == 0)
        emitResult();
}

void DavPrincipalSearchJobPrivate::searchFinished(Ferry::DavJob *job)
{
    --outstandingSearches;
    // Until one search has succeeded each failure replaces the one before: the last stands.
    if (!searchSucceeded) {
        // The status decides before the transfer error: the transfer library ends every
        // answer of 400 and above with an error of its own.
        const int code = JobSteps::responseCode(job);
        if (code >= 500 && code <= 599) {
            recordFailure(job, ServerUnrecoverable);
        } else if (code >= 400 && code <= 499) {
            recordFailure(job, ProblemWithRequest);
        } else if (job->error() != 0) {
            // No HTTP answer: the transfer library's own code. The details are recorded too,
            // so that an earlier search's status does not outlive its failure.
            recordResponseCode(code);
            recordTransferErrorText(job->errorText());
            recordTransferError(job->error());
            setError(job->error());
            // The transfer's own text names only the host; its full wording says what failed.
            setErrorText(Ferry::buildErrorString(job->error(), job->errorText()));
        } else {
            searchSucceeded = true;
            setError(NoError);
        }
        if (!searchSucceeded) {
            if (outstandingSearches == 0)
                emitResult();
            return;
        }
    }

    readSearchAnswer(job->responseData());
    if (outstandingSearches == 0)
        emitResult();
}

void DavPrincipalSearchJobPrivate::readSearchAnswer(const QByteArray &body)
{
    const PrincipalSearchAnswer answer = parsePrincipalSearchAnswer(body, fetchProperties);
    if (answer.fault != AnswerFault::None)
        qCDebug(davLog) << "A principal search answer cannot be read; no values taken from it";
    for (const PrincipalPropertyValue &value : answer.values)
        results.append({value.namespaceUri, value.localName, value.text});
}

} // namespace Ostrel
