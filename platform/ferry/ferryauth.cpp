/*
 * Turns the text of an authentication challenge header into a list of challenges, picks the
 * strongest one that can be answered, and builds the Authorization value for Digest, Basic or
 * Bearer. Parsing comes first. The choice then uses the same algorithm and qop helpers as the
 * Digest computation, so a Digest challenge it picks is one that digestAuthorization() can answer.
 * The only state carried between requests is the caller's DigestState, whose nonce counter grows
 * with each Digest answer. The Bearer helpers work on the URL alone and need no challenge.
 */
#include "ferryauth_p.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QUrl>

namespace Ferry {
namespace Auth {

namespace {

// The characters "=", ",", the double quote and the blank are not in the set; token() relies on
// that to stop at the end of a scheme, name or unquoted value.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// "=" is left out because it may only stand as padding at the end, which tryToken68() consumes
// separately.
bool isToken68Char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

// Single-pass parser with one shared read position. It keeps a reference to the text, so the text
// must outlive the parser.
class ChallengeParser
{
public:
    explicit ChallengeParser(const QByteArray &text) : s(text) { }

    // Commas separate both challenges and parameters, so a challenge ends only where parseParams()
    // meets a name without "=". In 'Basic realm="x", Digest nonce="y"' it stops before Digest, and
    // the next round here reads that as a scheme.
    QList<Challenge> parse()
    {
        QList<Challenge> out;
        while (i < s.size()) {
            skipSpace();
            if (i < s.size() && s.at(i) == ',') {
                ++i;
                continue;
            }
            const QByteArray scheme = token();
            if (scheme.isEmpty()) {
                ++i; // not a challenge: skip the stray character
                continue;
            }
            Challenge c;
            c.scheme = scheme.toLower();
            parseParams(c);
            out.append(c);
        }
        return out;
    }

private:
    void skipSpace()
    {
        while (i < s.size() && (s.at(i) == ' ' || s.at(i) == '\t'))
            ++i;
    }

    QByteArray token()
    {
        const int start = i;
        while (i < s.size() && isTokenChar(s.at(i)))
            ++i;
        return s.mid(start, i - start);
    }

    // Expects the position on the opening quote. An unterminated string runs to the end of the
    // text instead of failing.
    QByteArray quoted()
    {
        QByteArray v;
        ++i; // opening quote
        while (i < s.size() && s.at(i) != '"') {
            if (s.at(i) == '\\' && i + 1 < s.size())
                ++i;
            v += s.at(i++);
        }
        if (i < s.size())
            ++i; // closing quote
        return v;
    }

    // token68 may only follow the scheme directly: "Negotiate abc==" but not "Basic, abc".
    bool tryToken68(Challenge &c)
    {
        int j = i;
        while (j < s.size() && isToken68Char(s.at(j)))
            ++j;
        if (j == i)
            return false;
        while (j < s.size() && s.at(j) == '=')
            ++j;
        // Only a comma or the end may follow a token68. In 'realm="x"' the scan takes "realm=" and
        // then meets a quote, so it is refused with the position unmoved and gets read as a
        // parameter.
        int k = j;
        while (k < s.size() && (s.at(k) == ' ' || s.at(k) == '\t'))
            ++k;
        if (k < s.size() && s.at(k) != ',')
            return false;
        c.token68 = s.mid(i, j - i);
        i = k;
        return true;
    }

    void parseParams(Challenge &c)
    {
        skipSpace();
        if (tryToken68(c))
            return;
        while (i < s.size()) {
            skipSpace();
            if (i < s.size() && s.at(i) == ',') {
                ++i;
                continue;
            }
            const int save = i;
            const QByteArray name = token();
            if (name.isEmpty())
                return;
            skipSpace();
            if (i >= s.size() || s.at(i) != '=') {
                i = save; // a token without "=" starts the next challenge
                return;
            }
            ++i;
            skipSpace();
            QByteArray value;
            if (i < s.size() && s.at(i) == '"')
                value = quoted();
            else
                value = token();
            c.params.insert(name.toLower(), value);
        }
    }

    const QByteArray &s;
    int i = 0;
};

// A missing algorithm means MD5. "SHA-256-sess" sets sess and, with its five-character suffix cut,
// matches SHA-256. When ok is false the returned value means nothing.
QCryptographicHash::Algorithm hashOf(const QByteArray &algorithm, bool *sess, bool *ok)
{
    QByteArray a = algorithm.toUpper();
    *sess = a.endsWith("-SESS");
    if (*sess)
        a.chop(5);
    *ok = true;
    if (a.isEmpty() || a == "MD5")
        return QCryptographicHash::Md5;
    if (a == "SHA-256")
        return QCryptographicHash::Sha256;
    *ok = false;
    return QCryptographicHash::Md5;
}

// Null and empty differ here: empty means the server offered no qop and the older response form
// applies, null means none of the offers can be answered. "auth" wins wherever it stands, so
// "auth-int, auth" gives "auth".
QByteArray chooseQop(const QByteArray &offered)
{
    if (offered.isNull())
        return QByteArray("");
    QByteArray best;
    for (const QByteArray &part : offered.split(',')) {
        QByteArray q = part.trimmed().toLower();
        if (q == "auth")
            return q;
        if (q == "auth-int")
            best = q;
    }
    return best; // null: nothing we can answer
}

QByteArray quote(const QByteArray &v)
{
    QByteArray out;
    out.reserve(v.size() + 2);
    out += '"';
    for (char c : v) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The cast matters: where char is signed, bytes from 0x80 up would compare as negative.
bool needsExtendedUserName(const QByteArray &user)
{
    for (char c : user) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || u < 0x20 || c == '"' || c == '\\')
            return true;
    }
    return false;
}

} // namespace

QList<Challenge> parseChallenges(const QByteArray &header)
{
    return ChallengeParser(header).parse();
}

bool isDigestSupported(const Challenge &challenge)
{
    if (challenge.scheme != "digest" || challenge.params.value("nonce").isEmpty())
        return false;
    bool sess = false;
    bool ok = false;
    hashOf(challenge.params.value("algorithm"), &sess, &ok);
    return ok && !chooseQop(challenge.params.value("qop", QByteArray())).isNull();
}

// SHA-256 Digest wins at once, then the first MD5 Digest, then the first Basic. Digests that
// cannot be answered are passed over, so they never hide a usable Basic. With no match the result
// is a default-constructed Challenge.
Challenge preferredChallenge(const QList<Challenge> &challenges)
{
    const Challenge *md5 = nullptr;
    const Challenge *basic = nullptr;
    for (const Challenge &c : challenges) {
        if (isDigestSupported(c)) {
            bool sess = false;
            bool ok = false;
            if (hashOf(c.params.value("algorithm"), &sess, &ok) == QCryptographicHash::Sha256)
                return c;
            if (!md5)
                md5 = &c;
        } else if (c.scheme == "basic" && !basic) {
            basic = &c;
        }
    }
    if (md5)
        return *md5;
    if (basic)
        return *basic;
    return Challenge();
}

QByteArray basicAuthorization(const QString &user, const QString &password)
{
    const QByteArray pair = user.toUtf8() + ':' + password.toUtf8();
    return "Basic " + pair.toBase64();
}

bool carriesBearerToken(const QUrl &url)
{
    return url.userName().isEmpty() && !url.password().isEmpty();
}

QByteArray bearerAuthorization(const QUrl &url)
{
    return "Bearer " + url.password(QUrl::FullyDecoded).toUtf8();
}

bool mayCarryBearerToken(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return true;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            || QHostAddress(host).isLoopback();
}

// Returns a null array when the algorithm or qop is unsupported, before the counter is touched.
// requestTarget must match the one the request is sent with, since it is both hashed and quoted as
// uri.
QByteArray digestAuthorization(DigestState &state, const QString &user, const QString &password,
                               const QByteArray &method, const QByteArray &requestTarget,
                               const QByteArray &body)
{
    const Challenge &c = state.challenge;
    bool sess = false;
    bool ok = false;
    const QCryptographicHash::Algorithm algo = hashOf(c.params.value("algorithm"), &sess, &ok);
    const QByteArray qop = chooseQop(c.params.value("qop", QByteArray()));
    if (!ok || qop.isNull())
        return QByteArray();
    const auto h = [algo](const QByteArray &data) {
        return QCryptographicHash::hash(data, algo).toHex();
    };

    const QByteArray realm = c.params.value("realm");
    const QByteArray nonce = c.params.value("nonce");
    const QByteArray userBytes = user.toUtf8();
    // Counted up before use, as eight hex digits: a count of 9 becomes 10 and is sent as
    // "0000000a". Reusing a count with the same nonce would look like a replay to the server.
    const QByteArray nc = QByteArray::number(++state.nonceCount, 16).rightJustified(8, '0');
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    const QByteArray cnonce =
            QByteArray(reinterpret_cast<const char *>(random), sizeof(random)).toHex();

    // The hash covers the plain UTF-8 user name, whichever form the username field takes below.
    QByteArray ha1 = h(userBytes + ':' + realm + ':' + password.toUtf8());
    if (sess)
        ha1 = h(ha1 + ':' + nonce + ':' + cnonce);
    QByteArray a2 = method + ':' + requestTarget;
    if (qop == "auth-int")
        a2 += ':' + h(body);
    const QByteArray ha2 = h(a2);
    const QByteArray response = qop.isEmpty()
            ? h(ha1 + ':' + nonce + ':' + ha2)
            : h(ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ':' + qop + ':' + ha2);

    QByteArray out = "Digest ";
    // The hashed name is plain hex, so it needs no extended form. Otherwise a name with "é" goes
    // out percent-encoded as %C3%A9.
    const bool userhash = c.params.value("userhash").toLower() == "true";
    if (userhash)
        out += "username=" + quote(h(userBytes + ':' + realm));
    else if (needsExtendedUserName(userBytes))
        out += "username*=UTF-8''" + userBytes.toPercentEncoding();
    else
        out += "username=" + quote(userBytes);
    out += ", realm=" + quote(realm) + ", nonce=" + quote(nonce) + ", uri=" + quote(requestTarget);
    // Echoed in the server's own spelling, and only if the server named one.
    if (c.params.contains("algorithm"))
        out += ", algorithm=" + c.params.value("algorithm");
    out += ", response=" + quote(response);
    if (!qop.isEmpty())
        out += ", qop=" + qop + ", nc=" + nc + ", cnonce=" + quote(cnonce);
    if (c.params.contains("opaque"))
        out += ", opaque=" + quote(c.params.value("opaque"));
    if (userhash)
        out += ", userhash=true";
    return out;
}

} // namespace Auth
} // namespace Ferry
