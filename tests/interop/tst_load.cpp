#include "realservers.h"

#include "davcollectionsfetchjob.h"
#include "davitemcreatejob.h"
#include "davitemfetchjob.h"
#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "davprincipalhomesetsfetchjob.h"
#include "davsynccollectionjob.h"
#include "etagcache.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#include <unistd.h>

using namespace Ostrel;

namespace {

constexpr int Items = 20;
constexpr int Jobs = 1000;
// Qt's network access manager sends over at most six connections per server (host and port)
// at a time, and every job of a thread shares the one manager. Radicale closes each connection
// after its answer, and the manager opens the next one as soon as it has read the answer: the
// kernel may still list the old one as established until the server's close arrives; the
// bound allows one such for each of the six.
constexpr int ConnectionsInUse = 6;
constexpr int ConnectionBound = 2 * ConnectionsInUse;

QByteArray sampleEvent(int n)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//tests//EN\r\nBEGIN:VEVENT\r\n"
           "UID:load-"
            + QByteArray::number(n)
            + "@ostrel.test\r\nDTSTAMP:20261201T100000Z\r\nDTSTART:20261224T180000Z\r\n"
              "DTEND:20261224T200000Z\r\nSUMMARY:Load\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Inodes of the sockets this process holds, as /proc/net/tcp names them.
QSet<QByteArray> ownSocketInodes()
{
    QSet<QByteArray> inodes;
    const QString folder = QStringLiteral("/proc/self/fd/");
    const QStringList fds =
            QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        char target[64];
        const ssize_t length =
                ::readlink(QFile::encodeName(folder + fd).constData(), target, sizeof target);
        const QByteArray link(target, length > 0 ? int(length) : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    return inodes;
}

// Established TCP connections of this process to `port` on 127.0.0.1, read from the kernel's
// table. Connections of other processes are left out: a test running beside this one may
// happen upon the server's port.
int establishedConnectionsTo(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QSet<QByteArray> own = ownSocketInodes();
    const QByteArray wanted =
            "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int count = 0;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local remote state tx:rx tr:when retrnsmt uid timeout inode: the client's end
        // names the server as its remote address.
        if (fields.size() > 9 && fields.at(2) == wanted && fields.at(3) == "01"
            && own.contains(fields.at(9)))
            ++count;
    }
    return count;
}

} // namespace

class TestLoad : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void thousandJobsAtOnce();
};

void TestLoad::thousandJobsAtOnce()
{
    const RealServer s = RealServers::startRadicale();
    OSTREL_REQUIRE_SERVER(s);
    QString why;
    QStringList itemUrls;
    for (int i = 0; i < Items; ++i) {
        const QUrl url = RealServers::childUrl(s.calendarUrl, QStringLiteral("load-%1.ics").arg(i));
        QVERIFY2(RealServers::putItem(s, url, sampleEvent(i), "text/calendar; charset=utf-8",
                                      nullptr, &why),
                 qPrintable(why));
        itemUrls.append(url.toString());
    }
    const DavUrl calendar(s.urlWithCredentials(s.calendarUrl), CalDav);
    const DavUrl principal(s.urlWithCredentials(s.principalUrl), CalDav);

    std::vector<int> reports(Jobs, 0);
    std::vector<QString> failures(Jobs);
    int finished = 0;
    for (int i = 0; i < Jobs; ++i) {
        DavJobBase *job = nullptr;
        switch (i % 7) {
        case 0:
            job = new DavItemFetchJob(
                    DavItem(DavUrl(s.urlWithCredentials(QUrl(itemUrls.at(i % Items))), CalDav),
                            QString(), QByteArray(), QString()));
            break;
        case 1:
            job = new DavItemsListJob(calendar, std::make_shared<EtagCache>());
            break;
        case 2:
            job = new DavItemsFetchJob(calendar, itemUrls.mid(i % Items, 3));
            break;
        case 3:
            job = new DavSyncCollectionJob(calendar, QString());
            break;
        case 4:
            job = new DavPrincipalHomeSetsFetchJob(principal);
            break;
        case 5:
            job = new DavItemCreateJob(
                    DavItem(DavUrl(s.urlWithCredentials(RealServers::childUrl(
                                           s.calendarUrl, QStringLiteral("new-%1.ics").arg(i))),
                                   CalDav),
                            QStringLiteral("text/calendar"), sampleEvent(Items + i), QString()));
            break;
        default:
            job = new DavCollectionsFetchJob(principal);
            break;
        }
        connect(job, &Errand::result, this, [&, i](Errand *done) {
            ++reports[size_t(i)];
            ++finished;
            if (done->error())
                failures[size_t(i)] = done->errorText();
        });
        job->start();
    }

    // Sampled while the jobs run; how often does not matter, only that no sample passes the
    // bound.
    int most = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this,
            [&] { most = qMax(most, establishedConnectionsTo(quint16(s.rootUrl.port()))); });
    sampler.start(10);
    QTRY_COMPARE_WITH_TIMEOUT(finished, Jobs, 540000);
    sampler.stop();
    // Nothing reports twice, also later.
    QTest::qWait(100);

    for (int i = 0; i < Jobs; ++i) {
        QCOMPARE(reports[size_t(i)], 1);
        QVERIFY2(failures[size_t(i)].isEmpty(), qPrintable(failures[size_t(i)]));
    }
    qInfo("at most %d connections open at once", most);
    QVERIFY(most > 0);
    QVERIFY(most <= ConnectionBound);
}

QTEST_GUILESS_MAIN(TestLoad)
#include "tst_load.moc"
