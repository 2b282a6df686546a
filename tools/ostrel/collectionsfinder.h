#pragma once

#include "cli.h"

#include <Ostrel/Ostrel>

#include <QList>
#include <QString>
#include <QUrl>

// Which collections a URL stands for, and what kind each is, for every protocol a command
// speaks.
namespace OstrelTool {

// The protocol of --protocol, else every protocol with collections of their own kind that a
// server may offer: CalDAV and CardDAV.
QList<Ostrel::Protocol> commandProtocols(CommandLine &cl);

// The collections behind `url` for each protocol (one discovery per protocol, at once). On
// failure prints "ostrel COMMAND: URL: why" unless `command` is empty, and returns false;
// *found then holds what the discoveries that succeeded found.
bool findCollections(const QString &command, const QUrl &url,
                     const QList<Ostrel::Protocol> &protocols, bool withSyncTokens,
                     Ostrel::DavCollection::List *found);

// The collections of the home sets `homeSets` (each with its protocol), e.g. those service
// discovery found; failures as findCollections(), about `subject`.
bool findCollectionsIn(const QString &command, const QString &subject,
                       const Ostrel::DavUrl::List &homeSets, bool withSyncTokens,
                       Ostrel::DavCollection::List *found);

// Whether both URLs name the same resource: user info and a trailing slash aside.
bool sameResource(const QUrl &a, const QUrl &b);

// The protocol to speak with the collection at `url`: that of --protocol, else the kind the
// server's discovery gives it (its resourcetype), else CalDAV.
Ostrel::Protocol collectionProtocol(CommandLine &cl, const QUrl &url);

} // namespace OstrelTool
