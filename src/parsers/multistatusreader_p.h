#pragma once

#include "davitem.h"
#include "davurl.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

// What the streaming readers of the item listing, multiget and sync-collection answers share.
// Kept apart from the jobs so that they can be tested and measured on plain bytes. The readers
// take an answer in chunks as it arrives and hand out each item as soon as its DAV:response
// has ended: they hold only the bytes not read yet and the values of the open response, so
// that a job never needs to hold the whole answer. One reader per answer kind:
// itemslistingparser_p.h, multigetparser_p.h, synccollectionparser_p.h.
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
    TooDeep, // elements nested deeper than maxStreamedDepth
    Refused, // declares entities, which no DAV answer needs (and an expansion bomb uses)
    TooLarge, // one value (an href, a status, an item's data) beyond its limit
};

// Unknown subtrees are passed over however deep, but Qt's XML reader keeps every open element
// (some 200 bytes each): beyond this depth, which no DAV answer comes near, the answer is
// refused, so that its memory stays bounded.
inline constexpr int maxStreamedDepth = 150000;
// A value other than an item's data (href, status, etag, sync token) is never this long.
inline constexpr qsizetype maxAnswerValueLength = qsizetype(64) * 1024;
// An item's data; a vCard with a large photo stays far below it.
inline constexpr qsizetype maxItemDataSize = qsizetype(64) * 1024 * 1024;

// The translated reason a failed reader gives the user; empty for Reading and Complete.
QString answerReadFaultText(AnswerReadState state);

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
    // Any state but Reading and Complete. All but BrokenOff show as soon as they are read,
    // also before finish(), so that a job can stop the transfer early; BrokenOff only at
    // finish().
    bool hasFailed() const;
    // Why it failed, with the place in the body, for the log; empty while all is well.
    QString errorString() const;

protected:
    explicit MultistatusReader(std::unique_ptr<MultistatusReaderPrivate> d);
    std::unique_ptr<MultistatusReaderPrivate> d;
};

} // namespace Ostrel
