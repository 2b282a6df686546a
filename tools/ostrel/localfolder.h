#pragma once

#include "syncplan.h"
#include "syncstate.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// A collection's folder as a sync sees it: one file per item, the hashes that tell a changed
// file, writes that a crash cannot leave half done, conflict copies and the vdir metadata.
namespace OstrelTool {

// Equal bytes, or equal but for the line ends an editor may have changed.
bool sameContent(const QByteArray &a, const QByteArray &b);

// A file's bytes with the size and time they were read at.
struct LocalRead
{
    QByteArray data;
    qint64 size = -1;
    qint64 mtime = -1;
    bool ok = false;
};

class LocalFolder
{
public:
    // `extension`: ".ics" or ".vcf", the item files' ending.
    LocalFolder(const QString &path, const QString &extension);

    QString path() const { return m_path; }
    QString extension() const { return m_extension; }
    QString pathOf(const QString &file) const { return m_path + QLatin1Char('/') + file; }

    // The file against what `entry` recorded of it. A file touched but not changed updates
    // the entry's size and time (so that it is not hashed again) and sets *touched.
    LocalStatus status(SyncEntry *entry, bool *touched) const;
    // As the plan needs it: the status and what is at the file's name.
    PlannedEntry planned(const SyncEntry &entry, LocalStatus status) const;
    // Removes the temporaries of a run killed between writing and renaming them; returns the
    // item files, by name.
    QStringList scanItemFiles() const;
    // Every name in the folder, lower case: what a new file must not be called.
    QSet<QString> namesInUseLower() const;

    LocalRead read(const QString &file) const;
    // Records the file as in step with the server at `etag` (its digest, size and time).
    void recordInStep(SyncEntry *entry, const QString &etag, const QByteArray &data) const;

    // Writes an item file atomically but leaves it to flush() to make it durable, so that a
    // whole batch costs one flush.
    bool writeBatched(const QString &file, const QByteArray &data, QString *error);
    // writeBatched() and recordInStep() in one, for a file that is not there yet: it is
    // written nameless and linked under its name once whole, and its size and time come from
    // the write itself. False with *taken when a file has the name: then nothing is written.
    bool writeNewInStep(SyncEntry *entry, const QString &etag, const QByteArray &data, bool *taken,
                        QString *error);
    // The way writeNewInStep() takes where no nameless write can be made: under a temporary
    // name, renamed, which also tells what went wrong when nothing can be written.
    bool writeNamedInStep(SyncEntry *entry, const QString &etag, const QByteArray &data,
                          bool *taken, QString *error);
    // What a new file came to be, as the write itself saw it.
    struct NewFile
    {
        FileDigest sha256;
        qint64 size = -1;
        qint64 mtime = -1;
    };
    // The nameless write and link of writeNewInStep() alone, which touches nothing of this
    // object but the path, so that any thread may call it. 0 or the errno (EEXIST: a file has
    // the name).
    // `folder`: an open descriptor of this folder, or AT_FDCWD.
    int linkNew(int folder, const QString &file, const QByteArray &data, NewFile *written) const;
    // Records a file written by linkNew() as in step with the server at `etag`; the next
    // flush() makes it durable.
    void recordNew(SyncEntry *entry, const QString &etag, const NewFile &written);
    int unflushedFiles() const { return m_unflushed; }
    bool flush(QString *error);

    // Keeps `data` beside `file` as <file>.conflict (or .2.conflict, ...); returns the name
    // used, empty (and *error) on failure. A copy with the same bytes is kept once.
    QString keepConflictCopy(const QString &file, const QByteArray &data, QString *error) const;
    // The vdir convention: terminal calendar and contact programs read the files "displayname"
    // and "color". metadata() is false when the file is not there; an empty value removes it.
    bool metadata(const QString &name, QString *value) const;
    bool setMetadata(const QString &name, const QString &value, QString *error) const;

private:
    QString m_path;
    QString m_extension;
    int m_unflushed = 0;
};

// Writes new item files on a thread of its own, so that a download's files are made while
// the rest of its answer is read (on ext4 the writes cost as much as reading the answer).
class NewFileWriter
{
public:
    struct Done
    {
        QString id;
        QString etag;
        QByteArray data; // kept only when the file could not be written
        int error = 0; // as LocalFolder::linkNew()
        LocalFolder::NewFile written;
    };
    explicit NewFileWriter(const LocalFolder &folder);
    ~NewFileWriter();
    NewFileWriter(const NewFileWriter &) = delete;
    NewFileWriter &operator=(const NewFileWriter &) = delete;

    void write(const QString &id, const QString &file, const QString &etag, const QByteArray &data);
    // Writes given and not yet taken.
    int pending() const;
    // Waits for every write given, and hands their outcomes over in the order given.
    QList<Done> takeAll();

private:
    struct Task
    {
        Done done;
        QString file;
    };
    void work();

    const LocalFolder &m_folder;
    int m_folderFd; // AT_FDCWD when the folder could not be opened
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_queue;
    QList<Done> m_done;
    int m_pending = 0;
    bool m_stopping = false;
    bool m_taking = false; // takeAll() waits: every write is due
    std::thread m_thread;
};

} // namespace OstrelTool
