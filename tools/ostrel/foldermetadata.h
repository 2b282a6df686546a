#pragma once

#include <QString>

// A collection's name and colour as the files "displayname" and "color" of its folder, kept in
// step both ways like the items: a name edited here is sent to the server.
namespace OstrelTool {

struct MetadataStep
{
    enum Action {
        Keep, // file, server and record agree
        WriteFile, // the server's value goes into the file
        SendToServer, // the file was edited here: the server gets its value
        RemoveFile, // the server has no value any more
    };
    Action action = Keep;
    QString value; // what the file holds afterwards (empty: no file)
    bool record = true; // value is what file and server agree on; else nothing is recorded
    QString note; // for the user when an edit here is not kept
};

struct MetadataSides
{
    bool hasFile = false;
    QString local; // the file's text
    bool hasRecord = false; // unknown in a folder of an older release, and on a first run
    QString recorded; // what the last run left in the file and knew the server to have
    QString server; // empty when the server has none
};

MetadataStep planMetadata(const MetadataSides &sides);

// The server's display name as it should be shown: a server that has none may answer with the
// collection's path ("alice/calendar"), which names no one's calendar.
QString meaningfulDisplayName(const QString &displayName, const QString &collectionPath);

} // namespace OstrelTool
