#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTest>
#include <QUrl>

/*
 * A DAV server of Debian's packages running on 127.0.0.1 for one test executable, with a
 * calendar and an address book ready for its account. URLs carry no user info.
 *
 *   Radicale:  principal /USER/ (also both home sets), calendar /USER/calendar/,
 *              address book /USER/contacts/; Basic authentication against htpasswd.
 *              Answers HTTP/1.0 and closes every connection.
 *   Xandikos:  principal /user/, homes /user/calendars/ and /user/contacts/, calendar
 *              /user/calendars/calendar/, address book /user/contacts/addressbook/;
 *              no authentication; keeps connections alive; wants a Content-Type on
 *              every request with an XML body (415 otherwise).
 */
struct RealServer
{
    QString name; // "Radicale", "Xandikos"
    QUrl rootUrl;
    QUrl principalUrl;
    QUrl calendarHomeUrl;
    QUrl addressbookHomeUrl;
    QUrl calendarUrl;
    QUrl addressbookUrl;
    QString user; // empty where the server has no authentication
    QString password;
    bool ok = false;
    QString whyNot; // why the server could not be made ready, for the test's failure
    QString logFile; // the server's own log
    int id = 0;

    // The URL with this server's user and password as user info (none when it has no
    // account).
    QUrl urlWithCredentials(const QUrl &url) const;
    // A URL on this server from a path, e.g. "/alice/calendar/".
    QUrl url(const QString &path) const;
};

struct RealServerReply
{
    int status = 0; // 0 when no answer came
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QString error; // transport failure, empty on any HTTP answer
    QByteArray header(const QByteArray &name) const;
};

/*
 * Starts and stops the servers. Every server runs in its own temporary directory and dies
 * with the test process, even when the test crashes; the rest are stopped when the
 * application object goes away or by stopAll().
 *
 * The setup helpers block, speak HTTP through QNetworkAccessManager (not through the
 * library under test) and send the server's credentials preemptively.
 */
class RealServers
{
public:
    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    static RealServer startRadicale();
    static RealServer startXandikos();
    static void stop(const RealServer &server);
    static void stopAll();

    // Test data rows "server" (QString: "Radicale", "Xandikos") and "calendar" (bool: a
    // calendar, else an address book), one row for each pair.
    static void addServerAndKindRows();

    // OSTREL_SKIP_INTEROP=1 turns a server that cannot start into a skipped test; otherwise
    // it is a failure, so that a run without the servers never passes silently.
    static bool interopSkipped();

    static RealServerReply send(const RealServer &server, const QByteArray &method, const QUrl &url,
                                const QByteArray &body = {}, const HeaderList &headers = {});
    // Plain MKCOL.
    static bool makeCollection(const RealServer &server, const QUrl &url,
                               QString *whyNot = nullptr);
    // MKCALENDAR with a display name.
    static bool makeCalendar(const RealServer &server, const QUrl &url, const QString &displayName,
                             QString *whyNot = nullptr);
    // Extended MKCOL (RFC 5689) with the addressbook resource type and a display name.
    static bool makeAddressbook(const RealServer &server, const QUrl &url,
                                const QString &displayName, QString *whyNot = nullptr);
    // PUT; the ETag the server answered with goes to *etag (empty when it sent none).
    static bool putItem(const RealServer &server, const QUrl &url, const QByteArray &data,
                        const QByteArray &contentType, QByteArray *etag = nullptr,
                        QString *whyNot = nullptr);
    static bool remove(const RealServer &server, const QUrl &url, QString *whyNot = nullptr);

    // The collection URL with one more path segment, percent-encoded as needed; a trailing
    // slash on name makes a collection.
    static QUrl childUrl(const QUrl &collection, const QString &name);
};

// Fails the test (or skips it with OSTREL_SKIP_INTEROP=1) when the server is not ready.
#define OSTREL_REQUIRE_SERVER(server) \
    do { \
        if (!(server).ok) { \
            const QByteArray why_ = \
                    ((server).name + QStringLiteral(": ") + (server).whyNot).toLocal8Bit(); \
            if (RealServers::interopSkipped()) \
                QSKIP(why_.constData()); \
            QFAIL(why_.constData()); \
        } \
    } while (false)
