#pragma once

#include "enums.h"
#include "ostrel_export.h"

#include <QSharedDataPointer>
#include <QString>

namespace Ostrel {

class ErrorPrivate;

// A failure as a value: error number, HTTP response code, and the transfer job's code and text.
class OSTREL_EXPORT Error
{
public:
    Error();
    Error(ErrorNumber errNo, int responseCode, const QString &errorText, int jobErrorCode);
    Error(const Error &other);
    Error(Error &&other) noexcept;
    ~Error();
    Error &operator=(const Error &other);
    Error &operator=(Error &&other) noexcept;

    ErrorNumber errorNumber() const;
    int responseCode() const;
    int jobErrorCode() const;
    QString internalErrorText() const;
    // The transfer library's wording of the transfer failure.
    QString translatedJobError() const;
    // The translated message for the user; empty for NoError and unknown numbers.
    QString errorText() const;

    // Whether the failure may go away by itself: no answer at all, or a temporary status
    // (429, 503, ...).
    bool canRetryLater() const;
    // The seconds the server asked to wait before the request is sent again (its Retry-After
    // field, e.g. on 429 or 503); -1 when it named no time.
    int retryAfter() const;
    void setRetryAfter(int seconds);

private:
    QSharedDataPointer<ErrorPrivate> d;
};

} // namespace Ostrel

Q_DECLARE_TYPEINFO(Ostrel::Error, Q_RELOCATABLE_TYPE);
