#pragma once

#include <Ostrel/Ostrel>

#include <QList>
#include <QString>
#include <QStringList>

// The accounts of the config file, $XDG_CONFIG_HOME/ostrel/config (INI): one group per
// account, named by the group.
namespace OstrelTool {

struct Account
{
    QString name;
    QString url; // a server, principal, home set or collection URL
    QString address; // an e-mail address or host, where no url is given
    QString user;
    QString folder; // absolute, "~" expanded
    QStringList collections; // display or path names; empty: every collection
    QString protocol; // caldav, carddav or groupdav; empty: every protocol offered
    bool pullOnly = false;
    QString passwordCommand;
    QString tokenCommand;
};

// The protocol of "caldav", "carddav" or "groupdav" (any letter case); false for other text.
bool protocolFromName(const QString &name, Ostrel::Protocol *protocol);

// $XDG_CONFIG_HOME/ostrel/config (~/.config/ostrel/config without XDG_CONFIG_HOME).
QString configPath();

// Every account of the config file by name; none (and no error) when there is no file. False (and
// why) when the file cannot be read or an account lacks what it needs.
bool loadAccounts(QList<Account> *accounts, QString *error);

} // namespace OstrelTool
