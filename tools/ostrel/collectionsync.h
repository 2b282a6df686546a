#pragma once

#include "itemfetcher.h"
#include "localfolder.h"
#include "syncplan.h"
#include "syncreport.h"
#include "syncstate.h"

#include <Ostrel/Ostrel>

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace OstrelTool {

class JobPool;
class Progress;

// The sync of one collection with its folder: scans the folder, learns the server's changes
// by the cheapest way (synclisting.cpp), plans (planSync), fetches, pushes (syncpush.cpp)
// and saves the state as it goes.
class CollectionSync
{
public:
    CollectionSync(const QString &root, const Ostrel::DavCollection &collection,
                   CollectionState *state, CollectionReport *report, const SyncStateStore &store,
                   bool pullOnly, Progress *progress, Console *console, int index);

    void run();

private:
    QString pathOf(const QString &file) const { return m_folder.pathOf(file); }
    QString relative(const QString &file) const
    {
        return m_state->folder + QLatin1Char('/') + file;
    }

    void error(const QString &message);
    void conflict(const QString &file, const QString &conflictFile, const QString &reason);

    bool checkpoint(bool force);
    void scanLocal();
    LocalStatus localStatus(const QString &id);
    // A folder gone or emptied is downloaded again: its missing files count as unconfirmed.
    void redownloadIfEmptied(bool folderExisted);
    bool hasLocalChanges() const;
    // The folder's name and colour files against the server's, both ways.
    void syncMetadata();

    // synclisting.cpp: what changed on the server.
    bool isOnCollectionOrigin(const Ostrel::DavItem &item);
    // Lists the collection (etags, or with data) and compares with the entries. `streamed`
    // (no entries yet, with data): each item is taken in as it arrives (takeListed).
    bool listItems(bool withData, bool streamed);
    // Names, writes and records an item of a streamed listing; false when it is on another
    // server (then the listing is not complete).
    bool takeListed(const Ostrel::DavItem &item);
    // Records what the writer of a streamed listing has written (or could not write).
    void takeWrites();
    // Adds streamed items to the progress shown; 0: whatever is left.
    void notePulled(int count);
    enum class ChangesAnswer { Done, NotTrusted, TokenInvalid, Unsupported, Failed };
    // sync-collection from `token`; from the empty one the answer names every member.
    ChangesAnswer askForChanges(const QString &token, bool withData);
    // Keeps how many items changed on the server, which tells the next run what to expect.
    void noteChangeCount();
    // Chooses between the two by what the state holds; false when nothing complete came.
    bool learnServerChanges();

    // syncintent.cpp: writes sent by a run that ended before their answer came.
    void settleWritesInFlight();
    void plan();
    void fetch(const QHash<QString, FetchPurpose> &purposes);
    void fetched(const QString &id, const Ostrel::DavItem &item, FetchPurpose purpose);
    void fetchFailed(const QString &id, const QString &message, int responseCode);

    // syncpush.cpp: local changes to the server.
    void push();
    void pushDeletions(JobPool *pool);
    // False when the pending creations could not be recorded: then nothing is sent.
    bool pushCreations(JobPool *pool);
    // False when the changes to send could not be recorded: then nothing is sent.
    bool pushModifications(JobPool *pool);
    // Forgets the recorded intent of a write the server answered.
    void answered(const QString &id, const Ostrel::DavJobBase *job);
    void recordSent(const QString &oldId, const Ostrel::DavItem &written, const LocalRead &sent);
    void writeFailed(const QString &file, const Ostrel::DavJobBase *job);
    // The file's bytes to send; false (and said why) when it cannot be read or is no whole
    // item: then it is not sent.
    bool readToSend(const QString &file, LocalRead *local);

    // Writes the server's version into the entry's file and records it as in step.
    bool takeServerVersion(const QString &id, const Ostrel::DavItem &item);
    // Both sides changed: the same bytes are no conflict; otherwise both versions are kept.
    void resolve(const QString &id, const Ostrel::DavItem &serverItem, const QByteArray &localData,
                 const QString &reason);
    void adopt(const QString &id, const Ostrel::DavItem &item);
    void recordInStep(SyncEntry *entry, const QString &etag, const QByteArray &data);
    // The item's etag, or the listing's when the answer had none.
    QString etagOf(const QString &id, const Ostrel::DavItem &item) const;
    QUrl urlFor(const QString &id) const;
    int collectionSize() const;
    bool listingWithDataAllowed() const;
    void saveCosts();

    Ostrel::DavCollection m_collection;
    CollectionState *m_state;
    CollectionReport *m_report;
    const SyncStateStore &m_store;
    bool m_pullOnly;
    Progress *m_progress;
    Console *m_console;
    int m_index;
    FetchCosts m_costs;
    LocalFolder m_folder;
    std::unique_ptr<NewFileWriter> m_writer; // while a listing streams in

    QHash<QString, LocalStatus> m_localStatus; // per tracked id
    QStringList m_unknownFiles; // local files no entry knows
    bool m_listingComplete = false;
    bool m_streamed = false; // planned and written as the listing came (takeListed)
    int m_pulledUnshown = 0;
    QString m_newSyncToken; // to store once this run's changes are recorded
    QHash<QString, Ostrel::DavItem> m_listed; // remote id -> listed item (no data)
    QSet<QString> m_changedOnServer;
    QSet<QString> m_deletedOnServer;

    QHash<QString, FetchPurpose> m_toFetch;
    QStringList m_toCreate; // file names
    QStringList m_toModify; // ids
    QStringList m_toDelete; // ids
    QHash<QString, FetchPurpose>
            m_compareAfterPush; // ids whose server copy is needed after a write

    QSet<QString> m_namesInUseLower; // file names in use in the folder, lower case
    bool m_stateChanged = false;
    int m_writesConfirmed = 0; // writes of an earlier run found done on the server
    QElapsedTimer m_sinceSave;
    qint64 m_checkpointMsecs;
};

} // namespace OstrelTool
