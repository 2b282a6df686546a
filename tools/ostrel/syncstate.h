#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// What a sync remembers between runs, kept as one JSON file per collection under
// DIR/.ostrel/ and always replaced atomically.
namespace OstrelTool {

struct SyncEntry
{
    QString file; // name inside the collection's folder
    QString etag; // the server's etag when the item was last in step; empty: unknown
    QByteArray sha256; // hex digest of the local file as last in step with the server
    qint64 size = -1; // size and modification time of that file, to skip hashing
    qint64 mtime = -1; // unchanged files (milliseconds since the epoch)
};

struct CollectionState
{
    QString url; // display form, without user info: the collection's identity
    QString folder; // folder name under DIR
    QString protocol;
    QString ctag; // change tag after the last complete sync; empty: list next time
    QString syncToken; // RFC 6578 token after the last complete sync; empty: none
    bool syncCollectionUnsupported = false; // the server refused sync-collection
    QMap<QString, QString> hints; // measured figures for planning the next run
    QMap<QString, SyncEntry> items; // remote id -> entry

    bool operator==(const CollectionState &other) const;
};

bool operator==(const SyncEntry &a, const SyncEntry &b);

class SyncStateStore
{
public:
    explicit SyncStateStore(const QString &rootDir);

    QString stateDir() const;
    // Every stored collection. A file that cannot be read or parsed is an error, never an
    // empty state: taking it for one would make every local file look new.
    bool load(QList<CollectionState> *states, QString *error) const;
    bool save(const CollectionState &state, QString *error) const;

    static QByteArray toJson(const CollectionState &state);
    static bool fromJson(const QByteArray &json, CollectionState *state, QString *error);

private:
    QString m_rootDir;
};

} // namespace OstrelTool
