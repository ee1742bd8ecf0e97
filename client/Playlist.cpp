#include "Playlist.h"

#include <QFile>
#include <QFileInfo>

#include "service/Data.h"
#include "platform/PlatformError.h"
#include "platform/file/SafeFile.h"
#include "platform/text/Text.h"
#include "platform/xml/XmlDocument.h"

namespace {

QString Escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        // The byte 255 of this character would scramble as the byte 0 and come back as an end
        // of the document: written as a reference, every text can be read again.
        case u'\u02D9': out += QLatin1String("&#729;"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

namespace Playlist {

QString BuildDocument(const QList<PlaylistRow>& rows)
{
    QString doc = QStringLiteral("<playlist>");
    for (const PlaylistRow& row : rows) {
        doc += QStringLiteral("<item cas=\"") + Escaped(row.SubItems.value(0)) + QStringLiteral("\" url=\"")
             + Escaped(row.SubItems.value(1)) + QStringLiteral("\" id=\"") + Escaped(row.SubItems.value(2))
             + QStringLiteral("\">") + Escaped(row.Caption) + QStringLiteral("</item>");
    }
    doc += QStringLiteral("</playlist>");
    return doc;
}

QByteArray FileContents(const QList<PlaylistRow>& rows)
{
    return Data::EncodeString(BuildDocument(rows), Data::PlaylistCodecKey).toLatin1() + "\r\n";
}

QByteArray FirstLine(const QByteArray& bytes)
{
    qsizetype end = 0;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    return bytes.left(end);
}

std::optional<QList<PlaylistRow>> ReadRows(const QByteArray& firstLine)
{
    const std::optional<QByteArray> text = Data::DecodeBytes(firstLine, Data::PlaylistCodecKey);
    if (!text)
        return std::nullopt;
    QList<PlaylistRow> rows;
    try {
        TXmlDocument doc;
        doc.LoadXML(*text);
        const TXmlNode root = doc.DocumentElement();
        if (root.IsNull() || root.NodeName() != QLatin1String("playlist"))
            return std::nullopt;
        for (int i = 0; i < root.ChildCount(); ++i) {
            const TXmlNode item = root.Child(i);
            PlaylistRow row;
            row.Caption = item.Text();
            row.SubItems = {item.GetAttr(QStringLiteral("cas")), item.GetAttr(QStringLiteral("url")),
                            item.GetAttr(QStringLiteral("id"))};
            rows << row;
        }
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

QByteArray ReadFirstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EPlatformError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    QByteArray line;
    // Up to the first line break, in blocks; what follows the block with the break is never read.
    for (;;) {
        const QByteArray block = file.read(1 << 20);
        const qsizetype end = FirstLine(block).size();
        line += block.left(end);
        if (end < block.size() || block.isEmpty())
            break;
    }
    if (file.error() != QFileDevice::NoError)
        throw EPlatformError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
    return line;
}

} // namespace Playlist
