#include "davjobbase.h"
#include "davjobbase_p.h"
#include "davjobsteps_p.h"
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

int DavJobBase::latestResponseCode() const
{
    Q_D(const DavJobBase);
    return d->latestResponseCode;
}

bool DavJobBase::canRetryLater() const
{
    Q_D(const DavJobBase);
    const int code = d->latestResponseCode;
    // A transfer that got no HTTP answer at all: the network or the server may come back. A
    // job that refused to send anything (code 0, no transfer error) fails the same way again.
    if (code == 0 && error() != 0)
        return d->transferErrorCode != 0;
    switch (code) {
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

bool DavJobBase::hasConflict() const
{
    Q_D(const DavJobBase);
    return d->latestResponseCode == 412;
}

Error DavJobBase::davError() const
{
    Q_D(const DavJobBase);
    return Error(static_cast<ErrorNumber>(error()), d->latestResponseCode, d->transferErrorText,
                 d->transferErrorCode);
}

} // namespace Ostrel
