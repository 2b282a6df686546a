#pragma once

#include <QNetworkReply>
#include <QString>

class QUrl;

namespace Ferry {

// Host (and port when the URL names one) as shown in error texts.
QString hostForDisplay(const QUrl &url);

// The URL as error texts and log lines show it: without user info.
QString displayUrl(const QUrl &url);

// Texts handed to us may quote a URL; whatever it was, no user info leaves through them.
QString scrubbed(const QString &text);

// The reason phrase of a status, for answers that come without one.
QString standardReason(int status);

// Errors Qt derives from the HTTP status alone; the answer itself arrived in full.
bool isStatusError(QNetworkReply::NetworkError e);

// The error code of a reply that failed below HTTP.
int transportError(QNetworkReply::NetworkError e);

} // namespace Ferry
