/*
 * Plays a CalDAV server for the sync benchmarks out of one vector of version numbers: the href,
 * etag and body of an item are computed from its index and version. Filling the calendar at a new
 * size or changing items alters that vector, moves the change tag on and drops the cached
 * listings. Requests are answered by method, path and body text, and the request counts come from
 * the list that the scripted server itself keeps.
 */
#pragma once

#include "scriptedserver.h"
#include "synctarget.h"

#include <QRegularExpression>

#include <vector>

namespace SyncBench {

// CalDAV answers for a principal /dav/ whose home /dav/ holds the calendar /dav/cal/. The
// listing is prepared once per state of the calendar, the multiget answers are put together
// from the hrefs asked for; either costs far less than the client's work on them.
class ScriptedCalendar : public Target
{
public:
    bool prepare(int count, QString *whyNot) override
    {
        if (!m_started) {
            m_started = true;
            if (!m_server.start()) {
                *whyNot = QStringLiteral("the scripted server cannot listen");
                return false;
            }
            // The handler reads the members at the time of each request, so one installation
            // serves every later size and version.
            m_server.setHandler(
                    [this](const ScriptedServer::Request &request) { return answer(request); });
        }
        // Only another size resets the calendar. The same count again keeps the versions set by
        // change() and the change tag, so a client that is up to date finds nothing new.
        if (int(m_versions.size()) != count) {
            m_versions = std::vector<int>(size_t(count), 1);
            ++m_generation;
            m_listing.clear();
            m_dataListing.clear();
        }
        return true;
    }
    QUrl syncUrl() const override { return m_server.url(QStringLiteral("/dav/")); }
    QString user() const override { return benchUser; }
    QString password() const override { return benchPassword; }
    bool change(const QList<int> &indices, int version, QString *) override
    {
        // Each index must lie below the count given to prepare(), as operator[] does not check it.
        // Setting item 3 from version 1 to 2 turns its etag from "3-1" into "3-2"; setting the
        // version it already has moves the change tag but leaves the etag alone.
        for (int index : indices)
            m_versions[size_t(index)] = version;
        ++m_generation;
        // Both cached bodies contain etags, so they must go whenever a version changes.
        m_listing.clear();
        m_dataListing.clear();
        return true;
    }
    void startCounting() override { m_server.clearRequests(); }
    Requests counted() override
    {
        Requests requests;
        for (const ScriptedServer::Request &request : m_server.requests())
            requests.count(request.method);
        return requests;
    }

private:
    static QByteArray href(int index) { return "/dav/cal/" + uidOf(index) + ".ics"; }
    QByteArray etag(int index) const
    {
        // The double quotes are part of the value, as HTTP requires of an etag.
        return "\"" + QByteArray::number(index) + "-"
                + QByteArray::number(m_versions[size_t(index)]) + "\"";
    }
    static QByteArray response(const QByteArray &href, const QByteArray &props)
    {
        return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
                + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
    }
    static ScriptedServer::Reply multistatus(const QByteArray &responses)
    {
        // The root element declares the prefixes d, c and cs that the fragments use; a fragment
        // with another prefix would make the XML invalid.
        return ScriptedServer::multistatus(
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
                "xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
                "xmlns:cs=\"http://calendarserver.org/ns/\">\n"
                + responses + "</d:multistatus>\n");
    }

    ScriptedServer::Reply answer(const ScriptedServer::Request &request)
    {
        const QByteArray depth = request.header("Depth");
        // The principal names itself as calendar home, so discovery asks for the same path twice
        // and only the Depth header tells the two steps apart.
        if (request.method == "PROPFIND" && request.path == "/dav/" && depth == "0") {
            return multistatus(response("/dav/",
                                        "<c:calendar-home-set><d:href>/dav/</d:href>"
                                        "</c:calendar-home-set><d:current-user-principal>"
                                        "<d:href>/dav/</d:href></d:current-user-principal>"));
        }
        // Any depth other than 0 lands here. The ctag carries m_generation, which lets a client
        // that remembers it skip the listing.
        if (request.method == "PROPFIND" && request.path == "/dav/") {
            return multistatus(
                    response("/dav/", "<d:resourcetype><d:collection/></d:resourcetype>")
                    + response("/dav/cal/",
                               "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                               "<d:displayname>Work</d:displayname><cs:getctag>\"ctag-"
                                       + QByteArray::number(m_generation)
                                       + "\"</cs:getctag><c:supported-calendar-component-set>"
                                         "<c:comp name=\"VEVENT\"/>"
                                         "</c:supported-calendar-component-set>"));
        }
        if (request.method == "REPORT" && request.path == "/dav/cal/") {
            if (request.body.contains("calendar-multiget"))
                return multiget(request.body);
            // This test must come before the plain calendar-query one, which would match the same
            // body and answer without the data.
            if (request.body.contains("calendar-query") && request.body.contains("calendar-data")) {
                // The listing with data: one query for every component.
                if (m_dataListing.isEmpty()) {
                    QByteArray responses;
                    for (int i = 0; i < int(m_versions.size()); ++i)
                        responses +=
                                response(href(i),
                                         "<d:getetag>" + etag(i) + "</d:getetag><c:calendar-data>"
                                                 + xmlEscaped(eventData(i, m_versions[size_t(i)]))
                                                 + "</c:calendar-data>");
                    // Only the body is kept, and a new reply is made from it each time. Even with
                    // no events the XML frame is there, so an empty array can stand for "not built
                    // yet".
                    m_dataListing = multistatus(responses).body;
                }
                return ScriptedServer::multistatus(m_dataListing);
            }
            // A query that does not name "VEVENT", quotes included, gets a multistatus with no
            // responses: a success without items, not an error.
            if (request.body.contains("calendar-query")) {
                // Only events live here.
                if (!request.body.contains("\"VEVENT\""))
                    return multistatus(QByteArray());
                if (m_listing.isEmpty()) {
                    QByteArray responses;
                    for (int i = 0; i < int(m_versions.size()); ++i)
                        responses += response(
                                href(i), "<d:getetag>" + etag(i) + "</d:getetag><d:resourcetype/>");
                    m_listing = multistatus(responses).body;
                }
                return ScriptedServer::multistatus(m_listing);
            }
        }
        // A single item has the same etag and content here as in the listings. An unknown path
        // falls through to the 404 below, as do other methods such as PUT.
        if (request.method == "GET") {
            const int index = indexOf(request.path);
            if (index >= 0) {
                ScriptedServer::Reply reply;
                reply.headers = {{"Content-Type", "text/calendar; charset=utf-8"},
                                 {"ETag", etag(index)}};
                reply.body = eventData(index, m_versions[size_t(index)]);
                return reply;
            }
        }
        ScriptedServer::Reply notFound;
        notFound.status = 404;
        return notFound;
    }

    ScriptedServer::Reply multiget(const QByteArray &body) const
    {
        // Takes the text after any tag with href in its name, whatever the prefix. The match also
        // consumes the "<" of the closing tag, so that tag cannot match as an opening one.
        static const QRegularExpression hrefs(QStringLiteral("<[^>]*href[^>]*>([^<]*)<"));
        QByteArray responses;
        auto it = hrefs.globalMatch(QString::fromUtf8(body));
        while (it.hasNext()) {
            const QByteArray asked = it.next().captured(1).toUtf8();
            const int index = indexOf(asked);
            // An unknown href is left out of the answer rather than reported with a 404 of its
            // own.
            if (index < 0)
                continue;
            // The href goes back exactly as it was asked for, so the client can pair answer and
            // request.
            responses += response(asked,
                                  "<d:getetag>" + etag(index) + "</d:getetag><c:calendar-data>"
                                          + xmlEscaped(eventData(index, m_versions[size_t(index)]))
                                          + "</c:calendar-data>");
        }
        return multistatus(responses);
    }

    int indexOf(const QByteArray &path) const
    {
        // The reverse of href(): the pattern has to change together with uidOf(), or every GET and
        // multiget misses.
        static const QRegularExpression item(
                QStringLiteral("^/dav/cal/bench-(\\d+)-7c1e40a2\\.ics$"));
        const QRegularExpressionMatch match = item.match(QString::fromLatin1(path));
        if (!match.hasMatch())
            return -1;
        const int index = match.captured(1).toInt();
        // Callers index m_versions without a check, so the bound is kept here: number 12 gives 12
        // in a calendar of 5,000 events and -1 in one of 10.
        return index < int(m_versions.size()) ? index : -1;
    }

    ScriptedServer m_server;
    bool m_started = false;
    std::vector<int> m_versions; // per event
    int m_generation = 0; // the calendar's change tag
    QByteArray m_listing;
    QByteArray m_dataListing;
};

} // namespace SyncBench
