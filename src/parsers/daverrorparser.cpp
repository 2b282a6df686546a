/*
 * Streams a DAV:error body and collects the names of the document element's direct children, using
 * nothing but the element depth: depth 1 must be DAV:error, depth 2 is a condition, and anything
 * deeper is detail that is passed over.
 */
#include "daverrorparser_p.h"

#include "davnamespaces_p.h"

#include <QXmlStreamReader>

namespace Ostrel {

QStringList davErrorConditions(const QByteArray &body)
{
    QStringList conditions;
    QXmlStreamReader xml(body);
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1
                && (xml.namespaceUri() != davNamespace || xml.name() != QLatin1StringView("error")))
                return {};
            if (depth == 2) {
                // A child "quota" of namespace "urn:x" becomes "{urn:x}quota", so it cannot be
                // taken for a DAV: condition of that name.
                conditions.append(xml.namespaceUri() == davNamespace
                                          ? xml.name().toString()
                                          : QLatin1Char('{') + xml.namespaceUri() + QLatin1Char('}')
                                                  + xml.name());
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // A body that breaks off or is not XML names nothing for sure.
    if (xml.hasError())
        return {};
    return conditions;
}

} // namespace Ostrel
