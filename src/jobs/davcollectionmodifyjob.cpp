#include "davcollectionmodifyjob.h"
#include "davcollectionmodifyjob_p.h"
#include "davjobsteps_p.h"
#include "davqueries_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "proppatchparser_p.h"

#include <ferry.h>

namespace Ostrel {

/*!
    \class Ostrel::DavCollectionModifyJob
    \brief Sets and removes properties of one collection with a single PROPPATCH.

    \code
    auto *job = new Ostrel::DavCollectionModifyJob(collection.url());
    job->setProperty(QStringLiteral("displayname"), QStringLiteral("Work"), QStringLiteral("DAV:"));
    job->start();
    \endcode

    Ends with NoError; CollectionModifyNoProperties when started without a change;
    CollectionModifyFailed when the request failed; CollectionModifyResponse when the server
    refused a change (errorText() carries what it said).

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    A job that changes the collection at \a url, owned by \a parent.
*/
DavCollectionModifyJob::DavCollectionModifyJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavCollectionModifyJobPrivate, parent)
{
    Q_D(DavCollectionModifyJob);
    d->url = url;
}

/*!
    Sets \a property (which may carry a prefix) in the namespace \a ns to \a value. An empty
    \a ns makes an element without a namespace of its own, which in the request falls under
    the DAV: default. Nothing is merged: every call adds one element. This hides
    QObject::setProperty() on purpose, so that a call with two texts cannot silently set a
    dynamic property instead.
*/
void DavCollectionModifyJob::setProperty(const QString &property, const QString &value,
                                         const QString &ns)
{
    Q_D(DavCollectionModifyJob);
    d->setProperties.append({ns, property, value});
}

/*!
    Removes \a property in the namespace \a ns (as for setProperty()).
*/
void DavCollectionModifyJob::removeProperty(const QString &property, const QString &ns)
{
    Q_D(DavCollectionModifyJob);
    d->removeProperties.append({ns, property, QString()});
}

/*!
    Sends the PROPPATCH; returns at once and reports through result().
*/
void DavCollectionModifyJob::start()
{
    Q_D(DavCollectionModifyJob);
    if (d->setProperties.isEmpty() && d->removeProperties.isEmpty()) {
        setError(CollectionModifyNoProperties);
        d->updateErrorText();
        emitResult();
        return;
    }

    const QString document = requestText(
            propertyUpdateQuery(d->setProperties, d->removeProperties)->buildDocument());
    Ferry::DavJob *job = DavRequestFactory::instance()->makePropPatchJob(d->url.url(), document);
    JobSteps::addCommonMetaData(job);
    d->own(job);
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->propPatchFinished(static_cast<Ferry::DavJob *>(finished));
    });
}

void DavCollectionModifyJobPrivate::propPatchFinished(Ferry::DavJob *job)
{
    if (JobSteps::davRequestFailed(job)) {
        recordFailure(job, CollectionModifyFailed);
        emitResult();
        return;
    }

    // An answer that is no XML rejects nothing: the server said 2xx.
    const PropPatchAnswer answer = parsePropPatchAnswer(job->responseData());
    if (answer.rejected) {
        setError(CollectionModifyResponse);
        if (!answer.description.isEmpty())
            recordTransferErrorText(answer.description);
        updateErrorText();
    }
    emitResult();
}

} // namespace Ostrel
