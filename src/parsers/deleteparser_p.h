#pragma once

#include "answerdocument_p.h"

#include <QByteArray>
#include <QString>

// Reading the multistatus of a DELETE that could not remove every member (RFC 4918 9.6.1).
namespace Ostrel {

struct DeleteAnswer
{
    AnswerFault fault = AnswerFault::None; // None, NotXml or TooDeep
    // The description, else the status line, of the first response whose status is no 2xx;
    // the multistatus' own description when no response failed. Texts are trimmed; empty
    // when the body says nothing.
    QString failure;
};

DeleteAnswer parseDeleteAnswer(const QByteArray &body);

} // namespace Ostrel
