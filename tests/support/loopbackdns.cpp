/*
 * Runs dnsmasq as a child process and passes it the DNS records as command-line options. Records
 * have to be added before start(), which builds the argument list. Its output is gathered in one
 * log that serves three ends: start() sees there that the daemon is up, whyNot() quotes it after a
 * failure, and queries() reads the names asked from it.
 */
#include "loopbackdns.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

LoopbackDns::LoopbackDns() = default;

LoopbackDns::~LoopbackDns()
{
    // Asks dnsmasq to end and kills it if it is still there after 3 seconds; the last wait reaps
    // it before the QProcess goes.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000))
            m_process->kill();
        m_process->waitForFinished(3000);
    }
}

void LoopbackDns::addSrv(const Srv &record)
{
    // Each later arg() fills the lowest placeholder left, so port, priority and weight must keep
    // this order.
    m_records.append(QStringLiteral("--srv-host=%1,%2,%3,%4,%5")
                             .arg(record.name, record.target)
                             .arg(record.port)
                             .arg(record.priority)
                             .arg(record.weight));
}

void LoopbackDns::addTxt(const QString &name, const QString &text)
{
    m_records.append(QStringLiteral("--txt-record=%1,%2").arg(name, text));
}

bool LoopbackDns::start(const QString &domain)
{
    // Several test runs may share the machine: each takes an address of its own and tries
    // another one when dnsmasq cannot bind it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // low runs from 1 to 64516. The last two bytes of the address are low / 254 + 1 and low %
        // 254 + 1: low = 1 gives 1 and 2, low = 64516 gives 255 and 1. The last byte thus stays
        // within 1 to 254.
        const quint32 low = 1 + QRandomGenerator::global()->bounded(254u * 254u);
        m_address =
                QHostAddress((127u << 24) | (53u << 16) | ((low / 254 + 1) << 8) | (low % 254 + 1));
        // Without this, the start message or errors of an earlier attempt would be taken for this
        // one's.
        m_log.clear();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // --user=root: a change of user would clear the death signal.
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // The empty configuration file and --no-hosts keep the machine's own settings out of the
        // answers. --log-facility=- sends the log to stderr, which the merged channels bring here,
        // and --log-queries supplies the lines that queries() reads.
        QStringList args{QStringLiteral("--keep-in-foreground"),
                         QStringLiteral("--conf-file=/dev/null"),
                         QStringLiteral("--no-resolv"),
                         QStringLiteral("--no-hosts"),
                         QStringLiteral("--no-negcache"),
                         QStringLiteral("--pid-file="),
                         QStringLiteral("--user=root"),
                         QStringLiteral("--bind-interfaces"),
                         QStringLiteral("--listen-address=") + m_address.toString(),
                         QStringLiteral("--port=53"),
                         QStringLiteral("--local=/%1/").arg(domain),
                         QStringLiteral("--log-queries"),
                         QStringLiteral("--log-facility=-")};
        args += m_records;
        m_process->start(QStringLiteral("/usr/sbin/dnsmasq"), args);
        // A program that cannot be started will not start on another address either, so this
        // returns without a further attempt.
        if (!m_process->waitForStarted(5000)) {
            m_whyNot = QStringLiteral("dnsmasq does not start (%1); ./run setup installs it")
                               .arg(m_process->errorString());
            return false;
        }
        // Reads in steps of up to 100 ms, for about 5 seconds at most, and stops early when the
        // process ends, as it does when the bind fails.
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && m_process->state() == QProcess::Running
               && !m_log.contains("started, version")) {
            m_process->waitForReadyRead(100);
            m_log += m_process->readAll();
        }
        if (m_process->state() == QProcess::Running && m_log.contains("started, version"))
            return true;
        // Collects the last output for the reason. A further attempt that fails overwrites it, so
        // whyNot() tells about the latest one.
        m_process->waitForFinished(1000);
        m_log += m_process->readAll();
        m_whyNot = QStringLiteral("dnsmasq on %1 port 53 (needs root): %2")
                           .arg(m_address.toString(), QString::fromLocal8Bit(m_log).trimmed());
    }
    return false;
}

QStringList LoopbackDns::queries()
{
    // New output is added to the log, so each call returns the whole list since the start, not
    // just the names asked since the last call.
    if (m_process)
        m_log += m_process->readAll();
    QStringList out;
    // A log line with "query[SRV] _caldavs._tcp.example.test from" becomes "SRV
    // _caldavs._tcp.example.test".
    static const QRegularExpression query(QStringLiteral("query\\[(\\w+)\\] (\\S+) from"));
    auto it = query.globalMatch(QString::fromLocal8Bit(m_log));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(m.captured(1) + QLatin1Char(' ') + m.captured(2));
    }
    return out;
}
