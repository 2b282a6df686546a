#include "davitemsfetchjob.h"
#include "davitemsfetchjob_p.h"

#include "davjobsteps_p.h"
#include "davprotocolbase_p.h"
#include "davrequestfactory_p.h"
#include "davxml_p.h"
#include "logging_p.h"
#include "multigetparser_p.h"

#include <ferry.h>

namespace Ostrel {

namespace {
const DavMultigetProtocol *multigetProtocolFor(Protocol protocol)
{
    return dynamic_cast<const DavMultigetProtocol *>(DavRequestFactory::protocolFor(protocol));
}
} // namespace

/*!
    \class Ostrel::DavItemsFetchJob
    \brief Fetches the data and etags of many items of one collection in one request.

    One multiget REPORT (CalDAV and CardDAV) asks for all of them. The items are keyed by
    remote id: the item URL's display form without user info.

    \snippet sync/main.cpp fetch

    Ends with NoError; NoMultiget for a protocol without multiget (GroupDAV: fetch each item
    with DavItemFetchJob); ProblemWithRequest when the request failed or the answer could not
    be read.

    Like every job it deletes itself after result() and lives in the thread that created it
    (\ref jobs).
*/

/*!
    A job that fetches the items at \a urls (their URLs without user info, percent-encoded)
    from the collection at \a collectionUrl, owned by \a parent.
*/
DavItemsFetchJob::DavItemsFetchJob(const DavUrl &collectionUrl, const QStringList &urls,
                                   QObject *parent)
    : DavJobBase(new DavItemsFetchJobPrivate, parent)
{
    Q_D(DavItemsFetchJob);
    d->collectionUrl = collectionUrl;
    d->urls = urls;
}

/*!
    Sends the REPORT; returns at once and reports through result().
*/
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
    d->own(job);
    JobSteps::streamBody(job, this,
                         [d, job](const QByteArray &piece) { d->bodyArrived(job, piece); });
    connect(job, &Errand::result, this,
            [d](Errand *finished) { d->multigetFinished(static_cast<Ferry::DavJob *>(finished)); });
}

/*!
    The fetched items, ascending by remote id.
*/
DavItem::List DavItemsFetchJob::items() const
{
    Q_D(const DavItemsFetchJob);
    return d->fetchedItems.values();
}

/*!
    The item with the remote id \a url; an empty item when the answer had none.
*/
DavItem DavItemsFetchJob::item(const QString &url) const
{
    Q_D(const DavItemsFetchJob);
    return d->fetchedItems.value(url);
}

MultigetReader &DavItemsFetchJobPrivate::readerFor(Ferry::DavJob *job)
{
    // Made with the first piece, when the URL the answer came from is final.
    if (!reader) {
        const DavMultigetProtocol *protocol = multigetProtocolFor(collectionUrl.protocol());
        reader = std::make_unique<MultigetReader>(ItemUrlResolver(job->url(), collectionUrl),
                                                  protocol->itemDataNamespace(),
                                                  protocol->itemDataName());
    }
    return *reader;
}

void DavItemsFetchJobPrivate::takeItems()
{
    // A later response for the same id is the server's last word on it.
    const QList<ListedItem> read = reader->takeItems();
    for (const ListedItem &entry : read)
        fetchedItems.insert(entry.remoteId, entry.item);
}

void DavItemsFetchJobPrivate::bodyArrived(Ferry::DavJob *job, const QByteArray &piece)
{
    readerFor(job).addData(piece);
    takeItems();
}

void DavItemsFetchJobPrivate::multigetFinished(Ferry::DavJob *job)
{
    if (JobSteps::davRequestFailed(job)) {
        // What came before a broken connection or a timeout is no answer.
        fetchedItems.clear();
        recordFailure(job, ProblemWithRequest);
    } else {
        MultigetReader &answer = readerFor(job);
        answer.finish();
        takeItems();
        // The items read before a fault are whole; the rest are missing, as unanswered ones are.
        if (answer.hasFailed())
            qCWarning(davLog) << "The multiget answer of" << collectionUrl.toDisplayString()
                              << "is no whole multistatus:" << answer.errorString();
    }
    reader.reset();
    emitResult();
}

} // namespace Ostrel
