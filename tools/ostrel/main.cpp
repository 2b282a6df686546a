/*
 * Takes the first argument as a command name, looks it up in a table and hands the remaining
 * arguments to the function found there. The usage text and the help lookup read the same table,
 * so the three agree on which commands exist. Application name and version are set first, since
 * the user agent and the version output are built from the version. What a command returns becomes
 * the exit code of the process.
 */
#include "cli.h"
#include "commands.h"

#include <ferry.h>

#include <QCoreApplication>

#include <iterator>

using namespace OstrelTool;

namespace {

// run gets the arguments that follow the command's name and returns the exit code.
struct Command
{
    const char *name;
    int (*run)(const QStringList &);
    const char *summary;
};

// A new row is enough to make a command callable, listed and known to help; the usage text keeps
// this order.
const Command commands[] = {
        {"discover", runDiscover, "List the collections behind a URL or of an e-mail address."},
        {"list", runList, "List the items of a collection (URL, etag, content type)."},
        {"get", runGet, "Download items to stdout or into a folder."},
        {"put", runPut, "Create or replace one item from a file."},
        {"delete", runDelete, "Delete one item."},
        {"sync", runSync, "Mirror collections into a folder, both ways."},
        {"accounts", runAccounts, "List the accounts of the config file."},
};

void printUsage(bool onError)
{
    QString text = QStringLiteral(
            "Usage: ostrel COMMAND [options] ARGUMENTS\n"
            "Calendars and contacts of a CalDAV, CardDAV or GroupDAV server as plain files.\n\n"
            "Commands:\n");
    for (const Command &command : commands) {
        // The width of -10 pads on the right, so "get" is followed by seven more spaces and the
        // summaries line up; a name of more than ten characters would push its summary out.
        text += QStringLiteral("  %1%2\n")
                        .arg(QLatin1String(command.name), -10)
                        .arg(QLatin1String(command.summary));
    }
    text += QStringLiteral(
            "\nRun 'ostrel COMMAND --help' for the options of a command.\n"
            "The password comes from --password-command, OSTREL_PASSWORD, else from a prompt on\n"
            "a terminal; a bearer token from --token-command or OSTREL_TOKEN.\n"
            "Exit codes: 0 success, 1 the server or the network failed, 2 usage error,\n"
            "3 sync left conflicts unresolved (see 'ostrel sync --help'), 130 interrupted.\n");
    if (onError) {
        printErr(text.trimmed());
    } else {
        writeOut(text.toUtf8());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));
    // Servers' logs show which program asked, not which library it uses.
    Ferry::setApplicationUserAgent(QStringLiteral("ostrel/")
                                   + QCoreApplication::applicationVersion());

    QStringList arguments = QCoreApplication::arguments();
    // The program's own path goes first, so that an empty list means no command was given.
    arguments.removeFirst();
    if (arguments.isEmpty()) {
        printUsage(true);
        return ExitUsage;
    }
    const QString name = arguments.takeFirst();
    // A bare "help" fails this test and gets the usage text further down.
    if (name == QLatin1String("help") && !arguments.isEmpty()) {
        // "ostrel help sync" is "ostrel sync --help".
        for (const Command &command : commands) {
            if (arguments.constFirst() == QLatin1String(command.name)) {
                return command.run({QStringLiteral("--help")});
            }
        }
        printErr(QStringLiteral("ostrel: unknown command '%1'").arg(arguments.constFirst()));
        printErr(QStringLiteral("Try 'ostrel --help'."));
        return ExitUsage;
    }
    // Help that was asked for succeeds, whereas a call without arguments prints the same text as
    // an error and ends with ExitUsage.
    if (name == QLatin1String("--help") || name == QLatin1String("-h")
        || name == QLatin1String("--help-all") || name == QLatin1String("help")) {
        printUsage(false);
        return ExitSuccess;
    }
    if (name == QLatin1String("--version")) {
        printOut(QStringLiteral("ostrel ") + QCoreApplication::applicationVersion());
        printOut(QStringLiteral("Ostrel library %1, Qt %2")
                         .arg(Ostrel::libraryVersion(), QLatin1String(qVersion())));
        return ExitSuccess;
    }
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name)) {
            const int exitCode = command.run(arguments);
            // Has to follow the command, whose exit code it takes.
            finishJsonOutput(exitCode);
            return exitCode;
        }
    }
    printErr(QStringLiteral("ostrel: unknown command '%1'").arg(name));
    printErr(QStringLiteral("Try 'ostrel --help'."));
    return ExitUsage;
}
