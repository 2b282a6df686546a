// Header lines: the custom request headers a caller gives, as Ferry splits and checks them,
// and the checks made on an answer's fields.
#include "ferryheaders_p.h"
#include "fuzzsupport.h"

using namespace Ferry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = Fuzz::input(data, size);
    const QList<HeaderField> fields = customHeaders(QString::fromUtf8(bytes));
    (void)headerLines(fields);
    QByteArray encoding;
    for (const HeaderField &field : fields) {
        if (isField(field.first, "Content-Encoding"))
            encoding = field.second;
    }
    for (const HeaderField &field : fields) {
        if (isField(field.first, "Content-Length"))
            (void)bodyShortOfLength("GET", 200, encoding, field.second, bytes.size());
    }
    return 0;
}
