#pragma once

#include <QByteArray>
#include <QStringList>

namespace Ostrel {

// The preconditions and postconditions a DAV:error body (RFC 4918, of a 403 or 409 answer)
// names: the child elements of its DAV:error document element, in order. One of namespace
// "DAV:" is given by its local name ("valid-sync-token", "supported-report"), any other as
// "{namespace}name". Empty when the body is not such a document.
QStringList davErrorConditions(const QByteArray &body);

} // namespace Ostrel
