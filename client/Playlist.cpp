#include "Playlist.h"

#include <QFileInfo>

#include "service/Data.h"
#include "platform/PlatformError.h"
#include "platform/file/ReadFile.h"
#include "platform/file/SafeFile.h"
#include "platform/text/Text.h"
#include "platform/xml/XmlDocument.h"

namespace {

// The document's bytes go into the file scrambled as they are made: no whole document is
// held beside the file's line.
class TScrambledDocument
{
public:
    explicit TScrambledDocument(qsizetype plainBytes) { m_line.reserve(2 * plainBytes + 2); }

    void Markup(QLatin1StringView text) { Scramble(text.data(), text.size()); }

    // A text in Windows-1250, "&", "<", ">" and the quotation mark as entities, and the byte
    // 255 (U+02D9, which would scramble as the byte 0 and come back as the end of the
    // document) as a reference, so that every text can be read again.
    void Value(const QString& text)
    {
        const QByteArray bytes = Text::ToCp1250(text);
        Escaped(bytes.constData(), bytes.size());
    }

    QByteArray Line() &&
    {
        m_line += "\r\n";
        return std::move(m_line);
    }

private:
    void Escaped(const char* bytes, qsizetype size)
    {
        const char* run = bytes;
        const char* const end = run + size;
        for (const char* p = run; p < end; ++p) {
            QLatin1StringView entity;
            switch (static_cast<unsigned char>(*p)) {
            case '&': entity = QLatin1StringView("&amp;"); break;
            case '<': entity = QLatin1StringView("&lt;"); break;
            case '>': entity = QLatin1StringView("&gt;"); break;
            case '"': entity = QLatin1StringView("&quot;"); break;
            case 0xFF: entity = QLatin1StringView("&#729;"); break;
            default: continue;
            }
            Scramble(run, p - run);
            Markup(entity);
            run = p + 1;
        }
        Scramble(run, end - run);
    }

    void Scramble(const char* bytes, qsizetype size) { Data::AppendEncoded(m_line, bytes, size, Data::PlaylistCodecKey); }

    QByteArray m_line;
};

} // namespace

namespace Playlist {

QByteArray FileContents(const QList<PlaylistRow>& rows)
{
    // The markup of a row and its texts' characters: the document's size unless a text needs
    // entities or is not plain Windows-1250.
    qsizetype size = 21;
    for (const PlaylistRow& row : rows) {
        size += 33 + row.Caption.size();
        for (const QString& s : row.SubItems)
            size += s.size();
    }
    TScrambledDocument doc(size);
    doc.Markup(QLatin1StringView("<playlist>"));
    for (const PlaylistRow& row : rows) {
        doc.Markup(QLatin1StringView("<item cas=\""));
        doc.Value(row.SubItems.value(0));
        doc.Markup(QLatin1StringView("\" url=\""));
        doc.Value(row.SubItems.value(1));
        doc.Markup(QLatin1StringView("\" id=\""));
        doc.Value(row.SubItems.value(2));
        doc.Markup(QLatin1StringView("\">"));
        doc.Value(row.Caption);
        doc.Markup(QLatin1StringView("</item>"));
    }
    doc.Markup(QLatin1StringView("</playlist>"));
    return std::move(doc).Line();
}

QByteArray FirstLine(const QByteArray& bytes)
{
    qsizetype end = 0;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    return bytes.left(end);
}

std::optional<QList<PlaylistRow>> ReadRows(QByteArray document)
{
    QList<PlaylistRow> rows;
    try {
        TXmlDocument doc;
        doc.LoadXML(std::move(document));
        const TXmlNode root = doc.DocumentElement();
        if (root.IsNull() || root.NodeName() != QLatin1String("playlist"))
            return std::nullopt;
        const QString cas = QStringLiteral("cas"), url = QStringLiteral("url"), id = QStringLiteral("id");
        rows.reserve(root.ChildCount());
        root.ForEachChild([&](const TXmlNode& item) {
            rows.append(PlaylistRow{item.Text(), {item.GetAttr(cas), item.GetAttr(url), item.GetAttr(id)}, -1});
        });
    } catch (const EXmlError&) {
        return std::nullopt;
    }
    return rows;
}

QString TargetFileName(const QString& chosen)
{
    return Text::ChangeFileExt(chosen, QStringLiteral(".kpl"));
}

QString TitleOf(const QString& path)
{
    return Text::ChangeFileExt(QFileInfo(path).fileName(), QString());
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QString error;
    if (!SafeFile::Write(path, bytes, &error))
        throw EPlatformError(QStringLiteral("Cannot write file \"%1\". %2").arg(path, error));
}

std::optional<QByteArray> ReadDocument(const QString& path)
{
    TReadFile file(path);
    if (!file.Open())
        throw EPlatformError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.ErrorText()));
    // The line is unscrambled block by block, up to its first line break; what follows the
    // block with the break is never read. A digit left over at a block's end is the first of
    // the next block's pairs.
    QByteArray document;
    QByteArray block(1 << 20, Qt::Uninitialized);
    qsizetype carried = 0;
    bool scrambled = true;
    for (;;) {
        const qint64 got = file.Read(block.data() + carried, block.size() - carried);
        if (got < 0)
            throw EPlatformError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.ErrorText()));
        const char* const begin = block.constData();
        const qsizetype filled = carried + qsizetype(got);
        const char* lineEnd = begin + carried;
        while (lineEnd < begin + filled && *lineEnd != '\r' && *lineEnd != '\n')
            ++lineEnd;
        const qsizetype digits = lineEnd - begin;
        const bool last = got == 0 || lineEnd < begin + filled;
        const qsizetype pairs = last ? digits : digits & ~qsizetype(1);
        if (scrambled && !Data::AppendDecoded(document, begin, pairs, Data::PlaylistCodecKey))
            scrambled = false;   // read on to the end of the line: an error reading it still counts
        if (last)
            break;
        carried = digits - pairs;
        if (carried)
            block[0] = block[digits - 1];
    }
    if (!scrambled)
        return std::nullopt;
    return document;
}

} // namespace Playlist
