#pragma once

#include <QString>

// The player panel's and the LED title display's arithmetic, free of any window or player, so
// that the main window's ticks only read the player and write what these functions return.
// Pure functions; GUI thread or any other.
namespace PlayerLogic {

// The title display holds 17 characters; longer titles scroll.
constexpr int LedWidth = 17;
// Blanks between the end of a scrolling title and its next start.
constexpr int MarqueeGap = 5;

// Replaces, in place, the accented Czech letters (small and capital) by their plain small
// letters; one character for one, so the length never changes.
void Transliterate(QString& title);

// One tick of the title display: transliterates `ledTitle` in place, puts "Vizozi" into an
// empty one, and returns the caption to show: centred (half-to-even blanks on each side) up
// to 16 characters, unchanged at 17, a 17-character window of the marquee beyond, in which
// case `marqueePos` moves on by one (wrapping to 1 when it has reached length + 6).
QString LedTick(QString& ledTitle, qint32& marqueePos);

// The title of a played recording: artist, " - " only with an artist, the title, one blank
// and the album (the blank also when the album is empty).
QString PlayTitle(const QString& artist, const QString& title, const QString& album);

// The bit rate's digits, " kb/s", then blanks up to 16 characters (none past 11 digits).
QString BitrateText(quint32 kbitRate);

// "nn:ss" of a time in milliseconds: minutes within the hour, whole seconds cut off.
QString MinSec(quint32 milliseconds);

// The numbers display: bit-rate text, elapsed time, "/", total time.
QString NumbersCaption(const QString& bitrateText, const QString& elapsed, const QString& total);

// The downloaded part of the seek bar: downloaded x barScale / size (64-bit product,
// floating division) rounded half to even; `current` when the size is 0.
int DownloadedWidth(quint32 downloaded, int barScale, quint32 size, int current);

// The played part: (position x barScale) div length in 64-bit integers, never wider than the
// bar (a position past the length fills it); `current` when the length is 0.
int PlayedWidth(quint32 position, int barScale, quint32 length, int current);

// The position that the numbers display shows: never past the length it shows as the total.
quint32 ShownPosition(quint32 position, quint32 length);

// The seek target of a press x pixels from the bar's left edge: x x length / barScale
// (64-bit product, floating division), truncated; 0 for a press left of the edge or a
// bar scale that is not positive.
quint32 SeekTarget(int x, quint32 length, int barScale);

// Only http and https addresses are handed to the player.
bool IsStreamAddress(const QString& address);

} // namespace PlayerLogic
