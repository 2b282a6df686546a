/*
 * Builds the PUT of an item and judges the entity tags around it. putItem() gets its Content-Type
 * from uploadContentType(), which replaces types that only name a list query, and appends the
 * caller's condition. isKnownEtag() and refuseUnknownEtag() serve the case before sending,
 * strongEtag() the answer afterwards.
 */
#include "davitem.h"
#include "davjobsteps_p.h"
#include "itemwritesteps_p.h"

#include "davjobbase_p.h"
#include "davjobsteps_p.h"
#include "davprotocolbase_p.h"
#include "davrequestfactory_p.h"
#include "protocolinfo.h"
#include "xmlquerybuilder_p.h"

#include <ferry.h>
#include <glossstring.h>

namespace Ostrel::JobSteps {

bool isListingMimeType(const QString &contentType)
{
    if (contentType.isEmpty())
        return false;
    // The protocols' list queries say which types the library makes up.
    for (Protocol protocol : {CalDav, CardDav, GroupDav}) {
        const DavProtocolBase *description = DavRequestFactory::protocolFor(protocol);
        for (const XMLQueryBuilder::Ptr &query : description->itemListQueries()) {
            if (query->itemMimeType() == contentType)
                return true;
        }
    }
    return false;
}

QString uploadContentType(const QString &contentType, const QByteArray &data, Protocol protocol)
{
    // A type the caller set is kept as it is, without a charset added; only an empty or listing
    // type leads to a look at the data.
    if (!contentType.isEmpty() && !isListingMimeType(contentType))
        return contentType;
    const QString type = ProtocolInfo::contentTypeFor(data, protocol);
    // Without a type the transfer layer would label the bytes as a form.
    return type.isNull() ? QStringLiteral("application/octet-stream")
                         : type + QLatin1String("; charset=utf-8");
}

QString strongEtag(const Ferry::Job *job)
{
    QString etag = headerValue(job, QLatin1String("etag:"));
    const QString trimmed = etag.trimmed();
    // An answer with W/"abc" gives a null string, one with "abc" gives the tag.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("W/")))
        return QString();
    return etag;
}

bool isKnownEtag(const QString &etag)
{
    // A tag of blanks only counts as unknown too.
    return !etag.trimmed().isEmpty();
}

void refuseUnknownEtag(DavJobBasePrivate *d, ErrorNumber number)
{
    d->setError(number);
    d->recordTransferErrorText(
            glossd("libostrel6", "The entity tag of the item is unknown; fetch the item first")
                    .toString());
    d->updateErrorText();
    // Has to come last: the job deletes itself after its result, and listeners read the error
    // number and text set above.
    d->emitResult();
}

Ferry::StoredTransferJob *putItem(const DavItem &item, const QString &condition)
{
    // The line break separates the two headers, as in Content-Type: text/calendar; charset=utf-8
    // followed by If-Match: "x" on its own line.
    const QString headers = QLatin1String("Content-Type: ")
            + uploadContentType(item.contentType(), item.data(), item.url().protocol())
            + QLatin1String("\r\n") + condition;
    Ferry::StoredTransferJob *job =
            Ferry::storedPut(item.data(), item.url().url(), -1, Ferry::HideProgressInfo);
    addCommonMetaData(job);
    job->addMetaData(QStringLiteral("customHTTPHeader"), headers);
    return job;
}

} // namespace Ostrel::JobSteps
