#pragma once

#include <Ostrel/Ostrel>

#include <QString>

namespace OstrelTool {

// What the tool knows of a failed request beyond the library's error value.
struct FailureContext
{
    QString user; // empty when no --user was given and the URL named none
    int timeoutSeconds = 0;
};

// What a person can do about the failure, one sentence said after its text; empty when there
// is nothing to do here but try again.
QString errorHint(const Ostrel::Error &error, int responseCode, const FailureContext &context);

} // namespace OstrelTool
