#include "ferry_p.h"

#include "ferryauth_p.h"
#include "ferryerrors_p.h"
#include "ferryheaders_p.h"
#include "ferryredirect_p.h"
#include "ferrysession_p.h"
#include "ferrytls_p.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>

Q_LOGGING_CATEGORY(lcFerry, "ferry", QtInfoMsg)

namespace Ferry {

namespace {
constexpr qint64 StreamedPieceSize = qint64(64) * 1024;
} // namespace

JobPrivate::JobPrivate(Kind k, const QByteArray &m, const QUrl &url, const QByteArray &b)
    : kind(k),
      method(m),
      body(b),
      originalUrl(url),
      currentUrl(url.adjusted(QUrl::RemoveUserInfo)),
      timeoutMs(defaultTimeout()),
      deadlineMs(defaultDeadline()),
      maxBodySize(defaultMaximumBodySize())
{ }

JobPrivate::~JobPrivate() = default;

bool JobPrivate::credentialsFor(const QUrl &target) const
{
    return credentialsKept && !originalUrl.userInfo().isEmpty()
            && isSameOrigin(target, originalUrl);
}

// The request-target exactly as Qt puts it on the request line; Digest signs it.
QByteArray JobPrivate::requestTarget() const
{
    QUrl copy = currentUrl.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    QUrl::FormattingOptions format(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment
                                   | QUrl::FullyEncoded);
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

void JobPrivate::begin()
{
    if (started || q_ptr->isFinished())
        return;
    started = true;
    if (deadlineMs > 0) {
        deadline = new QTimer(q_ptr);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, q_ptr, [this] { onDeadline(); });
        deadline->start(deadlineMs);
    }
    send();
}

QNetworkRequest JobPrivate::buildRequest()
{
    QNetworkRequest req(currentUrl);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt offers gzip and deflate itself and undoes them. Our limit counts the decoded bytes as
    // they are read; Qt's own ratio check decodes ahead of that and would end a bomb with
    // a vaguer error first.
    if (maxBodySize > 0)
        req.setDecompressedSafetyCheckThreshold(-1);
    if (isSecureScheme(currentUrl)) {
        QSslConfiguration tls;
        if (addedCaConfiguration(&tls))
            req.setSslConfiguration(tls);
    }

    QString agent = applicationUserAgent();
    if (agent.isEmpty())
        agent = outgoing.value(QStringLiteral("UserAgent"));
    req.setRawHeader("User-Agent", agent.isEmpty() ? defaultUserAgent() : agent.toUtf8());
    if (kind == Kind::Dav && !depth.isEmpty())
        req.setRawHeader("Depth", depth);
    if (kind == Kind::Dav && !body.isEmpty())
        req.setRawHeader("Content-Type", "text/xml; charset=utf-8");

    bool ownAuthorization = false;
    for (const auto &header : customHeaders(outgoing.value(QStringLiteral("customHTTPHeader")))) {
        const QByteArray &name = header.first;
        // Qt computes the length of the body it sends.
        if (isField(name, "Content-Length"))
            continue;
        const bool secret = isField(name, "Authorization") || isField(name, "Cookie")
                || isField(name, "Proxy-Authorization");
        if (secret && !credentialsKept)
            continue;
        if (isField(name, "Content-Type") && bodyDropped)
            continue;
        if (isField(name, "Authorization"))
            ownAuthorization = true;
        req.setRawHeader(name, header.second);
    }

    if (!ownAuthorization && credentialsFor(currentUrl) && Auth::carriesBearerToken(originalUrl)) {
        req.setRawHeader("Authorization", Auth::bearerAuthorization(originalUrl));
    } else if (!ownAuthorization && credentialsFor(currentUrl)) {
        const QString user = originalUrl.userName(QUrl::FullyDecoded);
        const QString password = originalUrl.password(QUrl::FullyDecoded);
        QByteArray authorization = challengeAuthorization;
        if (authorization.isEmpty()) {
            auto it = threadDigests().find(digestKey());
            if (it != threadDigests().end()) {
                authorization = Auth::digestAuthorization(*it, user, password, method,
                                                          requestTarget(), body);
            }
        }
        if (authorization.isEmpty()) {
            authorization = Auth::basicAuthorization(user, password);
            sentBasic = true;
        }
        req.setRawHeader("Authorization", authorization);
    }
    return req;
}

QString JobPrivate::digestKey() const
{
    return originKey(originalUrl) + QLatin1Char('\n') + originalUrl.userName(QUrl::FullyDecoded);
}

void JobPrivate::send()
{
    Job *q = q_ptr;
    incoming.clear();
    data.clear();
    bodyBytes = 0;
    sslErrors.clear();
    timedOut = false;

    int simulatedCode = 0;
    QString simulatedText;
    if (simulatedError(currentUrl, &simulatedCode, &simulatedText)) {
        finishLater(simulatedCode, simulatedText);
        return;
    }
    if (!isHttpScheme(currentUrl)) {
        finishLater(UnsupportedProtocol, currentUrl.scheme());
        return;
    }
    if (credentialsFor(currentUrl) && Auth::carriesBearerToken(originalUrl)
        && !Auth::mayCarryBearerToken(currentUrl)) {
        finishLater(BearerTokenNotSent, hostForDisplay(currentUrl));
        return;
    }

    const QNetworkRequest req = buildRequest();
    challengeAuthorization.clear();
    QNetworkAccessManager *manager = threadManager();
    QNetworkReply *r = nullptr;
    if (method == "GET")
        r = manager->get(req);
    else if (method == "PUT")
        r = manager->put(req, body);
    else if (method == "HEAD")
        r = manager->head(req);
    else if (body.isEmpty())
        r = manager->sendCustomRequest(req, method);
    else
        r = manager->sendCustomRequest(req, method, body);
    reply = r;
    qCDebug(lcFerry).noquote() << method << displayUrl(currentUrl);

    QObject::connect(r, &QNetworkReply::finished, q, [this] { onFinished(); });
    QObject::connect(r, &QNetworkReply::readyRead, q, [this] { onReadyRead(); });
    const auto touch = [this] {
        if (inactivity && inactivity->isActive())
            inactivity->start();
    };
    QObject::connect(r, &QNetworkReply::downloadProgress, q, touch);
    QObject::connect(r, &QNetworkReply::uploadProgress, q, touch);
    QObject::connect(r, &QNetworkReply::metaDataChanged, q, [this, touch] {
        touch();
        // Refused before a byte of it is read, where the server announces the size.
        if (reply && reply->rawHeader("Content-Encoding").isEmpty()) {
            bool ok = false;
            const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
            if (ok)
                exceedsLimit(length);
        }
    });
    QObject::connect(r, &QNetworkReply::sslErrors, q,
                     [this](const QList<QSslError> &errors) { sslErrors.append(errors); });
    // The manager takes its replies along when its thread ends; the job still reports.
    QObject::connect(r, &QObject::destroyed, q, [this] {
        reply = nullptr;
        finish(ConnectionBroken, hostForDisplay(currentUrl));
    });

    if (timeoutMs > 0) {
        if (!inactivity) {
            inactivity = new QTimer(q);
            inactivity->setSingleShot(true);
            QObject::connect(inactivity, &QTimer::timeout, q, [this] { onTimeout(); });
        }
        inactivity->stop();
        inactivity->setInterval(timeoutMs);
        // Silence counts from when the request goes out: waiting behind the manager's other
        // requests to the same server (six connections at most) is not the server's silence.
        const auto waitForServer = [this] {
            if (inactivity && reply)
                inactivity->start();
        };
        QObject::connect(r, &QNetworkReply::socketStartedConnecting, q, waitForServer);
        QObject::connect(r, &QNetworkReply::requestSent, q, waitForServer);
    }
}

void JobPrivate::onTimeout()
{
    if (!reply)
        return;
    timedOut = true;
    qCDebug(lcFerry).noquote() << "no data for" << timeoutMs << "ms:" << displayUrl(currentUrl);
    reply->abort();
}

void JobPrivate::onDeadline()
{
    qCDebug(lcFerry).noquote() << "not done after" << deadlineMs << "ms:" << displayUrl(currentUrl);
    finish(DeadlineExceeded, hostForDisplay(currentUrl));
}

bool JobPrivate::exceedsLimit(qint64 length)
{
    if (maxBodySize <= 0 || length <= maxBodySize)
        return false;
    qCDebug(lcFerry).noquote() << "answer of more than" << maxBodySize
                               << "bytes:" << displayUrl(currentUrl);
    finish(AnswerTooLarge, hostForDisplay(currentUrl));
    return true;
}

void JobPrivate::detachReply(bool abort)
{
    if (inactivity)
        inactivity->stop();
    QNetworkReply *r = reply;
    reply = nullptr;
    if (!r)
        return;
    QObject::disconnect(r, nullptr, q_ptr, nullptr);
    if (abort && r->isRunning())
        r->abort();
    r->deleteLater();
}

void JobPrivate::storeAnswerMetaData(QNetworkReply *r, int status)
{
    incoming.insert(QStringLiteral("responsecode"), QString::number(status));
    incoming.insert(QStringLiteral("HTTP-Headers"), headerLines(r->rawHeaderPairs()));
    const QByteArray type = r->rawHeader("Content-Type");
    if (!type.isEmpty())
        incoming.insert(QStringLiteral("content-type"), QString::fromUtf8(type));
}

bool JobPrivate::streamsBody(QNetworkReply *r) const
{
    if (kind == Kind::Delete)
        return false;
    const QVariant statusAttribute = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    return status >= 200 && status < 300;
}

bool JobPrivate::passOnBody(QNetworkReply *r)
{
    auto *transfer = static_cast<TransferJob *>(q_ptr);
    const QPointer<QObject> alive(q_ptr);
    // In bounded pieces: over a fast link the whole answer may be waiting, and a reader
    // handed all of it at once would hold it whole (and more, as text) after all.
    while (r->bytesAvailable() > 0) {
        const QByteArray piece = r->read(StreamedPieceSize);
        if (piece.isEmpty())
            break;
        bodyBytes += piece.size();
        if (exceedsLimit(bodyBytes))
            return false;
        if (keepBody)
            data += piece;
        Q_EMIT transfer->bodyData(piece);
        // A slot may have killed (and so deleted later) the job, or ended it otherwise.
        if (!alive || q_ptr->isFinished())
            return false;
    }
    return true;
}

void JobPrivate::onReadyRead()
{
    QNetworkReply *r = reply;
    if (!r)
        return;
    if (streamsBody(r)) {
        passOnBody(r);
        return;
    }
    // Read as it comes, so that an error page or an answer the job acts on itself is whole
    // when the reply ends.
    const QByteArray piece = r->readAll();
    bodyBytes += piece.size();
    if (exceedsLimit(bodyBytes))
        return;
    data += piece;
}

void JobPrivate::onFinished()
{
    QNetworkReply *r = reply;
    if (!r)
        return;
    // Read below, freed later: detaching first keeps a second finished() from reaching us.
    detachReply(false);

    const QVariant statusAttribute = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const QNetworkReply::NetworkError err = r->error();
    if (status > 0)
        storeAnswerMetaData(r, status);
    if (!sslErrors.isEmpty()) {
        QStringList texts;
        for (const QSslError &e : std::as_const(sslErrors))
            texts << e.errorString();
        incoming.insert(QStringLiteral("ssl-errors"), texts.join(QLatin1Char('\n')));
        // The error text says why in words; this is for whoever debugs the handshake.
        qCDebug(lcFerry).noquote() << "TLS failure with" << hostForDisplay(currentUrl) << ":"
                                   << texts.join(QLatin1String("; "));
    }

    if (timedOut) {
        finish(ServerTimeout, hostForDisplay(currentUrl));
        return;
    }
    if (status <= 0 || !isStatusError(err)) {
        const int code = transportError(err);
        if (code == SslHandshakeFailed)
            finish(code, tlsFailureText(hostForDisplay(currentUrl), sslErrors, currentUrl));
        else
            finish(code,
                   code == UnsupportedProtocol ? currentUrl.scheme() : hostForDisplay(currentUrl));
        return;
    }
    if (status == 401 && answerChallenge(r)) {
        send();
        return;
    }
    if (status == 401 && credentialsFor(currentUrl) && Auth::carriesBearerToken(originalUrl)) {
        for (const Auth::Challenge &c : Auth::parseChallenges(r->rawHeader("WWW-Authenticate"))) {
            if (c.scheme == "bearer") {
                finish(BearerTokenRefused, hostForDisplay(currentUrl));
                return;
            }
        }
    }
    if (status == 401 && credentialsFor(currentUrl))
        threadDigests().remove(digestKey()); // those credentials were refused
    if (redirectionHandling && followRedirect(status, r))
        return;

    if (streamsBody(r)) {
        if (!passOnBody(r))
            return;
    } else {
        const QByteArray rest = r->readAll();
        bodyBytes += rest.size();
        if (exceedsLimit(bodyBytes))
            return;
        data += rest;
    }
    // Qt ends a reply whose content coding it cannot undo with a content error, the status
    // of the answer notwithstanding.
    if (status < 400 && err != QNetworkReply::NoError) {
        qCDebug(lcFerry).noquote() << "unreadable answer:" << r->errorString();
        finish(UndecodableAnswer, hostForDisplay(currentUrl));
        return;
    }
    if (status >= 400) {
        QString reason = QString::fromUtf8(
                r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray().trimmed());
        if (reason.isEmpty())
            reason = standardReason(status);
        finish(ErrorTextComplete, reason);
        return;
    }
    // After an earlier transfer was aborted, Qt has been seen to end a reply whose connection
    // closed halfway through the body without an error.
    if (bodyShortOfLength(method, status, r->rawHeader("Content-Encoding"),
                          r->rawHeader("Content-Length"), bodyBytes)) {
        finish(ConnectionBroken, hostForDisplay(currentUrl));
        return;
    }
    finish(0, QString());
}

bool JobPrivate::answerChallenge(QNetworkReply *r)
{
    if (challengeAnswered || !credentialsFor(currentUrl) || Auth::carriesBearerToken(originalUrl))
        return false;
    const Auth::Challenge challenge =
            Auth::preferredChallenge(Auth::parseChallenges(r->rawHeader("WWW-Authenticate")));
    const QString user = originalUrl.userName(QUrl::FullyDecoded);
    const QString password = originalUrl.password(QUrl::FullyDecoded);
    if (challenge.scheme == "digest") {
        Auth::DigestState state{challenge, 0};
        challengeAuthorization =
                Auth::digestAuthorization(state, user, password, method, requestTarget(), body);
        threadDigests().insert(digestKey(), state);
    } else if (challenge.scheme == "basic" && !sentBasic) {
        challengeAuthorization = Auth::basicAuthorization(user, password);
        threadDigests().remove(digestKey()); // the server no longer wants the kept Digest
    } else {
        return false;
    }
    challengeAnswered = true;
    sentBasic = false;
    return true;
}

bool JobPrivate::followRedirect(int status, QNetworkReply *r)
{
    RedirectState state;
    state.firstUrl = originalUrl;
    state.currentUrl = currentUrl;
    state.method = method;
    state.followed = redirectCount;
    state.credentialsKept = credentialsKept;
    const RedirectHop hop = nextHop(state, status, r->rawHeader("Location"));
    switch (hop.outcome) {
    case RedirectHop::Stay:
        return false;
    case RedirectHop::Refuse:
        finish(hop.error, hop.errorText);
        return true;
    case RedirectHop::Follow:
        break;
    }
    ++redirectCount;
    credentialsKept = hop.credentialsKept;
    method = hop.method;
    if (hop.bodyDropped) {
        body.clear();
        bodyDropped = true;
    }
    currentUrl = hop.url.adjusted(QUrl::RemoveUserInfo);
    qCDebug(lcFerry).noquote() << status << "redirect to" << displayUrl(currentUrl);
    sentBasic = false;
    challengeAuthorization.clear();
    send();
    return true;
}

void JobPrivate::finish(int code, const QString &text)
{
    Job *q = q_ptr;
    if (q->isFinished())
        return;
    if (deadline)
        deadline->stop();
    detachReply(true);
    q->setError(code);
    q->setErrorText(scrubbed(text));
    if (code != 0)
        qCDebug(lcFerry).noquote() << "failed:" << displayUrl(currentUrl) << code << q->errorText();
    q->emitResult();
}

void JobPrivate::finishLater(int code, const QString &text)
{
    QMetaObject::invokeMethod(
            q_ptr, [this, code, text] { finish(code, text); }, Qt::QueuedConnection);
}

void JobPrivate::kill()
{
    if (q_ptr->isFinished())
        return;
    started = true; // a queued start that is still pending must not send
    finish(UserCanceled, displayUrl(currentUrl));
}

// ---------------------------------------------------------------------------------------------

/*!
    \namespace Ferry
    \brief HTTP transfer jobs on QtNetwork, the layer under the DAV jobs.

    One QNetworkAccessManager serves each thread, so connections are kept alive and reused
    by the jobs of that thread. Every job starts itself when control returns to the event
    loop; start() before or after that never sends twice. A job reports through
    Errand::result() exactly once, also after a timeout (defaultTimeout()) or a broken
    connection, and deletes itself afterwards.

    A password given as user info of a URL is sent only to that URL's origin
    (isSameOrigin()), Basic preemptively or Digest on a challenge, and never appears in an
    error text.
*/

/*!
    \enum JobFlag
    Flags of the factory functions; kept for callers that pass them, none changes a transfer.
    \var Ferry::DefaultFlags
    No flag.
    \var Ferry::HideProgressInfo
    Shows no progress (there is none to show).
    \var Ferry::Resume
    Accepted and ignored.
    \var Ferry::Overwrite
    Accepted and ignored.
*/

/*!
    \typedef Ferry::JobFlags
    A combination of JobFlag values.
*/

/*!
    \enum LoadType
    Whether a GET may be answered from a cache; every request goes to the network.
    \var Ferry::Reload
    Asks the server.
    \var Ferry::NoReload
    Asks the server all the same (there is no cache).
*/

/*!
    \enum Error
    The error codes of transfer jobs (Errand::error()); buildErrorString() gives each its text.
    An HTTP answer of 400 or above ends a job with an error code too, its status in the
    "responsecode" metadata.
    \var Ferry::ConnectionRefused
    The host refused the connection.
    \var Ferry::UnknownHost
    The host name did not resolve.
    \var Ferry::ConnectionBroken
    The connection broke before the answer was complete.
    \var Ferry::CouldNotConnect
    No connection could be made (network down, proxy failure).
    \var Ferry::ServerTimeout
    No data came for longer than the job's timeout.
    \var Ferry::CouldNotAuthenticate
    The credentials were refused or could not be sent.
    \var Ferry::AccessDenied
    The server refused access.
    \var Ferry::DoesNotExist
    The resource does not exist.
    \var Ferry::SslHandshakeFailed
    The TLS handshake failed; the "ssl-errors" metadata says why.
    \var Ferry::CouldNotRead
    The answer could not be read (not HTTP, or cut short).
    \var Ferry::CouldNotWrite
    The request could not be sent.
    \var Ferry::UnsupportedProtocol
    The URL (or a redirect's target) is not http or https.
    \var Ferry::TooManyRedirects
    More than MaxRedirects redirects.
    \var Ferry::InsecureRedirect
    A redirect from https to http, which is refused.
    \var Ferry::UserCanceled
    The job was killed.
    \var Ferry::InternalError
    A fault of the transfer layer itself.
    \var Ferry::NoContent
    The answer had no content; the DAV library's delete jobs count it as success.
    \var Ferry::ErrorTextComplete
    The job's error text is complete as it is, without buildErrorString().
*/

/*!
    \typedef Ferry::MetaData
    Metadata of a job: key and value texts.
*/

/*!
    \var Ferry::MaxRedirects
    The redirects a job follows before it ends with TooManyRedirects.
*/

/*!
    \class Ferry::Job
    \brief The base of the transfer jobs: metadata in and out, and the error text.

    Request metadata (addMetaData()) tunes a request: "UserAgent" (the User-Agent text, unless
    setApplicationUserAgent() set one), "customHTTPHeader" (header lines joined by CR LF),
    "PropagateHttpHeader" "true" (makes "HTTP-Headers" available), "cookies" "none" and
    "no-auth-prompt" "true". The finished job's metadata (queryMetaData()) holds the answer's
    "responsecode", "HTTP-Headers" and "content-type".

    Jobs are made by the factory functions (storedGet(), davPropFind(), ...) and owned by
    themselves: they delete themselves after result(). A job belongs to the thread that made
    it.
*/

/*!
    \fn Ferry::Job::Job(JobPrivate &dd, QObject *parent)
    For the factory functions: a job on the private data \a dd, owned by \a parent.
*/

/*!
    \var Ferry::Job::d_ptr
    The job's private data.
*/
Job::Job(JobPrivate &dd, QObject *parent) : Errand(parent), d_ptr(&dd)
{
    d_ptr->q_ptr = this;
}

/*!
    Destroys the job; a request still under way is aborted without a result.
*/
Job::~Job()
{
    d_ptr->detachReply(true);
}

/*!
    Sets the request metadata \a key to \a value (see the class description). Takes effect
    for a request not sent yet.
*/
void Job::addMetaData(const QString &key, const QString &value)
{
    Q_D(Job);
    d->outgoing.insert(key, value);
}

/*!
    Sets every key of \a values as addMetaData(key, value) does.
*/
void Job::addMetaData(const MetaData &values)
{
    Q_D(Job);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        d->outgoing.insert(it.key(), it.value());
}

/*!
    The metadata \a key of the answer: "responsecode" (the decimal HTTP status, empty without
    an answer), "HTTP-Headers" (the header lines, separated by line feeds), "content-type",
    and "ssl-errors" after a failed TLS handshake. Empty for an unknown key.
*/
QString Job::queryMetaData(const QString &key) const
{
    Q_D(const Job);
    return d->incoming.value(key);
}

/*!
    All metadata of the answer (see queryMetaData()).
*/
MetaData Job::metaData() const
{
    Q_D(const Job);
    return d->incoming;
}

/*!
    The request metadata as set with addMetaData().
*/
MetaData Job::outgoingMetaData() const
{
    Q_D(const Job);
    return d->outgoing;
}

/*!
    The failure as a person reads it: buildErrorString() of error() and errorText().
*/
QString Job::errorString() const
{
    return buildErrorString(error(), errorText());
}

/*!
    Aborts the transfer; the job reports UserCanceled. Returns true.
*/
bool Job::doKill()
{
    Q_D(Job);
    d->kill();
    return true;
}

/*!
    \class Ferry::SimpleJob
    \brief A transfer job of one request: its URL, redirects and timeout.

    The job follows redirects itself (up to MaxRedirects, never from https to http, keeping
    credentials only on the same origin) unless setRedirectionHandlingEnabled(false) was
    called. It ends with ServerTimeout when no data comes for setTimeout() milliseconds.
*/

/*!
    Destroys the job.
*/
SimpleJob::~SimpleJob() = default;

/*!
    Sends the request unless it was sent already; the job also starts by itself when control
    returns to the event loop.
*/
void SimpleJob::start()
{
    d_ptr->begin();
}

/*!
    The URL of the request as finally sent (after the redirects followed), with the original
    user info where it was kept.
*/
QUrl SimpleJob::url() const
{
    QUrl u = d_ptr->currentUrl;
    if (d_ptr->credentialsKept && !d_ptr->originalUrl.userInfo().isEmpty())
        u.setUserInfo(d_ptr->originalUrl.userInfo(QUrl::FullyEncoded), QUrl::StrictMode);
    return u;
}

/*!
    With \a enabled false a 3xx answer ends the job without an error; its status and Location
    header stay readable through the metadata. On by default.
*/
void SimpleJob::setRedirectionHandlingEnabled(bool enabled)
{
    d_ptr->redirectionHandling = enabled;
}

/*!
    Whether the job follows redirects itself.
*/
bool SimpleJob::isRedirectionHandlingEnabled() const
{
    return d_ptr->redirectionHandling;
}

/*!
    Sets the inactivity timeout of this job to \a msecs milliseconds (default:
    defaultTimeout()).
*/
void SimpleJob::setTimeout(int msecs)
{
    d_ptr->timeoutMs = msecs;
}

/*!
    Gives the whole transfer \a msecs milliseconds, redirects and authentication included
    (0: no deadline; by default Ferry::defaultDeadline()). A transfer past it ends with
    DeadlineExceeded, however steadily its bytes arrive.
*/
void SimpleJob::setDeadline(int msecs)
{
    d_ptr->deadlineMs = msecs;
}

/*!
    Ends the transfer with AnswerTooLarge once the answer's body, decoded, exceeds \a bytes
    (0: no limit; by default Ferry::defaultMaximumBodySize()). An announced Content-Length over
    the limit ends it before the body is read.
*/
void SimpleJob::setMaximumBodySize(qint64 bytes)
{
    d_ptr->maxBodySize = bytes;
}

/*!
    \class Ferry::TransferJob
    \brief A transfer job with a body to receive, whole or piece by piece.

    Connect to bodyData() to read the body of a successful answer as it arrives; with
    setKeepBody(false) it is not kept as well, so that a large answer never lies in memory
    whole.
*/

/*!
    \fn void Ferry::TransferJob::bodyData(const QByteArray &piece)
    The body of the final, successful (2xx) answer, \a piece by piece as it arrives, all of it
    before result(). Never a body the job acts on itself (a 401 it answers with credentials, a
    redirect it follows) nor that of an error status (400 and up). Killing the job from a
    connected slot is safe: no further piece follows.
*/

/*!
    Destroys the job.
*/
TransferJob::~TransferJob() = default;

/*!
    With \a keep false the body of a successful (2xx) answer is not kept: data() and
    responseData() stay empty and bodyData() is the only way to it. Bodies of other answers are
    kept all the same. Default true.
*/
void TransferJob::setKeepBody(bool keep)
{
    d_ptr->keepBody = keep;
}

/*!
    Whether the body of a successful answer is kept.
*/
bool TransferJob::keepsBody() const
{
    return d_ptr->keepBody;
}

/*!
    \class Ferry::StoredTransferJob
    \brief A transfer job that keeps the body it received (GET, PUT, other methods).
*/

/*!
    Destroys the job.
*/
StoredTransferJob::~StoredTransferJob() = default;

/*!
    The received body.
*/
QByteArray StoredTransferJob::data() const
{
    return d_ptr->data;
}

/*!
    \class Ferry::DavJob
    \brief A WebDAV request with an XML body (PROPFIND, REPORT, PROPPATCH).
*/

/*!
    Destroys the job.
*/
DavJob::~DavJob() = default;

/*!
    The body of the DAV answer.
*/
QByteArray DavJob::responseData() const
{
    return d_ptr->data;
}

/*!
    \class Ferry::DeleteJob
    \brief A DELETE request.
*/

/*!
    Destroys the job.
*/
DeleteJob::~DeleteJob() = default;

// ---------------------------------------------------------------------------------------------

template<typename T>
T *JobPrivate::create(Kind kind, const QByteArray &method, const QUrl &url, const QByteArray &body,
                      const QByteArray &depth)
{
    auto *dd = new JobPrivate(kind, method, url, body);
    dd->depth = depth;
    T *job = new T(*dd); // the job owns dd from here on
    QMetaObject::invokeMethod(
            job, [job] { job->start(); }, Qt::QueuedConnection);
    return job;
}

/*!
    A GET of \a url; \a reload and \a flags change nothing (see LoadType, JobFlag).
*/
StoredTransferJob *storedGet(const QUrl &url, LoadType, JobFlags)
{
    return JobPrivate::create<StoredTransferJob>(JobPrivate::Kind::Stored, "GET", url);
}

/*!
    A PUT of \a data to \a url. The permissions and \a flags change nothing; conditions go in
    "customHTTPHeader" (e.g. <tt>If-Match</tt>).
*/
StoredTransferJob *storedPut(const QByteArray &data, const QUrl &url, int, JobFlags)
{
    return JobPrivate::create<StoredTransferJob>(JobPrivate::Kind::Stored, "PUT", url, data);
}

/*!
    A DELETE of \a url; \a flags change nothing.
*/
DeleteJob *del(const QUrl &url, JobFlags)
{
    return JobPrivate::create<DeleteJob>(JobPrivate::Kind::Delete, "DELETE", url);
}

/*!
    A PROPFIND of \a url with the XML body \a xml and the Depth header \a depth (none when
    empty); \a flags change nothing.
*/
DavJob *davPropFind(const QUrl &url, const QString &xml, const QString &depth, JobFlags)
{
    return JobPrivate::create<DavJob>(JobPrivate::Kind::Dav, "PROPFIND", url, xml.toUtf8(),
                                      depth.toLatin1());
}

/*!
    A REPORT of \a url with the XML body \a xml and the Depth header \a depth (none when
    empty); \a flags change nothing.
*/
DavJob *davReport(const QUrl &url, const QString &xml, const QString &depth, JobFlags)
{
    return JobPrivate::create<DavJob>(JobPrivate::Kind::Dav, "REPORT", url, xml.toUtf8(),
                                      depth.toLatin1());
}

/*!
    A PROPPATCH of \a url with the XML body \a xml; \a flags change nothing.
*/
DavJob *davPropPatch(const QUrl &url, const QString &xml, JobFlags)
{
    return JobPrivate::create<DavJob>(JobPrivate::Kind::Dav, "PROPPATCH", url, xml.toUtf8());
}

/*!
    Any other method \a method (MKCOL, MKCALENDAR, ...) on \a url with the optional \a body;
    headers by "customHTTPHeader". \a flags change nothing.
*/
StoredTransferJob *storedHttpRequest(const QByteArray &method, const QUrl &url,
                                     const QByteArray &body, JobFlags)
{
    return JobPrivate::create<StoredTransferJob>(JobPrivate::Kind::Stored, method.toUpper(), url,
                                                 body);
}

} // namespace Ferry
