#include "cli.h"
#include "collectionsync.h"
#include "filenames.h"
#include "progress.h"

#include <ferry.h>

#include <cerrno>
#include <limits>
#include <memory>

// How a collection's sync learns what changed on the server: a first download lists with
// data; later, a sync-collection report asks for the changes since the stored token, or from
// the empty token for every etag and a token; where the server has no such report, the etags
// are listed and compared.
namespace OstrelTool {

bool CollectionSync::isOnCollectionOrigin(const Ostrel::DavItem &item)
{
    // Credentials go only where the collection is; an href naming another server would carry
    // them there.
    if (!Ferry::isSameOrigin(item.url().url(), m_collection.url().url())) {
        error(QStringLiteral("%1: skipping an item on another server: %2")
                      .arg(m_state->url, item.url().toDisplayString()));
        return false;
    }
    return true;
}

bool CollectionSync::listItems(bool withData, bool streamed)
{
    auto cache = std::make_shared<Ostrel::EtagCache>();
    for (auto it = m_state->items.cbegin(); it != m_state->items.cend(); ++it) {
        // An unknown etag is left out, so that the item always counts as changed.
        if (!it->etag.isEmpty() && !it->sha256.isEmpty()) {
            cache->setEtag(it.key(), it->etagText());
        }
    }
    int streamedItems = 0;
    bool allOnOrigin = true;
    qint64 takingNanos = 0; // writing the streamed items is no cost of the listing
    if (streamed) {
        m_streamed = true;
        m_namesInUseLower = m_folder.namesInUseLower();
        m_progress->setLabel(m_state->folder);
    }
    std::unique_ptr<Ostrel::DavItemsListJob> job;
    const std::function<Ostrel::DavItemsListJob *()> make = [&] {
        auto *listing = new Ostrel::DavItemsListJob(m_collection.url(), cache);
        listing->setFetchItemData(withData);
        if (streamed) {
            // Each item's file is written as it arrives, so that no item's data waits for the
            // others: memory holds one answer's pieces, not the collection.
            listing->setKeepItems(false);
            QObject::connect(listing, &Ostrel::DavItemsListJob::itemListed,
                             [this, &streamedItems, &allOnOrigin,
                              &takingNanos](const Ostrel::DavItem &item) {
                                 QElapsedTimer taking;
                                 taking.start();
                                 ++streamedItems;
                                 allOnOrigin = takeListed(item) && allOnOrigin;
                                 takingNanos += taking.nsecsElapsed();
                             });
        }
        return listing;
    };
    if (streamed) {
        m_writer = std::make_unique<NewFileWriter>(m_folder);
    }
    QElapsedTimer clock;
    clock.start();
    const bool ok = runJobRetrying(job, make, retryAnnouncer(QStringLiteral("sync"), m_state->url));
    takeWrites();
    m_writer.reset();
    const double seconds = (clock.nsecsElapsed() - takingNanos) / 1e9;
    notePulled(0);
    m_report->listed = true;
    if (!ok) {
        error(QStringLiteral("%1: listing failed, nothing is deleted on either side this time: %2")
                      .arg(m_state->url, errorLine(job.get())));
    }
    m_listingComplete = ok && allOnOrigin;

    const Ostrel::DavItem::List items = job->items();
    for (const Ostrel::DavItem &item : items) {
        if (!isOnCollectionOrigin(item)) {
            m_listingComplete = false;
            continue;
        }
        m_listed.insert(item.url().toDisplayString(), item);
    }
    const int listedCount = streamed ? streamedItems : int(items.size());
    // An etag listing costs about what one with data does (Radicale 0.35 s and 0.37 s, Xandikos
    // 0.29 s and 0.31 s, 1,000 to 5,000 events): either tells what listing with data would.
    if (ok && listedCount > 0 && (withData || m_costs.listSecs < 0)) {
        m_costs.setListing(seconds, listedCount);
    }
    const Ostrel::DavItem::List changed = job->changedItems();
    for (const Ostrel::DavItem &item : changed) {
        m_changedOnServer.insert(item.url().toDisplayString());
    }
    if (m_listingComplete) {
        const QStringList deleted = job->deletedItems();
        for (const QString &id : deleted) {
            m_deletedOnServer.insert(id);
        }
        // Entries left out of the cache (etag unknown) are gone too when nothing listed them.
        // Streamed, the entries are the listed items.
        for (auto it = m_state->items.cbegin(); !streamed && it != m_state->items.cend(); ++it) {
            if (!cache->contains(it.key()) && !m_listed.contains(it.key())) {
                m_deletedOnServer.insert(it.key());
            }
        }
    }
    return ok;
}

void CollectionSync::notePulled(int count)
{
    // Counted and shown in steps: the bar is drawn whenever it is full, which a total grown
    // by one item at a time would make it after every item.
    constexpr int Step = 100;
    m_pulledUnshown += count;
    if (m_pulledUnshown >= Step || (count == 0 && m_pulledUnshown > 0)) {
        m_progress->addTotal(m_pulledUnshown);
        m_progress->advance(m_pulledUnshown);
        m_pulledUnshown = 0;
    }
}

bool CollectionSync::takeListed(const Ostrel::DavItem &item)
{
    if (!isOnCollectionOrigin(item)) {
        return false;
    }
    // Kept for every item of the collection: as long as it is, not as the answer's reader
    // grew it (twice as long at 50,000 vCards).
    QString id = item.url().toDisplayString();
    id.squeeze();
    if (m_state->items.contains(id)) {
        return true;
    }
    const QString extension = m_folder.extension();
    const SyncPlan::NewItem planned = planNewItem(
            id, safeFileName(hrefLeafName(item.url().url().path(QUrl::FullyEncoded)), extension),
            &m_unknownFiles);
    SyncEntry entry;
    entry.file = planned.adopt ? planned.file
                               : distinctFileName(planned.file, extension, id, m_namesInUseLower);
    m_namesInUseLower.insert(entry.file.toLower());
    m_state->items.insert(id, entry);
    m_stateChanged = true;
    const FetchPurpose purpose = planned.adopt ? FetchPurpose::Adopt : FetchPurpose::Pull;
    if (entry.file != planned.file) {
        // A name other than the href's is found again after a crash only through the state.
        checkpoint(true);
    }
    if (item.data().isEmpty()) {
        m_listed.insert(id, item);
        m_toFetch.insert(id, purpose);
        return true;
    }
    notePulled(1);
    if (planned.adopt) {
        fetched(id, item, purpose);
        return true;
    }
    m_writer->write(id, entry.file, item.etag(), item.data());
    checkpoint(false);
    return true;
}

void CollectionSync::takeWrites()
{
    if (!m_writer) {
        return;
    }
    const QList<NewFileWriter::Done> done = m_writer->takeAll();
    for (const NewFileWriter::Done &write : done) {
        SyncEntry &entry = m_state->items[write.id];
        if (write.error == 0) {
            m_folder.recordNew(&entry, write.etag, write.written);
            ++m_report->local.created;
            continue;
        }
        bool taken = write.error == EEXIST;
        QString message;
        // Where no nameless write can be made, the file is written the other way.
        if (!taken && m_folder.writeNamedInStep(&entry, write.etag, write.data, &taken, &message)) {
            ++m_report->local.created;
        } else if (taken) {
            // Written meanwhile by another program: compared, both kept if they differ.
            const Ostrel::DavItem item(
                    Ostrel::DavUrl(urlFor(write.id), m_collection.url().protocol()), QString(),
                    write.data, write.etag);
            fetched(write.id, item, FetchPurpose::Pull);
        } else {
            error(message);
        }
    }
}

namespace {

// Whether the sync-collection report should bring the changed items' data along. Measured:
// Radicale fetches for 0.2 ms per item, so the changed items go in one multiget after the
// report, whose cost then depends on nothing but them. Xandikos takes about as long per item
// in the report as in a multiget or a GET (12 ms at 1,000 events, 55-70 ms at 5,000), where
// its listing with data costs 0.35 s and 1.6-2 s in all: at 1,000 events the data of 10
// changed items is best in the report, at 5,000 the 50 changed are best taken by the listing
// after it. So the data comes along where fetching is dear (over 2 ms per item) and the last
// run's count of changes at that price stays below the listing's cost.
constexpr double DataInReportAboveSecs = 0.002;
// Below this a listing costs about what the report does, and the report is asked: what it
// tells does not hang on the last run's count of changes.
constexpr double ListingWorthSkippingReportSecs = 0.1;
const QString lastChangesKey = QStringLiteral("lastChanges");

} // namespace

void CollectionSync::noteChangeCount()
{
    const QString changes = QString::number(m_changedOnServer.size());
    if (m_state->hints.value(lastChangesKey) != changes) {
        m_state->hints.insert(lastChangesKey, changes);
        m_stateChanged = true;
    }
}

CollectionSync::ChangesAnswer CollectionSync::askForChanges(const QString &token, bool withData)
{
    std::unique_ptr<Ostrel::DavSyncCollectionJob> job;
    const std::function<Ostrel::DavSyncCollectionJob *()> make = [&] {
        auto *changes = new Ostrel::DavSyncCollectionJob(m_collection.url(), token);
        changes->setFetchItemData(withData);
        return changes;
    };
    m_report->listed = true;
    if (!runJobRetrying(job, make, retryAnnouncer(QStringLiteral("sync"), m_state->url))) {
        if (job->isTokenInvalid()) {
            return ChangesAnswer::TokenInvalid;
        }
        const int code = job->latestResponseCode();
        // Refused from the empty token, short of a login or a busy server: no such report
        // here, whatever the status says (some servers answer 404 to a report they lack).
        const bool refusedFromScratch = token.isEmpty() && code >= 400 && code < 500 && code != 401
                && code != 407 && code != 408 && code != 429;
        if (job->isUnsupported() || refusedFromScratch) {
            return ChangesAnswer::Unsupported;
        }
        error(QStringLiteral("%1: asking for changes failed, nothing is deleted on either side "
                             "this time: %2")
                      .arg(m_state->url, errorLine(job.get())));
        m_listingComplete = false;
        return ChangesAnswer::Failed;
    }
    const Ostrel::DavItem::List changed = job->changedItems();
    const QStringList removed = job->removedIds();
    // A server whose tokens count whole seconds reports nothing for a change made in the
    // second of the token; the change tag tells.
    if (changed.isEmpty() && removed.isEmpty() && m_collection.CTag() != m_state->ctag) {
        return ChangesAnswer::NotTrusted;
    }
    bool complete = !job->isTruncated();
    for (const Ostrel::DavItem &item : changed) {
        if (!isOnCollectionOrigin(item)) {
            complete = false;
            continue;
        }
        const QString id = item.url().toDisplayString();
        m_listed.insert(id, item);
        const auto entry = m_state->items.constFind(id);
        // Our own writes come back with the etag they were recorded with.
        if (entry == m_state->items.cend() || entry->sha256.isEmpty() || entry->etag.isEmpty()
            || entry->etagText() != item.etag()) {
            m_changedOnServer.insert(id);
        }
    }
    for (const QString &id : removed) {
        if (m_state->items.contains(id) && !m_listed.contains(id)) {
            m_deletedOnServer.insert(id);
        }
    }
    const bool fromScratch = token.isEmpty();
    const Ostrel::Protocol protocol = m_collection.url().protocol();
    for (auto it = m_state->items.cbegin(); it != m_state->items.cend(); ++it) {
        if (m_listed.contains(it.key()) || m_deletedOnServer.contains(it.key())) {
            continue;
        }
        if (fromScratch && complete) {
            // From the empty token the answer names every member.
            m_deletedOnServer.insert(it.key());
        } else {
            // Every other entry is on the server as it was recorded.
            m_listed.insert(it.key(),
                            Ostrel::DavItem(Ostrel::DavUrl(urlFor(it.key()), protocol), QString(),
                                            QByteArray(), it->etagText()));
        }
    }
    m_listingComplete = complete;
    m_newSyncToken = job->syncToken();
    noteChangeCount();
    return ChangesAnswer::Done;
}

// The plan per collection: the cheapest way to learn what changed (see the top of the file).
bool CollectionSync::learnServerChanges()
{
    bool anyConfirmed = false;
    bool allConfirmed = true;
    for (auto it = m_localStatus.cbegin(); it != m_localStatus.cend(); ++it) {
        const bool confirmed = it.value() != LocalStatus::Unconfirmed;
        anyConfirmed = anyConfirmed || confirmed;
        allConfirmed = allConfirmed && confirmed;
    }
    if (!anyConfirmed) {
        m_newSyncToken = m_collection.syncToken();
        // Nothing recorded: every listed item is new, and its file can be named as it comes.
        // No token is taken now: a sync-collection report from the empty token would bring
        // one along, but costs more than the listing where it carries the data at all
        // (Radicale 3.1 0.95 s at 5,000 events, the listing 0.42 s; Xandikos 0.2.8 leaves the
        // data out). The first run that finds a change asks from the empty token instead.
        return listItems(listingWithDataAllowed(),
                         listingWithDataAllowed() && m_state->items.isEmpty());
    }
    // Without a token the report is asked from the empty one: it names every member with its
    // etag, which makes it a listing, and brings the token along (Radicale 0.93 s at 5,000
    // events, where an etag listing takes 0.5 s and discovery with the token 0.62 s; Xandikos
    // 0.23 s, its etag listing 0.8-3 s). So it is also how an unconfirmed entry (a create
    // whose answer never came, a download cut short) is looked for: from a stored token only
    // a listing would tell whether it is there.
    QString token = allConfirmed ? m_state->syncToken : QString();
    double cheapest = std::numeric_limits<double>::infinity();
    for (const double perItem : {m_costs.multigetPerItem, m_costs.getPerItem}) {
        if (perItem >= 0) {
            cheapest = qMin(cheapest, perItem);
        }
    }
    bool expectedKnown = false;
    const int expected = m_state->hints.value(lastChangesKey).toInt(&expectedKnown);
    const bool fetchingDear = !qIsInf(cheapest) && cheapest > DataInReportAboveSecs && expectedKnown
            && m_costs.listSecs >= 0;
    if (!token.isEmpty() && !m_state->syncCollectionUnsupported && fetchingDear
        && m_costs.listSecs >= ListingWorthSkippingReportSecs
        && expected * cheapest >= m_costs.listSecs && listingWithDataAllowed()) {
        // The changes would be fetched by a listing with data after the report anyway:
        // Xandikos takes 0.3 s for the report and 3.5 s for 50 items fetched at 5,000 events,
        // 0.9-1.2 s for the listing. The token, from before the listing, stays good.
        m_newSyncToken = token;
        const bool listed = listItems(true, false);
        if (listed && m_listingComplete) {
            noteChangeCount();
        }
        return listed;
    }
    while (!m_state->syncCollectionUnsupported) {
        const bool withData =
                !token.isEmpty() && fetchingDear && expected * cheapest < m_costs.listSecs;
        const ChangesAnswer answer = askForChanges(token, withData);
        if (answer == ChangesAnswer::Done) {
            return true;
        }
        if (answer == ChangesAnswer::Failed) {
            return false;
        }
        m_listed.clear();
        m_changedOnServer.clear();
        m_deletedOnServer.clear();
        if (answer == ChangesAnswer::Unsupported) {
            m_state->syncCollectionUnsupported = true;
            m_state->syncToken.clear();
            m_stateChanged = true;
            break;
        }
        if (answer == ChangesAnswer::NotTrusted) {
            // A token from before the listing stays good: what it reports again, the etags
            // tell apart.
            m_newSyncToken = token;
            return listItems(false, false);
        }
        if (token.isEmpty()) {
            break;
        }
        // An invalid token: asked again from the empty one.
        token.clear();
        m_state->syncToken.clear();
        m_stateChanged = true;
    }
    m_newSyncToken = m_state->syncCollectionUnsupported ? QString() : m_collection.syncToken();
    return listItems(false, false);
}

} // namespace OstrelTool
