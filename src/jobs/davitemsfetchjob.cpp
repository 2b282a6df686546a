#include "davitemsfetchjob.h"
#include "davitemsfetchjob_p.h"

#include "davitemsparser_p.h"
#include "davjobsteps_p.h"
#include "davprotocolbase.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "logging_p.h"

#include <ferry.h>

namespace Ostrel {

namespace {
const DavMultigetProtocol *multigetProtocolFor(Protocol protocol)
{
    return dynamic_cast<const DavMultigetProtocol *>(DavRequestFactory::protocolFor(protocol));
}
} // namespace

DavItemsFetchJob::DavItemsFetchJob(const DavUrl &collectionUrl, const QStringList &urls,
                                   QObject *parent)
    : DavJobBase(new DavItemsFetchJobPrivate, parent)
{
    Q_D(DavItemsFetchJob);
    d->collectionUrl = collectionUrl;
    d->urls = urls;
}

void DavItemsFetchJob::start()
{
    Q_D(DavItemsFetchJob);
    const DavMultigetProtocol *protocol = multigetProtocolFor(d->collectionUrl.protocol());
    if (!protocol) {
        d->setError(NoMultiget);
        d->updateErrorText();
        d->emitResult();
        return;
    }

    const QString document = requestText(protocol->multigetQuery(d->urls)->buildDocument());
    Ferry::DavJob *job = DavRequestFactory::instance()->makeReportJob(
            d->collectionUrl.url(), document, QStringLiteral("0"));
    JobSteps::addCommonMetaData(job);
    connect(job, &Errand::result, this,
            [d](Errand *finished) { d->davJobFinished(static_cast<Ferry::DavJob *>(finished)); });
}

DavItem::List DavItemsFetchJob::items() const
{
    Q_D(const DavItemsFetchJob);
    return d->fetchedItems.values();
}

DavItem DavItemsFetchJob::item(const QString &url) const
{
    Q_D(const DavItemsFetchJob);
    return d->fetchedItems.value(url);
}

void DavItemsFetchJobPrivate::davJobFinished(Ferry::DavJob *job)
{
    if (JobSteps::davRequestFailed(job)) {
        recordFailure(job, ProblemWithRequest);
    } else {
        const DavMultigetProtocol *protocol = multigetProtocolFor(collectionUrl.protocol());
        MultigetReader reader(ItemUrlResolver(job->url(), collectionUrl),
                              protocol->itemDataNamespace(), protocol->itemDataName());
        reader.addData(job->responseData());
        reader.finish();
        // A later response for the same id is the server's last word on it.
        const QList<ListedItem> read = reader.takeItems();
        for (const ListedItem &entry : read)
            fetchedItems.insert(entry.remoteId, entry.item);
        // The items read before a fault are whole; the rest are missing, as unanswered ones are.
        if (reader.hasFailed())
            qCWarning(davLog) << "The multiget answer of" << collectionUrl.toDisplayString()
                              << "is no whole multistatus:" << reader.errorString();
    }
    emitResult();
}

} // namespace Ostrel
