#include "davcollectiondeletejob.h"
#include "davcollectiondeletejob_p.h"
#include "davjobsteps_p.h"
#include "davxml_p.h"

#include <ferry.h>

namespace Ostrel {

namespace {

// Whether a DAV:status line ("HTTP/1.1 423 Locked") reports a 2xx code.
bool isSuccessStatus(const QString &statusLine)
{
    const QStringList parts = statusLine.simplified().split(QLatin1Char(' '));
    bool ok = false;
    const int code = parts.size() >= 2 ? parts.at(1).toInt(&ok) : 0;
    return ok && code >= 200 && code <= 299;
}

} // namespace

DavCollectionDeleteJob::DavCollectionDeleteJob(const DavUrl &url, QObject *parent)
    : DavJobBase(new DavCollectionDeleteJobPrivate, parent)
{
    Q_D(DavCollectionDeleteJob);
    d->url = url;
}

void DavCollectionDeleteJob::start()
{
    Q_D(DavCollectionDeleteJob);
    // A stored request rather than Ferry::del, whose job keeps no body: the multistatus of a
    // partial delete is what tells the user which member is in the way.
    Ferry::StoredTransferJob *job = Ferry::storedHttpRequest(
            QByteArrayLiteral("DELETE"), d->url.url(), QByteArray(), Ferry::HideProgressInfo);
    JobSteps::addCommonMetaData(job);
    connect(job, &Errand::result, this, [d](Errand *finished) {
        d->davJobFinished(static_cast<Ferry::StoredTransferJob *>(finished));
    });
}

void DavCollectionDeleteJobPrivate::davJobFinished(Ferry::StoredTransferJob *job)
{
    const int transferError = job->error();
    if (transferError != 0 && transferError != Ferry::NoContent) {
        recordFailure(job, CollectionDeleteFailed);
    } else if (JobSteps::responseCode(job) == 207) {
        // RFC 4918 9.6.1: the members listed could not be deleted, so neither could the
        // collection.
        recordResponseCode(207);
        setError(CollectionDeleteFailed);
        recordTransferErrorText(firstDeleteFailure(job->data()));
        recordTransferError(transferError);
        updateErrorText();
    }
    emitResult();
}

QString firstDeleteFailure(const QByteArray &multistatus)
{
    QDomDocument document;
    if (!parseDavAnswer(multistatus, document))
        return QString();
    const QDomElement root = document.documentElement();
    QString failure;
    forEachResponse(root, [&failure](const QDomElement &response) {
        if (!failure.isEmpty())
            return;
        const QString status =
                findChildElement(response, davNamespace, QStringLiteral("status")).text().trimmed();
        if (status.isEmpty() || isSuccessStatus(status))
            return;
        failure = findChildElement(response, davNamespace, QStringLiteral("responsedescription"))
                          .text()
                          .trimmed();
        if (failure.isEmpty())
            failure = status;
    });
    if (failure.isEmpty())
        failure = findChildElement(root, davNamespace, QStringLiteral("responsedescription"))
                          .text()
                          .trimmed();
    return failure;
}

} // namespace Ostrel
