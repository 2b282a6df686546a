#pragma once

#include <QDateTime>
#include <QString>

namespace Ostrel {

// The sentence a user reads for a transfer that failed below HTTP or was given up (no
// answer, a broken or endless one, a refused redirect, an answer too large); null for the
// codes without one, which keep the transfer library's wording.
QString transferFaultText(int jobErrorCode, const QString &jobErrorText);

// The seconds a Retry-After field asks to wait (RFC 9110 10.2.3): a number of seconds, or an
// HTTP-date taken relative to the answer's Date field where it has one, else to `now`. -1
// when the field is absent or unreadable; never below 0 otherwise.
int retryAfterSeconds(const QString &retryAfter, const QString &date, const QDateTime &now);

} // namespace Ostrel
