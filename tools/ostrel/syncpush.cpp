#include "cli.h"
#include "collectionsync.h"
#include "filenames.h"
#include "interruption.h"
#include "jobpool.h"

#include <QUuid>

// How a collection's sync sends the local changes: deletions, then creations, then changes,
// a few at a time; a conflict keeps both versions.
namespace OstrelTool {

namespace {

constexpr int WritesInFlight = 4;

} // namespace

bool CollectionSync::readToSend(const QString &file, LocalRead *local)
{
    *local = m_folder.read(file);
    if (!local->ok) {
        error(QStringLiteral("cannot read %1").arg(pathOf(file)));
        return false;
    }
    if (isWholeItem(local->data, m_folder.extension())) {
        return true;
    }
    error(QStringLiteral("%1: %2 (empty or cut short); not sent")
                  .arg(relative(file),
                       m_folder.extension() == QLatin1String(".vcf")
                               ? QStringLiteral("not a vCard")
                               : QStringLiteral("not a calendar object")));
    return false;
}

void CollectionSync::recordSent(const QString &oldId, const Ostrel::DavItem &written,
                                const LocalRead &sent)
{
    SyncEntry entry = m_state->items.take(oldId);
    // The refresh after a write may fail; an empty etag makes the next run compare instead.
    entry.setEtag(written.etag());
    entry.sha256 = FileDigest::of(sent.data);
    entry.size = sent.size;
    entry.mtime = sent.mtime;
    entry.sentSha256.clear();
    const QString id = written.url().toDisplayString();
    m_state->items.insert(id, entry);
    Ostrel::DavItem listed = written;
    listed.setData(QByteArray());
    m_listed.insert(id, listed);
    m_stateChanged = true;
}

void CollectionSync::answered(const QString &id, const Ostrel::DavJobBase *job)
{
    // The server answered: what it did is known now, and no later run is to guess it.
    if (job->latestResponseCode() != 0 && m_state->items.contains(id)
        && !m_state->items.value(id).sentSha256.isEmpty()) {
        m_state->items[id].sentSha256.clear();
        m_stateChanged = true;
    }
}

void CollectionSync::writeFailed(const QString &file, const Ostrel::DavJobBase *job)
{
    error(QStringLiteral("%1: %2").arg(relative(file), errorLine(job)));
}

void CollectionSync::push()
{
    JobPool pool(WritesInFlight);
    pool.setRetryPolicy(busyServerRetries(retryAnnouncer(QStringLiteral("sync"), m_state->url)));
    // Deletions first, and finished before anything is created: a file renamed here is the
    // deletion and the creation of one UID, and servers refuse a second item with a UID they
    // still hold.
    pushDeletions(&pool);
    pool.run();
    if (Interruption::requested() || !pushCreations(&pool) || !pushModifications(&pool)) {
        return;
    }
    pool.run();
    checkpoint(true);
    if (!Interruption::requested()) {
        fetch(m_compareAfterPush);
    }
}

void CollectionSync::pushDeletions(JobPool *pool)
{
    const Ostrel::Protocol protocol = m_collection.url().protocol();
    for (const QString &id : std::as_const(m_toDelete)) {
        const SyncEntry entry = m_state->items.value(id);
        const QUrl url = urlFor(id);
        pool->add(
                [url, entry, protocol]() -> Errand * {
                    return new Ostrel::DavItemDeleteJob(
                            Ostrel::DavItem(Ostrel::DavUrl(url, protocol), QString(), QByteArray(),
                                            entry.etagText()));
                },
                [this, id, entry](Errand *finished) {
                    auto *job = static_cast<Ostrel::DavItemDeleteJob *>(finished);
                    crashPointForTests("after-write");
                    const int fresh = job->hasConflict() ? job->freshResponseCode() : 0;
                    if (!job->error()) {
                        m_state->items.remove(id);
                        m_stateChanged = true;
                        ++m_report->server.deleted;
                    } else if (fresh >= 200 && fresh < 300) {
                        // Changed on the server since: that change is not thrown away.
                        if (takeServerVersion(id, job->freshItem())) {
                            conflict(entry.file, QString(),
                                     QStringLiteral("deleted here, changed on the server; "
                                                    "restored"));
                            ++m_report->local.created;
                        }
                    } else if (fresh == 404 || fresh == 410) {
                        m_state->items.remove(id);
                        m_stateChanged = true;
                    } else {
                        writeFailed(entry.file, job);
                    }
                    checkpoint(false);
                });
    }
}

bool CollectionSync::pushCreations(JobPool *pool)
{
    const Ostrel::Protocol protocol = m_collection.url().protocol();
    // Every create is recorded before any is sent with one save for all, before any is sent.
    struct Create
    {
        QString file;
        QString id;
        QUrl url;
        LocalRead local;
    };
    QList<Create> creates;
    auto idOf = [](const QUrl &u) { return u.toDisplayString(QUrl::RemoveUserInfo); };
    for (const QString &file : std::as_const(m_toCreate)) {
        Create create;
        create.file = file;
        if (!readToSend(file, &create.local)) {
            continue;
        }
        QString name = serverNameForUid(itemUid(create.local.data), m_folder.extension());
        create.url = m_collection.url().url().resolved(QUrl(name));
        if (m_state->items.contains(idOf(create.url)) || m_listed.contains(idOf(create.url))) {
            // Another item already has the name this UID gives.
            name = QUuid::createUuid().toString(QUuid::WithoutBraces) + m_folder.extension();
            create.url = m_collection.url().url().resolved(QUrl(name));
        }
        create.id = idOf(create.url);
        // If the run ends before the answer, the next one finds the item on the server (done,
        // whatever the server made of the bytes) or does not (and creates it again): never a
        // lost or doubled item.
        SyncEntry pending;
        pending.file = file;
        pending.sentSha256 = FileDigest::of(create.local.data);
        m_state->items.insert(create.id, pending);
        m_stateChanged = true;
        creates.append(create);
    }
    if (!checkpoint(true)) {
        return false;
    }
    for (const Create &create : std::as_const(creates)) {
        pool->add(
                [create, protocol]() -> Errand * {
                    return new Ostrel::DavItemCreateJob(
                            Ostrel::DavItem(Ostrel::DavUrl(create.url, protocol),
                                            uploadContentType(create.local.data, protocol),
                                            create.local.data, QString()));
                },
                [this, create](Errand *finished) {
                    auto *job = static_cast<Ostrel::DavItemCreateJob *>(finished);
                    crashPointForTests("after-write");
                    answered(create.id, job);
                    if (!job->error()) {
                        recordSent(create.id, job->item(), create.local);
                        ++m_report->server.created;
                    } else if (job->hasConflict()) {
                        // Something is at that URL already: compare it with the file.
                        m_compareAfterPush.insert(create.id, FetchPurpose::Compare);
                    } else {
                        writeFailed(create.file, job);
                        if (job->latestResponseCode() != 0) {
                            // The server answered: nothing was created.
                            m_state->items.remove(create.id);
                            m_stateChanged = true;
                        }
                    }
                    checkpoint(false);
                });
    }
    return true;
}

bool CollectionSync::pushModifications(JobPool *pool)
{
    const Ostrel::Protocol protocol = m_collection.url().protocol();
    struct Modify
    {
        QString id;
        LocalRead local;
    };
    QList<Modify> modifies;
    for (const QString &id : std::as_const(m_toModify)) {
        Modify modify{id, {}};
        // Left as it is, entry included: the file is sent once it is whole again.
        if (!readToSend(m_state->items.value(id).file, &modify.local)) {
            continue;
        }
        // Recorded before it is sent: if the answer never comes, the next run can tell its own
        // change on the server from someone else's.
        m_state->items[id].sentSha256 = FileDigest::of(modify.local.data);
        m_stateChanged = true;
        modifies.append(modify);
    }
    if (!checkpoint(true)) {
        return false;
    }
    for (const Modify &modify : std::as_const(modifies)) {
        const QString &id = modify.id;
        const LocalRead &local = modify.local;
        const SyncEntry entry = m_state->items.value(id);
        const QUrl url = urlFor(id);
        pool->add(
                [url, local, entry, protocol]() -> Errand * {
                    return new Ostrel::DavItemModifyJob(Ostrel::DavItem(
                            Ostrel::DavUrl(url, protocol), uploadContentType(local.data, protocol),
                            local.data, entry.etagText()));
                },
                [this, id, local, entry](Errand *finished) {
                    auto *job = static_cast<Ostrel::DavItemModifyJob *>(finished);
                    crashPointForTests("after-write");
                    answered(id, job);
                    const int fresh = job->hasConflict() ? job->freshResponseCode() : 0;
                    if (!job->error()) {
                        recordSent(id, job->item(), local);
                        ++m_report->server.updated;
                    } else if (fresh >= 200 && fresh < 300) {
                        resolve(id, job->freshItem(), local.data,
                                QStringLiteral("changed here and on the server"));
                    } else if (fresh == 404 || fresh == 410) {
                        // Deleted on the server meanwhile: the file stays and goes up again as
                        // a new item next time.
                        m_state->items.remove(id);
                        m_stateChanged = true;
                        conflict(entry.file, QString(),
                                 QStringLiteral("changed here, deleted on the server; kept here"));
                    } else {
                        writeFailed(entry.file, job);
                    }
                    checkpoint(false);
                });
    }
    return true;
}

} // namespace OstrelTool
