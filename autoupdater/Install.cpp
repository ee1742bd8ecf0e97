#include "Install.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

namespace Install {

namespace {

// The mode of a file that the update adds: 0777 for a program (an ELF header or "#!"),
// else 0666, each less the file mask.
mode_t NewFileMode(const QByteArray& path, mode_t fileMask)
{
    char head[4] = {};
    ssize_t got = 0;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        got = ::read(fd, head, sizeof head);
        ::close(fd);
    }
    const QByteArray start(head, int(got > 0 ? got : 0));
    const bool program = start.startsWith("\x7f" "ELF") || start.startsWith("#!");
    return (program ? 0777 : 0666) & ~fileMask;
}

int SyncPath(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int code = 0;
    if (::fsync(fd) != 0 && !((flags & O_DIRECTORY) && errno == EINVAL))
        code = errno;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    return code;
}

bool CopyAll(int in, int out)
{
    static constexpr size_t BufferSize = 256 * 1024;
    QByteArray buffer(int(BufferSize), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), BufferSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.constData() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

// Across file systems: a new file of its own beside the target, written from the download,
// flushed, and renamed over the target's name.
bool CopyBeside(const QByteArray& from, const QString& programDir, const QString& name, mode_t mode)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    QByteArray fresh;
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        fresh = QFile::encodeName(QDir(programDir).filePath(
            QStringLiteral(".") + name + QStringLiteral(".")
            + QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".new")));
        out = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = ::fchmod(out, mode) == 0 && CopyAll(in, out) && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    ok = ok && ::rename(fresh.constData(), QFile::encodeName(QDir(programDir).filePath(name)).constData()) == 0;
    if (!ok)
        ::unlink(fresh.constData());
    return ok;
}

// True for the name of a new file that CopyBeside made for one of `listed`.
bool IsCopyOf(const QString& entry, const QSet<QString>& listed)
{
    if (!entry.startsWith(QLatin1Char('.')) || !entry.endsWith(QLatin1String(".new")) || listed.contains(entry))
        return false;
    const QString core = entry.mid(1, entry.size() - 5);
    const qsizetype dot = core.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot + 1 == core.size())
        return false;
    for (const QChar c : core.mid(dot + 1))
        if (!(c >= u'0' && c <= u'9') && !(c >= u'a' && c <= u'z'))
            return false;
    return listed.contains(core.left(dot));
}

} // namespace

void RemoveLeftovers(const QString& programDir, const QString& tempDir, const QStringList& names)
{
    const QSet<QString> listed(names.begin(), names.end());
    for (const QString& name : listed)
        ::unlink(QFile::encodeName(QDir(tempDir).filePath(name)).constData());
    const QDir folder(programDir);
    for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (IsCopyOf(entry, listed))
            ::unlink(QFile::encodeName(folder.filePath(entry)).constData());
}

bool PutInPlace(const QString& download, const QString& programDir, const QString& name, mode_t fileMask)
{
    const QByteArray from = QFile::encodeName(download);
    const QByteArray to = QFile::encodeName(QDir(programDir).filePath(name));
    struct stat got {};
    if (::lstat(from.constData(), &got) != 0 || !S_ISREG(got.st_mode))
        return false;
    struct stat old {};
    const mode_t mode = ::lstat(to.constData(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777
                                                                                     : NewFileMode(from, fileMask);
    if ((got.st_mode & 07777) != mode) {
        // The new mode goes to the disk with the file, before its new name does.
        if (::chmod(from.constData(), mode) != 0 || SyncPath(from, O_RDONLY) != 0)
            return false;
    }
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    return errno == EXDEV && CopyBeside(from, programDir, name, mode);
}

bool FlushFolder(const QString& folder)
{
    return SyncPath(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY) == 0;
}

} // namespace Install
