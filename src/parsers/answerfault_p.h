#pragma once

namespace Ostrel {

// Why an answer that is read whole gave no values. Each parser says which of these it reports;
// its values are empty whenever the fault is not None.
enum class AnswerFault {
    None,
    NotXml, // empty, or not well-formed XML
    NotMultistatus, // well-formed, but the document element is something else
};

} // namespace Ostrel
