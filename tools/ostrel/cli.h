#pragma once

#include "retry.h"

#include <Ostrel/Ostrel>

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace OstrelTool {

enum ExitCode {
    ExitSuccess = 0,
    ExitFailure = 1, // the server or the network failed
    ExitUsage = 2,
    ExitConflicts = 3, // sync: conflicts remain unresolved (.conflict files)
    ExitInterrupted = 130, // SIGINT or SIGTERM, as a shell reports a Ctrl-C
};

// The exit code of a run of several parts: a usage error before a failure before unresolved
// conflicts before success.
int worseExitCode(int a, int b);

// How the tool authenticates at a server: a bearer token, or a user and password (both
// empty: anonymously).
struct Credentials
{
    QString user;
    QString password;
    QString token;
};

// The command line of one command with the options every command shares.
class CommandLine
{
public:
    CommandLine(const QString &command, const QString &arguments, const QString &description);

    QCommandLineParser &parser() { return m_parser; }
    void addJsonOption();

    // Parses; returns -1 when the command should run, otherwise the exit code (help shown,
    // or a usage error reported).
    int process(const QStringList &arguments);
    // process() for a command of one argument, the URL the command line calls `name`: -1 with
    // the URL and its credentials in *url when the command should run, else the exit code.
    int processOneUrl(const QStringList &arguments, const QString &name, QUrl *url);
    // Reports a usage error found by the command itself; returns ExitUsage.
    int usageError(const QString &message) const;

    Ostrel::Protocol protocol() const { return m_protocol; }
    bool json() const;
    QStringList positionalArguments() const { return m_parser.positionalArguments(); }

    // An http(s) URL from the command line with the credentials to use on it. Returns false
    // (and prints why) on a usage error: not such a URL, or no password to be had.
    bool serverUrl(const QString &text, QUrl *url) const;
    // The credentials for `host` and `port`: a token from --token-command or OSTREL_TOKEN,
    // or the user (--user, else `givenUser`) with `givenPassword` (when that user was
    // given), --password-command, OSTREL_PASSWORD or a prompt. Returns false (and prints why)
    // when there is none to be had or a command failed.
    bool credentials(const QString &givenUser, const QString &givenPassword, const QString &host,
                     int port, Credentials *out) const;
    // The commands used where --password-command or --token-command is not given (an
    // account's password-command and token-command of the config file); empty: none.
    void setSecretCommands(const QString &passwordCommand, const QString &tokenCommand);

private:
    // The command of --password-command or --token-command, else the one set for it.
    QString secretCommand(const QString &option) const;
    // The first line of the output of the command of `option`, run once per process.
    bool secretFromCommand(const QString &option, QString *secret, QString *error) const;

    QString m_command;
    QString m_arguments;
    QString m_passwordCommand;
    QString m_tokenCommand;
    QCommandLineParser m_parser;
    bool m_hasJson = false;
    Ostrel::Protocol m_protocol = Ostrel::CalDav;
};

// The URL as it may be shown: never with user name or password.
QString displayUrl(const QUrl &url);
QString displayUrl(const Ostrel::DavUrl &url);

// The failure of a job on one line: the library's words, or the transfer layer's own
// description when no HTTP answer came at all (e.g. "Could not connect ..."); for a job, what
// the user can do about it follows.
QString errorLine(const Ostrel::DavJobBase *job);
QString errorLine(const Ostrel::Error &error, int responseCode);

// The preamble of every command's request: runs `job` to its end and keeps it (no auto-delete)
// so that its answer can be read.
bool runJob(Ostrel::DavJobBase *job);
// "ostrel COMMAND: SUBJECT: ", the start of a command's error line about SUBJECT.
QString errorPrefix(const QString &command, const QString &subject);
// The failure of a command's request on stderr: errorPrefix() and the job's error line.
void printJobError(const QString &command, const QString &subject, const Ostrel::DavJobBase *job);
// runJob(), then printJobError() if the job failed; returns whether it succeeded.
bool runJobOrPrintError(const QString &command, const QString &subject, Ostrel::DavJobBase *job);
// Prints a retry notice (retry.h) on stderr, after errorPrefix().
std::function<void(const QString &)> retryAnnouncer(const QString &command, const QString &subject);
// runJobOrPrintError() for the job `make` creates, sent again while the server is busy.
template<typename Job>
bool runRetryingOrPrintError(const QString &command, const QString &subject,
                             std::unique_ptr<Job> &job, const std::function<Job *()> &make)
{
    if (runJobRetrying<Job>(job, make, retryAnnouncer(command, subject))) {
        return true;
    }
    printJobError(command, subject, job.get());
    return false;
}

// With --json, a command that fails without an answer on stdout prints one JSON object there:
// {"error": first error line, "exitCode": N, "failures": [{"message", "url", "responseCode",
// "hint"}...]}. Called by main() with the command's exit code.
void finishJsonOutput(int exitCode);

void printOut(const QString &line);
// A line on stderr; with --json, a line that starts with "ostrel" is also one of the failures
// finishJsonOutput() reports, unless `mayBeFailure` is false.
void printErr(const QString &line, bool mayBeFailure = true);
void writeOut(const QByteArray &bytes);
bool stderrIsTerminal();

enum class FileSync {
    Now, // the file is on disk when the write returns
    Later, // the caller makes it durable with syncFileSystem() before it relies on it
};

// Writes the file through a temporary in the same folder and renames it into place. Refuses
// to write through a symbolic link or onto anything but a plain file.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error,
                         FileSync sync = FileSync::Now);
// Makes every write to the file system that holds `path` durable (syncfs), one flush for a
// whole batch of files written with FileSync::Later.
bool syncFileSystem(const QString &path, QString *error);
// The prefix of the temporaries of FileSync::Later writes; one left by a killed run is junk.
QString temporaryFilePrefix();

// Whether `data` is a whole iCalendar object (extension ".ics") or vCard (".vcf"): BEGIN and
// END lines at its ends, white space aside. An empty or cut short file is not.
bool isWholeItem(const QByteArray &data, const QString &extension);

// The Content-Type of an upload of `data`: the protocol's vCard type for an address book or a
// vCard, iCalendar otherwise.
QString uploadContentType(const QByteArray &data, Ostrel::Protocol protocol);
// An etag from the command line; a bare tag is quoted, as entity tags always are.
QString etagArgument(const QString &text);
// ".ics" or ".vcf" for an item's data or content type.
QString extensionFor(const QString &contentType, const QByteArray &data, Ostrel::Protocol protocol);

} // namespace OstrelTool
