#pragma once

#include <QList>
#include <QSslError>
#include <QString>

class QUrl;

namespace Ferry {

// Why the certificate of `url`'s server was refused, in sentences a person understands (the
// server's certificate expired on ..., is for other.example, not for ..., is self-signed, or
// comes from an unknown authority); empty when no certificate error was reported.
QString tlsRefusal(const QList<QSslError> &errors, const QUrl &url);

// The error text of a failed handshake: the host, and after a line break the refusal if
// there is one. buildErrorString() takes it apart again.
QString tlsFailureText(const QString &host, const QList<QSslError> &errors, const QUrl &url);

} // namespace Ferry
