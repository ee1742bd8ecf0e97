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
#include <QSet>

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

// Flushes the file to the disk; 0 or the error.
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

// Writes all `left` bytes from `p`, going on after short writes and interruptions; 0 or the
// error.
int WriteBytes(int fd, const char* p, qint64 left)
{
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

// The file whose temporary file `entry` is, by the form TemporaryName gives; empty when
// `entry` has not that form.
QByteArray TemporaryTarget(const char* entry)
{
    const size_t length = std::strlen(entry);
    const size_t suffix = 1 + RandomLength + 4;   // "." + the random part + ".tmp"
    if (length < 1 + 1 + suffix || entry[0] != '.' || entry[length - suffix] != '.'
        || std::memcmp(entry + length - 4, ".tmp", 4) != 0)
        return {};
    for (size_t i = length - suffix + 1; i < length - 4; ++i) {
        const char c = entry[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    }
    return QByteArray(entry + 1, qsizetype(length - 1 - suffix));
}

// Same file: the name still stands for the open file `fd`.
bool Names(int dirFd, const char* entry, int fd)
{
    struct stat named {};
    struct stat open {};
    return ::fstatat(dirFd, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0
        && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Makes a new temporary file for the file `name` under `prefix` (its folder and a slash),
// locked (see RemoveStaleTemporaries); the descriptor, or -1 with errno set.
int CreateTemporaryFile(const QByteArray& prefix, const QByteArray& name, QByteArray* temp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = prefix + TemporaryName(name);
        const int fd = ::open(temp->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return -1;
        // Locked until it is renamed. Another writer's clean-up may have taken the new file
        // for a stale one in the moment before the lock: then it is gone or going, and
        // another name is taken.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && Names(AT_FDCWD, temp->constData(), fd))
            return fd;
        if (fd >= 0)
            ::close(fd);
    }
    errno = EEXIST;   // no name of its own: nothing of another writer is touched
    return -1;
}

// Ends a replacement whose temporary file `fd` is named `temp`: unless `code` already holds an
// error, flushes it to the disk, closes it and renames it over `target`; the lock stays with
// a second descriptor until the rename is done. On any error the temporary file goes. 0 or
// the error.
int FinishTemporary(int fd, const QByteArray& temp, const QByteArray& target, int code)
{
    if (code == 0 && ::fsync(fd) != 0)
        code = errno;
    const int lock = ::dup(fd);
    if (lock < 0 && code == 0)
        code = errno;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 && ::rename(temp.constData(), target.constData()) != 0)
        code = errno;
    if (code != 0)
        ::unlink(temp.constData());
    if (lock >= 0)
        ::close(lock);
    return code;
}

} // namespace

// A writer holds a lock on its temporary file from its creation to its rename, and the
// system lets the lock go when the writer ends, however it ends: a temporary file that can be
// locked is one that nobody writes any more. Anything else in the folder stays, and so does
// a temporary file being written.
void RemoveStaleTemporaries(const QString& folder, const QStringList& names)
{
    QSet<QByteArray> targets;
    for (const QString& name : names)
        targets.insert(QFile::encodeName(name));
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray target = TemporaryTarget(entry->d_name);
        if (target.isEmpty() || !targets.contains(target))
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

    RemoveStaleTemporaries(folder, {info.fileName()});
    QByteArray temp;
    const int fd = CreateTemporaryFile(QFile::encodeName(folder) + '/', QFile::encodeName(info.fileName()), &temp);
    if (fd < 0)
        return Fail(error, errno);

    int code = 0;
    if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0)
        code = errno;
    if (code == 0)
        code = WriteBytes(fd, bytes.constData(), bytes.size());
    code = FinishTemporary(fd, temp, targetName, code);
    if (code != 0)
        return Fail(error, code);
    if (const int sync = SyncFolder(folder))
        return Fail(error, sync);
    return true;
}

int CreateTemporary(const QString& target, QByteArray* path, QString* error)
{
    const QFileInfo info(target);
    const int fd = CreateTemporaryFile(QFile::encodeName(info.absolutePath()) + '/', QFile::encodeName(info.fileName()), path);
    if (fd < 0)
        Fail(error, errno);
    return fd;
}

bool WriteAll(int fd, const char* data, qint64 size, QString* error)
{
    if (const int code = WriteBytes(fd, data, size))
        return Fail(error, code);
    return true;
}

bool Finish(int fd, const QByteArray& path, const QString& target, bool failed, QString* error)
{
    if (const int code = FinishTemporary(fd, path, QFile::encodeName(target), failed ? EIO : 0))
        return Fail(error, code);
    return true;
}

bool FlushFile(const QString& path, QString* error)
{
    if (const int code = SyncFile(QFile::encodeName(path)))
        return Fail(error, code);
    return true;
}

bool FlushFolder(const QString& folder, QString* error)
{
    if (const int code = SyncFolder(folder))
        return Fail(error, code);
    return true;
}

} // namespace SafeFile
