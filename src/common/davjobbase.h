#pragma once

#include "daverror.h"
#include "ostrel_export.h"

#include <errand.h>

#include <memory>

namespace Ostrel {

class DavJobBasePrivate;

// The base of every DAV job: the outcome of its latest request and the failure as a value.
class OSTREL_EXPORT DavJobBase : public Errand
{
    Q_OBJECT
public:
    explicit DavJobBase(QObject *parent = nullptr);
    ~DavJobBase() override;

    // The HTTP status of the job's latest request; 0 when none was recorded.
    int latestResponseCode() const;
    // Whether the failure may go away by itself (no answer at all, or a temporary status).
    bool canRetryLater() const;
    // True exactly when the latest response code is 412 (the item changed on the server).
    bool hasConflict() const;
    Error davError() const;

protected:
    explicit DavJobBase(DavJobBasePrivate *dd, QObject *parent = nullptr);
    // Aborts the transfers and sub-jobs still running (the job's children) without a word
    // from them: a killed job reports nothing.
    bool doKill() override;
    std::unique_ptr<DavJobBasePrivate> const d_ptr;

private:
    Q_DECLARE_PRIVATE(DavJobBase)
    friend class DavJobBasePrivate;
};

} // namespace Ostrel
