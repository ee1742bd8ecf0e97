#pragma once

#include <QByteArray>
#include <QString>

// Whole files for tests to set up and check.

// The bytes of the file at `path`; "<missing>" when it cannot be read, so that a file that
// is not there never passes for an empty one.
QByteArray ReadAll(const QString& path);

// Makes the file at `path` hold exactly `bytes`; fails the calling test when it cannot.
void WriteAll(const QString& path, const QByteArray& bytes);
