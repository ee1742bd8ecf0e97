// The playlist file. The input is taken twice:
// - as a file's bytes: its first line unscrambles as it does read whole, and the rows it
//   reads as, saved and loaded again, are the same rows;
// - as rows (texts separated by NUL bytes, four to a row: caption, length, address, record
//   id, in Windows-1250): saved to a real file and loaded back they are the same rows, texts
//   as the code page holds them.
// Both as the file format keeps texts: the XML reader turns a tab or line break in an
// attribute into a blank and a CR LF or CR in the caption into LF, and a caption of blanks
// alone reads as empty.

#include <QDir>

#include "FuzzMain.h"
#include "client/Playlist.h"
#include "service/Data.h"
#include "platform/text/Text.h"

namespace {

QString AsAttribute(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (const char16_t c : {u'\t', u'\r', u'\n'})
        text.replace(QChar(c), QLatin1Char(' '));
    return text;
}

QString AsCaption(QString text)
{
    bool blank = true;
    for (QChar c : text)
        blank = blank && (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n');
    if (blank)
        return QString();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The row as a file keeps it.
PlaylistRow Kept(const PlaylistRow& row)
{
    PlaylistRow kept;
    kept.Caption = AsCaption(row.Caption);
    for (const QString& s : row.SubItems)
        kept.SubItems << AsAttribute(s);
    return kept;
}

bool SameRows(const QList<PlaylistRow>& expected, const QList<PlaylistRow>& read)
{
    if (expected.size() != read.size())
        return false;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const PlaylistRow e = Kept(expected[i]);
        if (e.Caption != read[i].Caption || e.SubItems != read[i].SubItems || read[i].ImageIndex != -1)
            return false;
    }
    return true;
}

// A text of the input as the code page holds it.
QString Held(const QByteArray& bytes)
{
    return Text::FromCp1250(Text::ToCp1250(Text::FromCp1250(bytes)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QDir dir(Fuzz::TempDir());
    const QByteArray bytes = Fuzz::Bytes(data, size);

    const QByteArray first = Playlist::FirstLine(bytes);
    FUZZ_CHECK(bytes.startsWith(first) && !first.contains('\r') && !first.contains('\n'));
    const QString file = dir.filePath(QStringLiteral("input.kpl"));
    Playlist::WriteFile(file, bytes);
    const std::optional<QByteArray> document = Playlist::ReadDocument(file);
    FUZZ_CHECK(document == Data::DecodeBytes(first, Data::PlaylistCodecKey));
    if (const auto rows = document ? Playlist::ReadRows(*document) : std::nullopt) {
        for (const PlaylistRow& r : *rows)
            FUZZ_CHECK(r.SubItems.size() == 3 && r.ImageIndex == -1);
        const QByteArray saved = Playlist::FileContents(*rows);
        FUZZ_CHECK(saved.endsWith("\r\n") && Playlist::FirstLine(saved).size() == saved.size() - 2);
        const auto again = Playlist::ReadRows(*Data::DecodeBytes(Playlist::FirstLine(saved), Data::PlaylistCodecKey));
        FUZZ_CHECK(again && SameRows(*rows, *again));
    }

    const QList<QByteArray> texts = bytes.split('\0');
    QList<PlaylistRow> rows;
    for (qsizetype i = 0; i + 3 < texts.size() && rows.size() < 200; i += 4) {
        PlaylistRow row;
        row.Caption = Text::FromCp1250(texts[i]);
        row.SubItems = {Text::FromCp1250(texts[i + 1]), Text::FromCp1250(texts[i + 2]), Text::FromCp1250(texts[i + 3])};
        rows << row;
    }
    const QString path = dir.filePath(QStringLiteral("list.kpl"));
    Playlist::WriteFile(path, Playlist::FileContents(rows));
    const std::optional<QByteArray> written = Playlist::ReadDocument(path);
    FUZZ_CHECK(written.has_value());
    const auto loaded = Playlist::ReadRows(*written);
    FUZZ_CHECK(loaded.has_value());
    QList<PlaylistRow> expected;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        PlaylistRow row;
        row.Caption = Held(texts[4 * i]);
        row.SubItems = {Held(texts[4 * i + 1]), Held(texts[4 * i + 2]), Held(texts[4 * i + 3])};
        expected << row;
    }
    FUZZ_CHECK(SameRows(expected, *loaded));
    return 0;
}
