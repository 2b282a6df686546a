#include "davurl.h"

namespace Ostrel {

class DavUrlPrivate : public QSharedData
{
public:
    Protocol protocol = CalDav;
    QUrl url;
};

/*!
    \class Ostrel::DavUrl
    \brief A URL together with the DAV protocol spoken there.

    The URL may carry user name and password as user info: the jobs send them to that URL's
    origin only, and never show them (toDisplayString(), error texts, remote ids). A value type,
    implicitly shared; copies may be used in any thread.
*/

/*!
    \typedef Ostrel::DavUrl::List
    A list of DAV URLs.
*/

/*!
    An empty URL with the protocol CalDav.
*/
DavUrl::DavUrl() : d(new DavUrlPrivate) { }

/*!
    The URL \a url, spoken to with \a protocol.
*/
DavUrl::DavUrl(const QUrl &url, Protocol protocol) : d(new DavUrlPrivate)
{
    d->url = url;
    d->protocol = protocol;
}

/*!
    Copies \a other (sharing its data).
*/
DavUrl::DavUrl(const DavUrl &other) = default;
/*!
    Moves \a other into this value.
*/
DavUrl::DavUrl(DavUrl &&other) noexcept = default;
/*!
    Destroys the value.
*/
DavUrl::~DavUrl() = default;
/*!
    Makes this a copy of \a other.
*/
DavUrl &DavUrl::operator=(const DavUrl &other) = default;
/*!
    Moves \a other into this value.
*/
DavUrl &DavUrl::operator=(DavUrl &&other) noexcept = default;

/*!
    Sets the URL to \a url.
*/
void DavUrl::setUrl(const QUrl &url)
{
    d->url = url;
}

/*!
    The URL, with its user info.
*/
QUrl DavUrl::url() const
{
    return d->url;
}

/*!
    Sets the protocol to \a protocol.
*/
void DavUrl::setProtocol(Protocol protocol)
{
    d->protocol = protocol;
}

/*!
    The protocol spoken at the URL.
*/
Protocol DavUrl::protocol() const
{
    return d->protocol;
}

/*!
    Makes the URL carry the OAuth 2.0 bearer \a token instead of a user name and password:
    every job then sends "Authorization: Bearer" with it, to the URL's own origin only and never
    over plain http to a host other than a loopback one. It is kept as the user info's password
    with no user name, so that it is stripped from every text shown or logged like a password.
    An empty token removes the credentials.
*/
void DavUrl::setBearerToken(const QString &token)
{
    d->url.setUserInfo(QString(), QUrl::TolerantMode);
    if (!token.isEmpty())
        d->url.setPassword(token, QUrl::DecodedMode);
}

/*!
    The bearer token the URL carries; empty when it has none (or a user name and password).
*/
QString DavUrl::bearerToken() const
{
    return d->url.userName().isEmpty() ? d->url.password(QUrl::FullyDecoded) : QString();
}

/*!
    The URL as text without user name and password, as it may be shown or logged.
*/
QString DavUrl::toDisplayString() const
{
    QUrl url = d->url;
    url.setUserInfo(QString(), QUrl::TolerantMode);
    return url.toDisplayString();
}

/*!
    Writes \a url to \a stream: the protocol as a decimal text, then the URL.
*/
QDataStream &operator<<(QDataStream &stream, const DavUrl &url)
{
    stream << QString::number(url.protocol());
    stream << url.url();
    return stream;
}

/*!
    Reads \a url from \a stream as operator<<() wrote it.
*/
QDataStream &operator>>(QDataStream &stream, DavUrl &url)
{
    QString protocolText;
    QUrl u;
    stream >> protocolText >> u;
    bool ok = false;
    const int protocol = protocolText.toInt(&ok);
    // Any number is kept, unknown ones included: the registry refuses them where used.
    url = DavUrl(u, ok ? static_cast<Protocol>(protocol) : CalDav);
    return stream;
}

} // namespace Ostrel
