#pragma once

#include "answerdocument_p.h"
#include "enums.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading the answer to a home-sets PROPFIND (RFC 4791 6.2.1, RFC 6352 7.1.1, RFC 5397).
namespace Ostrel {

struct HomeSetsAnswer
{
    AnswerFault fault = AnswerFault::None; // None, NotXml or TooDeep
    // The hrefs of the protocol's home-set property, trimmed, each once, in document order,
    // from every response with a successful propstat (the last one when several are).
    QStringList homeSets;
    // The href of current-user-principal, else of principal-URL, of the last response that
    // names a principal and no home set; empty when none does. A current-user-principal
    // without an href hides principal-URL.
    QString principalHref;
};

// A protocol without a home-set property (GroupDAV) finds none.
HomeSetsAnswer parseHomeSetsAnswer(const QByteArray &body, Protocol protocol);

} // namespace Ostrel
