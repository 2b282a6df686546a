#pragma once

#include "davitem.h"
#include "davurl.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

// Turning the answers of the item listing, multiget and sync-collection requests into items.
// Kept apart from the jobs so that they can be tested and measured on plain bytes. The readers
// take an answer in chunks as it arrives and hand out each item as soon as its DAV:response
// has ended: they hold only the bytes not read yet and the values of the open response, so
// that a job never needs to hold the whole answer.
namespace Ostrel {

// One item of an answer and the id the ETag cache knows it by.
struct ListedItem
{
    QString remoteId;
    DavItem item;
};

// The URLs of the items of one answer. The request URL (where the answer came from) resolves
// the hrefs; the collection URL lends its credentials to items of its own origin only.
class ItemUrlResolver
{
public:
    ItemUrlResolver(const QUrl &requestUrl, const DavUrl &collectionUrl);

    // The item URL of an href, with the remote id (its display form without user info). An
    // href that a server left raw (spaces, non-ASCII) gives the same URL and id as its encoded
    // form; characters a path may hold raw ("@", "+") are kept as the server spells them, so
    // that the ids callers have stored do not change.
    DavUrl resolve(const QString &href, QString *remoteId) const;

    // Whether a remote id (from resolve) names the request URL itself, with or without a
    // trailing slash: the collection an answer is about, never one of its items.
    bool isRequestUrl(const QString &remoteId) const;

private:
    QUrl mBase;
    QUrl mCollection;
    QString mBaseId;
    Protocol mProtocol;
};

// Where a streaming reader stands. Items handed out before a failure stay valid: each of them
// came from a DAV:response that was complete and well-formed.
enum class AnswerReadState {
    Reading, // no fault so far; more bytes may come
    Complete, // finish() after a whole multistatus
    NotXml, // empty, or not well-formed XML (also trailing garbage after the document)
    NotMultistatus, // well-formed as far as read, but the document element is something else
    BrokenOff, // well-formed as far as it went, but the bytes ended inside the document
};

class MultistatusReaderPrivate;

// What every streaming reader of a multistatus answer shares: feeding and the outcome.
class MultistatusReader
{
public:
    MultistatusReader(const MultistatusReader &) = delete;
    MultistatusReader &operator=(const MultistatusReader &) = delete;
    virtual ~MultistatusReader();

    // Reads the next bytes of the answer; any split of the bytes gives the same values. Does
    // nothing once the reader has failed or finished.
    void addData(const QByteArray &chunk);
    // Declares that no more bytes come and reads what is left.
    void finish();

    AnswerReadState state() const;
    // NotXml, NotMultistatus or BrokenOff. The first two show as soon as they are read, also
    // before finish(), so that a job can stop the transfer early; BrokenOff only at finish().
    bool hasFailed() const;
    // Why it failed, with the place in the body, for the log; empty while all is well.
    QString errorString() const;

protected:
    explicit MultistatusReader(std::unique_ptr<MultistatusReaderPrivate> d);
    std::unique_ptr<MultistatusReaderPrivate> d;
};

// The answer to one items query (a PROPFIND or REPORT of depth 1). A listed item is a
// DAV:response with a successful propstat (the last one when several are) whose prop has no
// resourcetype with DAV:collection (that is the collection itself, or a sub-collection). The
// items carry `contentType`; when a data element is named (e.g. "calendar-data" in
// "urn:ietf:params:xml:ns:caldav") and the chosen prop holds it, also their data.
class ItemsListingReader : public MultistatusReader
{
public:
    ItemsListingReader(const ItemUrlResolver &urls, const QString &contentType,
                       const QString &dataNamespace = QString(),
                       const QString &dataName = QString());

    // The items completed since the last call, in document order.
    QList<ListedItem> takeItems();
    // The remote ids of responses that have propstats, none of them successful (their
    // properties could not be read, e.g. 403), completed since the last call: such an item
    // exists all the same.
    QStringList takeUnreadableIds();
};

// A multiget answer: only the first propstat of a response is read; a response whose first
// propstat failed, or without data (the child of DAV:prop with the given namespace and local
// name, empty or missing), gives no item. Items have no content type.
class MultigetReader : public MultistatusReader
{
public:
    MultigetReader(const ItemUrlResolver &urls, const QString &dataNamespace,
                   const QString &dataName);

    // The items completed since the last call, in document order; an id may come twice, and
    // then the later one is the server's answer.
    QList<ListedItem> takeItems();
};

// A sync-collection REPORT answer (RFC 6578). Changed members are read as the listing reads
// items; a response with a status of its own that contains "404" and no propstat is a removed
// member. The response for the request URL itself is no item: with a status that contains
// "507" it says that the server sent only part of the changes, and the caller asks again with
// the returned token.
class SyncCollectionReader : public MultistatusReader
{
public:
    SyncCollectionReader(const ItemUrlResolver &urls, const QString &contentType,
                         const QString &dataNamespace = QString(),
                         const QString &dataName = QString());

    // The changed (new or modified) members completed since the last call, in document order.
    QList<ListedItem> takeChangedItems();
    // The remote ids of removed members completed since the last call, in document order.
    QStringList takeRemovedIds();
    // Members whose properties could not be read (as ItemsListingReader::takeUnreadableIds).
    QStringList takeUnreadableIds();

    // The DAV:sync-token child of the multistatus; empty until it has been read (servers send
    // it after the responses).
    QString syncToken() const;
    // Whether the request URL's own response carried 507: more changes wait.
    bool isTruncated() const;
};

// Reads the answer to one items query at once and appends every item it lists (see
// ItemsListingReader). False when the body is no whole DAV multistatus (empty, not
// well-formed, broken off, or another document): such an answer says nothing about which
// items exist and must not be mistaken for an empty collection; `items` and `unreadableIds`
// then hold what was read before the fault.
bool parseItemsListing(const QByteArray &body, const ItemUrlResolver &urls,
                       const QString &contentType, QList<ListedItem> *items,
                       QStringList *unreadableIds = nullptr);

// Reads a multiget answer at once into `items`, keyed by remote id; a later response for the
// same id replaces the earlier one (see MultigetReader). False when the body is not a whole
// well-formed document; the items completed before the fault are kept.
bool parseMultigetAnswer(const QByteArray &body, const ItemUrlResolver &urls,
                         const QString &dataNamespace, const QString &dataName,
                         QMap<QString, DavItem> *items);

// The preconditions and postconditions a DAV:error body (RFC 4918, of a 403 or 409 answer)
// names: the child elements of its DAV:error document element, in order. One of namespace
// "DAV:" is given by its local name ("valid-sync-token", "supported-report"), any other as
// "{namespace}name". Empty when the body is not such a document.
QStringList davErrorConditions(const QByteArray &body);

} // namespace Ostrel
