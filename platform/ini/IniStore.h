#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>

// The line-keeping "[Section]" / "Key=Value" text behind TIniFile and the registry store.
// Sections and keys are found without regard to letter case; the first header of a name and
// the first line of a key within it count. Every byte that is not of the line written stays as
// it was. On disk the text is Windows-1250. Not thread-safe; the callers use it on the GUI
// thread only.
namespace IniStore {

struct Source;

// A file's Windows-1250 bytes, read into memory with one plain read, and where its sections
// stand: the headers are found in one scan of the bytes; a section's keys are found when one
// of them is first looked for, and only the lines asked for are decoded. A change makes bytes
// of the document's own. Positions (of a section's header line, of a key's line) are byte
// offsets of line starts, valid until the next change. Copies share the bytes.
struct Document
{
    std::shared_ptr<const Source> source;   // none: no lines
};

// The file's text; false (and no lines) when the file is missing or cannot be read, and
// when it is not a regular file (file/ReadFile.h: a FIFO or a device is never waited for or
// read without end; a settings file that is not a file gives every key its default).
// A file read before is not read again while it is the same file with the same size and
// the same change times (a rewrite by any program changes one of them); a file changed
// within the last two seconds is always read again, so that file systems that keep times
// coarsely do not hide a change.
bool Load(const QString& fileName, Document& text);
// For tests: the wall clock (nanoseconds since the epoch) against which a file's change counts
// as within the last two seconds; none: the system's.
void SetClockHook(std::function<qint64()> now);
// The file's text for a change that will be saved: a missing file gives no lines, an
// existing file that cannot be read, a FIFO, a device or a folder included, raises
// EPlatformError("Unable to write to <fileName>") (so that a write never replaces what could
// not be read, and nothing is written through what is not a regular file).
void LoadForWrite(const QString& fileName, Document& text);
// Writes the whole text with SafeFile::Write (every byte on the disk before the rename, the
// old file whole on any failure); raises EPlatformError("Unable to write to <fileName>") on any failure.
void Save(const QString& fileName, const Document& text);

// Position of the section's header line, -1 when there is none.
qsizetype FindSection(const Document& text, const QString& section);
// Position of the key's line within the section whose header is at `sectionLine`, -1 when none.
qsizetype FindKey(const Document& text, qsizetype sectionLine, const QString& key);
// Position of the key's line in the section, -1 when the section or the key is missing.
qsizetype Find(const Document& text, const QString& section, const QString& key);
// The value of the key line at `line`: everything after its first '=', as written.
QString Value(const Document& text, qsizetype line);

// Adds the section header at the end when the section is missing; its header's position.
qsizetype EnsureSection(Document& text, const QString& section);
// Sets the key's value, adding the key after the last line of its section that is not blank
// (and the section at the end) when missing. Line ends added are the file's own ("\r\n" when
// any line has one, else "\n"). A value that one line cannot hold is stored with each of its
// line breaks (CR LF, CR or LF) as a space, as a one-line field shows it.
void SetValue(Document& text, const QString& section, const QString& key, const QString& value);

struct Assignment
{
    QString section;
    QString key;
    QString value;
};
// Every assignment as SetValue makes it, one after the other (a later one of the same key
// wins), made in one pass over the bytes. False, and the text untouched, when every key
// already holds exactly its value's bytes.
bool SetValues(Document& text, const QList<Assignment>& values);

// A decimal 32-bit whole number with an optional sign and nothing else, or nothing.
bool ParseInt(const QString& text, int& value);

} // namespace IniStore
