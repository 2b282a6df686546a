#pragma once

#include "davitem.h"
#include "davjobbase.h"
#include "davurl.h"
#include "ostrel_export.h"

#include <QStringList>

namespace Ostrel {

class DavItemsFetchJobPrivate;

// Fetches the data and etags of many items of one collection with a single multiget REPORT
// (CalDAV and CardDAV). The items are keyed by remote id: the item URL's display form without
// user info.
class OSTREL_EXPORT DavItemsFetchJob : public DavJobBase
{
    Q_OBJECT
public:
    DavItemsFetchJob(const DavUrl &collectionUrl, const QStringList &urls,
                     QObject *parent = nullptr);

    void start() override;

    // Ascending by remote id.
    DavItem::List items() const;
    // The item with this remote id; an empty item when the answer had none.
    DavItem item(const QString &url) const;

private:
    Q_DECLARE_PRIVATE(DavItemsFetchJob)
};

} // namespace Ostrel
