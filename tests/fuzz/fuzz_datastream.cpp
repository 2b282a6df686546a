// DavUrl and DavItem read from a QDataStream (as a cache of items stores them), and written
// back.
#include "davitem.h"
#include "davurl.h"
#include "fuzzsupport.h"

#include <QDataStream>
#include <QIODevice>

using namespace Ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = Fuzz::input(data, size);
    {
        QDataStream in(bytes);
        DavUrl url;
        in >> url;
        QByteArray out;
        QDataStream written(&out, QIODevice::WriteOnly);
        written << url;
    }
    {
        QDataStream in(bytes);
        while (in.status() == QDataStream::Ok && !in.atEnd()) {
            DavItem item;
            in >> item;
            QByteArray out;
            QDataStream written(&out, QIODevice::WriteOnly);
            written << item;
        }
    }
    return 0;
}
