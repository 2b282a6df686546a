#pragma once

#include "enums.h"
#include "ostrel_export.h"

#include <QDataStream>
#include <QList>
#include <QSharedDataPointer>
#include <QUrl>

namespace Ostrel {

class DavUrlPrivate;

// A URL together with the DAV protocol spoken there.
class OSTREL_EXPORT DavUrl
{
public:
    using List = QList<DavUrl>;

    DavUrl();
    DavUrl(const QUrl &url, Protocol protocol);
    DavUrl(const DavUrl &other);
    DavUrl(DavUrl &&other) noexcept;
    ~DavUrl();
    DavUrl &operator=(const DavUrl &other);
    DavUrl &operator=(DavUrl &&other) noexcept;

    void setUrl(const QUrl &url);
    QUrl url() const;

    void setProtocol(Protocol protocol);
    Protocol protocol() const;

    // The URL as text without user name and password.
    QString toDisplayString() const;

private:
    QSharedDataPointer<DavUrlPrivate> d;
};

OSTREL_EXPORT QDataStream &operator<<(QDataStream &stream, const DavUrl &url);
OSTREL_EXPORT QDataStream &operator>>(QDataStream &stream, DavUrl &url);

} // namespace Ostrel

Q_DECLARE_TYPEINFO(Ostrel::DavUrl, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(Ostrel::DavUrl)
