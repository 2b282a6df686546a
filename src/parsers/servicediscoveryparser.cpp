/*
 * Interprets the texts that service discovery works with, without doing any network access itself.
 * Account text is sorted into a URL, a host or a domain; SRV records are put into the order to try
 * them; a TXT record gives the context path; and a last check compares a target host with the
 * user's domain. The functions share no state, and the random source is passed in by the caller.
 */
#include "servicediscoveryparser_p.h"

#include <QHostAddress>

#include <algorithm>

namespace Ostrel {

// Every early return hands back `input` with its kind still Invalid, so fields are filled only
// once the checks of their branch have passed.
DiscoveryInput parseDiscoveryInput(const QString &text)
{
    DiscoveryInput input;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char(' ')))
        return input;
    if (trimmed.contains(QLatin1String("://"))) {
        const QUrl url(trimmed, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return input;
        input.kind = DiscoveryInput::Url;
        input.url = url.adjusted(QUrl::RemoveUserInfo);
        return input;
    }
    const int at = trimmed.lastIndexOf(QLatin1Char('@'));
    const bool address = at >= 0;
    if (address && (at == 0 || trimmed.contains(QLatin1Char('/'))))
        return input;
    // QUrl checks the host (and port) as a URL would carry them.
    const QUrl parsed(QStringLiteral("https://") + trimmed.mid(at + 1), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty()
        || (parsed.path() != QLatin1String("") && parsed.path() != QLatin1String("/"))
        || parsed.hasQuery() || parsed.hasFragment())
        return input;
    if (address && parsed.port() != -1)
        return input;
    input.domain = parsed.host().toLower();
    input.port = parsed.port();
    const bool literal = !QHostAddress(input.domain).isNull();
    // A port of -1 means none was written. "example.org" becomes Domain, but "example.org:443"
    // becomes Host even though 443 is the https default, because QUrl keeps a port that was given.
    // Address literals are Host too, as there is no domain to look up.
    input.kind = input.port == -1 && !literal ? DiscoveryInput::Domain : DiscoveryInput::Host;
    return input;
}

QList<ServiceTarget> orderServiceTargets(QList<ServiceTarget> records,
                                         const std::function<quint32(quint32)> &random)
{
    if (records.size() == 1
        && (records.first().host == QLatin1String(".") || records.first().host.isEmpty()))
        return {};
    std::stable_sort(
            records.begin(), records.end(),
            [](const ServiceTarget &a, const ServiceTarget &b) { return a.priority < b.priority; });
    QList<ServiceTarget> ordered;
    ordered.reserve(records.size());
    auto begin = records.begin();
    // Each round handles one run of equal priority, [begin, end), which the sort has made
    // contiguous. `records` is not changed any more, so the iterators stay valid; the draws work
    // on a copy.
    while (begin != records.end()) {
        auto end = std::find_if(begin, records.end(), [begin](const ServiceTarget &t) {
            return t.priority != begin->priority;
        });
        // RFC 2782: those of weight 0 first in the list, so that they are chosen only with
        // little chance, then draw by running sums.
        QList<ServiceTarget> group(begin, end);
        std::stable_partition(group.begin(), group.end(),
                              [](const ServiceTarget &t) { return t.weight == 0; });
        while (!group.isEmpty()) {
            quint32 total = 0;
            for (const ServiceTarget &t : group)
                total += t.weight;
            // The + 1 makes the total itself a possible pick. Weights 0, 10 and 30 give a total of
            // 40 and picks from 0 to 40: 0 takes the first record, 1 to 10 the second, 11 to 40
            // the third. With all weights 0 the random source is not asked and the first record is
            // taken.
            const quint32 pick = total == 0 ? 0 : random(total + 1);
            quint32 sum = 0;
            int chosen = 0;
            for (int i = 0; i < group.size(); ++i) {
                sum += group.at(i).weight;
                if (sum >= pick) {
                    chosen = i;
                    break;
                }
            }
            // Taking the record out shrinks the group, so the next draw uses a new total and the
            // loop ends.
            ordered.append(group.takeAt(chosen));
        }
        begin = end;
    }
    return ordered;
}

QString contextPathFromTxt(const QList<QByteArray> &strings)
{
    for (const QByteArray &s : strings) {
        if (!s.startsWith("path="))
            continue;
        // Skips the five bytes of "path=". A value without a leading slash does not end the
        // search; a later string may still give a usable path.
        QString path = QString::fromUtf8(s.mid(5)).trimmed();
        if (path.startsWith(QLatin1Char('/')))
            return path;
    }
    return QString();
}

bool isWithinDomain(const QString &host, const QString &domain)
{
    // DNS names may end in a dot for the root, so "dav.example.org." has to compare like
    // "dav.example.org".
    QString h = host.toLower();
    if (h.endsWith(QLatin1Char('.')))
        h.chop(1);
    const QString d = domain.toLower();
    // The dot in front of the domain keeps the match on a label boundary: "dav.example.org" lies
    // within "example.org", "myexample.org" does not.
    return h == d || h.endsWith(QLatin1Char('.') + d);
}

} // namespace Ostrel
