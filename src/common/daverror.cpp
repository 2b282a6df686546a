#include "daverror.h"

#include "transferfaults_p.h"

#include <ferry.h>
#include <glossstring.h>

namespace Ostrel {

class ErrorPrivate : public QSharedData
{
public:
    ErrorNumber errorNumber = NoError;
    int responseCode = 0;
    int jobErrorCode = 0;
    int retryAfter = -1;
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
    const QString fault = transferFaultText(d->jobErrorCode, d->internalErrorText);
    return fault.isNull() ? Ferry::buildErrorString(d->jobErrorCode, d->internalErrorText) : fault;
}

/*!
    Whether the same request may succeed later: no HTTP answer came (the network or the server
    may come back; not for an answer too large, unreadable, or redirected in a loop or to plain
    http), or the status is a temporary one (401, 402, 407, 408, 423, 429, 501, 502, 503, 504,
    507, 511). retryAfter() tells how long the server asked to wait.
*/
bool Error::canRetryLater() const
{
    // A transfer that got no HTTP answer at all: the network or the server may come back. A
    // job that refused to send anything (code 0, no transfer error) fails the same way again.
    if (d->responseCode == 0 && d->errorNumber != NoError) {
        switch (d->jobErrorCode) {
        case 0:
        // What the server sends or where it points does not change by waiting.
        case Ferry::AnswerTooLarge:
        case Ferry::UndecodableAnswer:
        case Ferry::TooManyRedirects:
        case Ferry::InsecureRedirect:
            return false;
        default:
            return true;
        }
    }
    switch (d->responseCode) {
    case 401:
    case 402:
    case 407:
    case 408:
    case 423:
    case 429:
    case 501:
    case 502:
    case 503:
    case 504:
    case 507:
    case 511:
        return true;
    default:
        return false;
    }
}

/*!
    The seconds the server asked to wait before trying again (its Retry-After header, in
    seconds or as an HTTP date), or -1 when it named none.
*/
int Error::retryAfter() const
{
    return d->retryAfter;
}

/*!
    Records that the server asked to wait \a seconds; a negative value records none.
*/
void Error::setRetryAfter(int seconds)
{
    d->retryAfter = seconds < 0 ? -1 : seconds;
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
    case ServiceDiscoveryFailed:
        return GLOSS_NOOP("No calendar or address book service was found. Tried:\n%1");
    default:
        return nullptr;
    }
}

QString explainResponseCode(int code, int jobErrorCode, int retryAfter)
{
    if (jobErrorCode == Ferry::BearerTokenRefused)
        return glossd("libostrel6", "The server refused the bearer token").toString();
    if (jobErrorCode == Ferry::BearerTokenNotSent)
        return glossd("libostrel6", "The bearer token is sent over https only").toString();
    switch (code) {
    case 429:
    case 503:
        if (retryAfter >= 0) {
            return glossd("libostrel6", "The server is busy and asks to try again in %1 s")
                    .subs(retryAfter)
                    .toString();
        }
        return glossd("libostrel6", "The server is busy; try again later").toString();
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
    case ProblemWithRequest: {
        // A transfer that failed in a way the user can be told of says so; otherwise the
        // fixed explanation replaces the transfer text here.
        const QString fault = transferFaultText(d->jobErrorCode, d->internalErrorText);
        if (!fault.isNull()) {
            return glossd("libostrel6", "There was a problem with the request.\n%1")
                    .subs(fault)
                    .toString();
        }
        return message.subs(explainResponseCode(d->responseCode, d->jobErrorCode, d->retryAfter))
                .subs(d->responseCode, 0, 10, QLatin1Char(' '))
                .toString();
    }
    case ItemListFailed:
    case CollectionFetchFailed:
        // Why the answer could not be read, where a reader said so.
        if (d->jobErrorCode == Ferry::ErrorTextComplete && !d->internalErrorText.isEmpty())
            return message.toString() + QLatin1Char('\n') + d->internalErrorText;
        return message.toString();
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
    case ServiceDiscoveryFailed:
        return message.subs(d->internalErrorText).toString();
    default:
        return message.toString();
    }
}

} // namespace Ostrel
