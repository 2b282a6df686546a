#include "daverror.h"

#include <ferry.h>
#include <glossstring.h>

namespace Ostrel {

class ErrorPrivate : public QSharedData
{
public:
    ErrorNumber errorNumber = NoError;
    int responseCode = 0;
    int jobErrorCode = 0;
    QString internalErrorText;
};

/*!
    \class Ostrel::Error
    \brief A failure as a value: error number, HTTP status, and the transfer's code and text.

    DavJobBase::davError() gives it for a finished job. errorText() is the translated message
    for the user; the other getters tell a program what happened (see \ref errors). Never
    contains a password. A value type, implicitly shared.
*/

/*!
    No error.
*/
Error::Error() : d(new ErrorPrivate) { }

/*!
    The failure \a errNo with the HTTP status \a responseCode (0 without an answer), the
    transfer job's error text \a errorText and error code \a jobErrorCode (0 without a transfer
    failure).
*/
Error::Error(ErrorNumber errNo, int responseCode, const QString &errorText, int jobErrorCode)
    : d(new ErrorPrivate)
{
    d->errorNumber = errNo;
    d->responseCode = responseCode;
    d->internalErrorText = errorText;
    d->jobErrorCode = jobErrorCode;
}

/*!
    Copies \a other.
*/
Error::Error(const Error &other) = default;
/*!
    Moves \a other into this value.
*/
Error::Error(Error &&other) noexcept = default;
/*!
    Destroys the value.
*/
Error::~Error() = default;
/*!
    Makes this a copy of \a other.
*/
Error &Error::operator=(const Error &other) = default;
/*!
    Moves \a other into this value.
*/
Error &Error::operator=(Error &&other) noexcept = default;

/*!
    The library's error number.
*/
ErrorNumber Error::errorNumber() const
{
    return d->errorNumber;
}

/*!
    The HTTP status of the failed request; 0 when no answer came.
*/
int Error::responseCode() const
{
    return d->responseCode;
}

/*!
    The transfer job's error code (a Ferry::Error value, or its code for an HTTP error); 0
    when the transfer succeeded.
*/
int Error::jobErrorCode() const
{
    return d->jobErrorCode;
}

/*!
    The transfer job's error text, or the library's own detail for a failure it found itself.
*/
QString Error::internalErrorText() const
{
    return d->internalErrorText;
}

/*!
    The transfer library's wording of the transfer failure (Ferry::buildErrorString()).
*/
QString Error::translatedJobError() const
{
    if (d->jobErrorCode <= 0 || d->jobErrorCode == Ferry::ErrorTextComplete)
        return d->internalErrorText;
    return Ferry::buildErrorString(d->jobErrorCode, d->internalErrorText);
}

namespace {

const char *messageId(int number)
{
    switch (number) {
    case ProblemWithRequest:
        return GLOSS_NOOP("There was a problem with the request.\n%1 (%2).");
    case NoMultiget:
        return GLOSS_NOOP("Protocol for the collection does not support MULTIGET");
    case ServerUnrecoverable:
        return GLOSS_NOOP("The server encountered an error that prevented it from completing your "
                          "request: %1 (%2)");
    case CollectionDeleteFailed:
        return GLOSS_NOOP("There was a problem with the request. The collection has not been "
                          "deleted from the server.\n%1 (%2).");
    case CollectionFetchFailed:
        return GLOSS_NOOP("Invalid responses from backend");
    case CollectionFetchQueryFocus:
        return GLOSS_NOOP("Error setting focus for XQuery");
    case CollectionFetchQueryInvalid:
        return GLOSS_NOOP("Invalid XQuery submitted by DAV implementation");
    case CollectionModifyFailed:
        return GLOSS_NOOP("There was a problem with the request. The collection has not been "
                          "modified on the server.\n%1 (%2).");
    case CollectionModifyNoProperties:
        return GLOSS_NOOP("No properties to change or remove");
    case CollectionModifyResponse:
        return GLOSS_NOOP("There was an error when modifying the properties");
    case ItemCreateFailed:
        return GLOSS_NOOP("There was a problem with the request. The item has not been created on "
                          "the server.\n%1 (%2).");
    case ItemDeleteFailed:
        return GLOSS_NOOP("There was a problem with the request. The item has not been deleted "
                          "from the server.\n%1 (%2).");
    case ItemModifyFailed:
        return GLOSS_NOOP("There was a problem with the request. The item was not modified on the "
                          "server.\n%1 (%2).");
    case ItemListFailed:
        return GLOSS_NOOP("There was a problem with the request.");
    case ItemListNoMimeType:
        return GLOSS_NOOP("There was a problem with the request. The requested MIME types are not "
                          "supported.");
    case SyncTokenInvalid:
        return GLOSS_NOOP("The server no longer accepts the sync token of the collection; the "
                          "collection has to be listed in full.");
    case SyncCollectionUnsupported:
        return GLOSS_NOOP("The server does not report the changes of this collection "
                          "(sync-collection); the collection has to be listed instead.");
    default:
        return nullptr;
    }
}

QString explainResponseCode(int code)
{
    switch (code) {
    case 401:
        return glossd("libostrel6", "Invalid username/password").toString();
    case 403:
        return glossd("libostrel6", "Access forbidden").toString();
    case 404:
        return glossd("libostrel6", "Resource not found").toString();
    default:
        return glossd("libostrel6", "HTTP error").toString();
    }
}

} // namespace

/*!
    The translated message for the user, with the details filled in; empty for NoError and
    unknown numbers.
*/
QString Error::errorText() const
{
    const char *id = messageId(d->errorNumber);
    if (!id)
        return QString();
    const GlossString message = glossd("libostrel6", id);
    switch (d->errorNumber) {
    case ProblemWithRequest:
        // The fixed explanation replaces the transfer text here.
        return message.subs(explainResponseCode(d->responseCode))
                .subs(d->responseCode, 0, 10, QLatin1Char(' '))
                .toString();
    case ServerUnrecoverable:
    case CollectionDeleteFailed:
    case CollectionModifyFailed:
    case ItemCreateFailed:
    case ItemDeleteFailed:
    case ItemModifyFailed:
        return message.subs(translatedJobError())
                .subs(d->responseCode, 0, 10, QLatin1Char(' '))
                .toString();
    case CollectionModifyResponse: {
        QString text = message.toString();
        if (!d->internalErrorText.isEmpty()) {
            text += glossd("libostrel6", "\nThe server returned more information:\n%1")
                            .subs(d->internalErrorText)
                            .toString();
        }
        return text;
    }
    default:
        return message.toString();
    }
}

} // namespace Ostrel
