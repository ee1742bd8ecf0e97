/*
 * Mounts a tmpfs of a fixed size on a temporary folder, inside a mount namespace of the calling
 * thread's own. A test can then fill it to the last byte or remount it read-only. The constructor
 * records the first step that failed in m_why and leaves m_mounted false. Until a mount exists,
 * Fill and SetReadOnly return false and the destructor does nothing.
 */
#include "ScratchDisk.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>

namespace {

QString SystemText()
{
    // This reads errno as it stands, so call it right after the failing system call.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The calling thread's own mount namespace, made once; changes in it never reach the
// namespace that the program started in.
bool OwnNamespace(QString& why)
{
    // The state is per thread because unshare(CLONE_NEWNS) moves only the calling thread. A
    // failure is kept, so later disks on this thread report the same reason without trying again.
    static thread_local int state = 0;   // 0 not tried, 1 made, -1 failed
    static thread_local QString failure;
    if (state == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            failure = QStringLiteral("unshare(CLONE_NEWNS): ") + SystemText();
            state = -1;
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            failure = QStringLiteral("making / private: ") + SystemText();
            state = -1;
        } else {
            state = 1;
        }
    }
    why = failure;
    return state == 1;
}

QString FillerName(const QString& folder)
{
    return folder + QStringLiteral("/.filler");
}

} // namespace

ScratchDisk::ScratchDisk(qint64 bytes)
{
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return;
    }
    if (!OwnNamespace(m_why))
        return;
    // With the default size the options read "size=262144,mode=0755".
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
        m_why = QStringLiteral("mount tmpfs: ") + SystemText();
        return;
    }
    m_mounted = true;
}

ScratchDisk::~ScratchDisk()
{
    // MNT_DETACH detaches the mount even while files in it are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool ScratchDisk::Fill()
{
    if (!m_mounted)
        return false;
    const int fd = ::open(QFile::encodeName(FillerName(Path())).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return false;
    static const QByteArray block(4096, 'f');
    // Whole blocks first, then single bytes, until the disk refuses.
    bool full = false;
    // The first pass writes 4096-byte blocks until one is refused. The second pass writes single
    // bytes to take what a partial block could not.
    for (qsizetype size : {block.size(), qsizetype(1)}) {
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), size_t(size));
            if (n > 0)
                continue;
            // The second pass overwrites the first pass's result. The outcome is true only when
            // the last single-byte write failed with ENOSPC, and false when a write returned 0 or
            // failed for another reason.
            full = n < 0 && errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}

void ScratchDisk::Unfill()
{
    QFile::remove(FillerName(Path()));
}

bool ScratchDisk::SetReadOnly(bool readOnly)
{
    if (!m_mounted)
        return false;
    unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", flags, nullptr) == 0;
}
