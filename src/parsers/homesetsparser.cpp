/*
 * Collects home-set hrefs from a PROPFIND answer, or a principal to ask next where a response has
 * no home set. ProtocolInfo names the property to look for, and each response then adds to the one
 * HomeSetsAnswer, with the set of known hrefs shared between them.
 */
#include "homesetsparser_p.h"

#include "davxml_p.h"
#include "protocolinfo.h"

#include <QSet>

namespace Ostrel {

HomeSetsAnswer parseHomeSetsAnswer(const QByteArray &body, Protocol protocol)
{
    HomeSetsAnswer answer;
    const QDomElement root = answerRoot(body, &answer.fault);
    if (answer.fault != AnswerFault::None)
        return answer;
    const QString homeSetName = ProtocolInfo::principalHomeSet(protocol);
    const QString homeSetNamespace = ProtocolInfo::principalHomeSetNS(protocol);
    if (homeSetName.isEmpty())
        return answer;
    const QString href = QStringLiteral("href");
    // One look-up per href keeps a long list linear to read.
    QSet<QString> known;

    forEachResponse(root, [&](const QDomElement &response) {
        const QDomElement propstat = successfulPropstat(response);
        // Without a successful propstat there are no values to trust, so the response adds
        // nothing.
        if (propstat.isNull())
            return;
        const QDomElement prop = findChildElement(propstat, davNamespace, QStringLiteral("prop"));
        const QDomElement homeSet = findChildElement(prop, homeSetNamespace, homeSetName);
        if (!homeSet.isNull()) {
            forEachChildElement(homeSet, davNamespace, href, [&](const QDomElement &e) {
                // Servers that indent their answers put white space around the href.
                const QString text = e.text().trimmed();
                if (!text.isEmpty() && !known.contains(text)) {
                    known.insert(text);
                    answer.homeSets.append(text);
                }
            });
            // A home-set element settles the response even when it held no usable href; its
            // principal is then not looked at.
            return;
        }
        QDomElement principal =
                findChildElement(prop, davNamespace, QStringLiteral("current-user-principal"));
        if (principal.isNull())
            principal = findChildElement(prop, davNamespace, QStringLiteral("principal-URL"));
        // Checked before assigning, so a principal without an href does not wipe the one an
        // earlier response gave.
        if (!findChildElement(principal, davNamespace, href).isNull())
            answer.principalHref = childHref(principal);
    });
    return answer;
}

} // namespace Ostrel
