#pragma once

#include <memory>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// The line-keeping "[Section]" / "Key=Value" text behind TIniFile and the registry store.
// Sections and keys are found without regard to letter case; every line that is not the
// one written stays as it was. On disk the text is Windows-1250. Not thread-safe; the
// callers use it on the GUI thread only.
namespace IniStore {

struct Index;

// The lines of a file, without their line ends. As read they stay spans of the bytes read
// (nothing is decoded or copied per line until it is looked at); the first change makes
// them lines of their own.
struct Document
{
    QString eol = QStringLiteral("\n");
    QByteArray source;                               // the Windows-1250 bytes as read
    QList<std::pair<qsizetype, qsizetype>> spans;    // start and length of each line in it
    QStringList owned;                               // the lines after a change
    bool changed = false;
    // Where the sections stand, made when a file is read; every change drops it (the
    // finders then search the lines themselves).
    std::shared_ptr<Index> index;
};

qsizetype LineCount(const Document& text);
QString Line(const Document& text, qsizetype line);

// The file's lines; false (and no lines) when the file is missing or cannot be read.
// A file read before is not read again while it is the same file with the same size and
// the same change times (a rewrite by any program changes one of them); a file changed
// within the last two seconds is always read again, so that file systems that keep times
// coarsely do not hide a change.
bool Load(const QString& fileName, Document& text);
// The file's lines for a change that will be saved: a missing file gives no lines, an
// existing file that cannot be read raises EPlatformError("Unable to write to <fileName>")
// (so that a write never replaces what could not be read).
void LoadForWrite(const QString& fileName, Document& text);
// Writes the whole text with SafeFile::Write (every byte on the disk before the rename, the
// old file whole on any failure); raises EPlatformError("Unable to write to <fileName>") on any failure.
void Save(const QString& fileName, const Document& text);

// Index of the section's header line, -1 when there is none.
qsizetype FindSection(const Document& text, const QString& section);
// Index of the key's line within the section whose header is at `sectionLine`, -1 when none.
qsizetype FindKey(const Document& text, qsizetype sectionLine, const QString& key);
// Index of the key's line in the section, -1 when the section or the key is missing.
qsizetype Find(const Document& text, const QString& section, const QString& key);
// The value of the key line at `line`: everything after its first '=', as written.
QString Value(const Document& text, qsizetype line);

// Adds the section header at the end when the section is missing; its header's index.
qsizetype EnsureSection(Document& text, const QString& section);
// Sets the key's value, adding the key at the end of its section (and the section) when missing.
void SetValue(Document& text, const QString& section, const QString& key, const QString& value);

// A decimal 32-bit whole number with an optional sign and nothing else, or nothing.
bool ParseInt(const QString& text, int& value);

} // namespace IniStore
