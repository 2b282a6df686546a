#pragma once

#include "answerdocument_p.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Reading the two answers of a principal search (RFC 3744 5.8 and 9.4): where the server
// keeps its principals, and the properties of the principals found.
namespace Ostrel {

// Both answers are read from their first DAV:response only, from its successful propstat
// (the last one when several are); the name of the document element is not looked at.

struct PrincipalCollectionSetAnswer
{
    AnswerFault fault = AnswerFault::None; // None, NotXml or TooDeep
    // Every href anywhere below principal-collection-set, trimmed, empty ones left out, in
    // document order.
    QStringList hrefs;
};

PrincipalCollectionSetAnswer parsePrincipalCollectionSet(const QByteArray &body);

struct PrincipalPropertyValue
{
    QString namespaceUri;
    QString localName;
    QString text;
};

struct PrincipalSearchAnswer
{
    AnswerFault fault = AnswerFault::None; // None, NotXml or TooDeep
    // For each of the properties asked for, in that order: every element anywhere below the
    // prop with its namespace and local name, in document order.
    QList<PrincipalPropertyValue> values;
};

// `properties`: (namespace, local name) pairs; a pair listed twice gives its values twice.
PrincipalSearchAnswer parsePrincipalSearchAnswer(const QByteArray &body,
                                                 const QList<QPair<QString, QString>> &properties);

} // namespace Ostrel
