#pragma once

#include "answerdocument_p.h"

#include <QByteArray>
#include <QString>

// Reading the multistatus answer of a PROPPATCH (RFC 4918 9.2.1).
namespace Ostrel {

struct PropPatchAnswer
{
    AnswerFault fault = AnswerFault::None; // None, NotXml or TooDeep
    // Whether a propstat anywhere below the first DAV:response has a status without "200"
    // (a missing status too). An answer without responses or propstats rejects nothing.
    bool rejected = false;
    // When rejected: the text of the first response's own DAV:responsedescription (not one
    // inside a propstat); empty when it has none.
    QString description;
};

PropPatchAnswer parsePropPatchAnswer(const QByteArray &body);

} // namespace Ostrel
