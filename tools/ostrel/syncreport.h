#pragma once

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

// What a sync did, per collection and in all: the counts, the conflicts and the failures, and
// the text or JSON that tells the user.
namespace OstrelTool {

class Progress;

struct Counts
{
    int created = 0;
    int updated = 0;
    int deleted = 0;

    QJsonObject toJson() const;
    QString toText() const;
    void add(const Counts &other);
    int total() const { return created + updated + deleted; }
};

struct Conflict
{
    QString file; // relative to DIR
    QString conflictFile; // relative to DIR; empty when no second copy was needed
    QString reason;
};

struct CollectionReport
{
    QString url;
    QString folder;
    bool listed = false;
    Counts local;
    Counts server;
    QList<Conflict> conflicts;
    QStringList errors;
    int waiting = 0; // local changes not sent: a pull-only run
    QStringList unresolved; // .conflict copies in the folder after the run, relative to DIR
};

// Fills report->unresolved from the folder under `root`: a conflict stays unresolved until
// its .conflict copy is deleted.
void findUnresolvedConflicts(const QString &root, CollectionReport *report);

// Prints the report (`notOnServer`: folders whose collection is gone) as JSON or text;
// returns the count of failures. Unresolved conflicts are listed on every run.
int printSyncReport(const QList<CollectionReport> &reports, const QStringList &notOnServer,
                    bool json);

// The one line of a sync stopped by SIGINT or SIGTERM: what was finished and kept; returns
// ExitInterrupted.
int printInterruptedSync(const QList<CollectionReport> &reports);

// Error lines of collections synced at once, in the order of the collections: those of the
// first unfinished one are printed at once, the others when their turn comes.
class Console
{
public:
    Console(int count, Progress *progress);

    void error(int index, const QString &line);
    void finish(int index);

private:
    QMutex m_mutex;
    int m_head = 0;
    QList<QStringList> m_pending;
    QList<bool> m_done;
    Progress *m_progress;
};

} // namespace OstrelTool
