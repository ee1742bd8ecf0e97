#pragma once

#include <QList>
#include <QString>

#include "platform/ini/IniStore.h"

// Settings file access. Every call looks at the file itself: the text read before is used
// again only while the file is unchanged (IniStore::Load), so two objects on one file, and
// other programs, see each other's writes at once. The file is Windows-1250 text in the usual
// "[Section]" / "Key=Value" form and is created by the first write.
//
// Only a regular file is read (file/ReadFile.h): a FIFO, a device or a folder in its place
// reads as a missing file (every key its default), and no write goes through it.
// A write goes through SafeFile::Write (file/SafeFile.h), so a failed write, a full disk
// included, leaves the file as it was, and a file that its user may not write is never
// replaced; it raises EPlatformError("Unable to write to <file>").
// A stored value that one line cannot hold keeps its text with each line break (CR LF, CR or
// LF) as a space, so one value never costs the other values of the same write.
// GUI thread only.
class TIniFile
{
public:
    explicit TIniFile(const QString& fileName);

    const QString& FileName() const { return m_fileName; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    void WriteString(const QString& section, const QString& key, const QString& value);

    // A decimal whole number; an empty or non-numeric text gives `def`.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    void WriteInteger(const QString& section, const QString& key, int value);

    // Written as "1" and "0"; read back, any whole number but 0 is true, 0 is false, and an
    // empty or non-numeric text gives `def`.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    void WriteBool(const QString& section, const QString& key, bool value);

    // Several keys written as one: the file as it is now (read again when another program has
    // changed it since it was read), every key set as WriteString sets it (a later one of the
    // same key wins), in one write. When every key already holds its value, nothing is written
    // and the file is not touched. A failed write, and a section or key that a line cannot
    // hold, fail the whole call: either every key is written or none.
    void WriteValues(const QList<IniStore::Assignment>& values);

    bool ValueExists(const QString& section, const QString& key) const;

private:
    QString m_fileName;
};
