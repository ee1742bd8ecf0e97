#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One row of the playlist: the caption (the display title) and its three sub-items by index
// (0 length text, 1 stream address, 2 record id), and its image (-1 none, 2 the now-playing
// mark). Texts are kept exactly as received.
struct PlaylistRow
{
    QString Caption;
    QStringList SubItems;   // always three
    int ImageIndex = -1;
};

// The playlist file (".kpl"), free of the main window.
// The file holds one line: the playlist document scrambled with Data::PlaylistCodecKey, then
// CR LF. The document is one line of Windows-1250 text without declaration:
// "<playlist>", per row <item cas="…" url="…" id="…">caption</item>, "</playlist>".
// Pure, but for the two file operations at the end.
namespace Playlist {

// The whole file: the scrambled document and CR LF. In the document "&", "<", ">" and the
// quotation mark are written as entities, and U+02D9 (the byte 255, which the scrambler cannot
// keep) as the reference "&#729;".
QByteArray FileContents(const QList<PlaylistRow>& rows);
// Everything of `bytes` up to the first line break (CR or LF).
QByteArray FirstLine(const QByteArray& bytes);
// The rows of an unscrambled document: every child node of the root, in order, whatever its
// name, without marks. nullopt when the document is not well-formed XML or its root element
// is not "playlist". The document is parsed where it lies.
std::optional<QList<PlaylistRow>> ReadRows(QByteArray document);

// The save target for a chosen name: its extension (from the last dot of the file-name part
// on) replaced by ".kpl", ".kpl" appended without one; dots in folder names do not count.
QString TargetFileName(const QString& chosen);
// The playlist's name for a path: the file name without folder and extension.
QString TitleOf(const QString& path);

// Writes `bytes` to `path` with SafeFile::Write: every byte is on the disk before the new
// file takes the name, and a failed write leaves an existing file as it was. Raises EPlatformError
// with the I/O error's text.
void WriteFile(const QString& path, const QByteArray& bytes);
// The first line of an existing regular file (platform/file/ReadFile.h), unscrambled; nullopt
// when it is not scrambled text.
// Raises EPlatformError when the file cannot be opened or read.
std::optional<QByteArray> ReadDocument(const QString& path);

} // namespace Playlist
