#include "syncplan.h"

namespace OstrelTool {

SyncPlan::NewItem planNewItem(const QString &id, const QString &file, QStringList *unknownFiles)
{
    // A file of that name is most likely this very item, written by a run that ended
    // before it recorded it: compared, rather than sent as a new item or kept twice.
    return {id, file, unknownFiles->removeOne(file)};
}

SyncPlan planSync(const QMap<QString, PlannedEntry> &entries, const QStringList &untracked,
                  const ServerView &server, const QString &extension, bool pullOnly)
{
    SyncPlan plan;
    QStringList unknownFiles = untracked;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString &id = it.key();
        const PlannedEntry &entry = it.value();
        const bool listed = server.listed.contains(id);
        const bool deleted = server.deleted.contains(id);
        const bool changed = server.changed.contains(id);

        if (entry.status == LocalStatus::Unconfirmed) {
            if (listed) {
                plan.fetch.insert(id,
                                  entry.fileExists ? FetchPurpose::Compare : FetchPurpose::Pull);
            } else if (deleted) {
                // Recorded before a create or a first download that never completed: the
                // file, if any, is left as a new local file.
                plan.forget.append(id);
                if (entry.plainFile && entry.file.endsWith(extension)) {
                    unknownFiles.append(entry.file);
                }
            }
            continue;
        }
        if (deleted) {
            if (entry.status == LocalStatus::Unchanged) {
                plan.deleteHere.append(id);
                continue;
            }
            if (entry.status == LocalStatus::Changed) {
                plan.conflicts.append(
                        {entry.file,
                         pullOnly ? QStringLiteral("changed here, deleted on the server; kept here")
                                  : QStringLiteral("changed here, deleted on the server; "
                                                   "created again on the server")});
                unknownFiles.append(entry.file);
            }
            plan.forget.append(id);
            continue;
        }
        if (changed && listed) {
            switch (entry.status) {
            case LocalStatus::Unchanged:
                plan.fetch.insert(id, FetchPurpose::Pull);
                break;
            case LocalStatus::Missing:
                plan.fetch.insert(id, FetchPurpose::Restore);
                break;
            default:
                plan.fetch.insert(id, FetchPurpose::Compare);
                break;
            }
            continue;
        }
        if (pullOnly) {
            continue;
        }
        if (entry.status == LocalStatus::Changed && listed) {
            plan.modify.append(id);
        } else if (entry.status == LocalStatus::Missing && listed && server.complete) {
            // Only a complete listing has the last word on what is there; until one comes,
            // the file stays deleted here and the item stays on the server.
            plan.deleteOnServer.append(id);
        }
    }

    for (auto it = server.listed.cbegin(); it != server.listed.cend(); ++it) {
        if (entries.contains(it.key())) {
            continue;
        }
        const SyncPlan::NewItem item = planNewItem(it.key(), it.value(), &unknownFiles);
        plan.newItems.append(item);
        plan.fetch.insert(it.key(), item.adopt ? FetchPurpose::Adopt : FetchPurpose::Pull);
    }

    if (!pullOnly) {
        plan.create = unknownFiles;
    }
    return plan;
}

} // namespace OstrelTool
