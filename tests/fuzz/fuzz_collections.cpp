// A PROPFIND answer listing collections (discovery), read for each protocol.
#include "collectionsparser_p.h"
#include "fuzzsupport.h"

#include <QUrl>

using namespace Ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = Fuzz::input(data, size);
    // Static, so the URL is parsed once and not again for each input.
    static const QUrl requestUrl(QStringLiteral("http://alice@127.0.0.1:5232/alice/"));
    // The protocol is an argument of the parser, so one input is tried under all three. Turning
    // each URL into text makes use of the parsed result.
    for (Protocol protocol : {CalDav, CardDav, GroupDav}) {
        const CollectionsAnswer answer = parseCollectionsAnswer(body, requestUrl, protocol);
        for (const DavCollection &collection : answer.collections)
            (void)collection.url().toDisplayString();
    }
    return 0;
}
