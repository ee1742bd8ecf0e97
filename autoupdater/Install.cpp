#include "Install.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/file/SafeFile.h"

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

bool CopyAll(int in, int out)
{
    static constexpr qint64 BufferSize = 256 * 1024;
    QByteArray buffer(int(BufferSize), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(BufferSize));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!SafeFile::WriteAll(out, buffer.constData(), n))
            return false;
    }
}

// Across file systems: a new file of its own beside the target (a temporary file of a safe
// write), written from the download, flushed, and renamed over the target's name.
bool CopyBeside(const QByteArray& from, const QString& target, mode_t mode)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    QByteArray fresh;
    const int out = SafeFile::CreateTemporary(target, &fresh);
    if (out < 0) {
        ::close(in);
        return false;
    }
    const bool written = ::fchmod(out, mode) == 0 && CopyAll(in, out);
    ::close(in);
    return SafeFile::Finish(out, fresh, target, !written);
}

} // namespace

void RemoveLeftovers(const QString& programDir, const QString& tempDir, const QStringList& names)
{
    const QDir temp(tempDir);
    for (const QString& name : names)
        ::unlink(QFile::encodeName(temp.filePath(name)).constData());
    SafeFile::RemoveStaleTemporaries(programDir, names);
}

bool PutInPlace(const QString& download, const QString& programDir, const QString& name, mode_t fileMask)
{
    const QByteArray from = QFile::encodeName(download);
    const QString target = QDir(programDir).filePath(name);
    const QByteArray to = QFile::encodeName(target);
    struct stat got {};
    if (::lstat(from.constData(), &got) != 0 || !S_ISREG(got.st_mode))
        return false;
    struct stat old {};
    const mode_t mode = ::lstat(to.constData(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777
                                                                                     : NewFileMode(from, fileMask);
    if ((got.st_mode & 07777) != mode) {
        // The new mode goes to the disk with the file, before its new name does.
        if (::chmod(from.constData(), mode) != 0 || !SafeFile::FlushFile(download))
            return false;
    }
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    return errno == EXDEV && CopyBeside(from, target, mode);
}

} // namespace Install
