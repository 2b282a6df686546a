#include "davprincipalsearchjob.h"
#include "davjobsteps_p.h"
#include "davprincipalsearchjob_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "urlorigin_p.h"

#include <ferry.h>

#include <QDomNodeList>

namespace Ostrel {

DavPrincipalSearchJob::DavPrincipalSearchJob(const DavUrl &url, FilterType type,
                                             const QString &filter, QObject *parent)
    : DavJobBase(new DavPrincipalSearchJobPrivate, parent)
{
    Q_D(DavPrincipalSearchJob);
    d->url = url;
    d->filterType = type;
    d->filter = filter;
}

void DavPrincipalSearchJob::fetchProperty(const QString &name, const QString &ns)
{
    Q_D(DavPrincipalSearchJob);
    d->fetchProperties.append({ns.isEmpty() ? davNamespace : ns, name});
}

DavUrl DavPrincipalSearchJob::davUrl() const
{
    Q_D(const DavPrincipalSearchJob);
    return d->url;
}

void DavPrincipalSearchJob::start()
{
    Q_D(DavPrincipalSearchJob);
    QDomDocument document;
    QDomElement propfind = document.createElementNS(davNamespace, QStringLiteral("propfind"));
    document.appendChild(propfind);
    QDomElement prop = document.createElementNS(davNamespace, QStringLiteral("prop"));
    propfind.appendChild(prop);
    prop.appendChild(
            document.createElementNS(davNamespace, QStringLiteral("principal-collection-set")));

    Ferry::DavJob *job = DavRequestFactory::instance()->makePropFindJob(
            d->url.url(), requestText(document), QStringLiteral("1"));
    job->addMetaData(QStringLiteral("PropagateHttpHeader"), QStringLiteral("true"));
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->collectionSetFinished(static_cast<Ferry::DavJob *>(finished));
    });
    job->start();
}

QList<DavPrincipalSearchJob::SearchResult> DavPrincipalSearchJob::results() const
{
    Q_D(const DavPrincipalSearchJob);
    return d->results;
}

// <!ELEMENT principal-property-search ((property-search+), prop?,
//                                      apply-to-principal-collection-set?) >
// <!ELEMENT property-search (prop, match) >
QString DavPrincipalSearchJobPrivate::searchDocument() const
{
    QDomDocument document;
    QDomElement root =
            document.createElementNS(davNamespace, QStringLiteral("principal-property-search"));
    document.appendChild(root);

    QDomElement propertySearch =
            document.createElementNS(davNamespace, QStringLiteral("property-search"));
    root.appendChild(propertySearch);
    QDomElement searchedProp = document.createElementNS(davNamespace, QStringLiteral("prop"));
    propertySearch.appendChild(searchedProp);
    switch (filterType) {
    case DavPrincipalSearchJob::DisplayName:
        searchedProp.appendChild(
                document.createElementNS(davNamespace, QStringLiteral("displayname")));
        break;
    case DavPrincipalSearchJob::CalendarUserAddress:
        searchedProp.appendChild(document.createElementNS(
                caldavNamespace, QStringLiteral("calendar-user-address-set")));
        break;
    }
    QDomElement match = document.createElementNS(davNamespace, QStringLiteral("match"));
    match.appendChild(document.createTextNode(filter));
    propertySearch.appendChild(match);

    QDomElement prop = document.createElementNS(davNamespace, QStringLiteral("prop"));
    root.appendChild(prop);
    for (const auto &property : fetchProperties)
        prop.appendChild(document.createElementNS(property.first, property.second));
    return requestText(document);
}

void DavPrincipalSearchJobPrivate::collectionSetFinished(Ferry::DavJob *job)
{
    if (JobSteps::davRequestFailed(job)) {
        recordFailure(job, ProblemWithRequest);
        emitResult();
        return;
    }

    const QDomElement response = firstResponse(job->responseData());
    const QDomElement collectionSet =
            findChildElement(propFromSuccessfulPropstat(response), davNamespace,
                             QStringLiteral("principal-collection-set"));
    const QDomNodeList hrefs =
            collectionSet.elementsByTagNameNS(davNamespace, QStringLiteral("href"));

    const QString searchText = searchDocument();
    for (int i = 0; i < hrefs.count(); ++i) {
        const QString href = hrefs.item(i).toElement().text().trimmed();
        if (href.isEmpty())
            continue;
        // resolveHref keeps the credentials at home: another origin is searched without them.
        const QUrl collectionUrl = resolveHref(url.url(), href);
        // RFC 3744 9.4 defines the report for Depth 0 only; servers refuse any other depth.
        Ferry::DavJob *search = DavRequestFactory::instance()->makeReportJob(
                collectionUrl, searchText, QStringLiteral("0"));
        search->addMetaData(QStringLiteral("PropagateHttpHeader"), QStringLiteral("true"));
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
    // Only the first principal of an answer is read.
    const QDomElement response = firstResponse(body);
    const QDomElement prop = propFromSuccessfulPropstat(response);
    if (prop.isNull())
        return;
    for (const auto &property : fetchProperties) {
        const QDomNodeList values = prop.elementsByTagNameNS(property.first, property.second);
        for (int i = 0; i < values.count(); ++i)
            results.append({property.first, property.second, values.item(i).toElement().text()});
    }
}

} // namespace Ostrel
