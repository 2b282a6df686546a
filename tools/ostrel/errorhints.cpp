/*
 * Maps a failed request to one sentence of advice. The HTTP response code is looked at first, and
 * the job's own error code counts only when there was no response code. The user name and timeout
 * in the context choose between wordings.
 */
#include "errorhints.h"

#include <ferry.h>

namespace OstrelTool {

QString errorHint(const Ostrel::Error &error, int responseCode, const FailureContext &context)
{
    switch (responseCode) {
    // Only code 0 leaves this switch without returning, so the job error below is never consulted
    // once a response code is known.
    case 0:
        break;
    case 401:
        if (context.user.isEmpty()) {
            return QStringLiteral("The server wants a login: give the user name with --user.");
        }
        return QStringLiteral("The server refused the credentials for %1: check the user name "
                              "and the password.")
                .arg(context.user);
    case 403:
        return context.user.isEmpty()
                ? QStringLiteral("The server refuses this without a login: try --user.")
                : QStringLiteral("The server does not let %1 do this here.").arg(context.user);
    case 404:
    case 410:
        return QStringLiteral("Nothing is at this URL: check its path (ostrel discover lists the "
                              "collections).");
    case 405:
    case 501:
        return QStringLiteral("The server does not offer this here: check that the URL is a "
                              "collection of the right kind (--protocol).");
    default:
        // 501 was taken by its own case above, so 503, for example, ends here with the advice to
        // retry. Codes below 500 without a case, such as 412, get no hint.
        if (responseCode >= 500) {
            return QStringLiteral("The server failed: try again later, and tell its "
                                  "administrator if it persists.");
        }
        return QString();
    }

    switch (error.jobErrorCode()) {
    case Ferry::UnknownHost:
        return QStringLiteral("Check the host name in the URL, and the network.");
    case Ferry::ConnectionRefused:
    case Ferry::CouldNotConnect:
        return QStringLiteral("Check the host and the port in the URL.");
    case Ferry::ServerTimeout:
        // Without a positive timeout there is no number to quote, so the sentence leaves the
        // seconds out.
        return context.timeoutSeconds > 0
                ? QStringLiteral("The server stayed silent for %1 s: try again later, or wait "
                                 "longer with --timeout.")
                          .arg(context.timeoutSeconds)
                : QStringLiteral("Try again later, or wait longer with --timeout.");
    case Ferry::SslHandshakeFailed:
        return QStringLiteral("If you trust this server, give the certificate of its authority "
                              "with --ca-file PEM.");
    case Ferry::InsecureRedirect:
        return QStringLiteral("Use the https URL the server should be reached at.");
    default:
        return QString();
    }
}

} // namespace OstrelTool
