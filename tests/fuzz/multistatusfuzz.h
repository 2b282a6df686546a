#pragma once

#include "fuzzsupport.h"
#include "multistatusreader_p.h"

#include <algorithm>
#include <functional>

// The streaming multistatus readers (listing, multiget, sync-collection) are fed each input
// whole and in pieces; `take` collects what the reader told so far, one line a value (`finished`
// once the reader has seen the end).
namespace Fuzz {

inline const QUrl &requestUrl()
{
    static const QUrl url(QStringLiteral("http://alice@127.0.0.1:5232/alice/calendar/"));
    return url;
}

inline Ostrel::ItemUrlResolver resolver(Ostrel::Protocol protocol = Ostrel::CalDav)
{
    return Ostrel::ItemUrlResolver(requestUrl(), Ostrel::DavUrl(requestUrl(), protocol));
}

inline QString itemLine(const Ostrel::ListedItem &entry)
{
    return QStringLiteral("item %1 %2 %3 %4")
            .arg(entry.remoteId, entry.item.url().toDisplayString(), entry.item.etag(),
                 QString::fromLatin1(entry.item.data().toHex()));
}

template<typename Reader>
QStringList readAll(Reader &reader, const QList<QByteArray> &chunks,
                    const std::function<void(Reader &, QStringList *, bool finished)> &take)
{
    QStringList lines;
    for (const QByteArray &chunk : chunks) {
        reader.addData(chunk);
        take(reader, &lines, false);
    }
    reader.finish();
    take(reader, &lines, true);
    lines << QString::number(int(reader.state()));
    // Items, unreadable and removed ids are lists of their own: their order counts within
    // each, not between them.
    std::stable_sort(lines.begin(), lines.end(), [](const QString &a, const QString &b) {
        return a.section(QLatin1Char(' '), 0, 0) < b.section(QLatin1Char(' '), 0, 0);
    });
    return lines;
}

template<typename Reader, typename Make>
void checkReader(const QByteArray &body, Make make,
                 const std::function<void(Reader &, QStringList *, bool finished)> &take,
                 const char *what)
{
    Reader whole = make();
    Reader inPieces = make();
    requireSame(readAll<Reader>(whole, {body}, take), readAll<Reader>(inPieces, pieces(body), take),
                what);
}

} // namespace Fuzz
