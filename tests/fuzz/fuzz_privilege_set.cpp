// A current-user-privilege-set.
#include "fuzzsupport.h"
#include "privilegesetparser_p.h"

using namespace Ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)parsePrivilegeSet(Fuzz::input(data, size));
    // Returning 0 leaves the input eligible for libFuzzer's corpus.
    return 0;
}
