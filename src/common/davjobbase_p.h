#pragma once

#include "davjobbase.h"
#include "davurl.h"
#include "enums.h"

#include <QString>

namespace Ferry {
class Job;
class SimpleJob;
} // namespace Ferry

namespace Ostrel {

class DavJobBasePrivate
{
public:
    DavJobBasePrivate() = default;
    virtual ~DavJobBasePrivate();

    void recordResponseCode(int code);
    void recordTransferErrorText(const QString &text);
    void recordTransferError(int code);
    void updateErrorText();
    void adoptError(const Error &error);

    // Makes a transfer or a sub-job this job's own, so that kill() stops it and it goes with
    // the job; returns it.
    template<typename Job>
    Job *own(Job *job)
    {
        job->setParent(q_ptr);
        return job;
    }

    void setError(int code);
    void setErrorText(const QString &text);
    void emitResult();

    // Records a failed transfer in the fixed order: response code, error number, transfer
    // text, transfer code, then the job's error text.
    void recordFailure(const Ferry::Job *job, ErrorNumber number);
    // An answer that arrived but cannot be read: `number`, with `why` (translated) as the
    // reason the error text gives.
    void recordAnswerFault(const Ferry::Job *job, ErrorNumber number, const QString &why);

    // Nothing can be asked of a server whose dialect is unknown: the job ends with `number`
    // and an error text that names the value it got. Nothing is sent.
    void refuseUnknownProtocol(ErrorNumber number, Protocol protocol);

    // The item URL after a successful PUT: from the Location header (absolute, rooted or
    // relative) or the URL the transfer ended at. Credentials of `current` are kept only for
    // its own origin.
    DavUrl itemUrlAfterWrite(const Ferry::SimpleJob *job, const DavUrl &current) const;

    DavJobBase *q_ptr = nullptr;
    int latestResponseCode = 0;
    // The error code and text of the failed transfer (recordTransferError and
    // recordTransferErrorText); Error::jobErrorCode and Error::internalErrorText give them back.
    int transferErrorCode = 0;
    QString transferErrorText;
    // Error::retryAfter of the failure.
    int retryAfter = -1;

private:
    Q_DECLARE_PUBLIC(DavJobBase)
};

} // namespace Ostrel
