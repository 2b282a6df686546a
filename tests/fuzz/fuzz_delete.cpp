// The multistatus of a DELETE of a collection that failed in part.
#include "deleteparser_p.h"
#include "fuzzsupport.h"

using namespace Ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)parseDeleteAnswer(Fuzz::input(data, size));
    return 0;
}
