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

    // An OAuth 2.0 bearer token (RFC 6750) to send instead of a user name and password. It
    // travels as the URL's user info without a user name (Ferry answers that with
    // "Authorization: Bearer", only to the URL's own origin); an empty token removes it.
    void setBearerToken(const QString &token);
    QString bearerToken() const;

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
