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

// The transfer layer's description when no HTTP answer came at all (a refused connection has
// no HTTP status to show), else the library's text.
QString failureText(const Ostrel::Error &error, int responseCode);

// What a person can do about the failure, one sentence said after its text; empty when there
// is nothing to do here but try again.
QString errorHint(const Ostrel::Error &error, int responseCode, const FailureContext &context);

} // namespace OstrelTool
