#include "ini/IniStore.h"

#include <limits>

#include <QFile>
#include <QFileInfo>

#include "PlatformError.h"
#include "file/SafeFile.h"
#include "text/Text.h"

namespace IniStore {

namespace {

// The section name of a header line ("[name]"), or a null string for other lines.
QString HeaderName(const QString& line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'['))
        return QString();
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return QString();
    const QString name = t.mid(1, close - 1).trimmed();
    return name.isNull() ? QStringLiteral("") : name;
}

bool IsHeader(const QString& line)
{
    return !HeaderName(line).isNull();
}

// The key of a "key=value" line, or a null string for other lines (comments included).
QString KeyName(const QString& line)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return QString();
    const QString t = line.left(eq).trimmed();
    if (t.startsWith(u';') || t.startsWith(u'#') || IsHeader(line))
        return QString();
    return t;
}

} // namespace

bool Load(const QString& fileName, Document& text)
{
    text = Document();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    if (bytes.isEmpty())
        return true;
    if (bytes.contains("\r\n"))
        text.eol = QStringLiteral("\r\n");
    text.lines = Text::FromCp1250(bytes).split(u'\n');
    if (text.lines.last().isEmpty())
        text.lines.removeLast();       // the line end of the last line
    for (QString& line : text.lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return true;
}

[[noreturn]] static void RaiseWriteError(const QString& fileName)
{
    throw EPlatformError(QStringLiteral("Unable to write to %1").arg(fileName));
}

void LoadForWrite(const QString& fileName, Document& text)
{
    if (!Load(fileName, text) && QFileInfo::exists(fileName))
        RaiseWriteError(fileName);
}

void Save(const QString& fileName, const Document& text)
{
    QByteArray bytes;
    for (const QString& line : text.lines)
        bytes += Text::ToCp1250(line + text.eol);
    if (!SafeFile::Write(fileName, bytes))
        RaiseWriteError(fileName);
}

qsizetype FindSection(const Document& text, const QString& section)
{
    for (qsizetype i = 0; i < text.lines.size(); ++i) {
        const QString name = HeaderName(text.lines[i]);
        if (!name.isNull() && name.compare(section.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype FindKey(const Document& text, qsizetype sectionLine, const QString& key)
{
    const QString wanted = key.trimmed();
    for (qsizetype i = sectionLine + 1; i < text.lines.size() && !IsHeader(text.lines[i]); ++i) {
        const QString name = KeyName(text.lines[i]);
        if (!name.isNull() && name.compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype Find(const Document& text, const QString& section, const QString& key)
{
    const qsizetype s = FindSection(text, section);
    return s < 0 ? -1 : FindKey(text, s, key);
}

QString RawValue(const QString& line)
{
    return line.mid(line.indexOf(u'=') + 1);
}

qsizetype EnsureSection(Document& text, const QString& section)
{
    const qsizetype s = FindSection(text, section);
    if (s >= 0)
        return s;
    text.lines.append(QStringLiteral("[%1]").arg(section.trimmed()));
    return text.lines.size() - 1;
}

void SetValue(Document& text, const QString& section, const QString& key, const QString& value)
{
    const qsizetype s = EnsureSection(text, section);
    const qsizetype k = FindKey(text, s, key);
    if (k >= 0) {
        text.lines[k] = KeyName(text.lines[k]) + u'=' + value;
        return;
    }
    // After the section's last line that is not blank, so a blank line before the next
    // section stays where it is.
    qsizetype at = s + 1;
    for (qsizetype i = s + 1; i < text.lines.size() && !IsHeader(text.lines[i]); ++i) {
        if (!text.lines[i].trimmed().isEmpty())
            at = i + 1;
    }
    text.lines.insert(at, key.trimmed() + u'=' + value);
}

bool ParseInt(const QString& text, int& value)
{
    const auto n = Text::ParseInt32(text);
    if (n)
        value = *n;
    return n.has_value();
}

} // namespace IniStore
