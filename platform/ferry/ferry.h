#pragma once

#include "ferry_export.h"

#include <errand.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <memory>

// HTTP transfer jobs on QNetworkAccessManager (one manager per thread, so connections are
// kept alive and reused). Every job starts itself when control returns to the event loop;
// start() before or after that never sends twice.
namespace Ferry {

enum JobFlag { DefaultFlags = 0, HideProgressInfo = 1, Resume = 2, Overwrite = 4 };
Q_DECLARE_FLAGS(JobFlags, JobFlag)

enum LoadType { Reload = 0, NoReload = 1 };

// Error codes of transfer jobs. NoContent and ErrorTextComplete have fixed values that the
// DAV library relies on.
enum Error {
    ConnectionRefused = 114,
    UnknownHost = 113,
    ConnectionBroken = 115,
    CouldNotConnect = 116,
    ServerTimeout = 117,
    CouldNotAuthenticate = 118,
    // A 401 with a Bearer challenge answered the bearer token; text: the host.
    BearerTokenRefused = 170,
    // A bearer token goes over https only, or plain http to a loopback host; text: the host.
    BearerTokenNotSent = 171,
    AccessDenied = 119,
    DoesNotExist = 120,
    SslHandshakeFailed = 121,
    CouldNotRead = 122,
    CouldNotWrite = 123,
    UnsupportedProtocol = 124,
    TooManyRedirects = 125,
    InsecureRedirect = 126,
    UserCanceled = 127,
    InternalError = 128,
    // The request took longer than its deadline (SimpleJob::setDeadline).
    DeadlineExceeded = 129,
    // The answer's body, decoded, grew beyond the limit (SimpleJob::setMaximumBodySize).
    AnswerTooLarge = 130,
    // The answer's content coding could not be undone (corrupt, or a decompression bomb).
    UndecodableAnswer = 131,
    NoContent = 160,
    ErrorTextComplete = 163,
};

using MetaData = QMap<QString, QString>;

class JobPrivate;

class FERRY_EXPORT Job : public Errand
{
    Q_OBJECT
public:
    ~Job() override;

    void addMetaData(const QString &key, const QString &value);
    void addMetaData(const MetaData &values);
    // Metadata given by the finished job ("responsecode", "HTTP-Headers", "content-type", and
    // "ssl-errors" after a failed TLS handshake); empty when the key is unknown.
    QString queryMetaData(const QString &key) const;
    MetaData metaData() const;
    MetaData outgoingMetaData() const;

    QString errorString() const override;

protected:
    explicit Job(JobPrivate &dd, QObject *parent = nullptr);
    std::unique_ptr<JobPrivate> const d_ptr;
    bool doKill() override;

private:
    Q_DECLARE_PRIVATE(Job)
    friend class JobPrivate;
};

class FERRY_EXPORT SimpleJob : public Job
{
    Q_OBJECT
public:
    ~SimpleJob() override;

    void start() override;
    // The URL of the request as finally sent (after redirects, if any were followed).
    QUrl url() const;
    // With false a 3xx answer ends the job without error; its status and Location remain
    // readable through the metadata.
    void setRedirectionHandlingEnabled(bool enabled);
    bool isRedirectionHandlingEnabled() const;
    // Inactivity timeout in milliseconds for this job (default: Ferry::defaultTimeout()).
    void setTimeout(int msecs);
    // The longest the whole request may take, its redirects and authentication included, in
    // milliseconds; 0 for none (default: Ferry::defaultDeadline()). A server that trickles
    // its answer never lets the inactivity timeout fire: this ends it with DeadlineExceeded.
    void setDeadline(int msecs);
    // The most bytes an answer's body may have once its content coding is undone; 0 for no
    // limit (default: Ferry::defaultMaximumBodySize()). Beyond it the job ends with
    // AnswerTooLarge, as soon as Content-Length announces it or the bytes arrive.
    void setMaximumBodySize(qint64 bytes);

protected:
    using Job::Job;
};

class FERRY_EXPORT TransferJob : public SimpleJob
{
    Q_OBJECT
public:
    ~TransferJob() override;

    // With false the body of a successful (2xx) answer is not kept: data() and
    // responseData() stay empty and bodyData() is the only way to it. Bodies of other
    // answers are kept all the same. Default true.
    void setKeepBody(bool keep);
    bool keepsBody() const;

Q_SIGNALS:
    // The body of the final, successful (2xx) answer, piece by piece as it arrives, all of it
    // before result(). Never a body the job acts on itself (a 401 it answers with credentials
    // and sends again, a redirect it follows) nor that of an error status (400 and up).
    // Killing the job from a connected slot is safe: no further piece follows.
    void bodyData(const QByteArray &piece);

protected:
    using SimpleJob::SimpleJob;
};

class FERRY_EXPORT StoredTransferJob : public TransferJob
{
    Q_OBJECT
public:
    ~StoredTransferJob() override;
    // The received body.
    QByteArray data() const;

protected:
    using TransferJob::TransferJob;

private:
    friend class JobPrivate;
};

class FERRY_EXPORT DavJob : public TransferJob
{
    Q_OBJECT
public:
    ~DavJob() override;
    // The body of the DAV answer.
    QByteArray responseData() const;

protected:
    using TransferJob::TransferJob;

private:
    friend class JobPrivate;
};

class FERRY_EXPORT DeleteJob : public SimpleJob
{
    Q_OBJECT
public:
    ~DeleteJob() override;

protected:
    using SimpleJob::SimpleJob;

private:
    friend class JobPrivate;
};

FERRY_EXPORT StoredTransferJob *storedGet(const QUrl &url, LoadType reload = Reload,
                                          JobFlags flags = DefaultFlags);
FERRY_EXPORT StoredTransferJob *storedPut(const QByteArray &data, const QUrl &url, int permissions,
                                          JobFlags flags = DefaultFlags);
FERRY_EXPORT DeleteJob *del(const QUrl &url, JobFlags flags = DefaultFlags);
FERRY_EXPORT DavJob *davPropFind(const QUrl &url, const QString &xml, const QString &depth,
                                 JobFlags flags = DefaultFlags);
FERRY_EXPORT DavJob *davReport(const QUrl &url, const QString &xml, const QString &depth,
                               JobFlags flags = DefaultFlags);
FERRY_EXPORT DavJob *davPropPatch(const QUrl &url, const QString &xml,
                                  JobFlags flags = DefaultFlags);
// Any other method (MKCOL, MKCALENDAR, ...) with an optional body; headers by "customHTTPHeader".
FERRY_EXPORT StoredTransferJob *storedHttpRequest(const QByteArray &method, const QUrl &url,
                                                  const QByteArray &body = QByteArray(),
                                                  JobFlags flags = DefaultFlags);

// The user-visible text of a transfer error: e.g. "Could not connect to host example.org:
// Connection refused.". Never contains a password. For SslHandshakeFailed the error text is
// the host, followed after a line break by why the server's certificate was refused, and the
// result reads e.g. "Could not connect to host dav.example.org: The secure connection failed.
// The server's certificate expired on 2026-01-31 12:00 UTC."
FERRY_EXPORT QString buildErrorString(int errorCode, const QString &errorText);

// The redirect policy, for callers that follow redirects themselves: only to http(s), and
// never from https to http.
FERRY_EXPORT bool isRedirectAllowed(const QUrl &from, const QUrl &to);

// Redirects a job follows before it ends with TooManyRedirects.
constexpr int MaxRedirects = 10;

// The redirect policy with its hop count: 0 when the redirect from `from` to `to` may be
// followed after `followed` redirects, else the error that refuses it: TooManyRedirects once
// `followed` reached `maxRedirects`, then UnsupportedProtocol for a target that is not
// http(s), InsecureRedirect from https to http.
FERRY_EXPORT int redirectRefusal(const QUrl &from, const QUrl &to, int followed,
                                 int maxRedirects = MaxRedirects);

// The origin rule (RFC 6454): the same scheme and host, both without regard to case, and the
// same port, a missing one being the scheme's default (80 for http, 443 for https). User
// info, path, query and fragment do not count. Credentials go only to the origin of the URL
// that carries them. User info with a password and no user name (":TOKEN") is an OAuth 2.0
// bearer token (RFC 6750), sent as "Authorization: Bearer TOKEN" over https (or plain http
// to a loopback host) only.
FERRY_EXPORT bool isSameOrigin(const QUrl &a, const QUrl &b);

// Inactivity timeout for new jobs, in milliseconds (60000 unless changed).
FERRY_EXPORT int defaultTimeout();
FERRY_EXPORT void setDefaultTimeout(int msecs);

// Deadline of new jobs in milliseconds, 0 for none (one hour unless changed).
FERRY_EXPORT int defaultDeadline();
FERRY_EXPORT void setDefaultDeadline(int msecs);

// Body size limit of new jobs in bytes, 0 for none (256 MiB unless changed: a calendar or
// address book of 100,000 items with their data stays below it).
FERRY_EXPORT qint64 defaultMaximumBodySize();
FERRY_EXPORT void setDefaultMaximumBodySize(qint64 bytes);

// CA certificates trusted in addition to the system's, by every job of the process (any
// thread) sent after the call, as QSslConfiguration::addCaCertificates does for one
// configuration. A server certificate they issued is accepted; one that expired or names
// another host is still refused.
FERRY_EXPORT void addCaCertificates(const QList<QSslCertificate> &certificates);

// The application's User-Agent, sent by every request of the process in place of the default
// and of one a job names (an application names itself; a library only guesses). Empty: off.
FERRY_EXPORT void setApplicationUserAgent(const QString &agent);
FERRY_EXPORT QString applicationUserAgent();

namespace Testing {
// Makes every job for this URL (compared without user info) finish with the given error code
// and text without touching the network; the response code stays empty.
FERRY_EXPORT void simulateError(const QUrl &url, int errorCode,
                                const QString &errorText = QString());
FERRY_EXPORT void clearSimulatedErrors();
// Forgets the Digest challenges kept for later requests of the calling thread.
FERRY_EXPORT void clearAuthenticationCache();
} // namespace Testing

} // namespace Ferry

Q_DECLARE_OPERATORS_FOR_FLAGS(Ferry::JobFlags)
