#pragma once

#include <QByteArray>
#include <QDomElement>

// What the parsers of answers that are read whole share.
namespace Ostrel {

// Why an answer gave no values. Each parser says which of these it reports; its values are
// empty whenever the fault is not None.
enum class AnswerFault {
    None,
    NotXml, // empty, or not well-formed XML
    NotMultistatus, // well-formed, but the document element is something else
};

// The document element of `body`, parsed with namespace processing; null, with `fault` set
// to NotXml, when the body is not well-formed. The element keeps its document alive.
QDomElement answerRoot(const QByteArray &body, AnswerFault *fault);

} // namespace Ostrel
