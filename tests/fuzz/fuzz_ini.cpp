// The settings-file reader and writer on a real file. The input is the file's bytes, then
// (each after a NUL byte, all optional) the section, the key and the value of one write.
// - A write either raises EPlatformError and leaves the file's bytes as they were (only for a
//   section or key that one line cannot hold), or it reads back as written (trimmed, each line
//   break of the value a space) and every other line stays byte for byte: the file is the
//   old lines with one line replaced, one line inserted, or a section and its key appended.
// - Reading the file never changes it.
// - That write, one into the section "Okno" and a second key of the same section written as
//   one (TIniFile::WriteValues) give the bytes of the three written one after the other, and
//   written as one once more they change nothing. Checked where the names read back as
//   themselves and the file does not end in a lone CR (after which one write at a time turns
//   the file's line ends into CR LF part-way).

#include <QDir>
#include <QFile>
#include <QList>

#include "FuzzMain.h"
#include "platform/PlatformError.h"
#include "platform/ini/IniFile.h"
#include "platform/text/Text.h"

namespace {

// The lines of a settings file as bytes, without their line ends (LF, CR LF): a CR is part
// of a line end only directly before LF, so a last line without LF keeps every byte.
QList<QByteArray> Lines(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    const bool open = !lines.last().isEmpty();
    if (!open)
        lines.removeLast();
    for (qsizetype i = 0; i < lines.size() - (open ? 1 : 0); ++i) {
        if (lines[i].endsWith('\r'))
            lines[i].chop(1);
    }
    return lines;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool OneReplaced(const QList<QByteArray>& before, const QList<QByteArray>& after)
{
    int differing = 0;
    for (qsizetype i = 0; i < before.size(); ++i)
        differing += before[i] != after[i];
    return differing <= 1;
}

bool OneInserted(const QList<QByteArray>& before, const QList<QByteArray>& after)
{
    qsizetype i = 0;
    while (i < before.size() && before[i] == after[i])
        ++i;
    for (; i < before.size(); ++i) {
        if (before[i] != after[i + 1])
            return false;
    }
    return true;
}

// A default no value can equal: no Windows-1250 byte decodes to U+FFFF.
const QString Missing(QChar(0xFFFF));

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QDir dir(Fuzz::TempDir());
    const QString path = dir.filePath(QStringLiteral("MeloVizozi.ini"));

    QList<QByteArray> parts = Fuzz::Bytes(data, size).split('\0');
    const QByteArray file = parts.takeFirst();
    const QString section = parts.isEmpty() ? QStringLiteral("Hlavni") : Text::FromCp1250(parts.takeFirst());
    const QString key = parts.isEmpty() ? QStringLiteral("Klic") : Text::FromCp1250(parts.takeFirst());
    const QString value = parts.isEmpty() ? QStringLiteral("hodnota") : Text::FromCp1250(parts.join('\0'));

    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(file) == file.size());
    }
    TIniFile ini(path);
    const QString before = ini.ReadString(section, key, Missing);
    FUZZ_CHECK(ini.ValueExists(section, key) == (before != Missing));
    FUZZ_CHECK(ReadAll(path) == file);

    try {
        ini.WriteString(section, key, value);
    } catch (const EPlatformError&) {
        FUZZ_CHECK(ReadAll(path) == file);
        const bool refused = section.contains(u'\n') || section.contains(u'\r') || section.contains(u']')
            || key.contains(u'\n') || key.contains(u'\r') || key.contains(u'=');
        FUZZ_CHECK(refused);
        return 0;
    }
    const QByteArray written = ReadAll(path);
    const QString read = ini.ReadString(section, key, Missing);
    // A key or section that cannot be written back as itself (blanks around it, a key that
    // reads as a comment or a header, an empty one) is written but may read as another.
    const bool plainName = !section.isEmpty() && section == section.trimmed() && !key.isEmpty()
        && key == key.trimmed() && !key.startsWith(u';') && !key.startsWith(u'#') && !key.startsWith(u'[')
        && !section.startsWith(u'[');
    QString oneLine = value;
    oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
    if (plainName)
        FUZZ_CHECK(read == Text::FromCp1250(Text::ToCp1250(oneLine)).trimmed());

    const QString second = key + QStringLiteral("2");
    if (plainName && !file.endsWith('\r') && Text::FromCp1250(Text::ToCp1250(section + key)) == section + key) {
        const QString batch = dir.filePath(QStringLiteral("batch.ini"));
        {
            QFile f(batch);
            FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(file) == file.size());
        }
        ini.WriteString(QStringLiteral("Okno"), QStringLiteral("Left"), QStringLiteral("1"));
        ini.WriteString(section, second, value);
        const QList<IniStore::Assignment> values{
            {section, key, value}, {QStringLiteral("Okno"), QStringLiteral("Left"), QStringLiteral("1")}, {section, second, value}};
        TIniFile(batch).WriteValues(values);
        const QByteArray once = ReadAll(batch);
        FUZZ_CHECK(once == ReadAll(path));
        TIniFile(batch).WriteValues(values);
        FUZZ_CHECK(ReadAll(batch) == once);
    }

    const QList<QByteArray> old = Lines(file);
    const QList<QByteArray> now = Lines(written);
    if (now.size() == old.size())
        FUZZ_CHECK(OneReplaced(old, now));
    else if (now.size() == old.size() + 1)
        FUZZ_CHECK(OneInserted(old, now));
    else
        FUZZ_CHECK(now.size() == old.size() + 2 && now.mid(0, old.size()) == old);
    return 0;
}
