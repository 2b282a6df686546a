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
constexpr qint64 StreamedPieceSize = 64 * 1024;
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

    const QString agent = outgoing.value(QStringLiteral("UserAgent"));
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

Job::Job(JobPrivate &dd, QObject *parent) : Errand(parent), d_ptr(&dd)
{
    d_ptr->q_ptr = this;
}

Job::~Job()
{
    d_ptr->detachReply(true);
}

void Job::addMetaData(const QString &key, const QString &value)
{
    Q_D(Job);
    d->outgoing.insert(key, value);
}

void Job::addMetaData(const MetaData &values)
{
    Q_D(Job);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        d->outgoing.insert(it.key(), it.value());
}

QString Job::queryMetaData(const QString &key) const
{
    Q_D(const Job);
    return d->incoming.value(key);
}

MetaData Job::metaData() const
{
    Q_D(const Job);
    return d->incoming;
}

MetaData Job::outgoingMetaData() const
{
    Q_D(const Job);
    return d->outgoing;
}

QString Job::errorString() const
{
    return buildErrorString(error(), errorText());
}

bool Job::doKill()
{
    Q_D(Job);
    d->kill();
    return true;
}

SimpleJob::~SimpleJob() = default;

void SimpleJob::start()
{
    d_ptr->begin();
}

QUrl SimpleJob::url() const
{
    QUrl u = d_ptr->currentUrl;
    if (d_ptr->credentialsKept && !d_ptr->originalUrl.userInfo().isEmpty())
        u.setUserInfo(d_ptr->originalUrl.userInfo(QUrl::FullyEncoded), QUrl::StrictMode);
    return u;
}

void SimpleJob::setRedirectionHandlingEnabled(bool enabled)
{
    d_ptr->redirectionHandling = enabled;
}

bool SimpleJob::isRedirectionHandlingEnabled() const
{
    return d_ptr->redirectionHandling;
}

void SimpleJob::setTimeout(int msecs)
{
    d_ptr->timeoutMs = msecs;
}

void SimpleJob::setDeadline(int msecs)
{
    d_ptr->deadlineMs = msecs;
}

void SimpleJob::setMaximumBodySize(qint64 bytes)
{
    d_ptr->maxBodySize = bytes;
}

TransferJob::~TransferJob() = default;

void TransferJob::setKeepBody(bool keep)
{
    d_ptr->keepBody = keep;
}

bool TransferJob::keepsBody() const
{
    return d_ptr->keepBody;
}

StoredTransferJob::~StoredTransferJob() = default;

QByteArray StoredTransferJob::data() const
{
    return d_ptr->data;
}

DavJob::~DavJob() = default;

QByteArray DavJob::responseData() const
{
    return d_ptr->data;
}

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

StoredTransferJob *storedGet(const QUrl &url, LoadType, JobFlags)
{
    return JobPrivate::create<StoredTransferJob>(JobPrivate::Kind::Stored, "GET", url);
}

StoredTransferJob *storedPut(const QByteArray &data, const QUrl &url, int, JobFlags)
{
    return JobPrivate::create<StoredTransferJob>(JobPrivate::Kind::Stored, "PUT", url, data);
}

DeleteJob *del(const QUrl &url, JobFlags)
{
    return JobPrivate::create<DeleteJob>(JobPrivate::Kind::Delete, "DELETE", url);
}

DavJob *davPropFind(const QUrl &url, const QString &xml, const QString &depth, JobFlags)
{
    return JobPrivate::create<DavJob>(JobPrivate::Kind::Dav, "PROPFIND", url, xml.toUtf8(),
                                      depth.toLatin1());
}

DavJob *davReport(const QUrl &url, const QString &xml, const QString &depth, JobFlags)
{
    return JobPrivate::create<DavJob>(JobPrivate::Kind::Dav, "REPORT", url, xml.toUtf8(),
                                      depth.toLatin1());
}

DavJob *davPropPatch(const QUrl &url, const QString &xml, JobFlags)
{
    return JobPrivate::create<DavJob>(JobPrivate::Kind::Dav, "PROPPATCH", url, xml.toUtf8());
}

StoredTransferJob *storedHttpRequest(const QByteArray &method, const QUrl &url,
                                     const QByteArray &body, JobFlags)
{
    return JobPrivate::create<StoredTransferJob>(JobPrivate::Kind::Stored, method.toUpper(), url,
                                                 body);
}

} // namespace Ferry
