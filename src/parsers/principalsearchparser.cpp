/*
 * Reads two kinds of principal search answer out of a DOM tree. Both parsers begin with the same
 * helper, which goes from the document element to the first response and on to the prop of its
 * successful propstat, and records a read fault in the answer on the way. What they collect below
 * that prop is found at any depth, so wrapper elements need no code of their own.
 */
#include "principalsearchparser_p.h"

#include "davxml_p.h"

#include <QDomNodeList>

namespace Ostrel {

namespace {

// The DAV:prop of the first response's successful propstat.
QDomElement firstResponseProp(const QByteArray &body, AnswerFault *fault)
{
    // The steps are chained without checks between them: a missing response or propstat comes out
    // as a null element, which the callers treat as nothing found.
    return propFromSuccessfulPropstat(
            findChildElement(answerRoot(body, fault), davNamespace, QStringLiteral("response")));
}

} // namespace

PrincipalCollectionSetAnswer parsePrincipalCollectionSet(const QByteArray &body)
{
    PrincipalCollectionSetAnswer answer;
    const QDomElement prop = firstResponseProp(body, &answer.fault);
    const QDomElement collectionSet =
            findChildElement(prop, davNamespace, QStringLiteral("principal-collection-set"));
    const QDomNodeList hrefs =
            collectionSet.elementsByTagNameNS(davNamespace, QStringLiteral("href"));
    // An href holding only white space trims to nothing and is left out, so callers get no blank
    // entries.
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
    const QDomElement prop = firstResponseProp(body, &answer.fault);
    // A null prop leaves `values` empty; `fault` tells an unreadable answer from one that just has
    // no properties.
    if (prop.isNull())
        return answer;
    // The outer loop follows the request, not the document: asked for A then B, a prop holding B1,
    // A1, A2 gives A1, A2, B1. Texts are neither trimmed nor filtered, so an empty property still
    // yields a value.
    for (const auto &[namespaceUri, localName] : properties) {
        const QDomNodeList found = prop.elementsByTagNameNS(namespaceUri, localName);
        for (int i = 0, count = found.count(); i < count; ++i)
            answer.values.append({namespaceUri, localName, found.item(i).toElement().text()});
    }
    return answer;
}

} // namespace Ostrel
