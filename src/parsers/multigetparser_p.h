#pragma once

#include "multistatusreader_p.h"

#include <QList>
#include <QMap>

namespace Ostrel {

// A multiget answer: only the first propstat of a response is read; a response whose first
// propstat failed, or without data (the child of DAV:prop with the given namespace and local
// name, empty or missing), gives no item. Items have no content type.
class MultigetReader : public MultistatusReader
{
public:
    MultigetReader(const ItemUrlResolver &urls, const QString &dataNamespace,
                   const QString &dataName);

    // The items completed since the last call, in document order; an id may come twice, and
    // then the later one is the server's answer.
    QList<ListedItem> takeItems();
};

// Reads a multiget answer at once into `items`, keyed by remote id; a later response for the
// same id replaces the earlier one (see MultigetReader). False when the body is not a whole
// well-formed document; the items completed before the fault are kept.
bool parseMultigetAnswer(const QByteArray &body, const ItemUrlResolver &urls,
                         const QString &dataNamespace, const QString &dataName,
                         QMap<QString, DavItem> *items);

} // namespace Ostrel
