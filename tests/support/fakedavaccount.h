#pragma once

#include "scriptedserver.h"

#include <QByteArray>
#include <QMap>

/*
 * A small CalDAV account for the scripted server, enough for every command of the tool: the
 * principal lookup, one calendar (/dav/cal/) with its items, listing, multiget,
 * sync-collection, GET, PUT and DELETE, behind Basic or Digest authentication if asked.
 * Hrefs and the display name go into the answers as given, so that a test can make them
 * hostile.
 */
class FakeDavAccount
{
public:
    enum class Auth { None, Basic, Digest };

    struct Item
    {
        QByteArray etag;
        QByteArray data;
    };

    QByteArray displayName = "Calendar";
    // By href, as written into the answers.
    QMap<QByteArray, Item> items;
    Auth auth = Auth::None;
    QByteArray user;
    QByteArray password;

    // Answers `server`'s requests from now on.
    void serve(ScriptedServer &server);
    ScriptedServer::Reply answer(const ScriptedServer::Request &request);

    static QByteArray event(const QByteArray &uid);

private:
    bool authorized(const ScriptedServer::Request &request) const;
    ScriptedServer::Reply report(const ScriptedServer::Request &request) const;
    int m_writes = 0;
};
