#pragma once

#include <QByteArray>
#include <QString>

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

// Puts a file that is already written completely (for example downloaded into a temporary
// folder beside the target) in place of `target`: flushes it to the disk, renames it over
// the target and flushes the target's folder. Both must lie on one file system (a rename
// across file systems fails and changes nothing). `written` keeps the mode it has; on
// failure it stays where it was and the target is unchanged.
bool PutInPlace(const QString& written, const QString& target, QString* error = nullptr);

// PutInPlace for several files of one folder: each Rename flushes its file to the disk and
// renames it over its target, as PutInPlace does, and one FlushFolder after the last of
// them puts every new name on the disk. Until then a crash may leave any of the targets old,
// but never half written.
bool Rename(const QString& written, const QString& target, QString* error = nullptr);
bool FlushFolder(const QString& folder, QString* error = nullptr);

// Rename for a file that its writer has already flushed to the disk (fsync) after its last
// change: renames it over the target without flushing it once more. FlushFolder as above.
bool RenameFlushed(const QString& written, const QString& target, QString* error = nullptr);

} // namespace SafeFile
