#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// Putting the downloaded files of an update in place in the program's folder, with the
// safe-write unit's helpers (platform/file/SafeFile.h).
//
// Promises:
// - An installed file never shares its storage with a file that a later run writes: a
//   download is moved itself over the name it replaces (nothing of it stays in the temporary
//   folder), or, where the temporary folder lies on another file system, copied into a new
//   file of its own beside the target (a temporary file of a safe write of that name),
//   flushed to the disk and renamed over the name. Either way the name holds the old file or
//   the new one, whole.
// - A symbolic link in the program's folder is replaced itself; what it pointed to stays.
// - A replaced regular file keeps its permission bits; any other new file gets 0777 when it
//   starts with an ELF header or "#!", else 0666, each less the caller's file mask (the
//   process's umask, which the program reads once before any thread starts).
// - Nothing is written outside the two folders, and no file of another name is touched.
//
// Plain functions on the GUI thread; they keep no state of their own.
namespace Install {

// Before a run downloads anything: removes what an earlier run left under these names — the
// temporary folder's files of those names (so every download starts as a new file, never
// as a truncation of one that might be linked elsewhere) and the program folder's temporary
// files of an interrupted copy that no writer holds. Failures are ignored.
void RemoveLeftovers(const QString& programDir, const QString& tempDir, const QStringList& names);

// Puts the download `download` (flushed to the disk by its downloader) in place of
// `programDir`/`name`. False when it could not; the target then is as it was, and no new
// file of this call stays. The new name reaches the disk with SafeFile::FlushFolder.
bool PutInPlace(const QString& download, const QString& programDir, const QString& name, mode_t fileMask);

} // namespace Install
