/*
 * Plays a small CalDAV server over a map of items held in memory. serve() makes answer() the
 * server's handler; answer() checks the credentials first, then chooses by method and path, and
 * leaves REPORT to report(). PUT and DELETE change the map and raise the write counter, from which
 * new etags, the ctag and the sync token are made, so a client sees that something changed.
 */
#include "fakedavaccount.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace {

const QByteArray collectionPath = "/dav/cal/";

QByteArray response(const QByteArray &href, const QByteArray &props)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
            + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

ScriptedServer::Reply multistatus(const QByteArray &responses)
{
    return ScriptedServer::multistatus(
            "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
            "xmlns:c=\"urn:ietf:params:xml:ns:caldav\" xmlns:cs=\"http://calendarserver.org/ns/\">"
            + responses + "</d:multistatus>");
}

ScriptedServer::Reply status(int code, const ScriptedServer::HeaderList &headers = {})
{
    ScriptedServer::Reply reply;
    reply.status = code;
    reply.headers = headers;
    return reply;
}

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// The parameters of a Digest authorization (RFC 7616), quoted or not.
QMap<QByteArray, QByteArray> digestParameters(const QByteArray &header)
{
    // Group 2 takes a quoted value, group 3 a bare one: qop="auth" fills group 2, nc=00000001
    // fills group 3.
    static const QRegularExpression parameter(
            QStringLiteral("([A-Za-z]+)=(?:\"([^\"]*)\"|([^,\\s]*))"));
    QMap<QByteArray, QByteArray> out;
    // Skips the 7 characters of "Digest ", which authorized() has checked for before calling this.
    auto it = parameter.globalMatch(QString::fromUtf8(header.mid(7)));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Names are stored in lower case, so the lookups must use lower case too. An empty quoted
        // value falls through to group 3, which is empty as well, so the result is the same.
        out.insert(m.captured(1).toLatin1().toLower(),
                   (m.capturedLength(2) ? m.captured(2) : m.captured(3)).toUtf8());
    }
    return out;
}

} // namespace

QByteArray FakeDavAccount::event(const QByteArray &uid)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel//Tests//EN\r\nBEGIN:VEVENT\r\n"
           "UID:"
            + uid
            + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240301T090000Z\r\n"
              "SUMMARY:Meeting\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

void FakeDavAccount::serve(ScriptedServer &server)
{
    // The handler keeps a pointer to this account, so the account must live as long as the server
    // may call it. In return, items, credentials or the display name changed by a test count from
    // the next request on.
    server.setHandler([this](const ScriptedServer::Request &request) { return answer(request); });
}

bool FakeDavAccount::authorized(const ScriptedServer::Request &request) const
{
    const QByteArray given = request.header("Authorization");
    switch (auth) {
    case Auth::None:
        return true;
    case Auth::Basic:
        return given == "Basic " + QByteArray(user + ':' + password).toBase64();
    case Auth::Digest: {
        if (!given.startsWith("Digest "))
            return false;
        const QMap<QByteArray, QByteArray> p = digestParameters(given);
        // The realm "fake" is part of this hash and must stay the same as in the challenge that
        // answer() sends; otherwise a client with the right password computes another hash.
        const QByteArray ha1 = md5(user + ":fake:" + password);
        const QByteArray ha2 = md5(request.method + ':' + p.value("uri"));
        // The uri parameter goes into the second hash and must also equal the requested path,
        // which ties the response to this request. The expected value is the MD5 of ha1, nonce,
        // nc, cnonce, qop and ha2 joined by colons.
        return p.value("username") == user && p.value("uri") == request.path
                && p.value("response")
                == md5(ha1 + ':' + p.value("nonce") + ':' + p.value("nc") + ':' + p.value("cnonce")
                       + ':' + p.value("qop") + ':' + ha2);
    }
    }
    // Each enumerator returns inside the switch; this covers a value outside the enumeration.
    return false;
}

ScriptedServer::Reply FakeDavAccount::report(const ScriptedServer::Request &request) const
{
    const QByteArray &body = request.body;
    // The body is searched as text, not parsed. Naming calendar-data anywhere in it adds the
    // item's data to the etag.
    const bool withData = body.contains("calendar-data");
    const auto itemResponse = [&](const QByteArray &href, const Item &item) {
        QByteArray props = "<d:getetag>" + item.etag + "</d:getetag>";
        if (withData)
            props += "<c:calendar-data>" + item.data + "</c:calendar-data>";
        return response(href, props);
    };
    QByteArray responses;
    if (body.contains("calendar-multiget")) {
        // Captures the text after an opening href tag, whatever its prefix. The match also
        // consumes the "<" of the closing tag, so that tag does not match a second time.
        static const QRegularExpression hrefs(QStringLiteral("<[^>]*href[^>]*>([^<]*)<"));
        auto it = hrefs.globalMatch(QString::fromUtf8(body));
        while (it.hasNext()) {
            const QByteArray asked = it.next().captured(1).toUtf8();
            for (auto item = items.cbegin(); item != items.cend(); ++item) {
                // endsWith() lets a full URL find its item: one ending in /dav/cal/a.ics matches
                // the key /dav/cal/a.ics. An href that matches no item adds nothing to the answer.
                if (item.key() == asked || asked.endsWith(item.key()))
                    responses += itemResponse(item.key(), item.value());
            }
        }
        return multistatus(responses);
    }
    // The events query alone lists the items; the to-dos and journals come back empty.
    if (body.contains("calendar-query") && !body.contains("\"VEVENT\""))
        return multistatus(QByteArray());
    // Event queries and sync-collection both get the full list of items; filters and the token
    // sent by the client are not evaluated.
    for (auto item = items.cbegin(); item != items.cend(); ++item)
        responses += itemResponse(item.key(), item.value());
    if (body.contains("sync-collection"))
        responses += "<d:sync-token>http://fake/sync/" + QByteArray::number(m_writes)
                + "</d:sync-token>";
    return multistatus(responses);
}

ScriptedServer::Reply FakeDavAccount::answer(const ScriptedServer::Request &request)
{
    if (!authorized(request)) {
        // With Auth::None authorized() has returned true, so the second case here stands for
        // Basic.
        const QByteArray challenge = auth == Auth::Digest
                ? QByteArray("Digest realm=\"fake\", qop=\"auth\", nonce=\"n0nce\", "
                             "algorithm=MD5")
                : QByteArray("Basic realm=\"fake\"");
        return status(401, {{"WWW-Authenticate", challenge}});
    }
    const QByteArray &path = request.path;
    const QByteArray &method = request.method;
    // Answers for every path, so discovery can begin anywhere. As it comes before the path checks,
    // a Depth 0 request for the calendar itself gets this answer too, not the calendar's
    // properties.
    if (method == "PROPFIND" && request.header("Depth") == "0") {
        return multistatus(response(path,
                                    "<d:current-user-principal><d:href>/dav/principal/</d:href>"
                                    "</d:current-user-principal><c:calendar-home-set><d:href>/dav/"
                                    "</d:href></c:calendar-home-set>"));
    }
    // The ctag and sync token follow m_writes: after two writes they end in 2. Items that a test
    // puts into the map directly do not move them.
    const QByteArray calendarProps = "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                                     "<d:displayname>"
            + displayName + "</d:displayname><cs:getctag>ctag-" + QByteArray::number(m_writes)
            + "</cs:getctag><d:sync-token>http://fake/sync/" + QByteArray::number(m_writes)
            + "</d:sync-token><c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
              "</c:supported-calendar-component-set>";
    if (method == "PROPFIND" && path == "/dav/")
        return multistatus(response("/dav/", "<d:resourcetype><d:collection/></d:resourcetype>")
                           + response(collectionPath, calendarProps));
    if (method == "PROPFIND" && path == collectionPath) {
        QByteArray responses = response(collectionPath, calendarProps);
        // The empty resourcetype marks an item as a plain resource, not a collection.
        for (auto item = items.cbegin(); item != items.cend(); ++item)
            responses += response(item.key(),
                                  "<d:getetag>" + item->etag + "</d:getetag><d:resourcetype/>");
        return multistatus(responses);
    }
    if (method == "REPORT")
        return report(request);
    if (method == "GET" && items.contains(path)) {
        ScriptedServer::Reply reply;
        reply.headers = {{"Content-Type", "text/calendar; charset=utf-8"},
                         {"ETag", items.value(path).etag}};
        reply.body = items.value(path).data;
        return reply;
    }
    if (method == "PUT") {
        const QByteArray match = request.header("If-Match");
        // Both preconditions are checked before anything is changed, so a 412 leaves items and
        // counter as they were. "If-None-Match: *" asks for a new item; If-Match needs an existing
        // one, whose etag must be equal unless "*" was sent.
        if (request.header("If-None-Match") == "*" && items.contains(path))
            return status(412);
        if (!match.isEmpty()
            && (!items.contains(path) || (match != "*" && items.value(path).etag != match)))
            return status(412);
        // The counter is raised first, so the first write on a new account gets the etag "w1" with
        // its quotes, and a later write does not reuse it.
        const QByteArray etag = "\"w" + QByteArray::number(++m_writes) + "\"";
        // Has to be read before the insert, after which the path is there in either case. It
        // decides between 204 for a replaced item and 201 for a new one.
        const bool existed = items.contains(path);
        items.insert(path, {etag, request.body});
        return status(existed ? 204 : 201, {{"ETag", etag}});
    }
    // A path without an item skips this block and ends at the 404 below.
    if (method == "DELETE" && items.contains(path)) {
        const QByteArray match = request.header("If-Match");
        if (!match.isEmpty() && match != "*" && items.value(path).etag != match)
            return status(412);
        items.remove(path);
        // A removal counts as a write, so that the ctag and sync token change with it.
        ++m_writes;
        return status(204);
    }
    return status(404);
}
