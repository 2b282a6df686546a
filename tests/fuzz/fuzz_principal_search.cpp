// The principal-collection-set and the principal-property-search answers.
#include "davnamespaces_p.h"
#include "fuzzsupport.h"
#include "principalsearchparser_p.h"

using namespace Ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Both parsers get the same bytes, so one corpus serves the two kinds of answer.
    const QByteArray body = Fuzz::input(data, size);
    (void)parsePrincipalCollectionSet(body);
    // The properties asked for span three namespaces. The list is static, so it is built only for
    // the first input.
    static const QList<QPair<QString, QString>> properties = {
            {davNamespace, QStringLiteral("displayname")},
            {caldavNamespace, QStringLiteral("calendar-home-set")},
            {carddavNamespace, QStringLiteral("addressbook-home-set")},
    };
    (void)parsePrincipalSearchAnswer(body, properties);
    return 0;
}
