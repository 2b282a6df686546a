#pragma once

#include "multistatusreader_p.h"
#include "utf8check_p.h"

#include <QList>
#include <QStringEncoder>
#include <QStringList>
#include <QXmlStreamReader>

// The one streaming reader behind every MultistatusReader: a QXmlStreamReader walked one
// element at a time, which keeps only the values of the open response. The answer kinds
// differ only where this says so by `kind`, and in how a finished response is taken.
namespace Ostrel {

inline constexpr QLatin1StringView davLatin1("DAV:");

// What an element is to the reader, found from its parent's role, its namespace and name.
enum class ElementRole : quint8 {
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
inline constexpr int maxRoleDepth = 6;

enum class AnswerKind { Listing, Multiget, Sync };

// The values of one propstat, gathered until it ends: its status may come last.
struct PropstatValues
{
    QString etag;
    QByteArray data;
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
    bool hasPropstat = false;
    bool hasChosen = false;
    bool firstPropstatDone = false;
};

class MultistatusReaderPrivate
{
public:
    MultistatusReaderPrivate(AnswerKind kind, const ItemUrlResolver &urls,
                             const QString &contentType, const QString &dataNamespace,
                             const QString &dataName)
        : kind(kind),
          urls(urls),
          contentType(contentType),
          dataNamespace(dataNamespace),
          dataName(dataName)
    { }

    void read();
    ElementRole roleOf(ElementRole parent) const;
    void startElement(ElementRole role);
    void endElement(ElementRole role);
    void endResponse();
    // One per answer kind, each in its kind's file.
    void endListingResponse();
    void endMultigetResponse();
    void endSyncResponse();
    // The item of the response's chosen propstat at `url`: its data with CR LF line ends, its
    // etag unless blank.
    DavItem chosenItem(const DavUrl &url);
    void fail(AnswerReadState failure, const QString &why);
    void appendData(QStringView text);

    const AnswerKind kind;
    const ItemUrlResolver urls;
    const QString contentType;
    const QString dataNamespace;
    const QString dataName;

    QXmlStreamReader xml;
    Utf8Check utf8Check;
    QStringEncoder utf8{QStringEncoder::Utf8};
    AnswerReadState state = AnswerReadState::Reading;
    QString error;
    bool finished = false;
    bool rootClosed = false;

    // Element depth (the document element is 1); the roles of the open elements up to
    // maxRoleDepth; the depth at which an unknown subtree started (0: none is open).
    int depth = 0;
    ElementRole roles[maxRoleDepth + 1] = {};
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

} // namespace Ostrel
