#include "localfolder.h"
#include "cli.h"
#include "syncstate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OstrelTool {

namespace {

qint64 mtimeOf(const QFileInfo &info)
{
    return info.lastModified().toMSecsSinceEpoch();
}

// The same milliseconds as QFileInfo's, without a QDateTime per file.
qint64 mtimeOf(const struct stat &status)
{
    return qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
}

} // namespace

bool sameContent(const QByteArray &a, const QByteArray &b)
{
    if (a == b) {
        return true;
    }
    QByteArray x = a;
    QByteArray y = b;
    return x.replace("\r\n", "\n") == y.replace("\r\n", "\n");
}

LocalFolder::LocalFolder(const QString &path, const QString &extension)
    : m_path(path), m_extension(extension)
{ }

LocalStatus LocalFolder::status(SyncEntry *entry, bool *touched) const
{
    *touched = false;
    if (entry->sha256.isEmpty()) {
        return LocalStatus::Unconfirmed;
    }
    // One lstat per file: a scan of every entry runs before each sync.
    const QString path = pathOf(entry->file);
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        // Only a file that is not there is missing; one that cannot be looked at is kept.
        return errno == ENOENT || errno == ENOTDIR ? LocalStatus::Missing : LocalStatus::Changed;
    }
    if (!S_ISREG(status.st_mode)) {
        // Not ours to read or replace; treated as changed, so a conflict keeps both.
        return LocalStatus::Changed;
    }
    if (qint64(status.st_size) == entry->size && mtimeOf(status) == entry->mtime) {
        return LocalStatus::Unchanged;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return LocalStatus::Changed;
    }
    if (FileDigest::of(file.readAll()) == entry->sha256) {
        entry->size = qint64(status.st_size);
        entry->mtime = mtimeOf(status);
        *touched = true;
        return LocalStatus::Unchanged;
    }
    return LocalStatus::Changed;
}

PlannedEntry LocalFolder::planned(const SyncEntry &entry, LocalStatus status) const
{
    const QFileInfo info(pathOf(entry.file));
    return {entry.file, status, info.exists(), info.isFile()};
}

QStringList LocalFolder::scanItemFiles() const
{
    // One pass over the folder, which holds a file per item.
    QStringList files;
    DIR *folder = ::opendir(QFile::encodeName(m_path).constData());
    if (!folder) {
        return files;
    }
    const QString junkPrefix = temporaryFilePrefix();
    const int descriptor = ::dirfd(folder);
    while (const struct dirent *entry = ::readdir(folder)) {
        const QString name = QFile::decodeName(entry->d_name);
        const bool junk = name.startsWith(junkPrefix) && name.endsWith(QLatin1String(".tmp"));
        if (!junk
            && (name.startsWith(QLatin1Char('.'))
                || !name.endsWith(m_extension, Qt::CaseInsensitive))) {
            continue;
        }
        bool plainFile = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status;
            plainFile = ::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISREG(status.st_mode);
        }
        if (!plainFile) {
            continue;
        }
        if (junk) {
            ::unlinkat(descriptor, entry->d_name, 0);
        } else {
            files.append(name);
        }
    }
    ::closedir(folder);
    std::sort(files.begin(), files.end());
    return files;
}

QSet<QString> LocalFolder::namesInUseLower() const
{
    QSet<QString> names;
    const QStringList present = QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden
                                                       | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : present) {
        names.insert(name.toLower());
    }
    return names;
}

LocalRead LocalFolder::read(const QString &file) const
{
    LocalRead result;
    const QFileInfo info(pathOf(file));
    QFile handle(info.filePath());
    if (!info.isFile() || info.isSymLink() || !handle.open(QIODevice::ReadOnly)) {
        return result;
    }
    // Size and time before the bytes: a change made while reading shows at the next scan.
    result.size = info.size();
    result.mtime = mtimeOf(info);
    result.data = handle.readAll();
    result.ok = true;
    return result;
}

void LocalFolder::recordInStep(SyncEntry *entry, const QString &etag, const QByteArray &data) const
{
    entry->setEtag(etag);
    entry->sha256 = FileDigest::of(data);
    const QFileInfo info(pathOf(entry->file));
    entry->size = info.exists() ? info.size() : -1;
    entry->mtime = info.exists() ? mtimeOf(info) : -1;
}

bool LocalFolder::writeBatched(const QString &file, const QByteArray &data, QString *error)
{
    if (!writeFileAtomically(pathOf(file), data, error, FileSync::Later)) {
        return false;
    }
    ++m_unflushed;
    return true;
}

namespace {

// Whether a nameless file can be linked by its descriptor (AT_EMPTY_PATH needs a capability
// some processes lack); else it is linked through /proc.
std::atomic<bool> g_linkByDescriptor{true};

// A whole new file `name`, or false with errno set (EEXIST: a file is there now).
// O_TMPFILE spares the temporary name that a write and rename would add to the folder and
// take out again, two of the costliest steps of a first download (ext4 and tmpfs have it).
// `folder`: a descriptor of the folder, with `name` in it; or AT_FDCWD, with `name` the whole
// path and `folderPath` the folder's. By descriptor, neither the folder's path nor /proc is
// walked again for each file.
bool linkNewFile(int folder, const QByteArray &folderPath, const QByteArray &name,
                 const QByteArray &data, struct stat *written)
{
#ifdef O_TMPFILE
    const int fd = ::openat(folder, folder == AT_FDCWD ? folderPath.constData() : ".",
                            O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved ? saved : EIO;
            return false;
        }
        done += n;
    }
    bool ok = ::fstat(fd, written) == 0;
    bool linked = false;
    if (ok && g_linkByDescriptor.load(std::memory_order_relaxed)) {
        linked = ::linkat(fd, "", folder, name.constData(), AT_EMPTY_PATH) == 0;
        if (!linked && errno != ENOENT && errno != EPERM) {
            ok = false; // a real failure, such as EEXIST
        } else if (!linked) {
            g_linkByDescriptor.store(false, std::memory_order_relaxed);
        }
    }
    if (ok && !linked) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        ok = ::linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
#else
    Q_UNUSED(folder);
    Q_UNUSED(folderPath);
    Q_UNUSED(name);
    Q_UNUSED(data);
    Q_UNUSED(written);
    errno = EOPNOTSUPP;
    return false;
#endif
}

} // namespace

int LocalFolder::linkNew(int folder, const QString &file, const QByteArray &data,
                         NewFile *written) const
{
    struct stat status;
    const bool byPath = folder == AT_FDCWD;
    if (!linkNewFile(folder, byPath ? QFile::encodeName(m_path) : QByteArray(),
                     QFile::encodeName(byPath ? pathOf(file) : file), data, &status)) {
        return errno ? errno : EIO;
    }
    written->sha256 = FileDigest::of(data);
    written->size = qint64(status.st_size);
    written->mtime = mtimeOf(status);
    return 0;
}

void LocalFolder::recordNew(SyncEntry *entry, const QString &etag, const NewFile &written)
{
    ++m_unflushed;
    entry->setEtag(etag);
    entry->sha256 = written.sha256;
    entry->size = written.size;
    entry->mtime = written.mtime;
}

bool LocalFolder::writeNewInStep(SyncEntry *entry, const QString &etag, const QByteArray &data,
                                 bool *taken, QString *error)
{
    *taken = false;
    NewFile written;
    // A link never replaces a name, so no look-up has to come first.
    const int failure = linkNew(AT_FDCWD, entry->file, data, &written);
    if (failure == 0) {
        recordNew(entry, etag, written);
        return true;
    }
    if (failure == EEXIST) {
        *taken = true;
        return false;
    }
    // No O_TMPFILE (or no /proc) here.
    return writeNamedInStep(entry, etag, data, taken, error);
}

bool LocalFolder::writeNamedInStep(SyncEntry *entry, const QString &etag, const QByteArray &data,
                                   bool *taken, QString *error)
{
    struct stat status;
    *taken = ::lstat(QFile::encodeName(pathOf(entry->file)).constData(), &status) == 0;
    if (*taken || !writeBatched(entry->file, data, error)) {
        return false;
    }
    recordInStep(entry, etag, data);
    return true;
}

namespace {

// Where the folder cannot be opened, each write names it whole (and says what fails).
int openFolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? AT_FDCWD : fd;
}

} // namespace

NewFileWriter::NewFileWriter(const LocalFolder &folder)
    : m_folder(folder), m_folderFd(openFolder(folder.path())), m_thread([this] { work(); })
{ }

NewFileWriter::~NewFileWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
    if (m_folderFd != AT_FDCWD) {
        ::close(m_folderFd);
    }
}

namespace {

// The thread wakes for this many files at a time (one wake per item costs as much CPU as the
// writes where an answer trickles in); at most four times as many wait, so that memory does
// not fill with a slow disk's backlog.
constexpr size_t WriteBatch = 64;
constexpr size_t MaxWaiting = 4 * WriteBatch;

} // namespace

void NewFileWriter::write(const QString &id, const QString &file, const QString &etag,
                          const QByteArray &data)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.size() < MaxWaiting; });
    Task task;
    task.done.id = id;
    task.done.etag = etag;
    task.done.data = data;
    task.file = file;
    m_queue.push_back(std::move(task));
    ++m_pending;
    const bool wake = m_queue.size() >= WriteBatch;
    lock.unlock();
    if (wake) {
        m_changed.notify_all();
    }
}

int NewFileWriter::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

QList<NewFileWriter::Done> NewFileWriter::takeAll()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_taking = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return int(m_done.size()) == m_pending; });
    m_taking = false;
    QList<Done> done;
    done.swap(m_done);
    m_pending = 0;
    return done;
}

void NewFileWriter::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] {
            return m_queue.size() >= WriteBatch || ((m_stopping || m_taking) && !m_queue.empty())
                    || (m_stopping && m_queue.empty());
        });
        if (m_queue.empty()) {
            return;
        }
        std::deque<Task> tasks;
        tasks.swap(m_queue);
        lock.unlock();
        m_changed.notify_all();
        QList<Done> done;
        done.reserve(qsizetype(tasks.size()));
        for (Task &task : tasks) {
            task.done.error =
                    m_folder.linkNew(m_folderFd, task.file, task.done.data, &task.done.written);
            if (task.done.error == 0) {
                // Let go at once: a batch's items would otherwise wait in memory for the save.
                task.done.data = QByteArray();
            }
            done.append(std::move(task.done));
        }
        lock.lock();
        m_done.append(std::move(done));
        m_changed.notify_all();
    }
}

bool LocalFolder::flush(QString *error)
{
    if (m_unflushed == 0) {
        return true;
    }
    if (!syncFileSystem(m_path, error)) {
        return false;
    }
    m_unflushed = 0;
    return true;
}

QString LocalFolder::keepConflictCopy(const QString &file, const QByteArray &data,
                                      QString *error) const
{
    QString name = file + QStringLiteral(".conflict");
    for (int n = 2;; ++n) {
        const QFileInfo info(pathOf(name));
        if (!info.exists() && !info.isSymLink()) {
            break;
        }
        QFile existing(info.filePath());
        if (info.isFile() && existing.open(QIODevice::ReadOnly) && existing.readAll() == data) {
            // A copy from an interrupted run: the same version is kept once.
            return name;
        }
        name = file + QLatin1Char('.') + QString::number(n) + QStringLiteral(".conflict");
    }
    if (!writeFileAtomically(pathOf(name), data, error)) {
        return QString();
    }
    return name;
}

bool LocalFolder::metadata(const QString &name, QString *value) const
{
    QFile file(QDir(m_path).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Small by nature; an editor's final newline is no part of the name.
    *value = QString::fromUtf8(file.read(4096)).trimmed();
    return true;
}

bool LocalFolder::setMetadata(const QString &name, const QString &value, QString *error) const
{
    const QString path = QDir(m_path).filePath(name);
    if (value.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path)) {
            *error = QStringLiteral("cannot remove %1").arg(path);
            return false;
        }
        return true;
    }
    return writeFileAtomically(path, value.toUtf8(), error);
}

} // namespace OstrelTool
