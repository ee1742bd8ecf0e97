#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A small real file system for tests of full and read-only disks: a tmpfs of `bytes` bytes
// mounted on a fresh empty folder. The mount is made in a mount namespace of the calling
// thread's own (unshare(CLONE_NEWNS) with private propagation), so nothing outside this
// thread sees it and it goes away with the test program. Use it from the GUI thread, where
// the code under test does its file work. Mounting needs the rights to make a mount
// namespace (root in CI); where they are missing, Usable() is false and Why() says why.
class ScratchDisk
{
public:
    explicit ScratchDisk(qint64 bytes = 256 * 1024);
    ~ScratchDisk();
    ScratchDisk(const ScratchDisk&) = delete;
    ScratchDisk& operator=(const ScratchDisk&) = delete;

    bool Usable() const { return m_mounted; }
    QString Why() const { return m_why; }
    QString Path() const { return m_dir.path(); }
    QString FilePath(const QString& name) const { return m_dir.filePath(name); }

    // Takes every free byte with a filler file, so that the next write of even one byte
    // fails with "No space left on device" (new, empty files can still be made). False
    // when it could not.
    bool Fill();
    // Gives the filler's bytes back.
    void Unfill();
    // Remounts the file system read-only (or writable again).
    bool SetReadOnly(bool readOnly);

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_why;
};

// Skips the running test with the reason when `disk` could not be mounted.
#define SCRATCH_DISK_OR_SKIP(disk)                                                       \
    do {                                                                                 \
        if (!(disk).Usable())                                                            \
            QSKIP(qPrintable(QStringLiteral("no scratch file system: ") + (disk).Why())); \
    } while (false)
