#pragma once

#include "cli.h"

#include <Ostrel/Ostrel>

#include <QHash>
#include <QList>
#include <QString>

namespace OstrelTool {

// --allow-http and --nameserver, for the commands that take an address or a bare host.
void addServiceDiscoveryOptions(CommandLine &cl);

// Whether the text names an account without a URL (alice@example.org, example.org,
// dav.example.org:8443): one that only service discovery can find.
bool needsServiceDiscovery(const QString &text);

// The home sets per protocol of an address, a host or a URL, found through
// DavServiceDiscoveryJob with the command line's credentials (for an e-mail address without
// --user the address is the user name, unless `user` names another). The protocols not found
// are left out. Prints the failure (every step tried) and returns the exit code when none was
// found, else -1.
int discoverHomeSets(CommandLine &cl, const QString &command, const QString &text,
                     const QList<Ostrel::Protocol> &protocols,
                     QHash<Ostrel::Protocol, Ostrel::DavUrl::List> *homeSets,
                     const QString &user = QString());

} // namespace OstrelTool
