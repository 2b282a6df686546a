#include "cli.h"
#include "password.h"

#include <ferry.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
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
                        QStringLiteral("The protocol spoken with the server: caldav (default), "
                                       "carddav or groupdav."),
                        QStringLiteral("P")});
    m_parser.addOption({UserOption,
                        QStringLiteral("The user name; the password comes from OSTREL_PASSWORD "
                                       "or, on a terminal, from a prompt."),
                        QStringLiteral("NAME")});
    m_parser.addOption({CaFileOption,
                        QStringLiteral("Also trust the CA certificates of this PEM file."),
                        QStringLiteral("PEM")});
    m_parser.addOption({TimeoutOption,
                        QStringLiteral("Give up on a server that stays silent this long "
                                       "(default 60)."),
                        QStringLiteral("SECONDS")});
}

void CommandLine::addJsonOption()
{
    m_parser.addOption({JsonOption, QStringLiteral("Print the result as JSON.")});
    m_hasJson = true;
}

bool CommandLine::json() const
{
    return m_hasJson && m_parser.isSet(JsonOption);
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
    if (!m_parser.parse(QStringList{QStringLiteral("ostrel")} + arguments)) {
        return usageError(m_parser.errorText());
    }
    if (m_parser.isSet(QStringLiteral("help"))) {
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
            return usageError(QStringLiteral("--timeout needs a number of seconds"));
        }
        Ferry::setDefaultTimeout(seconds * 1000);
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
        usageError(QStringLiteral("not an http or https URL: %1").arg(displayUrl(parsed)));
        return false;
    }

    const bool userGiven = m_parser.isSet(UserOption) && !m_parser.value(UserOption).isEmpty();
    const QString urlUser = parsed.userName(QUrl::FullyDecoded);
    const QString user = userGiven ? m_parser.value(UserOption) : urlUser;
    if (user.isEmpty()) {
        parsed.setUserInfo(QString());
        *url = parsed;
        return true;
    }

    QString password;
    const QString cacheKey = user + QLatin1Char('\n') + parsed.host() + QLatin1Char(':')
            + QString::number(parsed.port());
    if (!parsed.password().isEmpty() && user == urlUser) {
        password = parsed.password(QUrl::FullyDecoded);
    } else if (qEnvironmentVariableIsSet("OSTREL_PASSWORD")) {
        password = qEnvironmentVariable("OSTREL_PASSWORD");
    } else if (passwordCache().contains(cacheKey)) {
        password = passwordCache().value(cacheKey);
    } else if (stdinIsTerminal()) {
        const QString prompt = QStringLiteral("Password for %1 at %2: ").arg(user, parsed.host());
        if (!readPasswordNoEcho(prompt, &password)) {
            usageError(QStringLiteral("no password given"));
            return false;
        }
        passwordCache().insert(cacheKey, password);
    } else {
        usageError(QStringLiteral("no password for %1: set OSTREL_PASSWORD").arg(user));
        return false;
    }
    parsed.setUserName(user, QUrl::DecodedMode);
    parsed.setPassword(password, QUrl::DecodedMode);
    *url = parsed;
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
        if (!transfer.isEmpty() && !text.contains(transfer)) {
            text = text.isEmpty() ? transfer : text + QLatin1Char(' ') + transfer;
        }
    }
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.simplified();
}

QString errorLine(const Ostrel::DavJobBase *job)
{
    const QString line = errorLine(job->davError(), job->latestResponseCode());
    return line.isEmpty() ? job->errorText().simplified() : line;
}

bool runJob(Ostrel::DavJobBase *job)
{
    job->setAutoDelete(false);
    return job->exec();
}

QString errorPrefix(const QString &command, const QString &subject)
{
    return QStringLiteral("ostrel %1: %2: ").arg(command, subject);
}

void printJobError(const QString &command, const QString &subject, const Ostrel::DavJobBase *job)
{
    printErr(errorPrefix(command, subject) + errorLine(job));
}

bool runJobOrPrintError(const QString &command, const QString &subject, Ostrel::DavJobBase *job)
{
    if (runJob(job)) {
        return true;
    }
    printJobError(command, subject, job);
    return false;
}

void printOut(const QString &line)
{
    writeOut(line.toUtf8() + '\n');
}

void printErr(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void writeOut(const QByteArray &bytes)
{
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
