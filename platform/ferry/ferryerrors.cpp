/*
 * Turns failures of a transfer into job error codes and English sentences for the user. A Qt
 * network error goes through isStatusError, which tells whether the HTTP answer itself explains
 * it, or through transportError, which maps it to a job code. buildErrorString then sets the job's
 * text into the sentence for that code. The display helpers strip user info from URLs beforehand,
 * and scrubbed does the same for free text. The functions keep no mutable state, so the order of
 * calls between them does not matter.
 */
#include "ferryerrors_p.h"

#include "ferry.h"
#include "ferryredirect_p.h"

#include <QRegularExpression>

namespace Ferry {

QString hostForDisplay(const QUrl &url)
{
    QUrl u = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                          | QUrl::RemoveFragment);
    if (u.port() != -1 && u.port() == defaultPort(u.scheme().toLower()))
        u.setPort(-1);
    return u.authority(QUrl::PrettyDecoded);
}

QString displayUrl(const QUrl &url)
{
    // toDisplayString alone would hide just the password; the flag takes the user name out too.
    // Path, query and fragment stay.
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

QString scrubbed(const QString &text)
{
    static const QRegularExpression userInfo(
            QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s]*@"));
    // The pattern needs an "@", so a text without one skips the regular expression.
    if (!text.contains(QLatin1Char('@')))
        return text;
    QString out = text;
    out.replace(userInfo, QStringLiteral("\\1"));
    return out;
}

QString standardReason(int status)
{
    // Just 4xx and 5xx codes are listed; a 200 or a 418 takes the default branch, which yields
    // "HTTP status 418".
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 402:
        return QStringLiteral("Payment Required");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 406:
        return QStringLiteral("Not Acceptable");
    case 407:
        return QStringLiteral("Proxy Authentication Required");
    case 408:
        return QStringLiteral("Request Timeout");
    case 409:
        return QStringLiteral("Conflict");
    case 410:
        return QStringLiteral("Gone");
    case 411:
        return QStringLiteral("Length Required");
    case 412:
        return QStringLiteral("Precondition Failed");
    case 413:
        return QStringLiteral("Content Too Large");
    case 414:
        return QStringLiteral("URI Too Long");
    case 415:
        return QStringLiteral("Unsupported Media Type");
    case 416:
        return QStringLiteral("Range Not Satisfiable");
    case 417:
        return QStringLiteral("Expectation Failed");
    case 421:
        return QStringLiteral("Misdirected Request");
    case 422:
        return QStringLiteral("Unprocessable Content");
    case 423:
        return QStringLiteral("Locked");
    case 424:
        return QStringLiteral("Failed Dependency");
    case 425:
        return QStringLiteral("Too Early");
    case 426:
        return QStringLiteral("Upgrade Required");
    case 428:
        return QStringLiteral("Precondition Required");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 431:
        return QStringLiteral("Request Header Fields Too Large");
    case 451:
        return QStringLiteral("Unavailable For Legal Reasons");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    case 505:
        return QStringLiteral("HTTP Version Not Supported");
    case 507:
        return QStringLiteral("Insufficient Storage");
    case 508:
        return QStringLiteral("Loop Detected");
    case 511:
        return QStringLiteral("Network Authentication Required");
    default:
        return QStringLiteral("HTTP status %1").arg(status);
    }
}

bool isStatusError(QNetworkReply::NetworkError e)
{
    // The range tests rely on the numeric order of Qt's enum, where content errors and server
    // errors form blocks. ProtocolInvalidOperationError is tested by itself because Qt reports
    // status 400 with it, while the other protocol errors are left to transportError. NoError
    // counts as well, since such a reply did not fail below HTTP.
    return e == QNetworkReply::NoError
            || (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError)
            || e == QNetworkReply::ProtocolInvalidOperationError
            || (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
}

// Call it for a failed reply only: NoError has no case of its own and would come out as
// ConnectionBroken. Proxy failures share the codes of the matching direct ones.
int transportError(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return ConnectionRefused;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return UnknownHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return ServerTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return SslHandshakeFailed;
    // QNetworkReply::abort() produces this error whatever the reason, so a caller that aborts for
    // a limit of its own has to remember that reason itself.
    case QNetworkReply::OperationCanceledError:
        return UserCanceled;
    case QNetworkReply::TooManyRedirectsError:
        return TooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return InsecureRedirect;
    case QNetworkReply::ProtocolUnknownError:
        return UnsupportedProtocol;
    // A 407 from a proxy lies outside the ranges of isStatusError, which is why it is mapped here.
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return CouldNotAuthenticate;
    case QNetworkReply::ProtocolFailure:
        return CouldNotRead;
    case QNetworkReply::ContentReSendError:
        return CouldNotWrite;
    // These errors name no cause that a more precise code could express.
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::UnknownNetworkError:
        return CouldNotConnect;
    // Takes in RemoteHostClosedError and values without a case here, so a code comes back for them
    // too.
    default:
        return ConnectionBroken;
    }
}

/*!
    The user-visible text of the transfer error \a errorCode with the job's \a errorText, e.g.
    "Could not connect to host example.org: Connection refused.". Never contains a password.
*/
QString buildErrorString(int errorCode, const QString &errorText)
{
    // Done once ahead of the switch, so that the default branch, which returns the text alone, is
    // covered as well.
    QString t = scrubbed(errorText);
    switch (errorCode) {
    case ConnectionRefused:
        return QStringLiteral("Could not connect to host %1: Connection refused.").arg(t);
    case UnknownHost:
        return QStringLiteral("Could not connect to host %1: Unknown host.").arg(t);
    case ConnectionBroken:
        return QStringLiteral("Connection to host %1 is broken.").arg(t);
    case CouldNotConnect:
        return QStringLiteral("Could not connect to host %1.").arg(t);
    case ServerTimeout:
        return QStringLiteral("Timeout on server %1: no data came for too long.").arg(t);
    case CouldNotAuthenticate:
        return QStringLiteral("Could not authenticate at host %1.").arg(t);
    case BearerTokenRefused:
        return QStringLiteral("The server %1 refused the bearer token.").arg(t);
    case BearerTokenNotSent:
        return QStringLiteral("The bearer token is not sent to %1 over plain http.").arg(t);
    case AccessDenied:
        return QStringLiteral("Access denied to %1.").arg(t);
    case DoesNotExist:
        return QStringLiteral("The file or folder %1 does not exist.").arg(t);
    case SslHandshakeFailed: {
        // The host, then (see tlsFailureText) why its certificate was refused.
        const qsizetype lineBreak = t.indexOf(QLatin1Char('\n'));
        // Only the first line goes into the host's place; a text without a line break is used
        // whole.
        const QString text = QStringLiteral("Could not connect to host %1: The secure connection "
                                            "failed.")
                                     .arg(lineBreak < 0 ? t : t.left(lineBreak));
        // "example.org\nIt expired." ends up as "Could not connect to host example.org: The secure
        // connection failed. It expired."
        return lineBreak < 0 ? text : text + QLatin1Char(' ') + t.mid(lineBreak + 1);
    }
    case CouldNotRead:
        return QStringLiteral("Could not read the answer of host %1.").arg(t);
    case CouldNotWrite:
        return QStringLiteral("Could not send the request to host %1.").arg(t);
    // For a refused redirect the text is a bare scheme, as nextHop sets it: "The protocol ftp is
    // not supported."
    case UnsupportedProtocol:
        return QStringLiteral("The protocol %1 is not supported.").arg(t);
    // nextHop passes the first URL of the chain here, not the target it refused.
    case TooManyRedirects:
        return QStringLiteral("Too many redirects for %1.").arg(t);
    case InsecureRedirect:
        return QStringLiteral("Refused to follow a redirect to the insecure address %1.").arg(t);
    case UserCanceled:
        return QStringLiteral("The transfer of %1 was canceled.").arg(t);
    case InternalError:
        return QStringLiteral("Internal error in the transfer: %1").arg(t);
    case DeadlineExceeded:
        return QStringLiteral("The answer of host %1 took too long to arrive.").arg(t);
    case AnswerTooLarge:
        return QStringLiteral("The answer of host %1 is larger than allowed.").arg(t);
    case UndecodableAnswer:
        return QStringLiteral("The compressed answer of host %1 could not be unpacked.").arg(t);
    case NoContent:
        return QStringLiteral("No content: %1").arg(t);
    // A code without a sentence shows the job's text as it is, so that text must be readable by
    // itself.
    default:
        return t;
    }
}

} // namespace Ferry
