// Service discovery from the root URL of real Radicale and Xandikos.
#include "davservicediscoveryjob.h"
#include "realservers.h"

#include <QTest>

using namespace Ostrel;

// Runs the complete discovery job against each server. There is no initTestCase: a server is
// started when its row first asks for it, and cleanupTestCase stops them all.
class TestServiceDiscoveryInterop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase() { RealServers::stopAll(); }

    void fromTheRoot_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("Radicale") << QStringLiteral("Radicale");
        QTest::newRow("Xandikos") << QStringLiteral("Xandikos");
    }

    // Both protocols from the server's root URL: its principal and both home sets.
    void fromTheRoot()
    {
        QFETCH(QString, server);
        // The explicit this is needed because QFETCH has just declared a local variable with the
        // method's name.
        const RealServer &s = this->server(server);
        OSTREL_REQUIRE_SERVER(s);

        auto *job = new DavServiceDiscoveryJob(s.rootUrl.toString());
        if (!s.user.isEmpty())
            job->setCredentials(s.user, s.password);
        QVERIFY2(job->exec(), qPrintable(job->errorText()));
        QCOMPARE(job->foundProtocols(), (QList<Protocol>{CalDav, CardDav}));
        // The job's URLs may contain the login, the expected ones do not, so the user info is
        // removed before comparing.
        QCOMPARE(job->principalUrl(CalDav).url().adjusted(QUrl::RemoveUserInfo), s.principalUrl);
        QCOMPARE(job->principalUrl(CardDav).url().adjusted(QUrl::RemoveUserInfo), s.principalUrl);
        QCOMPARE(job->homeSets(CalDav).size(), 1);
        QCOMPARE(job->homeSets(CalDav).first().url().adjusted(QUrl::RemoveUserInfo),
                 s.calendarHomeUrl);
        QCOMPARE(job->homeSets(CardDav).first().url().adjusted(QUrl::RemoveUserInfo),
                 s.addressbookHomeUrl);
        // Checks what the comparisons above strip off: the home set found must still carry the
        // user name, or an empty one for a server without login.
        QCOMPARE(job->homeSets(CardDav).first().url().userName(), s.user);
        // Both redirect (or answer) at /.well-known/ already.
        QCOMPARE(job->foundBy(CalDav), DavServiceDiscoveryJob::WellKnownStep);
    }

private:
    // Starts a server on first use. Not ok with an empty whyNot means "not tried yet"; once a
    // failed start has left its reason there, later calls return that result instead of trying
    // again.
    const RealServer &server(const QString &name)
    {
        if (name == QLatin1String("Radicale")) {
            if (!m_radicale.ok && m_radicale.whyNot.isEmpty())
                m_radicale = RealServers::startRadicale();
            return m_radicale;
        }
        if (!m_xandikos.ok && m_xandikos.whyNot.isEmpty())
            m_xandikos = RealServers::startXandikos();
        return m_xandikos;
    }

    RealServer m_radicale;
    RealServer m_xandikos;
};

QTEST_GUILESS_MAIN(TestServiceDiscoveryInterop)
#include "tst_servicediscovery_interop.moc"
