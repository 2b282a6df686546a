#include "ferrysession_p.h"

#include "ferry.h"

#include <QCoreApplication>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <optional>

namespace Ferry {

namespace {

std::atomic<int> g_defaultTimeout{60000};
std::atomic<int> g_defaultDeadline{3600 * 1000};
std::atomic<qint64> g_defaultMaximumBodySize{qint64(256) * 1024 * 1024};
// Counts the changes of the trusted authorities.
std::atomic<int> g_trustChanges{0};

struct Globals
{
    QMutex mutex;
    QList<QSslCertificate> caCertificates;
    // Built once per change: the system's roots are listed explicitly, because adding
    // certificates turns Qt's on-demand loading of them off. Made only then: constructing a
    // configuration loads the TLS backend (4 MiB of OpenSSL), which plain HTTP never needs.
    std::optional<QSslConfiguration> sslConfiguration;
    QHash<QUrl, QPair<int, QString>> simulated;
    QString applicationUserAgent;
};

Globals &globals()
{
    static Globals g;
    return g;
}

struct ManagerSlot
{
    QNetworkAccessManager *manager = nullptr;
    // The change of the trusted authorities that the manager's connections were made after.
    int trustChanges = 0;
    // Managers replaced since, until their transfers have ended.
    QList<QPointer<QNetworkAccessManager>> retired;
    // Threads that are not QThreads (or never emit finished) clean up here.
    ~ManagerSlot() { drop(); }
    void drop()
    {
        delete manager;
        manager = nullptr;
        for (const QPointer<QNetworkAccessManager> &old : std::as_const(retired))
            delete old.data();
        retired.clear();
    }
};

thread_local ManagerSlot t_manager;

thread_local QHash<QString, Auth::DigestState> t_digests;

void dropThreadManager()
{
    t_manager.drop();
}

QNetworkAccessManager *newManager()
{
    auto *manager = new QNetworkAccessManager;
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setAutoDeleteReplies(false);
    manager->setStrictTransportSecurityEnabled(false);
    return manager;
}

// Deleted later, never at once: the caller may be in a handler of one of its replies (a
// redirect or a second try starts the next request from there).
void retire(QNetworkAccessManager *old)
{
    t_manager.retired.removeAll(nullptr);
    t_manager.retired.append(old);
    const auto idle = [old] {
        const QList<QNetworkReply *> replies =
                old->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
        return std::none_of(replies.cbegin(), replies.cend(),
                            [](const QNetworkReply *reply) { return reply->isRunning(); });
    };
    if (idle()) {
        old->deleteLater();
        return;
    }
    QObject::connect(old, &QNetworkAccessManager::finished, old, [old, idle] {
        if (idle())
            old->deleteLater();
    });
}

} // namespace

// Qt keeps a server's connections, with the TLS configuration they were made with, across
// requests: a server refused before its authority was trusted would stay refused over them. So
// a change of trust gives the thread a new manager, and transfers under way keep the old one.
QNetworkAccessManager *threadManager()
{
    const int trustChanges = g_trustChanges.load(std::memory_order_acquire);
    if (t_manager.manager) {
        if (t_manager.trustChanges != trustChanges) {
            retire(t_manager.manager);
            t_manager.manager = newManager();
            t_manager.trustChanges = trustChanges;
        }
        return t_manager.manager;
    }
    t_manager.manager = newManager();
    t_manager.trustChanges = trustChanges;

    QThread *thread = QThread::currentThread();
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && app->thread() == thread)
        qAddPostRoutine(dropThreadManager); // runs in ~QCoreApplication, while Qt still works
    else
        QObject::connect(thread, &QThread::finished, thread, dropThreadManager,
                         Qt::DirectConnection);
    return t_manager.manager;
}

QHash<QString, Auth::DigestState> &threadDigests()
{
    return t_digests;
}

bool addedCaConfiguration(QSslConfiguration *configuration)
{
    Globals &g = globals();
    QMutexLocker lock(&g.mutex);
    if (g.caCertificates.isEmpty() || !g.sslConfiguration)
        return false;
    *configuration = *g.sslConfiguration;
    return true;
}

bool simulatedError(const QUrl &url, int *code, QString *text)
{
    Globals &g = globals();
    QMutexLocker lock(&g.mutex);
    const auto it = g.simulated.constFind(url);
    if (it == g.simulated.constEnd())
        return false;
    *code = it->first;
    *text = it->second;
    return true;
}

/*!
    The inactivity timeout of new jobs, in milliseconds (60000 unless changed). Thread-safe.
*/
int defaultTimeout()
{
    return g_defaultTimeout.load();
}

/*!
    Sets the inactivity timeout of jobs made afterwards to \a msecs milliseconds. Thread-safe.
*/
void setDefaultTimeout(int msecs)
{
    g_defaultTimeout.store(msecs);
}

/*!
    The deadline of new jobs in milliseconds, 0 for none; one hour unless changed.
*/
int defaultDeadline()
{
    return g_defaultDeadline.load();
}

/*!
    Sets the deadline of jobs created afterwards to \a msecs milliseconds (0: none).
    Thread-safe.
*/
void setDefaultDeadline(int msecs)
{
    g_defaultDeadline.store(msecs);
}

/*!
    The body size limit of new jobs in bytes, 0 for none; 256 MiB unless changed.
*/
qint64 defaultMaximumBodySize()
{
    return g_defaultMaximumBodySize.load();
}

/*!
    Sets the body size limit of jobs created afterwards to \a bytes (0: none). Thread-safe.
*/
void setDefaultMaximumBodySize(qint64 bytes)
{
    g_defaultMaximumBodySize.store(bytes);
}

/*!
    Trusts \a certificates in addition to the system's CA certificates, for every later
    request of the process. Thread-safe.
*/
void addCaCertificates(const QList<QSslCertificate> &certificates)
{
    Globals &g = globals();
    QMutexLocker lock(&g.mutex);
    g.caCertificates.append(certificates);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(QSslConfiguration::systemCaCertificates() + g.caCertificates);
    g.sslConfiguration = conf;
    g_trustChanges.fetch_add(1, std::memory_order_release);
}

/*!
    Makes every request of the process send \a agent as its User-Agent, in place of the
    default and of the "UserAgent" a job names: an application names itself, a library only
    guesses. An empty text turns it off. Thread-safe; set it before the first job.
*/
void setApplicationUserAgent(const QString &agent)
{
    Globals &g = globals();
    QMutexLocker lock(&g.mutex);
    g.applicationUserAgent = agent;
}

/*!
    The User-Agent set with setApplicationUserAgent(); empty when none is.
*/
QString applicationUserAgent()
{
    Globals &g = globals();
    QMutexLocker lock(&g.mutex);
    return g.applicationUserAgent;
}

/*!
    \namespace Ferry::Testing
    \brief Hooks for tests: simulated failures and a fresh authentication state.
*/
namespace Testing {

/*!
    Makes every job for \a url (compared without user info) finish with \a errorCode and
    \a errorText without touching the network; the response code stays empty.
*/
void simulateError(const QUrl &url, int errorCode, const QString &errorText)
{
    Globals &g = globals();
    QMutexLocker lock(&g.mutex);
    g.simulated.insert(url.adjusted(QUrl::RemoveUserInfo), {errorCode, errorText});
}

/*!
    Forgets every error set with simulateError().
*/
void clearSimulatedErrors()
{
    Globals &g = globals();
    QMutexLocker lock(&g.mutex);
    g.simulated.clear();
}

/*!
    Forgets the Digest challenges kept for later requests of the calling thread.
*/
void clearAuthenticationCache()
{
    t_digests.clear();
}

} // namespace Testing

} // namespace Ferry
