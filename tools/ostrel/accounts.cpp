#include "accounts.h"
#include "cli.h"
#include "commands.h"
#include "format.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>

namespace OstrelTool {

namespace {

const QStringList &knownKeys()
{
    static const QStringList keys = {
            QStringLiteral("url"),           QStringLiteral("address"),
            QStringLiteral("user"),          QStringLiteral("folder"),
            QStringLiteral("collections"),   QStringLiteral("protocol"),
            QStringLiteral("pull-only"),     QStringLiteral("password-command"),
            QStringLiteral("token-command"),
    };
    return keys;
}

// An unquoted value with commas is a list to QSettings; a command or URL is one text.
QString textValue(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.userType() == QMetaType::QStringList) {
        return value.toStringList().join(QStringLiteral(", "));
    }
    return value.toString().trimmed();
}

QString expandedFolder(const QString &folder)
{
    if (folder.isEmpty()) {
        return folder;
    }
    QString path = folder;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
        path = QDir::homePath() + path.mid(1);
    }
    // A timer runs in the home folder, a shell anywhere: relative means the same to both.
    return QDir::cleanPath(QDir(QDir::homePath()).absoluteFilePath(path));
}

bool readAccount(QSettings &settings, Account *account, QString *error)
{
    const QString where = QStringLiteral("%1: account %2").arg(configPath(), account->name);
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys) {
        if (!knownKeys().contains(key)) {
            *error = QStringLiteral("%1: unknown key '%2' (known: %3)")
                             .arg(where, key, knownKeys().join(QStringLiteral(", ")));
            return false;
        }
    }
    account->url = textValue(settings, QStringLiteral("url"));
    account->address = textValue(settings, QStringLiteral("address"));
    account->user = textValue(settings, QStringLiteral("user"));
    account->folder = expandedFolder(textValue(settings, QStringLiteral("folder")));
    account->protocol = textValue(settings, QStringLiteral("protocol")).toLower();
    account->passwordCommand = textValue(settings, QStringLiteral("password-command"));
    account->tokenCommand = textValue(settings, QStringLiteral("token-command"));
    for (const QString &name : settings.value(QStringLiteral("collections")).toStringList()) {
        if (!name.trimmed().isEmpty()) {
            account->collections.append(name.trimmed());
        }
    }
    const QString pullOnly = textValue(settings, QStringLiteral("pull-only")).toLower();
    if (pullOnly == QLatin1String("true") || pullOnly == QLatin1String("yes")
        || pullOnly == QLatin1String("1")) {
        account->pullOnly = true;
    } else if (!pullOnly.isEmpty() && pullOnly != QLatin1String("false")
               && pullOnly != QLatin1String("no") && pullOnly != QLatin1String("0")) {
        *error = QStringLiteral("%1: pull-only is true or false, not '%2'").arg(where, pullOnly);
        return false;
    }
    if (account->url.isEmpty() && account->address.isEmpty()) {
        *error = QStringLiteral("%1: needs a url").arg(where);
        return false;
    }
    if (account->folder.isEmpty()) {
        *error = QStringLiteral("%1: needs a folder").arg(where);
        return false;
    }
    Ostrel::Protocol protocol;
    if (!account->protocol.isEmpty() && !protocolFromName(account->protocol, &protocol)) {
        *error = QStringLiteral("%1: unknown protocol '%2' (caldav, carddav or groupdav)")
                         .arg(where, account->protocol);
        return false;
    }
    return true;
}

QJsonObject accountToJson(const Account &account)
{
    return QJsonObject{
            {QStringLiteral("name"), account.name},
            {QStringLiteral("url"), account.url.isEmpty() ? account.address : account.url},
            {QStringLiteral("user"), account.user},
            {QStringLiteral("folder"), account.folder},
            {QStringLiteral("collections"), QJsonArray::fromStringList(account.collections)},
            {QStringLiteral("protocol"), account.protocol},
            {QStringLiteral("pullOnly"), account.pullOnly},
    };
}

QString accountToLine(const Account &account)
{
    const auto field = [](const QString &text) {
        return text.isEmpty() ? QStringLiteral("-") : text;
    };
    return QStringList{account.name,
                       field(account.url.isEmpty() ? account.address : account.url),
                       field(account.user),
                       account.folder,
                       account.collections.isEmpty() ? QStringLiteral("all")
                                                     : account.collections.join(QLatin1Char(',')),
                       account.pullOnly ? QStringLiteral("pull-only") : QStringLiteral("both")}
            .join(QLatin1Char('\t'));
}

} // namespace

bool protocolFromName(const QString &name, Ostrel::Protocol *protocol)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("caldav")) {
        *protocol = Ostrel::CalDav;
    } else if (lower == QLatin1String("carddav")) {
        *protocol = Ostrel::CardDav;
    } else if (lower == QLatin1String("groupdav")) {
        *protocol = Ostrel::GroupDav;
    } else {
        return false;
    }
    return true;
}

QString configPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/ostrel/config");
}

bool loadAccounts(QList<Account> *accounts, QString *error)
{
    accounts->clear();
    const QString path = configPath();
    const QFileInfo info(path);
    if (!info.exists()) {
        return true;
    }
    if (!info.isReadable()) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        *error = QStringLiteral("%1: not an INI file").arg(path);
        return false;
    }
    if (!settings.childKeys().isEmpty()) {
        *error = QStringLiteral("%1: '%2' is outside an account: every key goes under "
                                "[ACCOUNT]")
                         .arg(path, settings.childKeys().constFirst());
        return false;
    }
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        Account account;
        account.name = group;
        settings.beginGroup(group);
        const bool ok = readAccount(settings, &account, error);
        settings.endGroup();
        if (!ok) {
            return false;
        }
        accounts->append(account);
    }
    return true;
}

int runAccounts(const QStringList &arguments)
{
    CommandLine cl(QStringLiteral("accounts"), QString(),
                   QStringLiteral("Lists the accounts of %1, one line each: name, URL, user, "
                                  "folder, collections (\"all\" or the names) and direction "
                                  "(\"both\" or \"pull-only\"), separated by tabs. 'ostrel sync "
                                  "ACCOUNT...' syncs them, 'ostrel sync' every one.")
                           .arg(configPath()));
    cl.addJsonOption();
    if (const int rc = cl.process(arguments); rc >= 0) {
        return rc;
    }
    if (!cl.positionalArguments().isEmpty()) {
        return cl.usageError(QStringLiteral("takes no arguments"));
    }
    QList<Account> accounts;
    QString error;
    if (!loadAccounts(&accounts, &error)) {
        printErr(QStringLiteral("ostrel accounts: %1").arg(error));
        return ExitUsage;
    }
    if (accounts.isEmpty() && !cl.json()) {
        printErr(QStringLiteral("ostrel accounts: no accounts in %1").arg(configPath()));
    }
    printAll(accounts, cl.json(), accountToJson, accountToLine);
    return ExitSuccess;
}

} // namespace OstrelTool
