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
    TooDeep, // elements nested deeper than maxAnswerDepth
};

// No DAV answer nests elements anywhere near this deep. Qt's DOM takes time quadratic in the
// depth to build a document, so a deeper one is never built.
inline constexpr int maxAnswerDepth = 64;

// The document element of `body`, parsed with namespace processing; null, with `fault` set
// to NotXml or TooDeep, when the body is not well-formed or nests too deep. The element keeps
// its document alive.
QDomElement answerRoot(const QByteArray &body, AnswerFault *fault);

// The translated reason an answer with `fault` gives the user; empty for None.
QString answerFaultText(AnswerFault fault);

} // namespace Ostrel
