// The DAV:error body of a failed request (its precondition names).
#include "daverrorparser_p.h"
#include "fuzzsupport.h"

using namespace Ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)davErrorConditions(Fuzz::input(data, size));
    return 0;
}
