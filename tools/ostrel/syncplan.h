#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// The decision of a sync: from what the folder, the recorded state and the server say about
// each item, what to fetch, upload, delete and call a conflict. Pure: it reads no file and
// sends no request, so that a table test can drive every row of it.
namespace OstrelTool {

enum class LocalStatus {
    Unchanged,
    Changed,
    Missing,
    Unconfirmed, // the entry was recorded before its first exchange finished
};

// What to do with a fetched item.
enum class FetchPurpose {
    Pull, // the local file is unchanged or missing: take the server's copy
    Restore, // deleted here but changed on the server: bring it back
    Compare, // both sides may differ: keep both unless they are the same
    Adopt, // a file no entry knows has the item's name: in step if it has the item's bytes
};

// A recorded entry as the scan found its file.
struct PlannedEntry
{
    QString file;
    LocalStatus status = LocalStatus::Unchanged;
    bool fileExists = false; // anything is at the file's name
    bool plainFile = false; // a plain file (no link, no folder) is
};

// What the server said in this run's listing or sync-collection report.
struct ServerView
{
    // Remote id -> the file name the item would get here (its href's leaf, made safe).
    QMap<QString, QString> listed;
    QSet<QString> changed;
    QSet<QString> deleted;
    // Only a complete listing tells that an item missing from it is gone.
    bool complete = false;
};

struct SyncPlan
{
    struct Conflict
    {
        QString file;
        QString reason;
    };
    // A listed item no entry knows: `adopt` when a file no entry knows has its name (that
    // file is the item's, to be compared), else it gets a file of its own named after `file`.
    struct NewItem
    {
        QString id;
        QString file;
        bool adopt = false;
    };

    QHash<QString, FetchPurpose> fetch; // remote ids
    QList<NewItem> newItems; // each one also in `fetch`
    QStringList create; // local file names to send as new items
    QStringList modify; // remote ids whose file goes to the server
    QStringList deleteOnServer; // remote ids
    QStringList deleteHere; // remote ids whose (unchanged) file is removed; entry dropped
    QStringList forget; // remote ids whose entry is dropped, the file left as it is
    QList<Conflict> conflicts; // those decided now; fetches compare and may find more
};

// How a listed item that no entry knows is taken in: adopted when one of `unknownFiles` (the
// item files no entry knows) has the name `file` its href gives it, which is then no longer
// unknown; otherwise it gets a file of its own named after `file`. Also for a first download
// that names each file as its item arrives.
SyncPlan::NewItem planNewItem(const QString &id, const QString &file, QStringList *unknownFiles);

// `entries`: every recorded entry by remote id; `untracked`: the item files (ending in
// `extension`) that no entry knows. A pull-only sync never writes to the server.
SyncPlan planSync(const QMap<QString, PlannedEntry> &entries, const QStringList &untracked,
                  const ServerView &server, const QString &extension, bool pullOnly);

} // namespace OstrelTool
