#pragma once

#include "ferryauth_p.h"

#include <QHash>
#include <QString>

class QNetworkAccessManager;
class QSslConfiguration;
class QUrl;

// What the jobs of a process or of a thread share: the connections, the kept Digest
// challenges, the trusted CA certificates, the timeout for new jobs and simulated errors.
namespace Ferry {

// The manager of the calling thread; created on first use, deleted when the thread ends.
QNetworkAccessManager *threadManager();

// A Digest challenge per origin and user, reused for later requests of this thread.
QHash<QString, Auth::DigestState> &threadDigests();

// The TLS configuration that trusts the added CA certificates too; false (and `configuration`
// untouched) while none were added, so that Qt's own configuration applies.
bool addedCaConfiguration(QSslConfiguration *configuration);

// The error that Testing::simulateError set for this URL; false when there is none.
bool simulatedError(const QUrl &url, int *code, QString *text);

} // namespace Ferry
