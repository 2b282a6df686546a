#include "cli.h"
#include "errorhints.h"
#include "interruption.h"
#include "password.h"
#include "secretcommand.h"
#include "terminal.h"

#include <ferry.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSslCertificate>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace OstrelTool {

namespace {

const QString ProtocolOption = QStringLiteral("protocol");
const QString UserOption = QStringLiteral("user");
const QString CaFileOption = QStringLiteral("ca-file");
const QString TimeoutOption = QStringLiteral("timeout");
const QString JsonOption = QStringLiteral("json");
const QString VerboseOption = QStringLiteral("verbose");

// The login of the command's requests, for the hints of its error lines.
QString &commandUser()
{
    static QString user;
    return user;
}

struct OutputState
{
    bool json = false; // the command was given --json
    bool stdoutUsed = false;
    QJsonArray failures;
};

OutputState &output()
{
    static OutputState state;
    return state;
}

QString jobErrorHint(const Ostrel::DavJobBase *job)
{
    FailureContext context;
    context.user = commandUser();
    context.timeoutSeconds = Ferry::defaultTimeout() / 1000;
    return errorHint(job->davError(), job->latestResponseCode(), context);
}

// "http://user:secret@host/" -> "http://host/": what the user typed, fit to be shown.
QString withoutUserInfo(const QString &text)
{
    static const QRegularExpression userInfo(QStringLiteral("^([^/:@]*:)?(//)?[^/@]*@"));
    QString shown = text.trimmed();
    const QRegularExpressionMatch match = userInfo.match(shown);
    if (match.hasMatch()) {
        shown.replace(0, match.capturedLength(), match.captured(1) + match.captured(2));
    }
    return shown;
}
const QString PasswordCommandOption = QStringLiteral("password-command");
const QString TokenCommandOption = QStringLiteral("token-command");

// One prompt per user and server, however many URLs a command is given.
QHash<QString, QString> &passwordCache()
{
    static QHash<QString, QString> cache;
    return cache;
}

} // namespace

CommandLine::CommandLine(const QString &command, const QString &arguments,
                         const QString &description)
    : m_command(command), m_arguments(arguments)
{
    m_parser.setApplicationDescription(description);
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addHelpOption();
    m_parser.addOption({ProtocolOption,
                        QStringLiteral("The protocol spoken with the server: caldav, carddav "
                                       "or groupdav. By default discover and sync take CalDAV "
                                       "and CardDAV, list and get the collection's own, put and "
                                       "delete CalDAV."),
                        QStringLiteral("P")});
    m_parser.addOption({UserOption,
                        QStringLiteral("The user name; the password comes from "
                                       "--password-command, OSTREL_PASSWORD or, on a "
                                       "terminal, from a prompt."),
                        QStringLiteral("NAME")});
    m_parser.addOption({PasswordCommandOption,
                        QStringLiteral("Run CMD (no shell; write sh -c \"...\" for one) and "
                                       "take the first line of its output as the password."),
                        QStringLiteral("CMD")});
    m_parser.addOption({TokenCommandOption,
                        QStringLiteral("Authenticate with an OAuth bearer token instead of a "
                                       "user and password: the first line of CMD's output (or "
                                       "OSTREL_TOKEN when not given)."),
                        QStringLiteral("CMD")});
    m_parser.addOption({CaFileOption,
                        QStringLiteral("Also trust the CA certificates of this PEM file."),
                        QStringLiteral("PEM")});
    m_parser.addOption({TimeoutOption,
                        QStringLiteral("Give up on a request when the server stays silent this "
                                       "many seconds, 1 to 86400 (default 60). Each request "
                                       "waits on its own."),
                        QStringLiteral("SECONDS")});
    m_parser.addOption({{QStringLiteral("v"), VerboseOption},
                        QStringLiteral("Log the requests and answers on stderr (passwords are "
                                       "never shown).")});
}

void CommandLine::addJsonOption()
{
    m_parser.addOption({JsonOption, QStringLiteral("Print the result as JSON.")});
    m_hasJson = true;
}

int worseExitCode(int a, int b)
{
    const auto rank = [](int code) {
        switch (code) {
        case ExitSuccess:
            return 0;
        case ExitConflicts:
            return 1;
        case ExitFailure:
            return 2;
        default:
            return 3;
        }
    };
    return rank(a) >= rank(b) ? a : b;
}

bool CommandLine::json() const
{
    return m_hasJson && m_parser.isSet(JsonOption);
}

void finishJsonOutput(int exitCode)
{
    OutputState &state = output();
    if (!state.json || exitCode == ExitSuccess || state.stdoutUsed) {
        return;
    }
    const QString first = state.failures.isEmpty()
            ? QString()
            : state.failures.first().toObject().value(QStringLiteral("message")).toString();
    const QJsonObject object{{QStringLiteral("error"), first},
                             {QStringLiteral("exitCode"), exitCode},
                             {QStringLiteral("failures"), state.failures}};
    writeOut(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

int CommandLine::usageError(const QString &message) const
{
    printErr(QStringLiteral("ostrel %1: %2").arg(m_command, message));
    printErr(QStringLiteral("Try 'ostrel %1 --help'.").arg(m_command));
    return ExitUsage;
}

int CommandLine::processOneUrl(const QStringList &arguments, const QString &name, QUrl *url)
{
    if (const int rc = process(arguments); rc >= 0) {
        return rc;
    }
    if (positionalArguments().size() != 1) {
        return usageError(QStringLiteral("expects exactly one %1").arg(name));
    }
    return serverUrl(positionalArguments().constFirst(), url) ? -1 : int(ExitUsage);
}

int CommandLine::process(const QStringList &arguments)
{
    // The first element is taken as the program name by the parser.
    const bool parsed = m_parser.parse(QStringList{QStringLiteral("ostrel")} + arguments);
    output().json = parsed ? json() : m_hasJson && arguments.contains(QStringLiteral("--json"));
    if (!parsed) {
        return usageError(m_parser.errorText());
    }
    // The parser offers --help-all for Qt's own options; this tool has none to add.
    if (m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"))) {
        QString help = m_parser.helpText();
        const int endOfFirstLine = help.indexOf(QLatin1Char('\n'));
        help = QStringLiteral("Usage: ostrel %1 [options] %2").arg(m_command, m_arguments)
                + help.mid(endOfFirstLine);
        writeOut(help.toUtf8());
        return ExitSuccess;
    }

    if (m_parser.isSet(ProtocolOption)) {
        const QString name = m_parser.value(ProtocolOption).toLower();
        if (name == QLatin1String("caldav")) {
            m_protocol = Ostrel::CalDav;
        } else if (name == QLatin1String("carddav")) {
            m_protocol = Ostrel::CardDav;
        } else if (name == QLatin1String("groupdav")) {
            m_protocol = Ostrel::GroupDav;
        } else {
            return usageError(QStringLiteral("unknown protocol '%1' (caldav, carddav or groupdav)")
                                      .arg(m_parser.value(ProtocolOption)));
        }
    }

    if (m_parser.isSet(TimeoutOption)) {
        bool ok = false;
        const int seconds = m_parser.value(TimeoutOption).toInt(&ok);
        if (!ok || seconds <= 0 || seconds > 24 * 3600) {
            return usageError(QStringLiteral("--timeout needs a whole number of seconds from 1 "
                                             "to 86400, not '%1'")
                                      .arg(m_parser.value(TimeoutOption)));
        }
        Ferry::setDefaultTimeout(seconds * 1000);
    }

    if (m_parser.isSet(VerboseOption)) {
        // The library strips user info and Authorization values from what it logs.
        QLoggingCategory::setFilterRules(QStringLiteral("sorrel.dav.debug=true\nferry.debug=true"));
    }

    const QStringList caFiles = m_parser.values(CaFileOption);
    for (const QString &path : caFiles) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return usageError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        }
        const QList<QSslCertificate> certificates =
                QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (certificates.isEmpty()) {
            return usageError(QStringLiteral("no PEM certificate in %1").arg(path));
        }
        Ferry::addCaCertificates(certificates);
    }
    return -1;
}

bool CommandLine::serverUrl(const QString &text, QUrl *url) const
{
    QUrl parsed(text.trimmed(), QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        const QString shown = withoutUserInfo(text);
        usageError(shown.contains(QLatin1String("//"))
                           ? QStringLiteral("not an http or https URL: %1").arg(shown)
                           : QStringLiteral("not an http or https URL: %1 (did you mean "
                                            "https://%1?)")
                                     .arg(shown));
        return false;
    }

    Credentials given;
    if (!credentials(parsed.userName(QUrl::FullyDecoded), parsed.password(QUrl::FullyDecoded),
                     parsed.host(), parsed.port(), &given)) {
        return false;
    }
    parsed.setUserInfo(QString());
    if (!given.token.isEmpty()) {
        Ostrel::DavUrl withToken(parsed, m_protocol);
        withToken.setBearerToken(given.token);
        parsed = withToken.url();
    } else if (!given.user.isEmpty()) {
        parsed.setUserName(given.user, QUrl::DecodedMode);
        parsed.setPassword(given.password, QUrl::DecodedMode);
    }
    *url = parsed;
    return true;
}

bool CommandLine::credentials(const QString &givenUser, const QString &givenPassword,
                              const QString &host, int port, Credentials *out) const
{
    *out = Credentials();
    const bool userGiven = m_parser.isSet(UserOption) && !m_parser.value(UserOption).isEmpty();
    const QString user = userGiven ? m_parser.value(UserOption) : givenUser;
    QString error;
    if (!secretCommand(TokenCommandOption).isEmpty()) {
        if (userGiven) {
            usageError(QStringLiteral("--token-command and --user exclude each other"));
            return false;
        }
        if (!secretFromCommand(TokenCommandOption, &out->token, &error)) {
            printErr(QStringLiteral("ostrel %1: %2").arg(m_command, error));
            return false;
        }
        return true;
    }
    if (user.isEmpty()) {
        if (qEnvironmentVariableIsSet("OSTREL_TOKEN")) {
            out->token = qEnvironmentVariable("OSTREL_TOKEN");
        }
        return true;
    }

    QString password;
    const QString cacheKey =
            user + QLatin1Char('\n') + host + QLatin1Char(':') + QString::number(port);
    if (!givenPassword.isEmpty() && user == givenUser) {
        password = givenPassword;
        static bool warned = false;
        if (!warned) {
            warned = true;
            printErr(QStringLiteral("ostrel: warning: a password in the URL shows in the process "
                                    "list and the shell history; set OSTREL_PASSWORD, give "
                                    "--password-command or let ostrel ask for it instead."));
        }
    } else if (!secretCommand(PasswordCommandOption).isEmpty()) {
        if (!secretFromCommand(PasswordCommandOption, &password, &error)) {
            printErr(QStringLiteral("ostrel %1: %2").arg(m_command, error));
            return false;
        }
    } else if (qEnvironmentVariableIsSet("OSTREL_PASSWORD")) {
        password = qEnvironmentVariable("OSTREL_PASSWORD");
    } else if (passwordCache().contains(cacheKey)) {
        password = passwordCache().value(cacheKey);
    } else if (stdinIsTerminal()) {
        const QString prompt = QStringLiteral("Password for %1 at %2: ").arg(user, host);
        if (!readPasswordNoEcho(prompt, &password)) {
            usageError(QStringLiteral("no password given"));
            return false;
        }
        passwordCache().insert(cacheKey, password);
    } else {
        usageError(QStringLiteral("no password for %1: set OSTREL_PASSWORD or give "
                                  "--password-command")
                           .arg(user));
        return false;
    }
    commandUser() = user;
    out->user = user;
    out->password = password;
    return true;
}

void CommandLine::setSecretCommands(const QString &passwordCommand, const QString &tokenCommand)
{
    m_passwordCommand = passwordCommand;
    m_tokenCommand = tokenCommand;
}

QString CommandLine::secretCommand(const QString &option) const
{
    if (m_parser.isSet(option)) {
        return m_parser.value(option);
    }
    return option == TokenCommandOption ? m_tokenCommand : m_passwordCommand;
}

bool CommandLine::secretFromCommand(const QString &option, QString *secret, QString *error) const
{
    // One run per command, however many URLs it is given.
    static QHash<QString, QString> secrets;
    const QString command = secretCommand(option);
    const QString key = option + QLatin1Char('\n') + command;
    if (const auto it = secrets.constFind(key); it != secrets.constEnd()) {
        *secret = *it;
        return true;
    }
    if (!runSecretCommand(option, command, secret, error)) {
        return false;
    }
    secrets.insert(key, *secret);
    return true;
}

QString displayUrl(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

QString displayUrl(const Ostrel::DavUrl &url)
{
    return url.toDisplayString();
}

QString errorLine(const Ostrel::Error &error, int responseCode)
{
    QString text = error.errorText();
    if (responseCode == 0) {
        const QString transfer = error.translatedJobError();
        if (!transfer.isEmpty()) {
            text = transfer;
        }
    }
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.simplified();
}

QString errorLine(const Ostrel::DavJobBase *job)
{
    const QString line = errorLine(job->davError(), job->latestResponseCode());
    const QString hint = jobErrorHint(job);
    return (line.isEmpty() ? job->errorText().simplified() : line)
            + (hint.isEmpty() ? QString() : QLatin1Char(' ') + hint);
}

bool runJob(Ostrel::DavJobBase *job)
{
    job->setAutoDelete(false);
    // A stop request ends the wait, whether or not the job can be killed: what it would
    // have answered is no longer wanted, and the caller owns it.
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &Errand::result, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    Interruption::whenRequested(&loop, [job, &loop] {
        job->kill();
        loop.quit();
    });
    if (Interruption::requested()) {
        return false;
    }
    // A job that reports from within start() has finished before the loop could run.
    QMetaObject::invokeMethod(job, &Errand::start, Qt::QueuedConnection);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished && job->error() == 0 && !Interruption::requested();
}

QString errorPrefix(const QString &command, const QString &subject)
{
    return QStringLiteral("ostrel %1: %2: ").arg(command, subject);
}

void printJobError(const QString &command, const QString &subject, const Ostrel::DavJobBase *job)
{
    const QString hint = jobErrorHint(job);
    const QString message = errorPrefix(command, subject) + errorLine(job);
    QJsonObject failure{{QStringLiteral("message"), message},
                        {QStringLiteral("url"), subject},
                        {QStringLiteral("responseCode"), job->latestResponseCode()}};
    if (!hint.isEmpty()) {
        failure.insert(QStringLiteral("hint"), hint);
    }
    output().failures.append(failure);
    printErr(message, false);
}

bool runJobOrPrintError(const QString &command, const QString &subject, Ostrel::DavJobBase *job)
{
    if (runJob(job)) {
        return true;
    }
    if (Interruption::requested()) {
        // Not a failure of the job: the caller says what the stop left.
        return false;
    }
    printJobError(command, subject, job);
    return false;
}

std::function<void(const QString &)> retryAnnouncer(const QString &command, const QString &subject)
{
    return [prefix = errorPrefix(command, subject)](const QString &notice) {
        printErr(prefix + notice, false);
    };
}

void printOut(const QString &line)
{
    writeOut(visibleText(line).toUtf8() + '\n');
}

void printErr(const QString &line, bool mayBeFailure)
{
    // An error line of the tool names the tool first; warnings are no failures.
    if (mayBeFailure && output().json && line.startsWith(QLatin1String("ostrel"))
        && !line.startsWith(QLatin1String("ostrel: warning"))
        && !line.startsWith(QLatin1String("Try 'ostrel"))) {
        output().failures.append(QJsonObject{{QStringLiteral("message"), line}});
    }
    const QByteArray bytes = visibleText(line).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void writeOut(const QByteArray &bytes)
{
    output().stdoutUsed = output().stdoutUsed || !bytes.isEmpty();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error, FileSync sync)
{
    const QFileInfo info(path);
    // QSaveFile follows symbolic links; a link planted in the folder must not redirect a
    // write elsewhere.
    if (info.isSymLink() || (info.exists() && !info.isFile())) {
        *error = QStringLiteral("%1 is not a plain file; not overwriting it").arg(path);
        return false;
    }
    if (sync == FileSync::Now) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
            return false;
        }
        if (file.write(data) != data.size() || !file.commit()) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
            return false;
        }
        return true;
    }
    // QSaveFile always waits for the disk, which is most of the time of a first sync; the
    // batch is flushed once instead.
    const QString temporary = info.absolutePath() + QLatin1Char('/') + temporaryFilePrefix()
            + QString::number(QRandomGenerator::global()->generate64(), 16)
            + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    const bool written = file.write(data) == data.size() && file.flush();
    file.close();
    if (info.exists()) {
        file.setPermissions(info.permissions());
    }
    // rename() replaces the name itself: a symbolic link put there meanwhile is replaced, not
    // followed.
    if (!written
        || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData())
                != 0) {
        *error = QStringLiteral("cannot write %1: %2")
                         .arg(path,
                              written ? QString::fromLocal8Bit(strerror(errno))
                                      : file.errorString());
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool syncFileSystem(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    bool ok = fd >= 0;
#ifdef Q_OS_LINUX
    ok = ok && ::syncfs(fd) == 0;
#else
    ::sync();
#endif
    if (!ok) {
        *error = QStringLiteral("cannot flush the files in %1 to disk: %2")
                         .arg(path, QString::fromLocal8Bit(strerror(errno)));
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

QString temporaryFilePrefix()
{
    return QStringLiteral(".ostrel-");
}

bool isWholeItem(const QByteArray &data, const QString &extension)
{
    const bool vcard = extension.compare(QLatin1String(".vcf"), Qt::CaseInsensitive) == 0;
    const QByteArray begin = vcard ? "BEGIN:VCARD" : "BEGIN:VCALENDAR";
    const QByteArray end = vcard ? "END:VCARD" : "END:VCALENDAR";
    const QByteArray trimmed = data.trimmed();
    return trimmed.size() >= begin.size() + end.size()
            && trimmed.first(begin.size()).compare(begin, Qt::CaseInsensitive) == 0
            && trimmed.last(end.size()).compare(end, Qt::CaseInsensitive) == 0;
}

QString extensionFor(const QString &contentType, const QByteArray &data, Ostrel::Protocol protocol)
{
    const QString type = contentType.toLower();
    if (type.contains(QLatin1String("vcard")) || type == QLatin1String("text/directory")) {
        return QStringLiteral(".vcf");
    }
    if (type.contains(QLatin1String("calendar"))) {
        return QStringLiteral(".ics");
    }
    const QString sniffed = Ostrel::ProtocolInfo::contentTypeFor(data, protocol);
    if (sniffed.isNull()) {
        return data.isEmpty() && protocol == Ostrel::CardDav ? QStringLiteral(".vcf")
                                                             : QStringLiteral(".ics");
    }
    return sniffed == QLatin1String("text/calendar") ? QStringLiteral(".ics")
                                                     : QStringLiteral(".vcf");
}

QString etagArgument(const QString &text)
{
    // An entity tag is a quoted string; a bare one as a shell user would type it means the
    // same tag.
    QString trimmed = text.trimmed();
    if (trimmed == QLatin1String("*") || trimmed.startsWith(QLatin1Char('"'))
        || trimmed.startsWith(QLatin1String("W/"))) {
        return trimmed;
    }
    return QLatin1Char('"') + trimmed + QLatin1Char('"');
}

QString uploadContentType(const QByteArray &data, Ostrel::Protocol protocol)
{
    if (protocol == Ostrel::CardDav) {
        return Ostrel::ProtocolInfo::contactsMimeType(protocol);
    }
    const QString sniffed = Ostrel::ProtocolInfo::contentTypeFor(data, protocol);
    return sniffed.isNull() ? QStringLiteral("text/calendar") : sniffed;
}

} // namespace OstrelTool
