#include "principalsearchparser_p.h"

#include "davxml_p.h"

#include <QDomNodeList>

namespace Ostrel {

namespace {

// The DAV:prop of the first response's successful propstat; false when the body is no XML.
bool readFirstProp(const QByteArray &body, QDomElement *prop)
{
    bool wellFormed = false;
    *prop = propFromSuccessfulPropstat(firstResponse(body, &wellFormed));
    return wellFormed;
}

} // namespace

PrincipalCollectionSetAnswer parsePrincipalCollectionSet(const QByteArray &body)
{
    PrincipalCollectionSetAnswer answer;
    QDomElement prop;
    if (!readFirstProp(body, &prop)) {
        answer.fault = AnswerFault::NotXml;
        return answer;
    }
    const QDomElement collectionSet =
            findChildElement(prop, davNamespace, QStringLiteral("principal-collection-set"));
    const QDomNodeList hrefs =
            collectionSet.elementsByTagNameNS(davNamespace, QStringLiteral("href"));
    for (int i = 0, count = hrefs.count(); i < count; ++i) {
        const QString href = hrefs.item(i).toElement().text().trimmed();
        if (!href.isEmpty())
            answer.hrefs.append(href);
    }
    return answer;
}

PrincipalSearchAnswer parsePrincipalSearchAnswer(const QByteArray &body,
                                                 const QList<QPair<QString, QString>> &properties)
{
    PrincipalSearchAnswer answer;
    QDomElement prop;
    if (!readFirstProp(body, &prop)) {
        answer.fault = AnswerFault::NotXml;
        return answer;
    }
    if (prop.isNull())
        return answer;
    for (const auto &[namespaceUri, localName] : properties) {
        const QDomNodeList found = prop.elementsByTagNameNS(namespaceUri, localName);
        for (int i = 0, count = found.count(); i < count; ++i)
            answer.values.append({namespaceUri, localName, found.item(i).toElement().text()});
    }
    return answer;
}

} // namespace Ostrel
