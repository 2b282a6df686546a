/*
 * Decides whether a server turned down a property change, by looking for the first propstat in the
 * first response that did not succeed. One such propstat is enough to mark the whole change as
 * rejected, and the response's own description is then handed on as the reason.
 */
#include "proppatchparser_p.h"

#include "davxml_p.h"

#include <QDomNodeList>

namespace Ostrel {

PropPatchAnswer parsePropPatchAnswer(const QByteArray &body)
{
    PropPatchAnswer answer;
    const QDomElement response = findChildElement(answerRoot(body, &answer.fault), davNamespace,
                                                  QStringLiteral("response"));
    const QDomNodeList propstats =
            response.elementsByTagNameNS(davNamespace, QStringLiteral("propstat"));
    // With statuses 200, 403 and 424 the loop passes the first, records the rejection at the
    // second and stops. The description belongs to the response, not to the propstat, so going on
    // would add nothing.
    for (int i = 0, count = propstats.count(); i < count; ++i) {
        if (isSuccessfulPropstat(propstats.item(i).toElement()))
            continue;
        answer.rejected = true;
        answer.description =
                findChildElement(response, davNamespace, QStringLiteral("responsedescription"))
                        .text();
        break;
    }
    return answer;
}

} // namespace Ostrel
