// Gives the namespace's meta-object (moc of enums.h) a translation unit of its own.
#include "enums.h"
