#pragma once

#include <QString>

namespace OstrelTool {

// `text` as it may reach a terminal: C0 controls other than tab and line feed, DEL and the C1
// controls become "\x1b" and the like, the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) "\u202e" and the like. Text from a server could otherwise
// move the cursor, rewrite earlier lines or reorder what the user reads. Every line the tool
// prints goes through it; JSON output has its own escaping and stays exact.
QString visibleText(const QString &text);

} // namespace OstrelTool
