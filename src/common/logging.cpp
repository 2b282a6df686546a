/*
 * Defines the logging category that the library's sources pass to qCDebug and qCCritical.
 */
#include "logging_p.h"

namespace Ostrel {
Q_LOGGING_CATEGORY(davLog, "sorrel.dav", QtInfoMsg)
} // namespace Ostrel
