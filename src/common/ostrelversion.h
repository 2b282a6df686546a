#pragma once

#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

// The version of the library that runs ("0.1.0"), which can be newer than the one an
// application was built against.
OSTREL_EXPORT QString libraryVersion();

} // namespace Ostrel
