/*
 * Turns the per-collection reports of a sync into what the user reads. printSyncReport() adds the
 * counts of the reports together and hands the totals to a JSON or a text printer, while
 * printInterruptedSync() does its own sum and prints a single line. findUnresolvedConflicts() has
 * to run on a report before it is printed, as the printers take the list of leftover copies from
 * there. Console works apart from the reports: it takes error lines while collections are still
 * being synced, and a mutex and a head index keep them in collection order.
 */
#include "syncreport.h"
#include "cli.h"
#include "progress.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace OstrelTool {

QJsonObject Counts::toJson() const
{
    return {{QStringLiteral("created"), created},
            {QStringLiteral("updated"), updated},
            {QStringLiteral("deleted"), deleted}};
}

// Chained arg() calls fill the lowest marker left each time, which works here because the values
// are plain numbers: 2, 0 and 1 give "2 created, 0 updated, 1 deleted".
QString Counts::toText() const
{
    return QStringLiteral("%1 created, %2 updated, %3 deleted")
            .arg(created)
            .arg(updated)
            .arg(deleted);
}

void Counts::add(const Counts &other)
{
    created += other.created;
    updated += other.updated;
    deleted += other.deleted;
}

// Appends to the list without clearing it, so a second call on the same report would name each
// copy twice. A folder that does not exist gives no names and leaves the list as it was.
void findUnresolvedConflicts(const QString &root, CollectionReport *report)
{
    const QDir folder(QDir(root).filePath(report->folder));
    // Only files directly in the folder are looked at, not those in subfolders, and sorting by
    // name keeps the output the same from run to run.
    const QStringList copies =
            folder.entryList({QStringLiteral("*.conflict")}, QDir::Files, QDir::Name);
    for (const QString &copy : copies) {
        report->unresolved.append(report->folder + QLatin1Char('/') + copy);
    }
}

namespace {

// Conflicts, errors and unresolved copies of all collections go into flat arrays at the top level,
// in report order; the entries under "collections" carry only the counts and flags.
void printJson(const QList<CollectionReport> &reports, const QStringList &notOnServer,
               const Counts &local, const Counts &server)
{
    QJsonArray collectionsJson;
    QJsonArray conflictsJson;
    QJsonArray errorsJson;
    QJsonArray unresolvedJson;
    int waiting = 0;
    for (const CollectionReport &report : reports) {
        collectionsJson.append(QJsonObject{{QStringLiteral("url"), report.url},
                                           {QStringLiteral("folder"), report.folder},
                                           {QStringLiteral("listed"), report.listed},
                                           {QStringLiteral("local"), report.local.toJson()},
                                           {QStringLiteral("server"), report.server.toJson()},
                                           {QStringLiteral("waiting"), report.waiting}});
        waiting += report.waiting;
        for (const QString &copy : report.unresolved) {
            unresolvedJson.append(copy);
        }
        for (const Conflict &conflict : report.conflicts) {
            // The "conflictFile" key is present even without a second copy, with null as its
            // value, so a reader of the JSON can tell "no copy" from a name. Both branches are
            // spelled as QJsonValue because the conditional needs one common type.
            conflictsJson.append(QJsonObject{{QStringLiteral("file"), conflict.file},
                                             {QStringLiteral("conflictFile"),
                                              conflict.conflictFile.isEmpty()
                                                      ? QJsonValue(QJsonValue::Null)
                                                      : QJsonValue(conflict.conflictFile)},
                                             {QStringLiteral("reason"), conflict.reason}});
        }
        for (const QString &line : report.errors) {
            errorsJson.append(line);
        }
    }
    // QJsonObject keeps its keys sorted, so the order written here does not decide the order in
    // the output.
    const QJsonObject summary{
            {QStringLiteral("local"), local.toJson()},
            {QStringLiteral("server"), server.toJson()},
            {QStringLiteral("conflicts"), conflictsJson},
            {QStringLiteral("errors"), errorsJson},
            {QStringLiteral("unresolvedConflicts"), unresolvedJson},
            {QStringLiteral("waiting"), waiting},
            {QStringLiteral("collections"), collectionsJson},
            {QStringLiteral("notOnServer"), QJsonArray::fromStringList(notOnServer)}};
    writeOut(QJsonDocument(summary).toJson(QJsonDocument::Indented));
}

QString waitingText(int waiting)
{
    return waiting == 1
            ? QStringLiteral("1 local change waits to be sent (--pull-only)")
            : QStringLiteral("%1 local changes wait to be sent (--pull-only)").arg(waiting);
}

// Prints one line per collection, then the folders gone from the server, the unresolved copies and
// a summary. Of the failures it gives only the number; the lines in report.errors appear in the
// JSON form alone.
void printText(const QList<CollectionReport> &reports, const QStringList &notOnServer,
               const Counts &local, const Counts &server, int conflicts, int errors)
{
    QStringList unresolved;
    int waiting = 0;
    for (const CollectionReport &report : reports) {
        // Copies and waiting changes are gathered before the test on `listed`, because the
        // `continue` below would otherwise drop those of an unchanged collection from the summary.
        unresolved += report.unresolved;
        waiting += report.waiting;
        const QString waits =
                report.waiting > 0 ? QStringLiteral("; ") + waitingText(report.waiting) : QString();
        if (!report.listed) {
            printOut(QStringLiteral("%1: unchanged%2").arg(report.folder, waits));
            continue;
        }
        // The four strings go into one arg() call, which replaces all markers in a single pass.
        // With chained calls a folder named "%2" would have its own name taken for a marker.
        printOut(QStringLiteral("%1: here %2; on the server %3%4")
                         .arg(report.folder, report.local.toText(), report.server.toText(), waits));
        for (const Conflict &conflict : report.conflicts) {
            printOut(QStringLiteral("  conflict: %1: %2%3")
                             .arg(conflict.file, conflict.reason,
                                  conflict.conflictFile.isEmpty()
                                          ? QString()
                                          : QStringLiteral("; the local version is in %1")
                                                    .arg(conflict.conflictFile)));
        }
    }
    for (const QString &folder : notOnServer) {
        printOut(QStringLiteral("%1: not found on the server any more; left as it is").arg(folder));
    }
    for (const QString &copy : std::as_const(unresolved)) {
        printOut(QStringLiteral("unresolved conflict: %1 (keep one version, then delete the "
                                ".conflict file)")
                         .arg(copy));
    }
    // The first arg() fills %1 and %2 at once, so the two numbers that follow land in %3 and %4:
    // with 1 conflict and no failure the line ends "Conflicts: 1. Failures: 0."
    QString summary = QStringLiteral("Here: %1. On the server: %2. Conflicts: %3. Failures: %4.")
                              .arg(local.toText(), server.toText())
                              .arg(conflicts)
                              .arg(errors);
    if (!unresolved.isEmpty()) {
        summary += QStringLiteral(" Unresolved conflicts: %1.").arg(unresolved.size());
    }
    if (waiting > 0) {
        summary += QLatin1Char(' ') + waitingText(waiting) + QLatin1Char('.');
    }
    printOut(summary);
}

} // namespace

int printInterruptedSync(const QList<CollectionReport> &reports)
{
    Counts local;
    Counts server;
    qsizetype conflicts = 0;
    for (const CollectionReport &report : reports) {
        local.add(report.local);
        server.add(report.server);
        conflicts += report.conflicts.size();
    }
    // Conflicts count as finished work too: a run that changed nothing but kept 2 conflicts
    // reports "; 2 conflicts kept" instead of claiming that nothing was done.
    if (local.total() + server.total() + conflicts == 0) {
        printErr(QStringLiteral("ostrel sync: interrupted before anything was finished. The next "
                                "run does it all."));
    } else {
        printErr(QStringLiteral("ostrel sync: interrupted; saved what was finished: here %1; on "
                                "the server %2%3. The next run does the rest.")
                         .arg(local.toText(), server.toText(),
                              conflicts > 0 ? QStringLiteral("; %1 conflicts kept").arg(conflicts)
                                            : QString()));
    }
    return ExitInterrupted;
}

int printSyncReport(const QList<CollectionReport> &reports, const QStringList &notOnServer,
                    bool json)
{
    Counts local;
    Counts server;
    int conflicts = 0;
    int errors = 0;
    for (const CollectionReport &report : reports) {
        local.add(report.local);
        server.add(report.server);
        conflicts += int(report.conflicts.size());
        errors += int(report.errors.size());
    }
    if (json) {
        printJson(reports, notOnServer, local, server);
    } else {
        printText(reports, notOnServer, local, server, conflicts, errors);
    }
    // Conflicts and waiting changes do not enter the result; 0 means that no report holds an error
    // line.
    return errors;
}

// Valid indexes run from 0 to count - 1, in the order in which the lines are to appear. The
// Progress object is not owned, must outlive the Console and must not be null.
Console::Console(int count, Progress *progress)
    : m_pending(count), m_done(count, false), m_progress(progress)
{ }

// Has to be called before finish() for the same index: a line queued for an index that m_head has
// already passed is not printed. Printing happens under the lock, so lines of two threads cannot
// mix.
void Console::error(int index, const QString &line)
{
    QMutexLocker lock(&m_mutex);
    if (index == m_head) {
        m_progress->clear();
        printErr(line);
    } else {
        m_pending[index].append(line);
    }
}

// Moves the head past every finished collection in a row. With three collections, finish(1) first
// only sets its flag; finish(0) then moves the head to 1 and prints its queue, goes on to 2 as 1
// is done, prints what 2 has queued so far and stops there. Later errors of 2 are printed at once.
void Console::finish(int index)
{
    QMutexLocker lock(&m_mutex);
    m_done[index] = true;
    while (m_head < m_pending.size() && m_done[m_head]) {
        ++m_head;
        // The bound is tested again because the increment may just have moved the head past the
        // last collection.
        if (m_head < m_pending.size() && !m_pending[m_head].isEmpty()) {
            m_progress->clear();
            for (const QString &line : std::as_const(m_pending[m_head])) {
                printErr(line);
            }
            m_pending[m_head].clear();
        }
    }
}

} // namespace OstrelTool
