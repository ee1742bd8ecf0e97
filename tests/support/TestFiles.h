#pragma once

#include <QByteArray>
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
