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

private:
    QString m_command;
    QString m_arguments;
    QCommandLineParser m_parser;
    bool m_hasJson = false;
    Ostrel::Protocol m_protocol = Ostrel::CalDav;
};

// The URL as it may be shown: never with user name or password.
QString displayUrl(const QUrl &url);
QString displayUrl(const Ostrel::DavUrl &url);

// The failure of a job on one line, in the library's words; when no HTTP answer came at all,
// the transfer layer's own description (e.g. "Could not connect ...") follows.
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

void printOut(const QString &line);
void printErr(const QString &line);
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
