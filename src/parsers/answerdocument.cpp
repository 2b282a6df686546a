/*
 * Builds the DOM of an answer that is read whole, but only after a streaming pass has shown that
 * its elements nest no deeper than maxAnswerDepth. The result goes two ways: the root element is
 * returned, and the outcome is written to the caller's AnswerFault, which answerFaultText can turn
 * into a translated sentence. NotMultistatus is not set here, since the root's name is left to the
 * parser that asked, as parseCollectionsAnswer does.
 */
#include "answerdocument_p.h"

#include "davxml_p.h"

#include <glossstring.h>

#include <QXmlStreamReader>

namespace Ostrel {

namespace {

// One streaming pass, linear in the body, before the DOM is built. A body that is no XML
// passes: the DOM parser is the judge of that.
bool nestsTooDeep(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // The document element counts as 1, so 64 nested elements pass and the 65th open one
            // ends the scan without reading the rest.
            if (++depth > maxAnswerDepth)
                return true;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

QString answerFaultText(AnswerFault fault)
{
    switch (fault) {
    case AnswerFault::NotXml:
        return glossd("libostrel6", "The server's answer is no readable XML document.").toString();
    case AnswerFault::NotMultistatus:
        return glossd("libostrel6",
                      "The server's answer is no DAV multistatus document (a web page, say).")
                .toString();
    case AnswerFault::TooDeep:
        return glossd("libostrel6",
                      "The server's answer nests its elements deeper than any DAV answer does; "
                      "it was not read.")
                .toString();
    case AnswerFault::None:
        break;
    }
    return QString();
}

QDomElement answerRoot(const QByteArray &body, AnswerFault *fault)
{
    if (nestsTooDeep(body)) {
        *fault = AnswerFault::TooDeep;
        return QDomElement();
    }
    QDomDocument document;
    if (!parseDavAnswer(body, document)) {
        *fault = AnswerFault::NotXml;
        return QDomElement();
    }
    *fault = AnswerFault::None;
    return document.documentElement();
}

} // namespace Ostrel
