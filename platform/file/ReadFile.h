#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QString>

// Reading the files the programs keep: the settings file, the registry store and playlist
// files. Only a regular file is read. It is opened without blocking (a FIFO in its place
// never holds the program up), checked with fstat, and read up to the size it had when it was
// opened (a file that grows meanwhile, or a device without end, costs no more than that).
// Anything else in its place (a FIFO, a device, a folder) is a file that cannot be read: the
// callers treat it as they treat an unreadable file, and none of them writes through it.
//
// One object per open file, on one thread at a time; any thread.
class TReadFile
{
public:
    // Opens `path` (a symbolic link is followed). Open() tells whether it went through.
    explicit TReadFile(const QString& path);
    ~TReadFile();
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    bool Open() const { return m_fd >= 0; }
    // Why the file could not be opened or read: the system's text ("No such file or
    // directory", "Is a directory", "Permission denied", …), "Not a regular file" for
    // anything else that is not a regular file.
    QString ErrorText() const;
    // True when the file could not be opened because nothing stands under its name.
    bool Missing() const;

    // The file's status as it was opened; its size bounds what is read.
    const struct stat& Status() const { return m_status; }
    // The file's status now (false when fstat fails).
    bool StatusNow(struct stat& st) const;

    // Up to `max` bytes from where the last read ended, never beyond the size the file had
    // when it was opened; 0 at that end, -1 on a failure (ErrorText says which).
    qint64 Read(char* into, qint64 max);
    // Everything from where the last read ended up to that size; false on a failure.
    bool ReadAll(QByteArray& bytes);

private:
    int m_fd = -1;
    int m_error = 0;   // errno, or -1: not a regular file
    struct stat m_status {};
    qint64 m_left = 0;
};
