#include "davcollectionsfetchjob.h"
#include "davcollectionsfetchjob_p.h"

#include "davjobsteps_p.h"
#include "davprincipalhomesetsfetchjob.h"
#include "davprotocolbase.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "logging_p.h"
#include "urlorigin_p.h"

#include <ferry.h>

#include <QColor>

namespace Ostrel {

namespace {

// The colour of a calendar, from the Apple iCal "calendar-color" property; invalid when
// there is none or its text is no colour.
QColor readColor(const QDomElement &prop)
{
    const QDomElement element =
            findChildElement(prop, appleIcalNamespace, QStringLiteral("calendar-color"));
    if (element.isNull())
        return QColor();
    QString text = element.text().trimmed();
    if (!QColor::isValidColorName(text))
        return QColor();
    // Servers write #RRGGBBAA; QColor reads a nine-character text as #AARRGGBB.
    if (text.size() == 9 && text.startsWith(QLatin1Char('#')))
        text = QLatin1Char('#') + text.mid(7, 2) + text.mid(1, 6);
    const QColor color = QColor::fromString(text);
    return color.isValid() ? color : QColor();
}

} // namespace

DavCollectionsFetchJob::DavCollectionsFetchJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavCollectionsFetchJobPrivate, parent)
{
    Q_D(DavCollectionsFetchJob);
    d->configuredUrl = url;
    // For queued connections to collectionDiscovered.
    qRegisterMetaType<Ostrel::Protocol>("Ostrel::Protocol");
}

void DavCollectionsFetchJob::start()
{
    Q_D(DavCollectionsFetchJob);
    const DavProtocolBase *protocol = d->protocol();
    if (!protocol) {
        d->setError(ProblemWithRequest);
        d->updateErrorText();
        d->emitResult();
        return;
    }
    if (!protocol->supportsPrincipalLookup()) {
        d->sendCollectionsRequest(d->configuredUrl.url());
        return;
    }
    auto *job = new DavPrincipalHomeSetsFetchJob(d->configuredUrl);
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->principalFetchFinished(static_cast<DavPrincipalHomeSetsFetchJob *>(finished));
    });
    job->start();
}

DavCollection::List DavCollectionsFetchJob::collections() const
{
    Q_D(const DavCollectionsFetchJob);
    return d->collections;
}

DavUrl DavCollectionsFetchJob::davUrl() const
{
    Q_D(const DavCollectionsFetchJob);
    return d->configuredUrl;
}

const DavProtocolBase *DavCollectionsFetchJobPrivate::protocol() const
{
    return DavRequestFactory::protocolFor(configuredUrl.protocol());
}

bool DavCollectionsFetchJobPrivate::isConfiguredUrl(const QUrl &url) const
{
    return url.adjusted(QUrl::RemoveUserInfo) == configuredUrl.url().adjusted(QUrl::RemoveUserInfo);
}

void DavCollectionsFetchJobPrivate::principalFetchFinished(const DavPrincipalHomeSetsFetchJob *job)
{
    const QUrl configured = configuredUrl.url();
    if (job->error()) {
        if (job->canRetryLater()) {
            qCDebug(davLog) << "Principal lookup failed, listing the configured URL:"
                            << job->errorText();
            sendCollectionsRequest(configured);
            return;
        }
        adoptError(job->davError());
        updateErrorText();
        emitResult();
        return;
    }

    const QStringList homeSets = job->homeSets();
    qCDebug(davLog) << "Found" << homeSets.size() << "homesets";
    qCDebug(davLog) << homeSets;
    if (homeSets.isEmpty()) {
        sendCollectionsRequest(configured);
        return;
    }
    for (const QString &homeSet : homeSets)
        sendCollectionsRequest(withCredentialsFor(resolveHref(configured, homeSet), configured));
}

void DavCollectionsFetchJobPrivate::sendCollectionsRequest(const QUrl &url)
{
    Q_Q(DavCollectionsFetchJob);
    ++outstandingRequests;
    QString document;
    {
        const XMLQueryBuilder::Ptr builder = protocol()->collectionListQuery();
        document = requestText(builder->buildDocument());
    }
    Ferry::DavJob *job =
            DavRequestFactory::instance()->makePropFindJob(url, document, QStringLiteral("1"));
    QObject::connect(job, &Errand::result, q, [this, url](Errand *finished) {
        collectionsAnswerReceived(static_cast<Ferry::DavJob *>(finished), url);
    });
    JobSteps::addCommonMetaData(job);
}

void DavCollectionsFetchJobPrivate::collectionsAnswerReceived(const Ferry::DavJob *job,
                                                              const QUrl &sentUrl)
{
    Q_Q(DavCollectionsFetchJob);
    if (JobSteps::davRequestFailed(job)) {
        // A home set that cannot be listed is replaced by the configured URL, which itself
        // is never replaced, so this happens at most once per home set.
        if (!isConfiguredUrl(sentUrl)) {
            qCDebug(davLog) << "Listing" << sentUrl.adjusted(QUrl::RemoveUserInfo).toDisplayString()
                            << "failed; listing the configured URL instead";
            sendCollectionsRequest(configuredUrl.url());
            --outstandingRequests;
            return;
        }
        recordFailure(job, ProblemWithRequest);
        finishRequest();
        return;
    }

    const QString configuredDisplay = configuredUrl.toDisplayString();
    QDomDocument document;
    if (!parseDavAnswer(job->responseData(), document)
        || document.documentElement().localName().compare(QLatin1String("multistatus"),
                                                          Qt::CaseInsensitive)
                != 0) {
        setError(CollectionFetchFailed);
        updateErrorText();
        finishRequest();
        return;
    }
    // After a failure the list stays as it was at that moment.
    if (q->error()) {
        finishRequest();
        return;
    }
    // Hrefs are relative to the server that answered, which may be another one after a
    // redirect.
    const QUrl answeredUrl = job->url().adjusted(QUrl::RemoveUserInfo);
    forEachResponse(document.documentElement(), [&](const QDomElement &response) {
        readResponse(response, answeredUrl, configuredDisplay);
    });
    finishRequest();
}

void DavCollectionsFetchJobPrivate::readResponse(const QDomElement &response,
                                                 const QUrl &answeredUrl,
                                                 const QString &configuredDisplay)
{
    Q_Q(DavCollectionsFetchJob);
    const QDomElement propstat = successfulPropstat(response);
    if (propstat.isNull())
        return;
    QString href = childHref(response);
    if (href.isNull())
        return;
    if (!href.endsWith(QLatin1Char('/')))
        href.append(QLatin1Char('/'));

    const QUrl found = resolveHref(answeredUrl, href);
    const QString foundDisplay = found.toDisplayString();
    if (knownDisplayForms.contains(foundDisplay))
        return;

    const DavProtocolBase *dialect = protocol();
    const QDomElement prop = findChildElement(propstat, davNamespace, QStringLiteral("prop"));
    if (!dialect->isProtocolCollection(prop))
        return;

    const QString displayName =
            findChildElement(prop, davNamespace, QStringLiteral("displayname")).text();
    const QString ctag =
            findChildElement(prop, calendarServerNamespace, QStringLiteral("getctag")).text();
    const QColor color = readColor(prop);
    const DavCollection::ContentTypes contentTypes = dialect->readContentTypes(propstat);

    const Protocol protocol = configuredUrl.protocol();
    DavCollection collection(DavUrl(withCredentialsFor(found, configuredUrl.url()), protocol),
                             displayName, contentTypes);
    collection.setCTag(ctag);
    collection.setSyncToken(
            findChildElement(prop, davNamespace, QStringLiteral("sync-token")).text().trimmed());
    if (color.isValid())
        collection.setColor(color);

    const QDomElement privilegeSet =
            findChildElement(prop, davNamespace, QStringLiteral("current-user-privilege-set"));
    // A server that does not say what the user may do is taken to allow everything.
    const Privileges privileges =
            privilegeSet.isNull() ? Privileges(All) : readPrivilegeSet(privilegeSet);
    collection.setPrivileges(privileges);
    qCDebug(davLog) << foundDisplay << "PRIVS:" << privileges;

    collections.append(collection);
    knownDisplayForms.insert(collection.url().toDisplayString());
    Q_EMIT q->collectionDiscovered(protocol, foundDisplay, configuredDisplay);
}

void DavCollectionsFetchJobPrivate::finishRequest()
{
    if (--outstandingRequests == 0)
        emitResult();
}

} // namespace Ostrel
