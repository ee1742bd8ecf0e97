#include "file/SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace SafeFile {

namespace {

bool Fail(QString* error, int code)
{
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(code));
    return false;
}

// The file that a write to `path` replaces: the file a symbolic link points to, else `path`.
QString ResolvedTarget(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() && info.exists())
        return info.canonicalFilePath();
    return path;
}

// Flushes the folder's entries (the rename) to the disk. A file system that cannot flush a
// folder says so with EINVAL; that counts as done.
int SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int code = 0;
    if (::fsync(fd) != 0 && errno != EINVAL)
        code = errno;
    ::close(fd);
    return code;
}

int SyncFile(const QByteArray& name)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int code = 0;
    if (::fsync(fd) != 0)
        code = errno;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    return code;
}

// Writes all of `bytes`, going on after short writes and interruptions; 0 or the error.
int WriteAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(std::min<qint64>(left, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        p += n;
        left -= n;
    }
    return 0;
}

// The random part of a temporary file's name: this many lower-case hexadecimal digits.
constexpr int RandomLength = 16;

// The name of a temporary file of a write of the file `name`: "." + name + "." + the random
// part + ".tmp". Nothing else has this form by chance, so the clean-up takes nothing else.
QByteArray TemporaryName(const QByteArray& name)
{
    const QByteArray random = QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                                  .rightJustified(RandomLength, '0');
    return '.' + name + '.' + random + ".tmp";
}

// Whether `entry` is a name that TemporaryName gives for `name`.
bool IsTemporaryOf(const char* entry, const QByteArray& name)
{
    const size_t length = std::strlen(entry);
    const size_t prefix = 1 + size_t(name.size()) + 1;
    if (length != prefix + RandomLength + 4 || entry[0] != '.'
        || std::memcmp(entry + 1, name.constData(), size_t(name.size())) != 0 || entry[prefix - 1] != '.'
        || std::memcmp(entry + prefix + RandomLength, ".tmp", 4) != 0)
        return false;
    for (size_t i = prefix; i < prefix + RandomLength; ++i) {
        const char c = entry[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Same file: the name still stands for the open file `fd`.
bool Names(int dirFd, const char* entry, int fd)
{
    struct stat named {};
    struct stat open {};
    return ::fstatat(dirFd, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0
        && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Removes what interrupted writes of `name` left in `folder`. A writer holds a lock on its
// temporary file from its creation to its rename, and the system lets the lock go when the
// writer ends, however it ends: a temporary file that can be locked is one that nobody
// writes any more. Anything else in the folder stays, and so does a temporary file being
// written.
void RemoveStaleTemporaries(const QString& folder, const QString& name)
{
    const QByteArray encoded = QFile::encodeName(name);
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryOf(entry->d_name, encoded))
            continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && Names(dirFd, entry->d_name, fd))
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace

bool Write(const QString& path, const QByteArray& bytes, QString* error)
{
    const QString target = ResolvedTarget(path);
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    const QByteArray targetName = QFile::encodeName(target);
    // An existing target is replaced only when its user may write it: the system is asked by
    // opening it for writing (without truncation, so nothing of it changes).
    struct stat old {};
    bool replacing = false;
    if (::stat(targetName.constData(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            return Fail(error, S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
        const int probe = ::open(targetName.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0)
            return Fail(error, errno);
        const bool regular = ::fstat(probe, &old) == 0 && S_ISREG(old.st_mode);
        ::close(probe);
        if (!regular)
            return Fail(error, EINVAL);
        replacing = true;
    }

    RemoveStaleTemporaries(folder, info.fileName());
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    const QByteArray name = QFile::encodeName(info.fileName());
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = prefix + TemporaryName(name);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return Fail(error, errno);
        // Locked until it is renamed (see RemoveStaleTemporaries). Another writer's clean-up
        // may have taken the new file for a stale one in the moment before the lock: then it
        // is gone or going, and another name is taken.
        if (fd >= 0 && (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !Names(AT_FDCWD, temp.constData(), fd))) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return Fail(error, EEXIST);   // no name of its own: nothing of another writer is touched

    int code = 0;
    if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0)
        code = errno;
    if (code == 0)
        code = WriteAll(fd, bytes);
    if (code == 0 && ::fsync(fd) != 0)
        code = errno;
    // The lock stays with a second descriptor of the file until the rename is done.
    const int lock = ::dup(fd);
    if (lock < 0 && code == 0)
        code = errno;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 && ::rename(temp.constData(), targetName.constData()) != 0)
        code = errno;
    if (code != 0)
        ::unlink(temp.constData());
    if (lock >= 0)
        ::close(lock);
    if (code != 0)
        return Fail(error, code);
    if (const int sync = SyncFolder(folder))
        return Fail(error, sync);
    return true;
}

bool PutInPlace(const QString& written, const QString& target, QString* error)
{
    return Rename(written, target, error) && FlushFolder(QFileInfo(ResolvedTarget(target)).absolutePath(), error);
}

bool Rename(const QString& written, const QString& target, QString* error)
{
    if (const int code = SyncFile(QFile::encodeName(written)))
        return Fail(error, code);
    return RenameFlushed(written, target, error);
}

bool RenameFlushed(const QString& written, const QString& target, QString* error)
{
    if (::rename(QFile::encodeName(written).constData(), QFile::encodeName(ResolvedTarget(target)).constData()) != 0)
        return Fail(error, errno);
    return true;
}

bool FlushFolder(const QString& folder, QString* error)
{
    if (const int code = SyncFolder(folder))
        return Fail(error, code);
    return true;
}

} // namespace SafeFile
