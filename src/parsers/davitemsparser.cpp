/*
 * Reads multistatus answers as a resumable state machine over QXmlStreamReader. Bytes enter
 * through addData(), read() gives each element a role from its parent's role, and the values
 * gather in the open response until its end tag turns them into an item, an id or nothing. Three
 * thin reader classes share this machine and differ by their Kind and in the results they hand
 * out. Callers feed chunks, may take results in between, and must call finish() before the state
 * can become Complete; the parse functions at the end do all this for a body held in memory.
 */
#include "davitemsparser_p.h"

#include "davnamespaces_p.h"
#include "urlorigin_p.h"

#include <QStringEncoder>
#include <QXmlStreamReader>

#include <utility>

namespace Ostrel {

namespace {

constexpr QLatin1StringView dav("DAV:");

// What an element is to the reader, found from its parent's role, its namespace and name.
enum class Role : quint8 {
    Skip, // unknown: its whole subtree is passed over
    Multistatus,
    Response,
    Href,
    ResponseStatus,
    Propstat,
    PropstatStatus,
    Prop,
    Etag,
    ResourceType,
    Collection,
    Data,
    SyncToken,
};

// The deepest role: a multistatus, response, propstat, prop, resourcetype and its child.
constexpr int maxRoleDepth = 6;

// Selects the rules that differ. Listing and Sync keep the last successful propstat and drop
// collections; Multiget reads the first propstat only and ignores resourcetype. The sync token,
// removed ids and truncation belong to Sync alone.
enum class Kind { Listing, Multiget, Sync };

// The values of one propstat, gathered until it ends: its status may come last.
struct PropstatValues
{
    QString etag;
    QByteArray data;
    // The flags for status, prop, etag, resourcetype and data are set at the start tag, so the
    // first element of a name counts even when it is empty, and roleOf() skips a repeated one.
    bool hasStatus = false;
    bool succeeded = false;
    bool hasProp = false;
    bool hasEtag = false;
    bool hasResourceType = false;
    bool isCollection = false;
    bool hasData = false;
};

// The values of one response, gathered until it ends: its href may come last.
struct ResponseValues
{
    PropstatValues propstat; // the one being read
    PropstatValues chosen; // the successful one that counts
    bool hasHref = false;
    bool hasStatus = false;
    bool notFound = false; // 404
    bool insufficientStorage = false; // 507
    // Tells a response whose propstats all failed, an unreadable item, from one that carries only
    // a status of its own.
    bool hasPropstat = false;
    bool hasChosen = false;
    bool firstPropstatDone = false;
};

// Servers write an item's CR LF line ends raw into the XML, and every XML parser turns them
// into LF; iCalendar and vCard require CR LF, and a GET gives them back. Data that kept a CR
// (sent as &#13;) is left exactly as it came. Widened in place: the buffer mostly has room
// already, as the UTF-8 conversion reserves three bytes a character.
void restoreCrLf(QByteArray &data)
{
    if (data.contains('\r'))
        return;
    const qsizetype lineFeeds = data.count('\n');
    if (lineFeeds == 0)
        return;
    // Filled from the back, so no byte is overwritten before it is read: the gap between `to` and
    // `from` is the number of line feeds still to be widened. For "a\nb\n" the size grows from 4
    // to 6; the last LF goes to index 5 with its CR at 4, "b" to 3, the first LF to 2 with its CR
    // at 1, and "a" stays at 0.
    qsizetype from = data.size();
    qsizetype to = from + lineFeeds;
    data.resize(to);
    char *bytes = data.data();
    while (from > 0) {
        const char c = bytes[--from];
        bytes[--to] = c;
        if (c == '\n')
            bytes[--to] = '\r';
    }
}

} // namespace

// Everything that must survive from one chunk to the next. read() may stop between any two tokens
// and later goes on from depth, roles, skipFrom and text, so these four have to agree whenever it
// returns.
class MultistatusReaderPrivate
{
public:
    MultistatusReaderPrivate(Kind kind, const ItemUrlResolver &urls, const QString &contentType,
                             const QString &dataNamespace, const QString &dataName)
        : kind(kind),
          urls(urls),
          contentType(contentType),
          dataNamespace(dataNamespace),
          dataName(dataName)
    { }

    void read();
    Role roleOf(Role parent) const;
    void startElement(Role role);
    void endElement(Role role);
    void endResponse();
    void endListedResponse();
    void endMultigetResponse();
    void fail(AnswerReadState failure, const QString &why);
    void appendData(QStringView text);

    const Kind kind;
    // A copy, so the reader does not depend on the lifetime of the caller's resolver.
    const ItemUrlResolver urls;
    const QString contentType;
    const QString dataNamespace;
    const QString dataName;

    QXmlStreamReader xml;
    QStringEncoder utf8{QStringEncoder::Utf8};
    AnswerReadState state = AnswerReadState::Reading;
    QString error;
    bool finished = false;
    // Set at the document element's end tag; finish() tells a whole document from a broken one by
    // it.
    bool rootClosed = false;

    // Element depth (the document element is 1); the roles of the open elements up to
    // maxRoleDepth; the depth at which an unknown subtree started (0: none is open).
    int depth = 0;
    // Indexed by depth, with slot 0 unused. An entry is meaningful only for an open element
    // outside a skipped subtree.
    Role roles[maxRoleDepth + 1] = {};
    int skipFrom = 0;
    // Where the text of the open value element goes (direct character data only).
    QString *text = nullptr;

    ResponseValues response;
    // The texts of the response's href and of the open status element; kept from one response
    // to the next for their capacity.
    QString hrefText;
    QString statusText;
    bool hasSyncToken = false;

    QList<ListedItem> items;
    QStringList unreadableIds;
    QStringList removedIds;
    QString syncToken;
    bool truncated = false;
};

// Leaving the Reading state is what stops the loop in read() and makes later addData() calls do
// nothing. The results gathered so far are left for the take functions.
void MultistatusReaderPrivate::fail(AnswerReadState failure, const QString &why)
{
    state = failure;
    error = why;
    text = nullptr;
}

// Looks at the element the reader has just started. The parent decides between equal names: a
// DAV:status is a ResponseStatus under a response but a PropstatStatus under a propstat. Unknown
// and repeated elements both become Skip.
Role MultistatusReaderPrivate::roleOf(Role parent) const
{
    const QStringView ns = xml.namespaceUri();
    const QStringView name = xml.name();
    const bool inDav = ns == dav;
    switch (parent) {
    case Role::Multistatus:
        if (inDav && name == QLatin1StringView("response"))
            return Role::Response;
        if (kind == Kind::Sync && inDav && !hasSyncToken && name == QLatin1StringView("sync-token"))
            return Role::SyncToken;
        return Role::Skip;
    case Role::Response:
        if (!inDav)
            return Role::Skip;
        if (name == QLatin1StringView("href"))
            return response.hasHref ? Role::Skip : Role::Href;
        // Once the first propstat of a multiget response has ended, the later ones are skipped
        // whole, so a successful second one cannot stand in for a failed first.
        if (name == QLatin1StringView("propstat"))
            return kind == Kind::Multiget && response.firstPropstatDone ? Role::Skip
                                                                        : Role::Propstat;
        if (name == QLatin1StringView("status"))
            return response.hasStatus ? Role::Skip : Role::ResponseStatus;
        return Role::Skip;
    case Role::Propstat:
        if (!inDav)
            return Role::Skip;
        if (name == QLatin1StringView("status"))
            return response.propstat.hasStatus ? Role::Skip : Role::PropstatStatus;
        if (name == QLatin1StringView("prop"))
            return response.propstat.hasProp ? Role::Skip : Role::Prop;
        return Role::Skip;
    case Role::Prop: {
        const PropstatValues &p = response.propstat;
        // With an empty dataName nothing matches, and item data that a server sends anyway is
        // skipped rather than stored.
        if (!p.hasData && !dataName.isEmpty() && name == dataName && ns == dataNamespace)
            return Role::Data;
        if (inDav && !p.hasEtag && name == QLatin1StringView("getetag"))
            return Role::Etag;
        if (inDav && kind != Kind::Multiget && !p.hasResourceType
            && name == QLatin1StringView("resourcetype"))
            return Role::ResourceType;
        return Role::Skip;
    }
    case Role::ResourceType:
        return inDav && name == QLatin1StringView("collection") ? Role::Collection : Role::Skip;
    // Value elements have no children of interest, so markup inside an href or a status is skipped
    // and adds nothing to its text.
    default:
        return Role::Skip;
    }
}

// Prepares the place for an element's values. It runs only for elements with a role other than
// Skip, and not for the document element, which read() handles itself.
void MultistatusReaderPrivate::startElement(Role role)
{
    PropstatValues &p = response.propstat;
    switch (role) {
    case Role::Response:
        response = ResponseValues();
        // Without this a response that has no href would end with the href of the one before.
        // resize(0) keeps the buffer, which clear() would give up.
        hrefText.resize(0);
        break;
    case Role::Href:
        response.hasHref = true;
        hrefText.resize(0);
        text = &hrefText;
        break;
    case Role::ResponseStatus:
        response.hasStatus = true;
        statusText.resize(0);
        text = &statusText;
        break;
    case Role::Propstat:
        response.hasPropstat = true;
        p = PropstatValues();
        break;
    case Role::PropstatStatus:
        p.hasStatus = true;
        statusText.resize(0);
        text = &statusText;
        break;
    case Role::Prop:
        p.hasProp = true;
        break;
    case Role::Etag:
        p.hasEtag = true;
        // Points into the open response. That is sound because the end tag of getetag resets
        // `text` before the propstat is moved from.
        text = &p.etag;
        break;
    case Role::ResourceType:
        p.hasResourceType = true;
        break;
    case Role::Collection:
        p.isCollection = true;
        break;
    case Role::Data:
        p.hasData = true;
        // Data bypasses `text` and goes through appendData(). The encoder keeps state between
        // pieces, and half a surrogate pair left over from an earlier item must not run into this
        // one.
        utf8.resetState();
        break;
    case Role::SyncToken:
        hasSyncToken = true;
        text = &syncToken;
        break;
    default:
        break;
    }
}

void MultistatusReaderPrivate::endElement(Role role)
{
    // A skipped child does not come through here, so text that follows it inside a value element
    // is still added to that element.
    text = nullptr;
    switch (role) {
    case Role::PropstatStatus:
        // Matched by substring, as in "HTTP/1.1 200 OK". A propstat without a status keeps
        // `succeeded` false and is not chosen.
        response.propstat.succeeded = statusText.contains(QLatin1String("200"));
        break;
    case Role::ResponseStatus:
        response.notFound = statusText.contains(QLatin1String("404"));
        response.insufficientStorage = statusText.contains(QLatin1String("507"));
        break;
    case Role::Propstat:
        // Status and prop may come in either order, so the choice waits for the propstat's end
        // tag.
        if (kind == Kind::Multiget) {
            response.firstPropstatDone = true;
            if (response.propstat.succeeded) {
                response.chosen = std::move(response.propstat);
                response.hasChosen = true;
            }
        } else if (response.propstat.succeeded) {
            // The last successful propstat holds the properties.
            response.chosen = std::move(response.propstat);
            response.hasChosen = true;
        }
        // The values may have been moved out above; the reset gives the next propstat a defined
        // start.
        response.propstat = PropstatValues();
        break;
    case Role::Response:
        endResponse();
        break;
    case Role::SyncToken:
        syncToken = syncToken.trimmed();
        break;
    default:
        break;
    }
}

void MultistatusReaderPrivate::appendData(QStringView piece)
{
    // One conversion to UTF-8, straight from the reader's buffer into the item's bytes.
    QByteArray &data = response.propstat.data;
    const qsizetype old = data.size();
    // requiredSpace() is an upper bound for the piece. The array is first resized to it, and the
    // last line cuts it back to the bytes really written, which leaves the capacity in place.
    const qsizetype needed = old + utf8.requiredSpace(piece.size());
    // The first piece reserves just what it needs; later growth at least doubles the capacity, so
    // a value that comes in many pieces is not copied for each. With a capacity of 300 and 320
    // needed, 600 are reserved.
    if (data.capacity() < needed)
        data.reserve(old == 0 ? needed : qMax(needed, 2 * data.capacity()));
    data.resize(needed);
    // A surrogate pair split between two pieces is held in the encoder and written with the second
    // piece.
    char *end = utf8.appendToBuffer(data.data() + old, piece);
    data.resize(end - data.constData());
}

void MultistatusReaderPrivate::endResponse()
{
    if (kind == Kind::Multiget)
        endMultigetResponse();
    else
        endListedResponse();
    response = ResponseValues();
}

// Sorts a finished response of a listing or sync answer. One without an href is dropped. Without a
// successful propstat it is unreadable if it had any propstat, and otherwise counts only in a sync
// answer, through its own status. With one, it becomes an item unless it is a collection.
void MultistatusReaderPrivate::endListedResponse()
{
    const QString href = hrefText.trimmed();
    if (href.isEmpty())
        return;
    if (!response.hasChosen) {
        if (response.hasPropstat) {
            QString remoteId;
            urls.resolve(href, &remoteId);
            if (kind != Kind::Sync || !urls.isRequestUrl(remoteId))
                unreadableIds.append(remoteId);
        } else if (kind == Kind::Sync && response.hasStatus) {
            QString remoteId;
            urls.resolve(href, &remoteId);
            // Tested before the 404, so a status on the collection's own response is not reported
            // as a removed member.
            if (urls.isRequestUrl(remoteId)) {
                if (response.insufficientStorage)
                    truncated = true;
            } else if (response.notFound) {
                removedIds.append(remoteId);
            }
        }
        return;
    }
    PropstatValues &p = response.chosen;
    if (p.isCollection)
        return;
    ListedItem entry;
    const DavUrl url = urls.resolve(href, &entry.remoteId);
    // Catches the collection's own response in a sync answer even when its prop held no
    // resourcetype to mark it as a collection.
    if (kind == Kind::Sync && urls.isRequestUrl(entry.remoteId))
        return;
    if (p.hasData && !p.data.isEmpty()) {
        restoreCrLf(p.data);
        // appendData() leaves spare capacity behind, which would otherwise stay with the item for
        // as long as it lives.
        p.data.squeeze();
    }
    // An etag that is empty or only white space becomes a null string; any other is passed on
    // untrimmed.
    entry.item = DavItem(url, contentType, p.data, p.etag.trimmed().isEmpty() ? QString() : p.etag);
    items.append(std::move(entry));
}

// `chosen` is filled only when the first propstat succeeded, so failed responses end here, as do
// those whose data element is missing or empty. Neither leaves a trace in the results.
void MultistatusReaderPrivate::endMultigetResponse()
{
    PropstatValues &p = response.chosen;
    if (!response.hasChosen || p.data.isEmpty())
        return;
    const QString href = hrefText.trimmed();
    if (href.isEmpty())
        return;
    restoreCrLf(p.data);
    p.data.squeeze();
    ListedItem entry;
    const DavUrl url = urls.resolve(href, &entry.remoteId);
    entry.item = DavItem(url, QString(), p.data, p.etag.trimmed().isEmpty() ? QString() : p.etag);
    items.append(std::move(entry));
}

// Pulls tokens until the bytes run out, the document ends or a fault shows. In the first two cases
// the state stays Reading, and only finish() can make it Complete.
void MultistatusReaderPrivate::read()
{
    while (state == AnswerReadState::Reading) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Counted inside skipped subtrees too, as the end of such a subtree is found by depth.
            // If an unknown element at depth 5 sets skipFrom to 5, a child's end tag at 6 changes
            // nothing, and the end tag at 5 clears it.
            ++depth;
            if (skipFrom)
                break;
            if (depth == 1) {
                if (xml.namespaceUri() != dav || xml.name() != QLatin1StringView("multistatus")) {
                    fail(AnswerReadState::NotMultistatus,
                         QStringLiteral("the document element is {%1}%2, no DAV:multistatus")
                                 .arg(xml.namespaceUri(), xml.name()));
                    return;
                }
                roles[1] = Role::Multistatus;
                break;
            }
            // The depth test comes first and keeps the index within `roles`: its highest slot is
            // 6, so an element at depth 7 is skipped without a lookup.
            const Role role = depth <= maxRoleDepth ? roleOf(roles[depth - 1]) : Role::Skip;
            if (role == Role::Skip) {
                skipFrom = depth;
                break;
            }
            roles[depth] = role;
            startElement(role);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (skipFrom) {
                if (depth == skipFrom)
                    skipFrom = 0;
            } else if (depth == 1) {
                rootClosed = true;
            } else {
                // Must run before the depth is lowered, because the closing element's role is
                // stored at its own depth.
                endElement(roles[depth]);
            }
            --depth;
            break;
        // One text may arrive as several Characters tokens, split by chunks, entities or CDATA, so
        // both branches append and do not assign. White space between structural elements finds no
        // target and is dropped.
        case QXmlStreamReader::Characters:
            if (skipFrom)
                break;
            if (text)
                text->append(xml.text());
            else if (depth > 1 && roles[depth] == Role::Data)
                appendData(xml.text());
            break;
        case QXmlStreamReader::EndDocument:
            return;
        case QXmlStreamReader::Invalid:
            // Only the end of the bytes so far: finish() tells whether more would come.
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                return;
            // Any other error is final, since more bytes cannot mend it. Position and reason are
            // kept for errorString().
            fail(AnswerReadState::NotXml,
                 QStringLiteral("%1 (line %2, column %3)")
                         .arg(xml.errorString())
                         .arg(xml.lineNumber())
                         .arg(xml.columnNumber()));
            return;
        default:
            break;
        }
    }
}

// The two URLs have separate tasks: mBase resolves hrefs and yields the ids, while mCollection is
// kept as given because resolve() hands it to withCredentialsFor().
ItemUrlResolver::ItemUrlResolver(const QUrl &requestUrl, const DavUrl &collectionUrl)
    : mBase(requestUrl), mCollection(collectionUrl.url()), mProtocol(collectionUrl.protocol())
{
    // Resolved without credentials, the URL's display form is the remote id as it stands.
    mBase.setUserInfo(QString(), QUrl::TolerantMode);
    mBaseId = mBase.toDisplayString();
}

DavUrl ItemUrlResolver::resolve(const QString &href, QString *remoteId) const
{
    const QUrl url = resolveHref(mBase, href);
    *remoteId = url.toDisplayString();
    return DavUrl(withCredentialsFor(url, mCollection), mProtocol);
}

bool ItemUrlResolver::isRequestUrl(const QString &remoteId) const
{
    // Drops at most one trailing slash on either side, so "/cal" and "/cal/" compare equal while
    // "/cal/a" differs from both.
    const auto bare = [](QStringView id) {
        return id.endsWith(QLatin1Char('/')) ? id.chopped(1) : id;
    };
    return bare(remoteId) == bare(mBaseId);
}

MultistatusReader::MultistatusReader(std::unique_ptr<MultistatusReaderPrivate> d) : d(std::move(d))
{ }

// Defined here because the unique_ptr needs the complete private class to delete it, and the
// header only declares that class.
MultistatusReader::~MultistatusReader() = default;

void MultistatusReader::addData(const QByteArray &chunk)
{
    if (d->state != AnswerReadState::Reading || d->finished || chunk.isEmpty())
        return;
    d->xml.addData(chunk);
    d->read();
}

void MultistatusReader::finish()
{
    if (d->finished)
        return;
    // Set before the last read(), so a second finish() returns at once and later chunks are
    // ignored.
    d->finished = true;
    if (d->state != AnswerReadState::Reading)
        return;
    d->read();
    if (d->state == AnswerReadState::Reading) {
        if (d->rootClosed) {
            d->state = AnswerReadState::Complete;
        } else {
            // A depth above 0 means that the document element was opened and not closed: a body
            // cut inside an item is BrokenOff, while an empty one, or one that ends after the XML
            // declaration, is NotXml.
            const bool started = d->depth > 0;
            d->fail(started ? AnswerReadState::BrokenOff : AnswerReadState::NotXml,
                    started ? QStringLiteral("the answer ends inside the document (line %1, "
                                             "column %2)")
                                      .arg(d->xml.lineNumber())
                                      .arg(d->xml.columnNumber())
                            : QStringLiteral("the answer holds no XML document"));
        }
    }
}

AnswerReadState MultistatusReader::state() const
{
    return d->state;
}

bool MultistatusReader::hasFailed() const
{
    return d->state != AnswerReadState::Reading && d->state != AnswerReadState::Complete;
}

QString MultistatusReader::errorString() const
{
    return d->error;
}

ItemsListingReader::ItemsListingReader(const ItemUrlResolver &urls, const QString &contentType,
                                       const QString &dataNamespace, const QString &dataName)
    : MultistatusReader(std::make_unique<MultistatusReaderPrivate>(Kind::Listing, urls, contentType,
                                                                   dataNamespace, dataName))
{ }

QList<ListedItem> ItemsListingReader::takeItems()
{
    // Leaves an empty list behind, so the next call returns only what was completed after this
    // one.
    return std::exchange(d->items, {});
}

QStringList ItemsListingReader::takeUnreadableIds()
{
    return std::exchange(d->unreadableIds, {});
}

MultigetReader::MultigetReader(const ItemUrlResolver &urls, const QString &dataNamespace,
                               const QString &dataName)
    : MultistatusReader(std::make_unique<MultistatusReaderPrivate>(Kind::Multiget, urls, QString(),
                                                                   dataNamespace, dataName))
{ }

QList<ListedItem> MultigetReader::takeItems()
{
    return std::exchange(d->items, {});
}

SyncCollectionReader::SyncCollectionReader(const ItemUrlResolver &urls, const QString &contentType,
                                           const QString &dataNamespace, const QString &dataName)
    : MultistatusReader(std::make_unique<MultistatusReaderPrivate>(Kind::Sync, urls, contentType,
                                                                   dataNamespace, dataName))
{ }

QList<ListedItem> SyncCollectionReader::takeChangedItems()
{
    return std::exchange(d->items, {});
}

QStringList SyncCollectionReader::takeRemovedIds()
{
    return std::exchange(d->removedIds, {});
}

QStringList SyncCollectionReader::takeUnreadableIds()
{
    return std::exchange(d->unreadableIds, {});
}

// While the element is still open this may hold part of the token, with white space around it; it
// is trimmed at the end tag. Use it once the state is Complete.
QString SyncCollectionReader::syncToken() const
{
    return d->syncToken;
}

bool SyncCollectionReader::isTruncated() const
{
    return d->truncated;
}

bool parseItemsListing(const QByteArray &body, const ItemUrlResolver &urls,
                       const QString &contentType, QList<ListedItem> *items,
                       QStringList *unreadableIds)
{
    ItemsListingReader reader(urls, contentType);
    reader.addData(body);
    reader.finish();
    // Takes the list over when there is nothing to append to. Otherwise earlier items stay in
    // front, so the answers to several queries can be gathered in one list.
    if (items->isEmpty())
        *items = reader.takeItems();
    else
        items->append(reader.takeItems());
    if (unreadableIds)
        unreadableIds->append(reader.takeUnreadableIds());
    return reader.state() == AnswerReadState::Complete;
}

bool parseMultigetAnswer(const QByteArray &body, const ItemUrlResolver &urls,
                         const QString &dataNamespace, const QString &dataName,
                         QMap<QString, DavItem> *items)
{
    MultigetReader reader(urls, dataNamespace, dataName);
    reader.addData(body);
    reader.finish();
    // Inserted in document order, which is what makes the later of two responses with the same id
    // win.
    const QList<ListedItem> read = reader.takeItems();
    for (const ListedItem &entry : read)
        items->insert(entry.remoteId, entry.item);
    return reader.state() == AnswerReadState::Complete;
}

// Follows the element depth alone: the names at depth 2 are collected, and their own children are
// passed over.
QStringList davErrorConditions(const QByteArray &body)
{
    QStringList conditions;
    QXmlStreamReader xml(body);
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            // Another document element ends the scan at its start tag, so a web page is not read
            // any further.
            if (depth == 1
                && (xml.namespaceUri() != dav || xml.name() != QLatin1StringView("error")))
                return {};
            if (depth == 2) {
                conditions.append(xml.namespaceUri() == dav ? xml.name().toString()
                                                            : QLatin1Char('{') + xml.namespaceUri()
                                                  + QLatin1Char('}') + xml.name());
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // A body that breaks off or is not XML names nothing for sure.
    if (xml.hasError())
        return {};
    return conditions;
}

} // namespace Ostrel
