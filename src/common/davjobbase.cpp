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

DavJobBase::DavJobBase(QObject *parent) : DavJobBase(new DavJobBasePrivate, parent) { }

DavJobBase::DavJobBase(DavJobBasePrivate *dd, QObject *parent) : Errand(parent), d_ptr(dd)
{
    d_ptr->q_ptr = this;
}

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

int DavJobBase::latestResponseCode() const
{
    Q_D(const DavJobBase);
    return d->latestResponseCode;
}

bool DavJobBase::canRetryLater() const
{
    return davError().canRetryLater();
}

bool DavJobBase::hasConflict() const
{
    Q_D(const DavJobBase);
    return d->latestResponseCode == 412;
}

Error DavJobBase::davError() const
{
    Q_D(const DavJobBase);
    Error e(static_cast<ErrorNumber>(error()), d->latestResponseCode, d->transferErrorText,
            d->transferErrorCode);
    e.setRetryAfter(d->retryAfter);
    return e;
}

} // namespace Ostrel
