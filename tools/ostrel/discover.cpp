#include "cli.h"
#include "collectionsfinder.h"
#include "commands.h"
#include "format.h"

#include <Ostrel/Ostrel>

#include <QJsonArray>
#include <QJsonDocument>

namespace OstrelTool {

int runDiscover(const QStringList &arguments)
{
    CommandLine cl(QStringLiteral("discover"), QStringLiteral("URL"),
                   QStringLiteral("Finds the collections (calendars, address books) behind URL, "
                                  "through the user's principal where the protocol has one; "
                                  "without --protocol, those of CalDAV and of CardDAV. "
                                  "Prints one line per collection: URL, display name, content "
                                  "types, colour, change tag and privileges, separated by tabs "
                                  "(\"-\" for an empty field)."));
    cl.addJsonOption();
    cl.parser().addPositionalArgument(QStringLiteral("URL"),
                                      QStringLiteral("A server, principal or collection URL."));
    QUrl url;
    if (const int rc = cl.processOneUrl(arguments, QStringLiteral("URL"), &url); rc >= 0) {
        return rc;
    }

    Ostrel::DavCollection::List collections;
    if (!findCollections(QStringLiteral("discover"), url, commandProtocols(cl), false,
                         &collections)) {
        return ExitFailure;
    }
    printAll(collections, cl.json(), collectionToJson, collectionToLine);
    return ExitSuccess;
}

} // namespace OstrelTool
