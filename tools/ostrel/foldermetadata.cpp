/*
 * Decides, without touching file or server, how a folder's text file and the server's value come
 * together. The value recorded by the last run serves as the common ancestor: it tells which side
 * has moved since, and a non-empty server value wins unless the file alone changed.
 */
#include "foldermetadata.h"

namespace OstrelTool {

MetadataStep planMetadata(const MetadataSides &sides)
{
    MetadataStep step;
    step.value = sides.server;
    // Without a record there is no telling which side changed, so both flags stay false.
    const bool editedHere = sides.hasFile && sides.hasRecord && sides.local != sides.recorded;
    const bool changedThere = sides.hasRecord && sides.server != sides.recorded;
    // With "Work" recorded and on the server and "Job" in the file, "Job" is sent. An emptied file
    // is not sent: it gets the server's value back, if there is one.
    if (editedHere && !changedThere && !sides.local.isEmpty()) {
        step.action = MetadataStep::SendToServer;
        step.value = sides.local;
        return step;
    }
    if (editedHere && changedThere && sides.local != sides.server) {
        step.note = QStringLiteral("changed here and on the server; the server's \"%1\" replaces "
                                   "\"%2\"")
                            .arg(sides.server, sides.local);
    }
    if (sides.server.isEmpty() && sides.hasFile) {
        // Ours to remove only when it still says what this tool wrote; a file of unknown
        // origin stays, and nothing is recorded, so it is never sent either.
        if (sides.hasRecord && !editedHere) {
            step.action = MetadataStep::RemoveFile;
        } else if (!sides.hasRecord) {
            step.value = sides.local;
            step.record = false;
        }
        return step;
    }
    step.action = sides.hasFile && sides.local == sides.server ? MetadataStep::Keep
                                                               : MetadataStep::WriteFile;
    if (sides.server.isEmpty()) {
        step.action = MetadataStep::Keep; // no file, nothing to write
    }
    return step;
}

QString meaningfulDisplayName(const QString &displayName, const QString &collectionPath)
{
    const auto trimmed = [](const QString &text) {
        QString result = text.trimmed();
        while (result.startsWith(QLatin1Char('/'))) {
            result.remove(0, 1);
        }
        while (result.endsWith(QLatin1Char('/'))) {
            result.chop(1);
        }
        return result;
    };
    // Slashes are dropped for the comparison only: "/alice/calendar/" equals "alice/calendar", but
    // a name that is kept keeps its slashes.
    const QString name = trimmed(displayName);
    return name.isEmpty() || name == trimmed(collectionPath) ? QString() : displayName.trimmed();
}

} // namespace OstrelTool
