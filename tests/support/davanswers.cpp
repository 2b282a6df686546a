/*
 * Builds DAV answers by joining strings and keeps a table of ready replies for a scripted server.
 * The body helpers nest: property texts go into response(), responses into multistatusReply(), and
 * that reply into a Routes table under a key of method, Depth and path. install() hands the table
 * to the server, which then calls answer() for its requests; requestsTo() reads back afterwards
 * what arrived. Texts go into the XML as given, with no escaping, so a caller passes them already
 * fit for XML.
 */
#include "davanswers.h"

namespace DavAnswers {

namespace {
// An empty depth leaves two spaces in a row, as in "PROPFIND  /dav/". answer() builds the same
// form for its second lookup, so both sides must go through this function.
QByteArray key(const QByteArray &method, const QByteArray &depth, const QByteArray &path)
{
    return method + ' ' + depth + ' ' + path;
}
} // namespace

QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\""
           " xmlns:card=\"urn:ietf:params:xml:ns:carddav\""
           " xmlns:cs=\"http://calendarserver.org/ns/\" xmlns:ic=\"http://apple.com/ns/ical/\""
           " xmlns:g=\"http://groupdav.org/\">"
            + responses + "</d:multistatus>";
}

QByteArray response(const QByteArray &href, const QByteArray &props, const QByteArray &status)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
            + "</d:prop><d:status>" + status + "</d:status></d:propstat></d:response>";
}

QByteArray calendarProps(const QByteArray &displayName)
{
    return "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype><d:displayname>"
            + displayName + "</d:displayname>";
}

QByteArray addressbookProps(const QByteArray &displayName)
{
    return "<d:resourcetype><d:collection/><card:addressbook/></d:resourcetype><d:displayname>"
            + displayName + "</d:displayname>";
}

ScriptedServer::Reply statusReply(int status, int delayMs)
{
    ScriptedServer::Reply reply;
    reply.status = status;
    reply.delayMs = delayMs;
    return reply;
}

ScriptedServer::Reply multistatusReply(const QByteArray &responses)
{
    return ScriptedServer::multistatus(multistatus(responses));
}

QByteArray basicAuthorization(const QString &user, const QString &password)
{
    // The pair is turned into UTF-8 before base64: user "a" with password "b" gives "a:b" and so
    // "Basic YTpi".
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

ScriptedServer::Reply challengeReply(const QByteArray &challenge)
{
    ScriptedServer::Reply reply;
    reply.status = 401;
    reply.headers.emplaceBack("WWW-Authenticate", challenge);
    return reply;
}

void addPrincipal(Routes &routes, const QByteArray &contextPath, const QByteArray &principal,
                  const QByteArray &homeSetProps)
{
    // Both routes are for Depth 0, so a request with another Depth does not match them. The
    // principal serves as href and as route path at once, so it has to be written just as it
    // appears in a request's path.
    routes.propfind("0", contextPath,
                    multistatusReply(response(contextPath,
                                              "<d:current-user-principal><d:href>" + principal
                                                      + "</d:href></d:current-user-principal>")));
    routes.propfind("0", principal, multistatusReply(response(principal, homeSetProps)));
}

QUrl withCredentials(const QUrl &url, const QString &user, const QString &password)
{
    QUrl result = url;
    // DecodedMode takes a percent sign literally: the password "p%40" stays those four characters
    // instead of turning into "p@".
    result.setUserName(user, QUrl::DecodedMode);
    result.setPassword(password, QUrl::DecodedMode);
    return result;
}

void Routes::add(const QByteArray &method, const QByteArray &depth, const QByteArray &path,
                 const ScriptedServer::Reply &reply)
{
    m_replies.insert(key(method, depth, path), reply);
}

ScriptedServer::Reply Routes::answer(const ScriptedServer::Request &request) const
{
    // The route with the request's own Depth wins over the one added for any Depth, so a general
    // answer can stand beside a special one.
    const auto exact =
            m_replies.constFind(key(request.method, request.header("Depth"), request.path));
    if (exact != m_replies.constEnd())
        return *exact;
    const auto any = m_replies.constFind(key(request.method, QByteArray(), request.path));
    if (any != m_replies.constEnd())
        return *any;
    ScriptedServer::Reply notFound;
    notFound.status = 404;
    return notFound;
}

void Routes::install(ScriptedServer &server) const
{
    // The lambda holds its own copy, so the handler goes on working after this table is changed or
    // destroyed.
    const Routes copy = *this;
    server.setHandler(
            [copy](const ScriptedServer::Request &request) { return copy.answer(request); });
}

QList<ScriptedServer::Request> requestsTo(const ScriptedServer &server, const QByteArray &method,
                                          const QByteArray &path)
{
    QList<ScriptedServer::Request> result;
    const QList<ScriptedServer::Request> all = server.requests();
    for (const ScriptedServer::Request &request : all) {
        if (request.method == method && request.path == path)
            result.append(request);
    }
    return result;
}

} // namespace DavAnswers
