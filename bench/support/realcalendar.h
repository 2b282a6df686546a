#pragma once

#include "realservers.h"
#include "synctarget.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QRegularExpression>
#include <QTimer>

namespace SyncBench {

// PUTs the items, a few at a time.
bool putAll(const RealServer &server, const QList<QPair<QUrl, QByteArray>> &items, QString *whyNot);

// Radicale or Xandikos with the calendar their fixture makes. Requests are counted in the
// server's own log, so that nothing stands between the tool and the server.
class RealCalendar : public Target
{
public:
    explicit RealCalendar(bool radicale) : m_radicale(radicale) { }
    ~RealCalendar() override
    {
        if (m_started)
            RealServers::stop(m_server);
    }

    bool prepare(int count, QString *whyNot) override
    {
        if (m_started && m_server.ok && m_count != count) {
            if (!m_radicale) {
                // One PUT per event takes Xandikos more than ten minutes at 5,000.
                *whyNot = QStringLiteral("Xandikos is filled with %1 events: run the rows of "
                                         "%2 alone (--benchmark_filter=Xandikos/%2/)")
                                  .arg(m_count)
                                  .arg(count);
                return false;
            }
            // Another size: a fresh server, so that no row sees the items of another.
            RealServers::stop(m_server);
            m_started = false;
            m_whyNot.clear();
        }
        if (!m_started) {
            m_server = m_radicale ? RealServers::startRadicale() : RealServers::startXandikos();
            m_started = true;
            if (!m_server.ok) {
                m_whyNot = m_server.name + QStringLiteral(": ") + m_server.whyNot;
            } else {
                QString why;
                if (!(m_radicale ? writeToStorage(count, &why) : putEach(count, &why)))
                    m_whyNot = m_server.name + QStringLiteral(": ") + why;
                m_count = count;
            }
        }
        *whyNot = m_whyNot;
        return m_whyNot.isEmpty();
    }
    QUrl syncUrl() const override { return m_server.principalUrl; }
    QString user() const override { return m_server.user; }
    QString password() const override { return m_server.password; }
    bool change(const QList<int> &indices, int version, QString *whyNot) override
    {
        QList<QPair<QUrl, QByteArray>> items;
        for (int index : indices)
            items.append({itemUrl(index), eventData(index, version)});
        return putAll(m_server, items, whyNot);
    }
    void startCounting() override { m_logOffset = QFileInfo(m_server.logFile).size(); }
    Requests counted() override
    {
        // Radicale: "PROPFIND request for '/alice/' with depth '0' received from ...";
        // Xandikos (aiohttp): "INFO:aiohttp.access:127.0.0.1 [...] "PROPFIND /user/ HTTP/1.1" 207".
        static const QRegularExpression radicaleLine(QStringLiteral("\\] ([A-Z]+) request for '"));
        static const QRegularExpression xandikosLine(
                QStringLiteral("aiohttp\\.access:.*\"([A-Z]+) [^ ]+ HTTP/"));
        const QRegularExpression &line = m_radicale ? radicaleLine : xandikosLine;
        Requests requests;
        // The last answer may be logged just after the tool has read it.
        QByteArray previous;
        for (int attempt = 0; attempt < 20; ++attempt) {
            QFile log(m_server.logFile);
            if (!log.open(QIODevice::ReadOnly) || !log.seek(m_logOffset))
                return requests;
            const QByteArray text = log.readAll();
            if (attempt > 0 && text == previous)
                break;
            previous = text;
            QEventLoop wait;
            QTimer::singleShot(50, &wait, &QEventLoop::quit);
            wait.exec();
        }
        for (const QByteArray &entry : previous.split('\n')) {
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(entry));
            if (match.hasMatch())
                requests.count(match.captured(1).toLatin1());
        }
        return requests;
    }

private:
    bool putEach(int count, QString *whyNot)
    {
        QList<QPair<QUrl, QByteArray>> items;
        for (int i = 0; i < count; ++i)
            items.append({itemUrl(i), eventData(i, 1)});
        return putAll(m_server, items, whyNot);
    }

    // Radicale looks for a UID clash in the whole collection on every PUT, so filling it that
    // way takes minutes; its storage is one plain file per item, read afresh on every request,
    // and may be filled directly.
    bool writeToStorage(int count, QString *whyNot)
    {
        const QString folder = QFileInfo(m_server.logFile).path()
                + QStringLiteral("/collections/collection-root/%1/calendar/").arg(m_server.user);
        if (!QFileInfo(folder).isDir()) {
            *whyNot = QStringLiteral("no calendar folder at %1").arg(folder);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            QFile file(folder + QString::fromLatin1(uidOf(i)) + QStringLiteral(".ics"));
            if (!file.open(QIODevice::WriteOnly) || file.write(eventData(i, 1)) < 0) {
                *whyNot = QStringLiteral("cannot write %1").arg(file.fileName());
                return false;
            }
        }
        // A PUT would have left each item in Radicale's cache; a first query fills it the same.
        const RealServerReply reply = RealServers::send(
                m_server, "REPORT", m_server.calendarUrl,
                "<?xml version=\"1.0\" encoding=\"utf-8\"?><c:calendar-query xmlns:d=\"DAV:\" "
                "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag/></d:prop><c:filter>"
                "<c:comp-filter name=\"VCALENDAR\"/></c:filter></c:calendar-query>",
                {{"Depth", "1"}});
        if (reply.status != 207) {
            *whyNot = QStringLiteral("the calendar cannot be queried: HTTP %1 %2")
                              .arg(reply.status)
                              .arg(reply.error);
            return false;
        }
        return true;
    }

    QUrl itemUrl(int index) const
    {
        return RealServers::childUrl(m_server.calendarUrl,
                                     QString::fromLatin1(uidOf(index) + ".ics"));
    }

    bool m_radicale;
    bool m_started = false;
    RealServer m_server;
    QString m_whyNot;
    int m_count = 0;
    qint64 m_logOffset = 0;
};

} // namespace SyncBench
