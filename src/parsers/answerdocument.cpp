#include "answerdocument_p.h"

#include "davxml_p.h"

namespace Ostrel {

QDomElement answerRoot(const QByteArray &body, AnswerFault *fault)
{
    QDomDocument document;
    if (!parseDavAnswer(body, document)) {
        *fault = AnswerFault::NotXml;
        return QDomElement();
    }
    *fault = AnswerFault::None;
    return document.documentElement();
}

} // namespace Ostrel
