#pragma once

#include "daverror.h"
#include "enums.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>

namespace Ferry {
class Job;
class StoredTransferJob;
} // namespace Ferry

namespace Ostrel {
class DavItem;
class DavJobBasePrivate;
} // namespace Ostrel

// Steps the item create, modify and delete jobs share.
namespace Ostrel::JobSteps {

// The content types the items list gives to what it lists; they name a query, not a format,
// and servers refuse a PUT that carries one.
bool isListingMimeType(const QString &contentType);

// The Content-Type of a PUT of `data`: an empty or listing type is replaced by the type the
// data really has (iCalendar or vCard, "text/x-vcard" for GroupDAV), any other type is kept.
QString uploadContentType(const QString &contentType, const QByteArray &data, Protocol protocol);

// The PUT of the item's data to its URL, with the Content-Type it needs, the condition header
// line (e.g. "If-Match: \"x\"") and the common metadata.
Ferry::StoredTransferJob *putItem(const DavItem &item, const QString &condition);

// The ETag of a write's answer when it is strong: then it names the bytes just sent and no
// refresh fetch is needed. Null when the answer has none or a weak (W/) one.
QString strongEtag(const Ferry::Job *job);

// A conditional write without a known etag would overwrite blindly: the job ends with
// `number` and says that the item must be fetched first. Nothing is sent.
void refuseUnknownEtag(DavJobBasePrivate *d, ErrorNumber number);

// Whether `etag` can stand in an If-Match header.
bool isKnownEtag(const QString &etag);

} // namespace Ostrel::JobSteps
