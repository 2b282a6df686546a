// The answer to a PROPPATCH (collection modify).
#include "fuzzsupport.h"
#include "proppatchparser_p.h"

using namespace Ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)parsePropPatchAnswer(Fuzz::input(data, size));
    return 0;
}
