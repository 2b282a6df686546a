// A PROPFIND answer of a principal: its home sets and its own URL.
#include "fuzzsupport.h"
#include "homesetsparser_p.h"

using namespace Ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = Fuzz::input(data, size);
    for (Protocol protocol : {CalDav, CardDav, GroupDav})
        (void)parseHomeSetsAnswer(body, protocol);
    return 0;
}
