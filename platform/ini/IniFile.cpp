#include "ini/IniFile.h"

#include "PlatformError.h"
#include "ini/IniStore.h"

TIniFile::TIniFile(const QString& fileName) : m_fileName(fileName) {}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    IniStore::Document text;
    if (!IniStore::Load(m_fileName, text))
        return def;
    const qsizetype k = IniStore::Find(text, section, key);
    return k < 0 ? def : IniStore::Value(text, k).trimmed();
}

namespace {

// A line break in a section or a key, '=' in a key or ']' in a section would make another
// line of it (the program's names never hold one): such a write fails as a whole and leaves
// the file as it was. A value with line breaks is stored on one line (IniStore::SetValues).
void CheckWritable(const QString& fileName, const IniStore::Assignment& a)
{
    for (const QString* part : {&a.section, &a.key}) {
        if (part->contains(u'\n') || part->contains(u'\r'))
            throw EPlatformError(QStringLiteral("Unable to write to %1").arg(fileName));
    }
    if (a.key.contains(u'=') || a.section.contains(u']'))
        throw EPlatformError(QStringLiteral("Unable to write to %1").arg(fileName));
}

} // namespace

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const IniStore::Assignment a{section, key, value};
    CheckWritable(m_fileName, a);
    IniStore::Document text;
    IniStore::LoadForWrite(m_fileName, text);
    IniStore::SetValues(text, {a});
    IniStore::Save(m_fileName, text);   // also when the key held this value already
}

void TIniFile::WriteValues(const QList<IniStore::Assignment>& values)
{
    for (const IniStore::Assignment& a : values)
        CheckWritable(m_fileName, a);
    IniStore::Document text;
    IniStore::LoadForWrite(m_fileName, text);
    if (IniStore::SetValues(text, values))
        IniStore::Save(m_fileName, text);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    int value = 0;
    return IniStore::ParseInt(ReadString(section, key, QString()), value) ? value : def;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    int value = 0;
    return IniStore::ParseInt(ReadString(section, key, QString()), value) ? value != 0 : def;
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    IniStore::Document text;
    return IniStore::Load(m_fileName, text) && IniStore::Find(text, section, key) >= 0;
}
