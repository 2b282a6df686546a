#include "ferry_p.h"

#include "ferryauth_p.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>

#include <atomic>

Q_LOGGING_CATEGORY(lcFerry, "ferry", QtInfoMsg)

namespace Ferry {

namespace {

constexpr int MaxRedirects = 10;
constexpr qint64 StreamedPieceSize = 64 * 1024;

std::atomic<int> g_defaultTimeout{60000};

struct Globals
{
    QMutex mutex;
    QList<QSslCertificate> caCertificates;
    // Built once per change: the system's roots are listed explicitly, because adding
    // certificates turns Qt's on-demand loading of them off.
    QSslConfiguration sslConfiguration;
    QHash<QUrl, QPair<int, QString>> simulated;
};

Globals &globals()
{
    static Globals g;
    return g;
}

struct ManagerSlot
{
    QNetworkAccessManager *manager = nullptr;
    // Threads that are not QThreads (or never emit finished) clean up here.
    ~ManagerSlot() { delete manager; }
};

thread_local ManagerSlot t_manager;

// A Digest challenge per origin and user, reused for later requests of this thread.
thread_local QHash<QString, Auth::DigestState> t_digests;

void dropThreadManager()
{
    delete t_manager.manager;
    t_manager.manager = nullptr;
}

QString originOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
            + QString::number(port);
}

QString displayUrl(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

// Texts handed to us may quote a URL; whatever it was, no user info leaves through them.
QString scrubbed(const QString &text)
{
    static const QRegularExpression userInfo(
            QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s]*@"));
    if (!text.contains(QLatin1Char('@')))
        return text;
    QString out = text;
    out.replace(userInfo, QStringLiteral("\\1"));
    return out;
}

QString standardReason(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 402:
        return QStringLiteral("Payment Required");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 406:
        return QStringLiteral("Not Acceptable");
    case 407:
        return QStringLiteral("Proxy Authentication Required");
    case 408:
        return QStringLiteral("Request Timeout");
    case 409:
        return QStringLiteral("Conflict");
    case 410:
        return QStringLiteral("Gone");
    case 411:
        return QStringLiteral("Length Required");
    case 412:
        return QStringLiteral("Precondition Failed");
    case 413:
        return QStringLiteral("Content Too Large");
    case 414:
        return QStringLiteral("URI Too Long");
    case 415:
        return QStringLiteral("Unsupported Media Type");
    case 416:
        return QStringLiteral("Range Not Satisfiable");
    case 417:
        return QStringLiteral("Expectation Failed");
    case 421:
        return QStringLiteral("Misdirected Request");
    case 422:
        return QStringLiteral("Unprocessable Content");
    case 423:
        return QStringLiteral("Locked");
    case 424:
        return QStringLiteral("Failed Dependency");
    case 425:
        return QStringLiteral("Too Early");
    case 426:
        return QStringLiteral("Upgrade Required");
    case 428:
        return QStringLiteral("Precondition Required");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 431:
        return QStringLiteral("Request Header Fields Too Large");
    case 451:
        return QStringLiteral("Unavailable For Legal Reasons");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    case 505:
        return QStringLiteral("HTTP Version Not Supported");
    case 507:
        return QStringLiteral("Insufficient Storage");
    case 508:
        return QStringLiteral("Loop Detected");
    case 511:
        return QStringLiteral("Network Authentication Required");
    default:
        return QStringLiteral("HTTP status %1").arg(status);
    }
}

// Errors Qt derives from the HTTP status alone; the answer itself arrived in full.
bool isStatusError(QNetworkReply::NetworkError e)
{
    return e == QNetworkReply::NoError
            || (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError)
            || e == QNetworkReply::ProtocolInvalidOperationError
            || (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
}

int transportError(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return ConnectionRefused;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return UnknownHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return ServerTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return SslHandshakeFailed;
    case QNetworkReply::OperationCanceledError:
        return UserCanceled;
    case QNetworkReply::TooManyRedirectsError:
        return TooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return InsecureRedirect;
    case QNetworkReply::ProtocolUnknownError:
        return UnsupportedProtocol;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return CouldNotAuthenticate;
    case QNetworkReply::ProtocolFailure:
        return CouldNotRead;
    case QNetworkReply::ContentReSendError:
        return CouldNotWrite;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::UnknownNetworkError:
        return CouldNotConnect;
    default:
        return ConnectionBroken;
    }
}

bool isSecureScheme(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isHttpScheme(const QUrl &url)
{
    return isSecureScheme(url)
            || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

bool isHeaderName(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

QList<QPair<QByteArray, QByteArray>> customHeaders(const QString &text)
{
    QList<QPair<QByteArray, QByteArray>> out;
    const QByteArray raw = text.toUtf8();
    for (QByteArray line : raw.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        if (!isHeaderName(name) || line.contains('\r'))
            continue;
        out.append({name, line.mid(colon + 1).trimmed()});
    }
    return out;
}

bool sameName(const QByteArray &a, const char *b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

const QByteArray &defaultUserAgent()
{
    static const QByteArray ua = QByteArrayLiteral("Ferry/1.0 (Qt ") + QT_VERSION_STR + ')';
    return ua;
}

} // namespace

QNetworkAccessManager *threadManager()
{
    if (t_manager.manager)
        return t_manager.manager;
    auto *manager = new QNetworkAccessManager;
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setAutoDeleteReplies(false);
    manager->setStrictTransportSecurityEnabled(false);
    t_manager.manager = manager;

    QThread *thread = QThread::currentThread();
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && app->thread() == thread)
        qAddPostRoutine(dropThreadManager); // runs in ~QCoreApplication, while Qt still works
    else
        QObject::connect(thread, &QThread::finished, thread, dropThreadManager,
                         Qt::DirectConnection);
    return manager;
}

QString hostForDisplay(const QUrl &url)
{
    QUrl u = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                          | QUrl::RemoveFragment);
    if (u.port() == (isSecureScheme(u) ? 443 : 80))
        u.setPort(-1);
    return u.authority(QUrl::PrettyDecoded);
}

// ---------------------------------------------------------------------------------------------

JobPrivate::JobPrivate(Kind k, const QByteArray &m, const QUrl &url, const QByteArray &b)
    : kind(k),
      method(m),
      body(b),
      originalUrl(url),
      currentUrl(url.adjusted(QUrl::RemoveUserInfo)),
      timeoutMs(g_defaultTimeout.load())
{ }

JobPrivate::~JobPrivate() = default;

bool JobPrivate::credentialsFor(const QUrl &target) const
{
    return credentialsKept && !originalUrl.userName().isEmpty()
            && originOf(target) == originOf(originalUrl);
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
    if (isSecureScheme(currentUrl)) {
        Globals &g = globals();
        QMutexLocker lock(&g.mutex);
        if (!g.caCertificates.isEmpty())
            req.setSslConfiguration(g.sslConfiguration);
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
        if (sameName(name, "Content-Length"))
            continue;
        const bool secret = sameName(name, "Authorization") || sameName(name, "Cookie")
                || sameName(name, "Proxy-Authorization");
        if (secret && !credentialsKept)
            continue;
        if (sameName(name, "Content-Type") && bodyDropped)
            continue;
        if (sameName(name, "Authorization"))
            ownAuthorization = true;
        req.setRawHeader(name, header.second);
    }

    if (!ownAuthorization && credentialsFor(currentUrl)) {
        const QString user = originalUrl.userName(QUrl::FullyDecoded);
        const QString password = originalUrl.password(QUrl::FullyDecoded);
        QByteArray authorization = challengeAuthorization;
        if (authorization.isEmpty()) {
            auto it = t_digests.find(digestKey());
            if (it != t_digests.end()) {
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
    return originOf(originalUrl) + QLatin1Char('\n') + originalUrl.userName(QUrl::FullyDecoded);
}

void JobPrivate::send()
{
    Job *q = q_ptr;
    incoming.clear();
    data.clear();
    bodyBytes = 0;
    sslErrors.clear();
    timedOut = false;

    {
        Globals &g = globals();
        QMutexLocker lock(&g.mutex);
        const auto it = g.simulated.constFind(currentUrl);
        if (it != g.simulated.constEnd()) {
            finishLater(it->first, it->second);
            return;
        }
    }
    if (!isHttpScheme(currentUrl)) {
        finishLater(UnsupportedProtocol, currentUrl.scheme());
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
    QObject::connect(r, &QNetworkReply::metaDataChanged, q, touch);
    QObject::connect(r, &QNetworkReply::sslErrors, q, [this](const QList<QSslError> &errors) {
        for (const QSslError &e : errors)
            sslErrors.append(e.errorString());
    });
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
        inactivity->start(timeoutMs);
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
    QStringList lines;
    const auto pairs = r->rawHeaderPairs();
    lines.reserve(pairs.size());
    for (const auto &pair : pairs)
        lines.append(QString::fromLatin1(pair.first) + QLatin1String(": ")
                     + QString::fromUtf8(pair.second));
    incoming.insert(QStringLiteral("HTTP-Headers"), lines.join(QLatin1Char('\n')));
    const QByteArray type = r->rawHeader("Content-Type");
    if (!type.isEmpty())
        incoming.insert(QStringLiteral("content-type"), QString::fromUtf8(type));
}

// The body fell short of its Content-Length. Only where no content coding hides the length
// of what arrives, and where a body was to come at all.
static bool bodyShortOfLength(QNetworkReply *r, const QByteArray &method, int status,
                              qint64 received)
{
    if (method == "HEAD" || status == 204 || status == 304
        || !r->rawHeader("Content-Encoding").isEmpty())
        return false;
    bool ok = false;
    const qint64 length = r->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok && received < length;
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
        incoming.insert(QStringLiteral("ssl-errors"), sslErrors.join(QLatin1Char('\n')));
        qCWarning(lcFerry).noquote() << "TLS failure with" << hostForDisplay(currentUrl) << ":"
                                     << sslErrors.join(QLatin1String("; "));
    }

    if (timedOut) {
        finish(ServerTimeout, hostForDisplay(currentUrl));
        return;
    }
    if (status <= 0 || !isStatusError(err)) {
        const int code = transportError(err);
        finish(code,
               code == UnsupportedProtocol ? currentUrl.scheme() : hostForDisplay(currentUrl));
        return;
    }
    if (status == 401 && answerChallenge(r)) {
        send();
        return;
    }
    if (status == 401 && credentialsFor(currentUrl))
        t_digests.remove(digestKey()); // those credentials were refused
    if (redirectionHandling && followRedirect(status, r))
        return;

    if (streamsBody(r)) {
        if (!passOnBody(r))
            return;
    } else {
        const QByteArray rest = r->readAll();
        bodyBytes += rest.size();
        data += rest;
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
    if (bodyShortOfLength(r, method, status, bodyBytes)) {
        finish(ConnectionBroken, hostForDisplay(currentUrl));
        return;
    }
    finish(0, QString());
}

bool JobPrivate::answerChallenge(QNetworkReply *r)
{
    if (challengeAnswered || !credentialsFor(currentUrl))
        return false;
    const Auth::Challenge challenge =
            Auth::preferredChallenge(Auth::parseChallenges(r->rawHeader("WWW-Authenticate")));
    const QString user = originalUrl.userName(QUrl::FullyDecoded);
    const QString password = originalUrl.password(QUrl::FullyDecoded);
    if (challenge.scheme == "digest") {
        Auth::DigestState state{challenge, 0};
        challengeAuthorization =
                Auth::digestAuthorization(state, user, password, method, requestTarget(), body);
        t_digests.insert(digestKey(), state);
    } else if (challenge.scheme == "basic" && !sentBasic) {
        challengeAuthorization = Auth::basicAuthorization(user, password);
        t_digests.remove(digestKey()); // the server no longer wants the kept Digest
    } else {
        return false;
    }
    challengeAnswered = true;
    sentBasic = false;
    return true;
}

bool JobPrivate::followRedirect(int status, QNetworkReply *r)
{
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return false;
    const QByteArray location = r->rawHeader("Location").trimmed();
    if (location.isEmpty())
        return false;
    const QUrl relative = QUrl::fromEncoded(location);
    if (!relative.isValid())
        return false;
    const QUrl target =
            currentUrl.resolved(relative).adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);

    if (++redirectCount > MaxRedirects) {
        finish(TooManyRedirects, displayUrl(originalUrl));
        return true;
    }
    if (!isRedirectAllowed(currentUrl, target)) {
        if (isHttpScheme(target))
            finish(InsecureRedirect, displayUrl(target));
        else
            finish(UnsupportedProtocol, target.scheme());
        return true;
    }
    if (originOf(target) != originOf(originalUrl))
        credentialsKept = false;
    // RFC 9110 15.4: 303 always, and 301/302 after POST, continue with GET.
    if ((status == 303 && method != "HEAD")
        || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.clear();
        bodyDropped = true;
    }
    qCDebug(lcFerry).noquote() << status << "redirect to" << displayUrl(target);
    currentUrl = target;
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

bool isRedirectAllowed(const QUrl &from, const QUrl &to)
{
    return isHttpScheme(to) && !(isSecureScheme(from) && !isSecureScheme(to));
}

QString buildErrorString(int errorCode, const QString &errorText)
{
    const QString t = scrubbed(errorText);
    switch (errorCode) {
    case ConnectionRefused:
        return QStringLiteral("Could not connect to host %1: Connection refused.").arg(t);
    case UnknownHost:
        return QStringLiteral("Could not connect to host %1: Unknown host.").arg(t);
    case ConnectionBroken:
        return QStringLiteral("Connection to host %1 is broken.").arg(t);
    case CouldNotConnect:
        return QStringLiteral("Could not connect to host %1.").arg(t);
    case ServerTimeout:
        return QStringLiteral("Timeout on server %1: no data came for too long.").arg(t);
    case CouldNotAuthenticate:
        return QStringLiteral("Could not authenticate at host %1.").arg(t);
    case AccessDenied:
        return QStringLiteral("Access denied to %1.").arg(t);
    case DoesNotExist:
        return QStringLiteral("The file or folder %1 does not exist.").arg(t);
    case SslHandshakeFailed:
        return QStringLiteral("Could not connect to host %1: The secure connection failed.").arg(t);
    case CouldNotRead:
        return QStringLiteral("Could not read the answer of host %1.").arg(t);
    case CouldNotWrite:
        return QStringLiteral("Could not send the request to host %1.").arg(t);
    case UnsupportedProtocol:
        return QStringLiteral("The protocol %1 is not supported.").arg(t);
    case TooManyRedirects:
        return QStringLiteral("Too many redirects for %1.").arg(t);
    case InsecureRedirect:
        return QStringLiteral("Refused to follow a redirect to the insecure address %1.").arg(t);
    case UserCanceled:
        return QStringLiteral("The transfer of %1 was canceled.").arg(t);
    case InternalError:
        return QStringLiteral("Internal error in the transfer: %1").arg(t);
    case NoContent:
        return QStringLiteral("No content: %1").arg(t);
    default:
        return t;
    }
}

int defaultTimeout()
{
    return g_defaultTimeout.load();
}

void setDefaultTimeout(int msecs)
{
    g_defaultTimeout.store(msecs);
}

void addCaCertificates(const QList<QSslCertificate> &certificates)
{
    Globals &g = globals();
    QMutexLocker lock(&g.mutex);
    g.caCertificates.append(certificates);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(QSslConfiguration::systemCaCertificates() + g.caCertificates);
    g.sslConfiguration = conf;
}

namespace Testing {

void simulateError(const QUrl &url, int errorCode, const QString &errorText)
{
    Globals &g = globals();
    QMutexLocker lock(&g.mutex);
    g.simulated.insert(url.adjusted(QUrl::RemoveUserInfo), {errorCode, errorText});
}

void clearSimulatedErrors()
{
    Globals &g = globals();
    QMutexLocker lock(&g.mutex);
    g.simulated.clear();
}

void clearAuthenticationCache()
{
    t_digests.clear();
}

} // namespace Testing

} // namespace Ferry
