#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// Whole files for tests to set up and check.

// The bytes of the file at `path`; "<missing>" when it cannot be read, so that a file that
// is not there never passes for an empty one.
QByteArray ReadAll(const QString& path);

// Makes the file at `path` hold exactly `bytes`; fails the calling test when it cannot.
void WriteAll(const QString& path, const QByteArray& bytes);

// The test process's umask, as the programs' main reads it: set and set back at once, so only
// at a moment when no other thread of the test creates a file.
mode_t ProcessUmask();

// An MP3 that lame makes (with `lameArgs`: bit rate, VBR, "-t" for no Info frame) of a sweep
// `seconds` long, at `rate` Hz over `channels` channels, from 200 Hz up by 100 Hz a second,
// so that the tone tells the time; empty when sox or lame fails.
QByteArray EncodeSweep(double seconds, int rate, int channels, const QStringList& lameArgs);

// The MPEG-1 layer III frames of `mp3` in order (lame's output without tags or Info frame);
// empty when the bytes are anything else.
QList<QByteArray> Mp3Frames(const QByteArray& mp3);

// Recordings whose format changes part-way, as joined encodes and damaged files come, each
// with the name of its shape: 2 s mono then 4 s stereo; 4 s at 44.1 kHz then 4 s at 48 kHz;
// mono and dual-channel frames in turn; junk in the middle holding a false frame of another
// rate (which libmpg123 takes up as it resyncs). Each is built of sweeps (EncodeSweep), so
// the tone tells the time; an empty recording when sox or lame fails.
QList<QPair<QString, QByteArray>> FormatChangingMp3s();

// The milliseconds that libmpg123 decodes from the file at `mp3` as the player plays it:
// whole, gapless, every frame converted to the first frame's rate and channels.
double DecodedMs(const QString& mp3);
