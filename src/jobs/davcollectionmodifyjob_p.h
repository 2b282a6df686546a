#pragma once

#include "davjobbase_p.h"
#include "davurl.h"

#include <QDomDocument>
#include <QDomElement>
#include <QList>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavCollectionModifyJobPrivate : public DavJobBasePrivate
{
public:
    QDomElement makeProperty(const QString &property, const QString &ns);
    QString requestDocument() const;
    void davJobFinished(Ferry::DavJob *job);

    DavUrl url;
    QDomDocument elementFactory;
    QList<QDomElement> setProperties;
    QList<QDomElement> removeProperties;

    Q_DECLARE_PUBLIC(DavCollectionModifyJob)
};

} // namespace Ostrel
