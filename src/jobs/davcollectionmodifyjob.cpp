#include "davcollectionmodifyjob.h"
#include "davcollectionmodifyjob_p.h"
#include "davjobsteps_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"

#include <ferry.h>

#include <QDomNodeList>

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
    QDomElement element = d->makeProperty(property, ns);
    // Always a text child, also for an empty value: the property is set to "", not removed.
    element.appendChild(d->elementFactory.createTextNode(value));
    d->setProperties.append(element);
}

void DavCollectionModifyJob::removeProperty(const QString &property, const QString &ns)
{
    Q_D(DavCollectionModifyJob);
    d->removeProperties.append(d->makeProperty(property, ns));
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

    Ferry::DavJob *job =
            DavRequestFactory::instance()->makePropPatchJob(d->url.url(), d->requestDocument());
    job->addMetaData(QStringLiteral("PropagateHttpHeader"), QStringLiteral("true"));
    connect(job, &Errand::result, this,
            [d](Errand *finished) { d->davJobFinished(static_cast<Ferry::DavJob *>(finished)); });
}

QDomElement DavCollectionModifyJobPrivate::makeProperty(const QString &property, const QString &ns)
{
    return ns.isEmpty() ? elementFactory.createElement(property)
                        : elementFactory.createElementNS(ns, property);
}

// <!ELEMENT propertyupdate (remove | set)+ >, here at most one set followed by one remove
QString DavCollectionModifyJobPrivate::requestDocument() const
{
    QDomDocument document;
    QDomElement root = document.createElementNS(davNamespace, QStringLiteral("propertyupdate"));
    document.appendChild(root);

    const auto addInstruction = [&](const QString &name, const QList<QDomElement> &properties) {
        if (properties.isEmpty())
            return;
        QDomElement instruction = document.createElementNS(davNamespace, name);
        root.appendChild(instruction);
        QDomElement prop = document.createElementNS(davNamespace, QStringLiteral("prop"));
        instruction.appendChild(prop);
        // Copies: the same property may be listed more than once.
        for (const QDomElement &property : properties)
            prop.appendChild(document.importNode(property, true));
    };
    addInstruction(QStringLiteral("set"), setProperties);
    addInstruction(QStringLiteral("remove"), removeProperties);
    return requestText(document);
}

void DavCollectionModifyJobPrivate::davJobFinished(Ferry::DavJob *job)
{
    if (JobSteps::davRequestFailed(job)) {
        recordFailure(job, CollectionModifyFailed);
        emitResult();
        return;
    }

    const QDomElement response = firstResponse(job->responseData());
    const QDomNodeList propstats =
            response.elementsByTagNameNS(davNamespace, QStringLiteral("propstat"));
    for (int i = 0; i < propstats.count(); ++i) {
        if (isSuccessfulPropstat(propstats.item(i).toElement()))
            continue;
        setError(CollectionModifyResponse);
        const QDomElement description =
                findChildElement(response, davNamespace, QStringLiteral("responsedescription"));
        if (!description.isNull())
            recordTransferErrorText(description.text());
        updateErrorText();
        break;
    }
    emitResult();
}

} // namespace Ostrel
