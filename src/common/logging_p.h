#pragma once

#include <QLoggingCategory>

namespace Ostrel {
// "sorrel.dav": info and above by default; debug only when the application's rules enable it.
const QLoggingCategory &davLog();
} // namespace Ostrel
