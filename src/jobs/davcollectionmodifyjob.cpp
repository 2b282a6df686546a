#include "davcollectionmodifyjob.h"
#include "davcollectionmodifyjob_p.h"
#include "davjobsteps_p.h"
#include "davqueries_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "proppatchparser_p.h"

#include <ferry.h>

namespace Ostrel {

DavCollectionModifyJob::DavCollectionModifyJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavCollectionModifyJobPrivate, parent)
{
    Q_D(DavCollectionModifyJob);
    d->url = url;
}

void DavCollectionModifyJob::setProperty(const QString &property, const QString &value,
                                         const QString &ns)
{
    Q_D(DavCollectionModifyJob);
    d->setProperties.append({ns, property, value});
}

void DavCollectionModifyJob::removeProperty(const QString &property, const QString &ns)
{
    Q_D(DavCollectionModifyJob);
    d->removeProperties.append({ns, property, QString()});
}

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
