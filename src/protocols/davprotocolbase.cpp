#include "davprotocolbase.h"

namespace Ostrel {

DavProtocolBase::~DavProtocolBase() = default;

QString DavProtocolBase::principalHomeSet() const
{
    return QString();
}

QString DavProtocolBase::principalHomeSetNS() const
{
    return QString();
}

DavMultigetProtocol::~DavMultigetProtocol() = default;

} // namespace Ostrel
