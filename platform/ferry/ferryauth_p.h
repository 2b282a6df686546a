#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

class QUrl;

namespace Ferry {
namespace Auth {

// One challenge of a WWW-Authenticate header (RFC 7235): scheme in lower case, parameter names
// in lower case, quoted values unescaped.
struct Challenge
{
    QByteArray scheme;
    QMap<QByteArray, QByteArray> params;
    QByteArray token68;
};

// Qt joins repeated header fields with ", ", which the challenge grammar allows, so one
// parser handles both a single field and several merged ones.
QList<Challenge> parseChallenges(const QByteArray &header);

bool isDigestSupported(const Challenge &challenge);

// The challenge to answer: Digest with SHA-256 before Digest with MD5 before Basic; null
// scheme when none of them is offered.
Challenge preferredChallenge(const QList<Challenge> &challenges);

QByteArray basicAuthorization(const QString &user, const QString &password);

// User info with a password and no user name: an OAuth 2.0 bearer token (RFC 6750).
bool carriesBearerToken(const QUrl &url);
QByteArray bearerAuthorization(const QUrl &url);
// Over https, or plain http to a loopback host only: anyone on the way could replay it.
bool mayCarryBearerToken(const QUrl &url);

// A Digest challenge kept for a later request to the same origin, so that only the first
// request pays for the extra round trip.
struct DigestState
{
    Challenge challenge;
    quint32 nonceCount = 0;
};

// RFC 7616 answer; the nonce count of the state advances. Empty when the challenge cannot be
// answered (unknown algorithm or qop).
QByteArray digestAuthorization(DigestState &state, const QString &user, const QString &password,
                               const QByteArray &method, const QByteArray &requestTarget,
                               const QByteArray &body);

} // namespace Auth
} // namespace Ferry
