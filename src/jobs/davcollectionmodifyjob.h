#pragma once

#include "davjobbase.h"
#include "davurl.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class DavCollectionModifyJobPrivate;

// Sets and removes properties of one collection with a single PROPPATCH.
class OSTREL_EXPORT DavCollectionModifyJob : public DavJobBase
{
    Q_OBJECT
public:
    explicit DavCollectionModifyJob(const DavUrl &url, QObject *parent = nullptr);

    // `property` may carry a prefix; an empty `ns` makes an element without a namespace of
    // its own, which in the request takes the DAV: namespace of its "prop". Nothing is
    // merged: every call adds one element. (This hides QObject::setProperty on purpose, so
    // that a call with two texts cannot silently set a dynamic property instead.)
    void setProperty(const QString &property, const QString &value, const QString &ns);
    void removeProperty(const QString &property, const QString &ns);

    void start() override;

private:
    Q_DECLARE_PRIVATE(DavCollectionModifyJob)
};

} // namespace Ostrel
