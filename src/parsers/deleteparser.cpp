/*
 * Boils a multistatus body down to one failure text: parseDeleteAnswer gets the root from
 * answerRoot, and visits the responses until one yields a text. The root's own description is the
 * last resort.
 */
#include "deleteparser_p.h"

#include "davxml_p.h"

namespace Ostrel {

namespace {

// Whether a DAV:status line ("HTTP/1.1 423 Locked") reports a 2xx code.
bool isSuccessStatus(const QString &statusLine)
{
    // simplified() folds runs of white space, so the code is the second part: "HTTP/1.1  423
    // Locked" gives 423, while a lone word gives 0 and false.
    const QStringList parts = statusLine.simplified().split(QLatin1Char(' '));
    bool ok = false;
    const int code = parts.size() >= 2 ? parts.at(1).toInt(&ok) : 0;
    return ok && code >= 200 && code <= 299;
}

QString descriptionOf(const QDomElement &element)
{
    return findChildElement(element, davNamespace, QStringLiteral("responsedescription"))
            .text()
            .trimmed();
}

} // namespace

DeleteAnswer parseDeleteAnswer(const QByteArray &body)
{
    DeleteAnswer answer;
    const QDomElement root = answerRoot(body, &answer.fault);
    if (answer.fault != AnswerFault::None)
        return answer;
    QString &failure = answer.failure;
    forEachResponse(root, [&failure](const QDomElement &response) {
        // The callback cannot end the walk, so this check keeps the first failure from being
        // overwritten.
        if (!failure.isEmpty())
            return;
        const QString status =
                findChildElement(response, davNamespace, QStringLiteral("status")).text().trimmed();
        if (status.isEmpty() || isSuccessStatus(status))
            return;
        failure = descriptionOf(response);
        if (failure.isEmpty())
            failure = status;
    });
    if (failure.isEmpty())
        failure = descriptionOf(root);
    return answer;
}

} // namespace Ostrel
