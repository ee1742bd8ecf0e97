/*
 * Keeps each registry key as a section of one INI store file, and each string value as a key line
 * in it, through IniStore for every access. No store contents are held between calls: each read
 * loads the file again, though IniStore's cache may skip the reread. Each write loads, changes and
 * saves the whole file. An open key is only its section name and two flags, so OpenKey or
 * OpenKeyReadOnly must come first; until then reads find nothing and writes throw.
 */
#include "registry/Registry.h"

#include <QDir>

#include "PlatformError.h"
#include "ini/IniStore.h"

// The store is one Windows-1250 file, "registry.ini" in StoreFolder(): one section per key
// (its path without the backslashes at both ends), one "name=value" line per string value.

namespace {

QString StoreFile()
{
    return TRegistry::StoreFolder() + QStringLiteral("/registry.ini");
}

// The key's section name; a null string for a path the store cannot hold.
QString SectionOf(const QString& key)
{
    // Example: "\Software\MDRV\InstallData\English\" becomes "Software\MDRV\InstallData\English".
    // A ']' is refused because a header's name ends at its first ']', and a line break would split
    // the header line. An empty path is refused too. Callers test isNull, not isEmpty.
    QString path = key;
    while (path.startsWith(u'\\'))
        path.remove(0, 1);
    while (path.endsWith(u'\\'))
        path.chop(1);
    if (path.isEmpty() || path.contains(u']') || path.contains(u'\n') || path.contains(u'\r'))
        return QString();
    return path;
}

bool NameFits(const QString& name)
{
    // The name must already be trimmed because the store trims keys when it matches them, so " a"
    // and "a" would be one key. An '=' would end the key early, and a leading '[', ';' or '#'
    // makes the line read as a header or a comment.
    const QString t = name.trimmed();
    return !t.isEmpty() && t == name && !name.contains(u'=') && !name.contains(u'\n')
        && !name.contains(u'\r') && !name.startsWith(u'[') && !name.startsWith(u';')
        && !name.startsWith(u'#');
}

} // namespace

TRegistry::TRegistry() = default;
TRegistry::~TRegistry() = default;

QString TRegistry::StoreFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/MeloVizozi");
}

bool TRegistry::OpenKeyReadOnly(const QString& key)
{
    CloseKey();
    const QString section = SectionOf(key);
    IniStore::Document store;
    if (section.isNull() || !IniStore::Load(StoreFile(), store) || IniStore::FindSection(store, section) < 0)
        return false;
    m_key = section;
    m_open = true;
    return true;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    CloseKey();
    const QString section = SectionOf(key);
    if (section.isNull())
        return false;
    IniStore::Document store;
    const bool exists = IniStore::Load(StoreFile(), store) && IniStore::FindSection(store, section) >= 0;
    if (!exists) {
        if (!canCreate)
            return false;
        // LoadForWrite throws when an existing store cannot be read, so creating a key never
        // replaces it. The folder is made before Save because the store may be the first file in
        // it.
        try {
            IniStore::LoadForWrite(StoreFile(), store);
            IniStore::EnsureSection(store, section);
            if (!QDir().mkpath(StoreFolder()))
                return false;
            IniStore::Save(StoreFile(), store);
        } catch (const EPlatformError&) {
            return false;
        }
    }
    m_key = section;
    m_open = true;
    m_writable = true;
    return true;
}

void TRegistry::CloseKey()
{
    m_key.clear();
    m_open = false;
    m_writable = false;
}

bool TRegistry::ValueExists(const QString& name) const
{
    IniStore::Document store;
    return m_open && NameFits(name) && IniStore::Load(StoreFile(), store)
        && IniStore::Find(store, m_key, name) >= 0;
}

QString TRegistry::ReadString(const QString& name) const
{
    IniStore::Document store;
    qsizetype line = -1;
    if (m_open && NameFits(name) && IniStore::Load(StoreFile(), store))
        line = IniStore::Find(store, m_key, name);
    if (line < 0)
        throw EPlatformError(QStringLiteral("Invalid data type for '%1'").arg(name));
    return IniStore::Value(store, line);
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    if (!m_open || !m_writable || !NameFits(name))
        throw EPlatformError(QStringLiteral("Failed to set data for '%1'").arg(name));
    IniStore::Document store;
    IniStore::LoadForWrite(StoreFile(), store);
    IniStore::SetValue(store, m_key, name, value);
    if (!QDir().mkpath(StoreFolder()))
        throw EPlatformError(QStringLiteral("Failed to set data for '%1'").arg(name));
    IniStore::Save(StoreFile(), store);
}
