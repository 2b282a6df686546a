#pragma once

#include "scriptedserver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QUrl>

#include <functional>

/*
 * Pieces of DAV answers for scripted-server tests, and a table that answers requests by
 * method, Depth header and path so that requests running side by side get the right answer
 * whatever order they arrive in.
 */
namespace DavAnswers {

// A 207 multistatus body around the given responses. The root declares the prefixes d (DAV:),
// c (CalDAV), card (CardDAV), cs (CalendarServer), ic (Apple iCal) and g (GroupDAV).
QByteArray multistatus(const QByteArray &responses);
// One DAV:response with one propstat holding `props`.
QByteArray response(const QByteArray &href, const QByteArray &props,
                    const QByteArray &status = "HTTP/1.1 200 OK");
// Property texts of a calendar and an address book with a display name.
QByteArray calendarProps(const QByteArray &displayName);
QByteArray addressbookProps(const QByteArray &displayName);

// An answer with this status and no body, sent after `delayMs`.
ScriptedServer::Reply statusReply(int status, int delayMs = 0);
// 207 with the multistatus body of these responses.
ScriptedServer::Reply multistatusReply(const QByteArray &responses);

// The Basic credentials a client sends for this user and password.
QByteArray basicAuthorization(const QString &user, const QString &password);

// The URL with user and password as user info.
QUrl withCredentials(const QUrl &url, const QString &user, const QString &password);

// 401 asking for credentials with this WWW-Authenticate challenge.
ScriptedServer::Reply challengeReply(const QByteArray &challenge);

class Routes
{
public:
    // `depth` empty: any Depth. A later route for the same key replaces the earlier one.
    void add(const QByteArray &method, const QByteArray &depth, const QByteArray &path,
             const ScriptedServer::Reply &reply);
    void propfind(const QByteArray &depth, const QByteArray &path,
                  const ScriptedServer::Reply &reply)
    {
        add("PROPFIND", depth, path, reply);
    }
    // Unknown requests get 404.
    ScriptedServer::Reply answer(const ScriptedServer::Request &request) const;
    // Installs the table as the server's handler (a copy: later changes need another call).
    void install(ScriptedServer &server) const;

private:
    QHash<QByteArray, ScriptedServer::Reply> m_replies;
};

// A context path whose PROPFIND (depth 0) names `principal` as the current-user-principal,
// and the principal answering with `homeSetProps` (e.g. a calendar-home-set).
void addPrincipal(Routes &routes, const QByteArray &contextPath, const QByteArray &principal,
                  const QByteArray &homeSetProps);

// The requests of `server` with this method and path, in arrival order.
QList<ScriptedServer::Request> requestsTo(const ScriptedServer &server, const QByteArray &method,
                                          const QByteArray &path);

} // namespace DavAnswers
