#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace Ferry {

using HeaderField = QPair<QByteArray, QByteArray>;

// The fields of the "customHTTPHeader" metadata, one "Name: value" per line. A line without a
// valid field name or with a stray CR is left out: it could not be sent as one field.
QList<HeaderField> customHeaders(const QString &text);

// Field names compare without regard to case (RFC 9110 5.1).
bool isField(const QByteArray &name, const char *wanted);

// The "HTTP-Headers" metadata of an answer: one "Name: value" line per field.
QString headerLines(const QList<HeaderField> &fields);

// Whether the body fell short of its Content-Length. Only where no content coding hides the
// length of what arrives, and where a body was to come at all.
bool bodyShortOfLength(const QByteArray &method, int status, const QByteArray &contentEncoding,
                       const QByteArray &contentLength, qint64 received);

// "Ferry/1.0 (Qt x.y.z)", sent when the metadata names no "UserAgent".
const QByteArray &defaultUserAgent();

} // namespace Ferry
