#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Replacing a file so that it is either whole and on the disk or not changed at all.
//
// An existing target is replaced only when it is a regular file that its user may write: what
// opening it for writing (without truncation) refuses, a write refuses too, with the system's
// text for it, and nothing changes (no temporary file is made, none is removed). Root is
// refused only where the system refuses root too (a read-only file system); the folder's
// permission alone (which a rename needs) never lets a write replace such a file.
//
// The new contents go to a temporary file in the target's folder (so the rename stays on
// one file system). Every write is checked until the last byte is taken, the temporary
// file is flushed to the disk (fsync) and closed, checked again, and only then renamed over
// the target; the folder is flushed after the rename, so the new name is on the disk too.
// On any failure the temporary file is removed, the target is left exactly as it was, and
// the call returns false with the system's text for the error in `error`.
//
// A temporary file is named "." + the target's file name + "." + 16 lower-case hexadecimal
// digits (random) + ".tmp". One that an interrupted write left (the writer killed) is removed
// by the next write of the same target: each writer holds a lock on its temporary file until
// the rename, so one that can be locked is stale. Only a regular file whose name has exactly
// that form, for this very target, is removed; any other name (".x.ini.backup.tmp", another
// target's temporary file) and a temporary file that a writer holds stay.
//
// A replaced file keeps its permission bits; a new file gets 0666 less the umask. A target
// that is a symbolic link is followed: the file it points to is replaced, the link stays.
//
// Plain functions with no state of their own: any thread may call them, but two calls on
// one target at the same time leave whichever rename comes last.
namespace SafeFile {

// Writes `bytes` as the whole new contents of `path`.
bool Write(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// The steps Write is made of, for a program that writes a replacement of its own (the
// updater, copying a file from another file system over an installed one):
// CreateTemporary makes a new temporary file for `target` in its folder, named and locked as
// Write's are, and returns its descriptor (-1 with the error when none can be made) and its
// name in `path`; WriteAll writes every byte of `data` to it; Finish flushes it to the disk,
// closes it and renames it over `target` itself (a symbolic link there is replaced, not
// followed), or, on any failure (also one the caller reports with `failed`), closes and
// removes it. One FlushFolder afterwards puts the new name on the disk.
int CreateTemporary(const QString& target, QByteArray* path, QString* error = nullptr);
bool WriteAll(int fd, const char* data, qint64 size, QString* error = nullptr);
bool Finish(int fd, const QByteArray& path, const QString& target, bool failed, QString* error = nullptr);

// Flushes a file, or a folder's entries (renames into it), to the disk.
bool FlushFile(const QString& path, QString* error = nullptr);
bool FlushFolder(const QString& folder, QString* error = nullptr);

// Removes the stale temporary files that interrupted replacements of the files `names` in
// `folder` left, as Write does before it writes (see above), in one pass over the folder.
void RemoveStaleTemporaries(const QString& folder, const QStringList& names);

} // namespace SafeFile
