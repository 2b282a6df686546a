#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <functional>

class QObject;

namespace Ferry {
class Job;
class DavJob;
class SimpleJob;
} // namespace Ferry

// Steps every job takes with a finished transfer, written once.
namespace Ostrel::JobSteps {

// "responsecode" as a number; 0 when the transfer got no HTTP answer or the text is no number.
int responseCode(const Ferry::Job *job);

// The value of the last response header line starting with `prefix` (e.g. "etag:"), compared
// without case: the rest of the line after its first space. Null when no line matches.
QString headerValue(const Ferry::Job *job, QLatin1String prefix);
// The same lookup in the text of "HTTP-Headers" (lines separated by line feeds).
QString headerValue(const QString &headers, QLatin1String prefix);

// A PROPFIND, REPORT or PROPPATCH failed: a transfer error or a status from 400 to 599.
bool davRequestFailed(const Ferry::Job *job);

// The metadata every request carries: no cookies, no credential prompt. DavRequestFactory
// adds it to the jobs it makes.
void addRequestMetaData(Ferry::Job *job);
// addRequestMetaData and the answer's headers passed on: what every job sets on its requests.
void addCommonMetaData(Ferry::Job *job);

// An answer read whole into a DOM costs some twenty times its size: its body may have at most
// a sixteenth of the transfer limit (Ferry::defaultMaximumBodySize(), 16 MiB of the default),
// far more than any discovery or property answer holds. DavRequestFactory sets it on the jobs
// it makes; streamBody() lifts it to the transfer limit again. 0 when there is no limit.
qint64 wholeAnswerLimit();
void limitToWholeAnswer(Ferry::SimpleJob *job);

// Hands the body of the request's final, successful answer to `piece` as it arrives, and no
// longer keeps it: an answer that only a streaming reader reads is never held whole. Error
// bodies are kept as before. `context` ends the connection.
void streamBody(Ferry::DavJob *job, const QObject *context,
                std::function<void(const QByteArray &piece)> piece);

} // namespace Ostrel::JobSteps
