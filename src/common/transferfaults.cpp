/*
 * Turns transfer failures and Retry-After fields into what a job can report: a translated sentence
 * and a number of seconds. The two public functions share no state. Each has its own "nothing to
 * say" result, a null string or -1, which callers must test for.
 */
#include "transferfaults_p.h"

#include <ferry.h>
#include <glossstring.h>

#include <limits>

namespace Ostrel {

namespace {

// The English text doubles as the message id that transferFaultText() hands to glossd(). A null
// pointer marks a code without a sentence here.
const char *faultMessageId(int code)
{
    switch (code) {
    case Ferry::ConnectionRefused:
        return GLOSS_NOOP("The server %1 refused the connection; it may not be running.");
    case Ferry::ServerTimeout:
        return GLOSS_NOOP("The server %1 sent nothing for too long; the request was given up.");
    case Ferry::DeadlineExceeded:
        return GLOSS_NOOP("The answer of the server %1 took too long to arrive; the request was "
                          "given up.");
    case Ferry::ConnectionBroken:
        return GLOSS_NOOP("The connection to the server %1 broke off before the whole answer "
                          "had arrived.");
    case Ferry::TooManyRedirects:
        return GLOSS_NOOP("The server redirects the request for %1 again and again (a redirect "
                          "loop); the request was given up.");
    case Ferry::InsecureRedirect:
        return GLOSS_NOOP("The server redirected the secure request to the insecure address %1; "
                          "the redirect was refused.");
    case Ferry::AnswerTooLarge:
        return GLOSS_NOOP("The answer of the server %1 is larger than the limit for answers; the "
                          "request was given up.");
    case Ferry::UndecodableAnswer:
        return GLOSS_NOOP("The compressed answer of the server %1 could not be unpacked: it is "
                          "damaged or expands beyond the limit for answers.");
    default:
        return nullptr;
    }
}

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") and asctime; Qt reads RFC 2822 dates, which
// name the zone by its offset.
QDateTime httpDate(const QString &text)
{
    QString value = text.trimmed();
    // Only the three letters go and the space stays, so "08:49:37 GMT" becomes "08:49:37 +0000".
    if (value.endsWith(QLatin1String(" GMT")))
        value = value.chopped(3) + QLatin1String("+0000");
    return QDateTime::fromString(value, Qt::RFC2822Date);
}

} // namespace

QString transferFaultText(int jobErrorCode, const QString &jobErrorText)
{
    const char *id = faultMessageId(jobErrorCode);
    if (!id)
        return QString();
    // The job's error text fills %1, so for these codes it has to be the bare server or address,
    // not a sentence.
    return glossd("libostrel6", id).subs(jobErrorText).toString();
}

int retryAfterSeconds(const QString &retryAfter, const QString &date, const QDateTime &now)
{
    const QString value = retryAfter.trimmed();
    if (value.isEmpty())
        return -1;
    bool ok = false;
    const qlonglong seconds = value.toLongLong(&ok, 10);
    // "-5" gives -1 as an absent field does, and "3000000000" is cut to 2147483647 instead of
    // overflowing int.
    if (ok)
        return seconds < 0 ? -1 : int(qMin<qlonglong>(seconds, std::numeric_limits<int>::max()));
    const QDateTime when = httpDate(value);
    if (!when.isValid())
        return -1;
    const QDateTime answered = httpDate(date);
    // Counting from the server's own Date keeps a wrong local clock out of the result: Date
    // 08:49:37 and Retry-After 08:50:37 give 60 whatever `now` says.
    const qint64 delay = (answered.isValid() ? answered : now).secsTo(when);
    // A moment already past gives 0, distinct from the -1 of an unreadable field.
    return int(qBound(qint64(0), delay, qint64(std::numeric_limits<int>::max())));
}

} // namespace Ostrel
