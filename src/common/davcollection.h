#pragma once

#include "davurl.h"
#include "enums.h"
#include "ostrel_export.h"

#include <QColor>
#include <QFlags>
#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

namespace Ostrel {

class DavCollectionPrivate;

// One collection on a DAV server (a calendar, an address book or a GroupDAV folder). Values
// are stored as given; nothing is checked.
class OSTREL_EXPORT DavCollection
{
    Q_GADGET
public:
    using List = QList<DavCollection>;

    // The kinds of items a collection holds.
    enum ContentType {
        Events = 0x1,
        Todos = 0x2,
        Contacts = 0x4,
        FreeBusy = 0x8,
        Journal = 0x10,
        Calendar = 0x20,
    };
    Q_DECLARE_FLAGS(ContentTypes, ContentType)
    Q_FLAG(ContentTypes)

    DavCollection();
    // Privileges start as All alone: nothing is known to be withheld.
    DavCollection(const DavUrl &url, const QString &displayName, ContentTypes contentTypes);
    DavCollection(const DavCollection &other);
    DavCollection(DavCollection &&other) noexcept;
    ~DavCollection();
    DavCollection &operator=(const DavCollection &other);
    DavCollection &operator=(DavCollection &&other) noexcept;

    void setUrl(const DavUrl &url);
    DavUrl url() const;

    void setDisplayName(const QString &displayName);
    QString displayName() const;

    void setCTag(const QString &ctag);
    QString CTag() const;

    // The collection's DAV:sync-token (RFC 6578) as discovery read it; empty when the server
    // offers none. A DavSyncCollectionJob starts from it.
    void setSyncToken(const QString &token);
    QString syncToken() const;

    void setColor(const QColor &color);
    QColor color() const;

    void setContentTypes(ContentTypes contentTypes);
    ContentTypes contentTypes() const;

    void setPrivileges(Privileges privileges);
    Privileges privileges() const;

private:
    QSharedDataPointer<DavCollectionPrivate> d;
};

} // namespace Ostrel

Q_DECLARE_OPERATORS_FOR_FLAGS(Ostrel::DavCollection::ContentTypes)
Q_DECLARE_TYPEINFO(Ostrel::DavCollection, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(Ostrel::DavCollection)
