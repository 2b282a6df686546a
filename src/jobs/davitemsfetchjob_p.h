/*
 * Holds what one multiget needs while it runs: the collection and item URLs asked for, the reader
 * for the answer's pieces, and the items found, which the map keeps sorted by key.
 */
#pragma once

#include "davitem.h"
#include "davjobbase_p.h"
#include "davurl.h"
#include "multigetparser_p.h"

#include <QMap>
#include <QStringList>

#include <memory>

namespace Ferry {
class DavJob;
}

namespace Ostrel {

class DavItemsFetchJobPrivate : public DavJobBasePrivate
{
public:
    MultigetReader &readerFor(Ferry::DavJob *job);
    void takeItems();
    void bodyArrived(Ferry::DavJob *job, const QByteArray &piece);
    void multigetFinished(Ferry::DavJob *job);

    DavUrl collectionUrl;
    QStringList urls;
    QMap<QString, DavItem> fetchedItems;
    std::unique_ptr<MultigetReader> reader;

    Q_DECLARE_PUBLIC(DavItemsFetchJob)
};

} // namespace Ostrel
