#include "collectionsync.h"

// Writes whose answer never came: the run was killed or stopped after sending them. Their
// bytes' digest was recorded before they went out, so what the server holds now tells whether
// they arrived. An arrived write is done: the server's copy is taken as in step with the bytes
// sent, however the server rewrote them (Radicale orders the properties its own way), and the
// local file is left as it is, as after a write whose answer came. Taking the server's copy
// for a change made there would report a conflict that nobody made.
namespace OstrelTool {

void CollectionSync::settleWritesInFlight()
{
    const QStringList ids = m_state->items.keys();
    for (const QString &id : ids) {
        const SyncEntry recorded = m_state->items.value(id);
        if (recorded.sentSha256.isEmpty()) {
            continue;
        }
        const auto listed = m_listed.constFind(id);
        const bool onServer = listed != m_listed.cend();
        // A create arrived if anything is at its URL (named after its UID, or at random); a
        // change, if the etag moved on from the one it was sent against.
        const bool arrived = onServer
                && (recorded.etag.isEmpty()
                    || (!listed->etag().isEmpty() && listed->etag() != recorded.etagText()));
        if (!onServer && !m_listingComplete) {
            // Not known yet: a later listing tells.
            continue;
        }
        SyncEntry &entry = m_state->items[id];
        entry.sentSha256.clear();
        m_stateChanged = true;
        if (!arrived) {
            // Never arrived: the plan sends it again (or forgets a create gone from the server).
            continue;
        }
        entry.sha256 = recorded.sentSha256;
        entry.setEtag(listed->etag());
        // Hashed again: the file may have changed since it was sent.
        entry.size = -1;
        entry.mtime = -1;
        m_changedOnServer.remove(id);
        m_localStatus.insert(id, localStatus(id));
        if (recorded.etag.isEmpty()) {
            ++m_report->server.created;
        } else {
            ++m_report->server.updated;
        }
        ++m_writesConfirmed;
    }
}

} // namespace OstrelTool
