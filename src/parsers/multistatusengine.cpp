/*
 * Reads a DAV multistatus as a stream, chunk by chunk, without building a document tree. addData
 * checks the bytes as UTF-8 and hands them to the XML reader; read() then gives each element a
 * role through roleOf, and startElement, the character branch and endElement fill the values of
 * the current response. When a response closes, endResponse passes them to the handler for the
 * answer kind and clears them. A failure ends the reading for good, and only finish() sets the
 * state to Complete.
 */
#include "multistatusengine_p.h"

#include "answerdocument_p.h"
#include "urlorigin_p.h"

#include <glossstring.h>

#include <utility>

namespace Ostrel {

namespace {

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
    qsizetype from = data.size();
    qsizetype to = from + lineFeeds;
    data.resize(to);
    char *bytes = data.data();
    // Runs backwards so that no byte is overwritten before it is read: the gap between the two
    // positions equals the line feeds still to come. For "A\nB\n", from starts at 4 and to at 6,
    // and the result is "A\r\nB\r\n".
    while (from > 0) {
        const char c = bytes[--from];
        bytes[--to] = c;
        if (c == '\n')
            bytes[--to] = '\r';
    }
}

} // namespace

// Leaving the Reading state is what stops the loop in read() and makes addData ignore later
// chunks. The first failure therefore stands, as callers only get here while still reading.
void MultistatusReaderPrivate::fail(AnswerReadState failure, const QString &why)
{
    state = failure;
    error = why;
    text = nullptr;
}

// The role depends on the parent's role, so a name counts only in its proper place: a "status"
// under a response is not the one under a propstat. The has flags let the first element of a kind
// win; a repeated one becomes Skip together with all it contains.
ElementRole MultistatusReaderPrivate::roleOf(ElementRole parent) const
{
    const QStringView ns = xml.namespaceUri();
    const QStringView name = xml.name();
    const bool inDav = ns == davLatin1;
    switch (parent) {
    case ElementRole::Multistatus:
        if (inDav && name == QLatin1StringView("response"))
            return ElementRole::Response;
        if (kind == AnswerKind::Sync && inDav && !hasSyncToken
            && name == QLatin1StringView("sync-token"))
            return ElementRole::SyncToken;
        return ElementRole::Skip;
    case ElementRole::Response:
        if (!inDav)
            return ElementRole::Skip;
        if (name == QLatin1StringView("href"))
            return response.hasHref ? ElementRole::Skip : ElementRole::Href;
        // firstPropstatDone is set when a propstat closes, whether it succeeded or not, so a
        // multiget never falls back to a second one.
        if (name == QLatin1StringView("propstat"))
            return kind == AnswerKind::Multiget && response.firstPropstatDone
                    ? ElementRole::Skip
                    : ElementRole::Propstat;
        if (name == QLatin1StringView("status"))
            return response.hasStatus ? ElementRole::Skip : ElementRole::ResponseStatus;
        return ElementRole::Skip;
    case ElementRole::Propstat:
        if (!inDav)
            return ElementRole::Skip;
        if (name == QLatin1StringView("status"))
            return response.propstat.hasStatus ? ElementRole::Skip : ElementRole::PropstatStatus;
        if (name == QLatin1StringView("prop"))
            return response.propstat.hasProp ? ElementRole::Skip : ElementRole::Prop;
        return ElementRole::Skip;
    case ElementRole::Prop: {
        const PropstatValues &p = response.propstat;
        // An empty dataName turns data reading off; otherwise both the local name and the
        // namespace must match.
        if (!p.hasData && !dataName.isEmpty() && name == dataName && ns == dataNamespace)
            return ElementRole::Data;
        if (inDav && !p.hasEtag && name == QLatin1StringView("getetag"))
            return ElementRole::Etag;
        if (inDav && kind != AnswerKind::Multiget && !p.hasResourceType
            && name == QLatin1StringView("resourcetype"))
            return ElementRole::ResourceType;
        return ElementRole::Skip;
    }
    case ElementRole::ResourceType:
        return inDav && name == QLatin1StringView("collection") ? ElementRole::Collection
                                                                : ElementRole::Skip;
    default:
        return ElementRole::Skip;
    }
}

void MultistatusReaderPrivate::startElement(ElementRole role)
{
    PropstatValues &p = response.propstat;
    switch (role) {
    case ElementRole::Response:
        response = ResponseValues();
        hrefText.resize(0);
        break;
    case ElementRole::Href:
        response.hasHref = true;
        hrefText.resize(0);
        // From here on read() appends characters to this buffer, until endElement clears the
        // pointer.
        text = &hrefText;
        break;
    case ElementRole::ResponseStatus:
        response.hasStatus = true;
        statusText.resize(0);
        text = &statusText;
        break;
    case ElementRole::Propstat:
        response.hasPropstat = true;
        p = PropstatValues();
        break;
    case ElementRole::PropstatStatus:
        p.hasStatus = true;
        statusText.resize(0);
        text = &statusText;
        break;
    case ElementRole::Prop:
        p.hasProp = true;
        break;
    case ElementRole::Etag:
        p.hasEtag = true;
        // Points into response.propstat, so that value must not be moved or reset while the etag
        // is open. endElement clears the pointer before either happens.
        text = &p.etag;
        break;
    case ElementRole::ResourceType:
        p.hasResourceType = true;
        break;
    case ElementRole::Collection:
        p.isCollection = true;
        break;
    case ElementRole::Data:
        p.hasData = true;
        // The encoder remembers half a surrogate pair between pieces; a leftover from an earlier
        // item must not run into this one.
        utf8.resetState();
        break;
    case ElementRole::SyncToken:
        hasSyncToken = true;
        text = &syncToken;
        break;
    default:
        break;
    }
}

void MultistatusReaderPrivate::endElement(ElementRole role)
{
    // Stops the gathering, so white space between elements lands nowhere. A child inside an href,
    // for instance, is skipped as a whole and does not come through here, so text after it still
    // joins the href.
    text = nullptr;
    switch (role) {
    case ElementRole::PropstatStatus:
        response.propstat.succeeded = statusText.contains(QLatin1String("200"));
        break;
    case ElementRole::ResponseStatus:
        response.notFound = statusText.contains(QLatin1String("404"));
        response.insufficientStorage = statusText.contains(QLatin1String("507"));
        break;
    case ElementRole::Propstat:
        if (kind == AnswerKind::Multiget) {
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
        // The moved-from value is replaced, so that no flag or data of this propstat reaches the
        // next.
        response.propstat = PropstatValues();
        break;
    case ElementRole::Response:
        endResponse();
        break;
    case ElementRole::SyncToken:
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
    // requiredSpace gives the worst case for the piece, and the last resize cuts the array back to
    // the bytes really written. After the first piece the capacity at least doubles when it runs
    // out: with 3000 held and 3300 needed, 6000 are reserved, so data arriving in many pieces is
    // not copied each time.
    const qsizetype needed = old + utf8.requiredSpace(piece.size());
    if (data.capacity() < needed)
        data.reserve(old == 0 ? needed : qMax(needed, 2 * data.capacity()));
    data.resize(needed);
    char *end = utf8.appendToBuffer(data.data() + old, piece);
    data.resize(end - data.constData());
}

void MultistatusReaderPrivate::endResponse()
{
    switch (kind) {
    case AnswerKind::Listing:
        endListingResponse();
        break;
    case AnswerKind::Multiget:
        endMultigetResponse();
        break;
    case AnswerKind::Sync:
        endSyncResponse();
        break;
    }
    // Must come after the handler, which still reads the chosen propstat.
    response = ResponseValues();
}

// Changes the chosen data in place, so it is meant for the end of a response, just before the
// values are cleared. squeeze() gives back the spare room that the growth in appendData left. An
// etag of nothing but white space becomes a null string; any other is passed on untrimmed.
DavItem MultistatusReaderPrivate::chosenItem(const DavUrl &url)
{
    PropstatValues &p = response.chosen;
    if (p.hasData && !p.data.isEmpty()) {
        restoreCrLf(p.data);
        p.data.squeeze();
    }
    return DavItem(url, contentType, p.data, p.etag.trimmed().isEmpty() ? QString() : p.etag);
}

// Consumes what the XML reader has and returns when the bytes run out. Depth, roles, skipFrom and
// the open text buffer are members, so the next call carries on even in the middle of an element.
void MultistatusReaderPrivate::read()
{
    while (state == AnswerReadState::Reading) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            if (!xml.entityDeclarations().isEmpty()) {
                fail(AnswerReadState::Refused, QStringLiteral("the answer declares entities"));
                return;
            }
            break;
        case QXmlStreamReader::StartElement: {
            // Skipped elements are counted too, so the limit also holds inside subtrees that
            // nobody reads.
            if (++depth > maxStreamedDepth) {
                fail(AnswerReadState::TooDeep,
                     QStringLiteral("elements nested deeper than %1 (line %2)")
                             .arg(maxStreamedDepth)
                             .arg(xml.lineNumber()));
                return;
            }
            if (skipFrom)
                break;
            if (depth == 1) {
                if (xml.namespaceUri() != davLatin1
                    || xml.name() != QLatin1StringView("multistatus")) {
                    fail(AnswerReadState::NotMultistatus,
                         QStringLiteral("the document element is {%1}%2, no DAV:multistatus")
                                 .arg(xml.namespaceUri(), xml.name()));
                    return;
                }
                roles[1] = ElementRole::Multistatus;
                break;
            }
            // roles[] holds the role of each open element by depth, e.g. multistatus 1, response
            // 2, propstat 3, prop 4, resourcetype 5, collection 6. Deeper than maxRoleDepth
            // everything is Skip, so the array is not indexed beyond it.
            const ElementRole role =
                    depth <= maxRoleDepth ? roleOf(roles[depth - 1]) : ElementRole::Skip;
            if (role == ElementRole::Skip) {
                skipFrom = depth;
                break;
            }
            roles[depth] = role;
            startElement(role);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (skipFrom) {
                // Skipping ends with the element that began it. If that sits at depth 3, the end
                // of its child at depth 4 leaves skipFrom alone, and its own end sets it back to
                // 0.
                if (depth == skipFrom)
                    skipFrom = 0;
            } else if (depth == 1) {
                rootClosed = true;
            } else {
                endElement(roles[depth]);
            }
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (skipFrom)
                break;
            if (text) {
                // Tested before appending, so a value that comes in many pieces cannot grow past
                // the limit first.
                if (text->size() + xml.text().size() > maxAnswerValueLength) {
                    fail(AnswerReadState::TooLarge,
                         QStringLiteral("a value longer than %1 (line %2)")
                                 .arg(maxAnswerValueLength)
                                 .arg(xml.lineNumber()));
                    return;
                }
                text->append(xml.text());
            } else if (depth > 1 && roles[depth] == ElementRole::Data) {
                if (response.propstat.data.size() + xml.text().size() > maxItemDataSize) {
                    fail(AnswerReadState::TooLarge,
                         QStringLiteral("item data larger than %1 (line %2)")
                                 .arg(maxItemDataSize)
                                 .arg(xml.lineNumber()));
                    return;
                }
                appendData(xml.text());
            }
            break;
        case QXmlStreamReader::EndDocument:
            return;
        case QXmlStreamReader::Invalid:
            // Only the end of the bytes so far: finish() tells whether more would come.
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                return;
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

// Gives the text for a user, while errorString() keeps the technical detail with line and column.
// Reading and Complete are no faults and give a null string.
QString answerReadFaultText(AnswerReadState state)
{
    switch (state) {
    case AnswerReadState::NotXml:
        return answerFaultText(AnswerFault::NotXml);
    case AnswerReadState::NotMultistatus:
        return answerFaultText(AnswerFault::NotMultistatus);
    case AnswerReadState::TooDeep:
        return answerFaultText(AnswerFault::TooDeep);
    case AnswerReadState::BrokenOff:
        return glossd("libostrel6", "The server's answer ends in the middle of the document.")
                .toString();
    case AnswerReadState::Refused:
        return glossd("libostrel6",
                      "The server's answer declares XML entities, which no DAV answer needs; it "
                      "was not read.")
                .toString();
    case AnswerReadState::TooLarge:
        return glossd("libostrel6",
                      "The server's answer holds a value larger than the limit; it was not read.")
                .toString();
    case AnswerReadState::Reading:
    case AnswerReadState::Complete:
        break;
    }
    return QString();
}

// Two URLs are kept on purpose: mBase, stripped of user info, resolves hrefs and yields ids, while
// mCollection keeps its credentials for withCredentialsFor.
ItemUrlResolver::ItemUrlResolver(const QUrl &requestUrl, const DavUrl &collectionUrl)
    : mBase(requestUrl), mCollection(collectionUrl.url()), mProtocol(collectionUrl.protocol())
{
    // Resolved without credentials, the URL's display form is the remote id as it stands.
    mBase.setUserInfo(QString(), QUrl::TolerantMode);
    mBaseId = mBase.toDisplayString();
}

DavUrl ItemUrlResolver::resolve(const QString &href, QString *remoteId) const
{
    // The remote id is taken before withCredentialsFor is applied, so the credentials of the
    // collection do not become part of it. remoteId must not be null.
    const QUrl url = resolveHref(mBase, href);
    *remoteId = url.toDisplayString();
    return DavUrl(withCredentialsFor(url, mCollection), mProtocol);
}

bool ItemUrlResolver::isRequestUrl(const QString &remoteId) const
{
    // Drops one trailing slash from either side, so "/dav/cal" and "/dav/cal/" count as the same
    // collection.
    const auto bare = [](QStringView id) {
        return id.endsWith(QLatin1Char('/')) ? id.chopped(1) : id;
    };
    return bare(remoteId) == bare(mBaseId);
}

MultistatusReader::MultistatusReader(std::unique_ptr<MultistatusReaderPrivate> d) : d(std::move(d))
{ }

MultistatusReader::~MultistatusReader() = default;

void MultistatusReader::addData(const QByteArray &chunk)
{
    if (d->state != AnswerReadState::Reading || d->finished || chunk.isEmpty())
        return;
    const qsizetype valid = d->utf8Check.validPrefix(chunk);
    // A negative result or the full length lets the whole chunk through; any other value is the
    // length of the good part before a bad byte.
    if (valid < 0 || valid == chunk.size()) {
        d->xml.addData(chunk);
        d->read();
        return;
    }
    // What comes before the bad byte counts, as it would have in a chunk of its own.
    if (valid > 0) {
        d->xml.addData(chunk.first(valid));
        d->read();
    }
    // Parsing the good part may already have failed, and that earlier fault is kept.
    if (d->state == AnswerReadState::Reading)
        d->fail(AnswerReadState::NotXml,
                QStringLiteral("the answer is not UTF-8 (byte %1)")
                        .arg(d->utf8Check.badByteOffset()));
}

void MultistatusReader::finish()
{
    if (d->finished)
        return;
    // Set first, so that a second call does nothing and later chunks are ignored.
    d->finished = true;
    if (d->state != AnswerReadState::Reading)
        return;
    d->read();
    // Still Reading means that the bytes ran out without a fault. A closed root makes the answer
    // complete, an open element means it broke off, and if no element ever began, as with an empty
    // body, it is NotXml.
    if (d->state == AnswerReadState::Reading) {
        if (d->rootClosed) {
            d->state = AnswerReadState::Complete;
        } else {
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
    // Any state other than these two counts as a failure, so a newly added one does so too unless
    // it is named here.
    return d->state != AnswerReadState::Reading && d->state != AnswerReadState::Complete;
}

QString MultistatusReader::errorString() const
{
    return d->error;
}

} // namespace Ostrel
