#include "davurl.h"

namespace Ostrel {

class DavUrlPrivate : public QSharedData
{
public:
    Protocol protocol = CalDav;
    QUrl url;
};

DavUrl::DavUrl() : d(new DavUrlPrivate) { }

DavUrl::DavUrl(const QUrl &url, Protocol protocol) : d(new DavUrlPrivate)
{
    d->url = url;
    d->protocol = protocol;
}

DavUrl::DavUrl(const DavUrl &other) = default;
DavUrl::DavUrl(DavUrl &&other) noexcept = default;
DavUrl::~DavUrl() = default;
DavUrl &DavUrl::operator=(const DavUrl &other) = default;
DavUrl &DavUrl::operator=(DavUrl &&other) noexcept = default;

void DavUrl::setUrl(const QUrl &url)
{
    d->url = url;
}

QUrl DavUrl::url() const
{
    return d->url;
}

void DavUrl::setProtocol(Protocol protocol)
{
    d->protocol = protocol;
}

Protocol DavUrl::protocol() const
{
    return d->protocol;
}

void DavUrl::setBearerToken(const QString &token)
{
    d->url.setUserInfo(QString(), QUrl::TolerantMode);
    if (!token.isEmpty())
        d->url.setPassword(token, QUrl::DecodedMode);
}

QString DavUrl::bearerToken() const
{
    return d->url.userName().isEmpty() ? d->url.password(QUrl::FullyDecoded) : QString();
}

QString DavUrl::toDisplayString() const
{
    QUrl url = d->url;
    url.setUserInfo(QString(), QUrl::TolerantMode);
    return url.toDisplayString();
}

QDataStream &operator<<(QDataStream &stream, const DavUrl &url)
{
    stream << QString::number(url.protocol());
    stream << url.url();
    return stream;
}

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
