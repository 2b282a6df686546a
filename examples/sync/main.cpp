// ostrelsync URL DIR [carddav]: mirrors every calendar (or address book) of an account into
// DIR/<collection>/, one file per item, and sends local changes back. The program of the
// "Getting started" page; it waits for each job with exec() to read as a straight line.
#include <Ostrel/Ostrel>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QSet>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

//! [run]
// Runs a job to its end and hands it over: exec() keeps a job that is not auto-deleted, so
// its results can be read; the unique_ptr is its owner from then on.
template<typename Job>
std::unique_ptr<Job> run(Job *job)
{
    job->setAutoDelete(false);
    job->exec();
    return std::unique_ptr<Job>(job);
}
//! [run]

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

// What the folder knew of each item at the end of the last run.
struct Known
{
    QString url; // the item's URL without user info: its remote id
    QString etag;
    QByteArray hash; // of the file as last written or sent
};

QByteArray hashOf(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QString fileNameFor(const QUrl &itemUrl)
{
    return itemUrl.fileName();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The state file: one line per item, "file name TAB url TAB etag TAB hash".
QHash<QString, Known> loadState(const QDir &folder)
{
    QHash<QString, Known> known;
    const QList<QByteArray> lines = readFile(folder.filePath(QStringLiteral(".state"))).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 4)
            known.insert(QString::fromUtf8(fields[0]),
                         {QString::fromUtf8(fields[1]), QString::fromUtf8(fields[2]), fields[3]});
    }
    return known;
}

bool saveState(const QDir &folder, const QHash<QString, Known> &known)
{
    QByteArray text;
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        text += it.key().toUtf8() + '\t' + it->url.toUtf8() + '\t' + it->etag.toUtf8() + '\t'
                + it->hash + '\n';
    }
    return writeFile(folder.filePath(QStringLiteral(".state")), text);
}

// The item's URL as the jobs want it: with the account's credentials, which the library
// sends to that origin only.
Ostrel::DavUrl withCredentials(const QString &remoteId, const Ostrel::DavUrl &collection)
{
    QUrl url(remoteId);
    url.setUserInfo(collection.url().userInfo());
    return Ostrel::DavUrl(url, collection.protocol());
}

//! [conflict]
// A 412 answer: the item changed on the server since the version the file was made from. The
// job has fetched the server's copy; it takes the file, and the local version goes beside it
// for the user to merge.
bool keepServerCopy(const QDir &folder, const QString &name, const QByteArray &local,
                    const Ostrel::DavItem &server)
{
    if (!writeFile(folder.filePath(name + QStringLiteral(".local")), local)
        || !writeFile(folder.filePath(name), server.data()))
        return false;
    say(QStringLiteral("conflict: %1 changed on the server; your version is in %1.local")
                .arg(name));
    return true;
}
//! [conflict]

struct Counts
{
    int fetched = 0;
    int removed = 0;
    int written = 0;
    int created = 0;
    int conflicts = 0;
};

bool syncCollection(const Ostrel::DavCollection &collection, QDir folder)
{
    const Ostrel::DavUrl collectionUrl = collection.url();
    QHash<QString, Known> known = loadState(folder);
    Counts counts;

    //! [list]
    // The cache holds the etag of every item as the folder has it; the listing compares.
    auto cache = std::make_shared<Ostrel::EtagCache>();
    for (const Known &item : std::as_const(known))
        cache->setEtag(item.url, item.etag);
    auto list = run(new Ostrel::DavItemsListJob(collectionUrl, cache));
    if (list->error()) {
        say(QStringLiteral("listing failed: ") + list->errorText());
        return false;
    }
    // New or changed on the server, and gone from it.
    const Ostrel::DavItem::List changed = list->changedItems();
    const QStringList deleted = list->deletedItems();
    //! [list]

    // Local edits: a file whose bytes differ from what was last written or sent.
    QHash<QString, QString> fileOfId;
    QSet<QString> editedIds;
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        fileOfId.insert(it->url, it.key());
        if (hashOf(readFile(folder.filePath(it.key()))) != it->hash)
            editedIds.insert(it->url);
    }

    //! [fetch]
    // An item edited on both sides is left to the write-back, which meets the conflict.
    QStringList toFetch;
    for (const Ostrel::DavItem &item : changed) {
        if (!editedIds.contains(item.url().toDisplayString()))
            toFetch.append(item.url().url().toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded));
    }
    Ostrel::DavItem::List fetched;
    if (!toFetch.isEmpty() && Ostrel::ProtocolInfo::useMultiget(collectionUrl.protocol())) {
        // One request for all of them.
        auto multiget = run(new Ostrel::DavItemsFetchJob(collectionUrl, toFetch));
        if (multiget->error()) {
            say(QStringLiteral("fetching failed: ") + multiget->errorText());
            return false;
        }
        fetched = multiget->items();
    } else {
        for (const QString &id : std::as_const(toFetch)) {
            auto get = run(new Ostrel::DavItemFetchJob(
                    Ostrel::DavItem(withCredentials(id, collectionUrl), {}, {}, {})));
            if (get->error()) {
                say(QStringLiteral("fetching failed: ") + get->errorText());
                return false;
            }
            fetched.append(get->item());
        }
    }
    for (const Ostrel::DavItem &item : std::as_const(fetched)) {
        const QString name = fileNameFor(item.url().url());
        if (name.isEmpty() || !writeFile(folder.filePath(name), item.data()))
            return false;
        known.insert(name, {item.url().toDisplayString(), item.etag(), hashOf(item.data())});
        ++counts.fetched;
    }
    //! [fetch]

    for (const QString &id : deleted) {
        const QString name = fileOfId.value(id);
        if (!editedIds.contains(id))
            folder.remove(name);
        known.remove(name);
        ++counts.removed;
    }

    //! [modify]
    // Write back: each edited file replaces the version it was made from, and only that one.
    for (const QString &id : std::as_const(editedIds)) {
        const QString name = fileOfId.value(id);
        if (!known.contains(name))
            continue; // gone on the server; the local file stays as it is
        const QByteArray data = readFile(folder.filePath(name));
        const QString contentType =
                Ostrel::ProtocolInfo::contentTypeFor(data, collectionUrl.protocol());
        auto put = run(new Ostrel::DavItemModifyJob(Ostrel::DavItem(
                withCredentials(id, collectionUrl), contentType, data, known.value(name).etag)));
        if (!put->error()) {
            known.insert(name, {id, put->item().etag(), hashOf(data)});
            ++counts.written;
            continue;
        }
        if (put->hasConflict()) {
            if (!keepServerCopy(folder, name, data, put->freshItem()))
                return false;
            known.insert(name, {id, put->freshItem().etag(), hashOf(put->freshItem().data())});
            ++counts.conflicts;
            continue;
        }
        say(QStringLiteral("writing %1 failed: %2").arg(name, put->errorText()));
        return false;
    }
    //! [modify]

    //! [create]
    // New files go to the server under their own name; a taken name is not overwritten.
    const QStringList files =
            folder.entryList({QStringLiteral("*.ics"), QStringLiteral("*.vcf")}, QDir::Files);
    for (const QString &name : files) {
        if (known.contains(name))
            continue;
        const QByteArray data = readFile(folder.filePath(name));
        const QString contentType =
                Ostrel::ProtocolInfo::contentTypeFor(data, collectionUrl.protocol());
        if (contentType.isEmpty())
            continue; // no calendar data or vCard: nothing to send
        QUrl url = collectionUrl.url();
        url.setPath(url.path() + name);
        auto create = run(new Ostrel::DavItemCreateJob(Ostrel::DavItem(
                Ostrel::DavUrl(url, collectionUrl.protocol()), contentType, data, QString())));
        if (create->error()) {
            say(QStringLiteral("creating %1 failed: %2").arg(name, create->errorText()));
            return false;
        }
        known.insert(name,
                     {create->item().url().toDisplayString(), create->item().etag(), hashOf(data)});
        ++counts.created;
    }
    //! [create]

    say(QStringLiteral("%1: %2 fetched, %3 removed, %4 written, %5 created, %6 conflicts")
                .arg(folder.dirName())
                .arg(counts.fetched)
                .arg(counts.removed)
                .arg(counts.written)
                .arg(counts.created)
                .arg(counts.conflicts));
    return saveState(folder, known);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: ostrelsync URL DIR [carddav]\n");
        return 2;
    }
    const Ostrel::Protocol protocol =
            argc > 3 && QByteArray(argv[3]) == "carddav" ? Ostrel::CardDav : Ostrel::CalDav;

    //! [discover]
    // The account's URL; user name and password may come as its user info.
    const Ostrel::DavUrl account(QUrl::fromUserInput(QString::fromLocal8Bit(argv[1])), protocol);
    auto discovery = run(new Ostrel::DavCollectionsFetchJob(account));
    if (discovery->error()) {
        say(QStringLiteral("discovery failed: ") + discovery->errorText());
        return 1;
    }
    const Ostrel::DavCollection::List collections = discovery->collections();
    //! [discover]

    const QDir root(QString::fromLocal8Bit(argv[2]));
    bool ok = true;
    for (const Ostrel::DavCollection &collection : collections) {
        // DIR/<last segment of the collection's path>/
        const QString name = collection.url().url().path().section(QLatin1Char('/'), -2, -2);
        if (name.isEmpty() || !root.mkpath(name)) {
            ok = false;
            continue;
        }
        ok = syncCollection(collection, QDir(root.filePath(name))) && ok;
    }
    return ok ? 0 : 1;
}
