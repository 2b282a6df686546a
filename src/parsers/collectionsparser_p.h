#pragma once

#include "answerdocument_p.h"
#include "davcollection.h"
#include "enums.h"

#include <QByteArray>
#include <QUrl>

// Reading the answer to a collections listing (a PROPFIND of depth 1 with the protocol's
// collections query).
namespace Ostrel {

struct CollectionsAnswer
{
    // NotXml, TooDeep, or NotMultistatus when the document element's local name is not
    // "multistatus" in any letter case.
    AnswerFault fault = AnswerFault::None;
    // In document order. A collection is a DAV:response with an href and a successful propstat
    // (the last one when several are) whose prop is a collection of the protocol. Its URL is
    // the href with a trailing "/", resolved against the request URL and without user info; a
    // URL may come more than once. Without a current-user-privilege-set its privileges are All.
    DavCollection::List collections;
};

// `requestUrl`: where the answer came from (after redirects); its user info is not used.
CollectionsAnswer parseCollectionsAnswer(const QByteArray &body, const QUrl &requestUrl,
                                         Protocol protocol);

} // namespace Ostrel
