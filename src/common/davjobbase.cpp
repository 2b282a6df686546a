#include "davjobbase.h"
#include "davjobbase_p.h"
#include "davjobsteps_p.h"
#include "transferfaults_p.h"
#include "urlorigin_p.h"

#include <ferry.h>
#include <glossstring.h>

namespace Ostrel {

DavJobBasePrivate::~DavJobBasePrivate() = default;

void DavJobBasePrivate::recordResponseCode(int code)
{
    latestResponseCode = code;
}

void DavJobBasePrivate::recordTransferErrorText(const QString &text)
{
    transferErrorText = text;
}

void DavJobBasePrivate::recordTransferError(int code)
{
    transferErrorCode = code;
}

void DavJobBasePrivate::updateErrorText()
{
    Q_Q(DavJobBase);
    q->setErrorText(q->davError().errorText());
}

void DavJobBasePrivate::adoptError(const Error &error)
{
    Q_Q(DavJobBase);
    q->setError(error.errorNumber());
    recordResponseCode(error.responseCode());
    recordTransferErrorText(error.internalErrorText());
    recordTransferError(error.jobErrorCode());
    retryAfter = error.retryAfter();
}

void DavJobBasePrivate::setError(int code)
{
    Q_Q(DavJobBase);
    q->setError(code);
}

void DavJobBasePrivate::setErrorText(const QString &text)
{
    Q_Q(DavJobBase);
    q->setErrorText(text);
}

void DavJobBasePrivate::emitResult()
{
    Q_Q(DavJobBase);
    q->emitResult();
}

void DavJobBasePrivate::recordFailure(const Ferry::Job *job, ErrorNumber number)
{
    recordResponseCode(JobSteps::responseCode(job));
    setError(number);
    recordTransferErrorText(job->errorText());
    recordTransferError(job->error());
    retryAfter = retryAfterSeconds(JobSteps::headerValue(job, QLatin1String("retry-after:")),
                                   JobSteps::headerValue(job, QLatin1String("date:")),
                                   QDateTime::currentDateTimeUtc());
    updateErrorText();
}

void DavJobBasePrivate::recordAnswerFault(const Ferry::Job *job, ErrorNumber number,
                                          const QString &why)
{
    recordResponseCode(JobSteps::responseCode(job));
    setError(number);
    recordTransferErrorText(why);
    recordTransferError(Ferry::ErrorTextComplete);
    updateErrorText();
}

void DavJobBasePrivate::refuseUnknownProtocol(ErrorNumber number, Protocol protocol)
{
    Q_Q(DavJobBase);
    const QString why = glossd("libostrel6", "The collection's protocol (%1) is not known.")
                                .subs(int(protocol))
                                .toString();
    setError(number);
    recordTransferErrorText(why);
    setErrorText(q->davError().errorText() + QLatin1Char('\n') + why);
    emitResult();
}

DavUrl DavJobBasePrivate::itemUrlAfterWrite(const Ferry::SimpleJob *job,
                                            const DavUrl &current) const
{
    const QString location = JobSteps::headerValue(job, QLatin1String("location:"));
    QUrl url;
    if (location.isEmpty()) {
        url = job->url();
    } else if (location.startsWith(QLatin1Char('/'))) {
        url = job->url();
        url.setPath(location, QUrl::TolerantMode);
    } else {
        const QUrl parsed(location, QUrl::TolerantMode);
        // RFC 9110 allows a relative Location; it is relative to the request.
        url = parsed.scheme().isEmpty() ? job->url().resolved(parsed) : parsed;
    }
    return DavUrl(withCredentialsFor(url, current.url()), current.protocol());
}

/*!
    \class Ostrel::DavJobBase
    \brief The base of every DAV job: the outcome of its latest request, the failure as a value.

    Every job of the library is an Errand: created with \c new, started with start(), it
    reports exactly once through Errand::result() and deletes itself afterwards. error() is an
    ErrorNumber (0 on success), errorText() its translated message. After a failure
    latestResponseCode() tells the HTTP status, canRetryLater() whether waiting may help and
    hasConflict() whether the server had another version (412). \ref errors lists what each
    number means to a caller; \ref jobs explains ownership and threads.
*/

/*!
    \var Ostrel::DavJobBase::d_ptr
    The job's private data.
*/

/*!
    A job with private data of the base's own, owned by \a parent.
*/
DavJobBase::DavJobBase(QObject *parent) : DavJobBase(new DavJobBasePrivate, parent) { }

/*!
    For subclasses: a job on the private data \a dd (which it takes over), owned by \a parent.
*/
DavJobBase::DavJobBase(DavJobBasePrivate *dd, QObject *parent) : Errand(parent), d_ptr(dd)
{
    d_ptr->q_ptr = this;
}

/*!
    Destroys the job.
*/
DavJobBase::~DavJobBase() = default;

bool DavJobBase::doKill()
{
    const QList<Errand *> running = findChildren<Errand *>(Qt::FindDirectChildrenOnly);
    for (Errand *job : running) {
        // Disconnected first: a transfer reports its cancellation, and this job would go on.
        job->disconnect(this);
        job->kill();
    }
    return true;
}

/*!
    The HTTP status of the job's latest request; 0 when none was recorded (no answer came, or
    nothing was sent).
*/
int DavJobBase::latestResponseCode() const
{
    Q_D(const DavJobBase);
    return d->latestResponseCode;
}

/*!
    Whether the failure may go away by itself, so that the same request is worth sending
    later: no answer came at all (network, DNS, timeout), or the status is a temporary one
    (401, 402, 407, 408, 423, 429, 501, 502, 503, 504, 507, 511). False for a job that refused to
    send anything, and for any other status: fix the request or ask the user.
*/
bool DavJobBase::canRetryLater() const
{
    return davError().canRetryLater();
}

/*!
    True exactly when the latest response code is 412: the item changed on the server since
    the etag the caller named. DavItemModifyJob and DavItemDeleteJob then carry the server's
    copy (freshItem()).
*/
bool DavJobBase::hasConflict() const
{
    Q_D(const DavJobBase);
    return d->latestResponseCode == 412;
}

/*!
    The failure as a value: error number, HTTP status and the transfer's code and text.
*/
Error DavJobBase::davError() const
{
    Q_D(const DavJobBase);
    Error e(static_cast<ErrorNumber>(error()), d->latestResponseCode, d->transferErrorText,
            d->transferErrorCode);
    e.setRetryAfter(d->retryAfter);
    return e;
}

} // namespace Ostrel
