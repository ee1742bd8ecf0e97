#pragma once

#include <QString>

// The user's registry (HKEY_CURRENT_USER string values) as a small file store under
// $XDG_CONFIG_HOME (default ~/.config). Key paths keep the designed form, for example
// "\Software\MDRV\InstallData\English\". Reading never creates anything; writing creates the
// key. The store is read and written as the settings file is (ini/IniFile.h): only a regular
// file is read, a safe write replaces it, and a value that one line cannot hold is stored with
// each line break as a space. GUI thread only.
class TRegistry
{
public:
    TRegistry();
    ~TRegistry();

    // Opens an existing key for reading; false when it does not exist.
    bool OpenKeyReadOnly(const QString& key);
    // Opens a key for writing; creates it when `canCreate`. False when that is not possible.
    bool OpenKey(const QString& key, bool canCreate);
    void CloseKey();

    bool ValueExists(const QString& name) const;
    // The string value; raises EPlatformError when the value is missing or not a string.
    QString ReadString(const QString& name) const;
    // Raises EPlatformError when no key is open for writing or the store cannot be written.
    void WriteString(const QString& name, const QString& value);

    // The folder of the store (for tests): $XDG_CONFIG_HOME, or ~/.config, + "/MeloVizozi".
    static QString StoreFolder();

private:
    QString m_key;
    bool m_open = false;
    bool m_writable = false;
};
