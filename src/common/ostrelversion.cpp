#include "ostrelversion.h"

namespace Ostrel {

/*!
    Returns the version of the library that runs, e.g. \c "0.1.0". It can be newer than the
    one an application was built against; the major number changes with the binary interface.
*/
QString libraryVersion()
{
    return QStringLiteral(OSTREL_LIBRARY_VERSION);
}

} // namespace Ostrel
