/*
 * Declares an implicitly shared value and its streaming. Accessors return copies and setters
 * detach the shared private data first, so changing one copy leaves the others alone.
 */
#pragma once

#include "davurl.h"
#include "ostrel_export.h"

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QSharedDataPointer>
#include <QString>

namespace Ostrel {

class DavItemPrivate;

// One remote item (a calendar object or a vCard): URL, content type, raw bytes and etag.
// Copies share the data bytes.
class OSTREL_EXPORT DavItem
{
public:
    using List = QList<DavItem>;

    DavItem();
    DavItem(const DavUrl &url, const QString &contentType, const QByteArray &data,
            const QString &etag);
    DavItem(const DavItem &other);
    // A moved-from item has no private data: assign to it before calling an accessor again.
    DavItem(DavItem &&other) noexcept;
    // Destructor, copies and moves are defined in the source file, because the private class is
    // incomplete here.
    ~DavItem();
    DavItem &operator=(const DavItem &other);
    DavItem &operator=(DavItem &&other) noexcept;

    void setUrl(const DavUrl &url);
    DavUrl url() const;

    void setContentType(const QString &contentType);
    QString contentType() const;

    void setData(const QByteArray &data);
    QByteArray data() const;

    void setEtag(const QString &etag);
    QString etag() const;

private:
    QSharedDataPointer<DavItemPrivate> d;
};

OSTREL_EXPORT QDataStream &operator<<(QDataStream &stream, const DavItem &item);
OSTREL_EXPORT QDataStream &operator>>(QDataStream &stream, DavItem &item);

} // namespace Ostrel

// Relocation by plain memory copy holds because the shared pointer is the sole data member.
Q_DECLARE_TYPEINFO(Ostrel::DavItem, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(Ostrel::DavItem)
