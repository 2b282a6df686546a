/*
 * Turns the certificate errors of a TLS handshake into plain sentences for the user. tlsRefusal()
 * takes each error through reasonOf() and sentence(), drops repeats, sorts what is left by reason
 * and joins it into one line of text. tlsFailureText() puts the host in front of that. The
 * functions share no state; the order of the Reason enumerators is the order of the sentences, so
 * moving one changes the text.
 */
#include "ferrytls_p.h"

#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace Ferry {

namespace {

// The most telling first: a date or a name is what the user can check.
enum class Reason { Expired, NotYetValid, WrongHost, SelfSigned, UnknownAuthority, Revoked, Other };

// Several Qt codes fold into UnknownAuthority, so that a broken chain yields one sentence. A code
// without a case becomes Other, whose sentence carries Qt's own error text.
Reason reasonOf(QSslError::SslError error)
{
    switch (error) {
    case QSslError::CertificateExpired:
        return Reason::Expired;
    case QSslError::CertificateNotYetValid:
        return Reason::NotYetValid;
    case QSslError::HostNameMismatch:
        return Reason::WrongHost;
    case QSslError::SelfSignedCertificate:
        return Reason::SelfSigned;
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return Reason::UnknownAuthority;
    case QSslError::CertificateRevoked:
        return Reason::Revoked;
    default:
        return Reason::Other;
    }
}

QString when(const QDateTime &time)
{
    // The format has UTC as literal text, so the time must be converted first or the label would
    // be wrong.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm 'UTC'"));
}

// The names a certificate is for: its DNS and IP alternative names, else its common name.
QString namesOf(const QSslCertificate &certificate)
{
    QStringList names;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it) {
        // Other kinds of entry, such as e-mail addresses, are skipped; a certificate with only
        // those falls back to its common name.
        if (it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry)
            names << it.value();
    }
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? QStringLiteral("no name") : names.join(QStringLiteral(", "));
}

QString issuerOf(const QSslCertificate &certificate)
{
    const QStringList names = certificate.issuerInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? certificate.issuerDisplayName() : names.join(QStringLiteral(", "));
}

QString sentence(Reason reason, const QSslError &error, const QUrl &url)
{
    const QSslCertificate certificate = error.certificate();
    switch (reason) {
    case Reason::Expired:
        return QStringLiteral("The server's certificate expired on %1.")
                .arg(when(certificate.expiryDate()));
    case Reason::NotYetValid:
        return QStringLiteral("The server's certificate is not valid before %1.")
                .arg(when(certificate.effectiveDate()));
    case Reason::WrongHost:
        // Both values go into one arg() call, so a "%2" inside a certificate's name is not
        // replaced by the host.
        return QStringLiteral("The server's certificate is for %1, not for %2.")
                .arg(namesOf(certificate), url.host());
    case Reason::SelfSigned:
        return QStringLiteral("The server's certificate is self-signed; no trusted certificate "
                              "authority vouches for it.");
    case Reason::UnknownAuthority:
        return QStringLiteral("The server's certificate was issued by an unknown certificate "
                              "authority (%1).")
                .arg(issuerOf(certificate));
    case Reason::Revoked:
        return QStringLiteral("The server's certificate has been revoked.");
    case Reason::Other:
        break;
    }
    return QStringLiteral("The server's certificate was refused: %1.").arg(error.errorString());
}

} // namespace

QString tlsRefusal(const QList<QSslError> &errors, const QUrl &url)
{
    QList<std::pair<Reason, QString>> found;
    for (const QSslError &error : errors) {
        const Reason reason = reasonOf(error.error());
        // A chain reports the same lack of an authority once per certificate.
        const bool known = std::any_of(found.cbegin(), found.cend(), [reason](const auto &f) {
            // The first error of a reason wins, and its certificate supplies the date or issuer
            // shown. Other is exempt because it covers unrelated errors; those are compared by
            // text below.
            return f.first == reason && reason != Reason::Other;
        });
        const QString text = sentence(reason, error, url);
        if (!known && !std::any_of(found.cbegin(), found.cend(), [&text](const auto &f) {
                return f.second == text;
            }))
            found.append({reason, text});
    }
    // For example, two unknown-authority errors followed by a host mismatch leave two entries, and
    // the mismatch comes first. Being stable, the sort keeps several Other entries in the order
    // reported.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList sentences;
    for (const auto &f : std::as_const(found))
        sentences << f.second;
    return sentences.join(QLatin1Char(' '));
}

QString tlsFailureText(const QString &host, const QList<QSslError> &errors, const QUrl &url)
{
    const QString refusal = tlsRefusal(errors, url);
    // Without a refusal no line break is added.
    return refusal.isEmpty() ? host : host + QLatin1Char('\n') + refusal;
}

} // namespace Ferry
