#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

// Text helpers shared by both programs. Everything that crosses a boundary (service answers,
// request queries, the settings file, the registry store, playlist files) is Windows-1250;
// inside the programs text is QString. All functions are pure and thread-safe.
namespace Text {

// QString -> Windows-1250 bytes; a character the code page cannot hold becomes '?'.
QByteArray ToCp1250(const QString& text);
// Windows-1250 bytes -> QString (every byte maps to some character).
QString FromCp1250(const QByteArray& bytes);
// Windows-1250 bytes -> the same text as UTF-8 bytes (for parsers that take UTF-8).
QByteArray Cp1250ToUtf8(const QByteArray& bytes);

// The Windows-1250 bytes of `text` with every byte for which `escape` is true written as "%XX"
// (the byte's value in two upper-case hexadecimal digits).
QByteArray PercentEncode(const QString& text, bool (*escape)(unsigned char byte));
// An address as it goes out on the wire, in every transfer of both programs: its Windows-1250
// bytes, the bytes that cannot stand in a request line (controls, the blank, '#', 0x80 and up)
// percent-encoded, every other byte ('%' included) as it stands. An address that is already
// percent-encoded therefore passes unchanged.
QByteArray AddressBytes(const QString& address);

// The nearest whole number, an exact half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
qint64 Round(double value);

// A decimal whole number in the 32-bit signed range with an optional sign, nothing else
// (no blanks); nullopt otherwise.
std::optional<qint32> ParseInt32(const QString& text);

// Case-insensitive comparison on the Windows-1250 bytes: <0, 0 or >0.
int CompareText(const QString& a, const QString& b);

// `text` as one line shows it: each line break (CR LF, CR, LF, a Unicode line or paragraph
// separator) becomes one blank.
QString OneLine(const QString& text);

// "nn:ss": minutes within the hour and whole seconds (cut off) of a time in milliseconds,
// joined by the machine's time separator.
QString FormatMinSec(quint32 milliseconds);

// The machine's time separator (":" where the locale names none).
QString TimeSeparator();

// The folder part of a path, without the closing separator ("" when there is none).
QString ExtractFileDir(const QString& path);
// The extension of the file name part (with its dot), "" when the name has none;
// dots in folder names do not count.
QString ExtractFileExt(const QString& path);
// The path with the extension of its file name part replaced by `ext` (which brings its own dot);
// dots in folder names do not count.
QString ChangeFileExt(const QString& path, const QString& ext);

} // namespace Text
