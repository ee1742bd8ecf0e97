#pragma once

#include <QPixmap>
#include <QString>

// The programs' own pictures (PNG files among their resources).
namespace Pictures {

// The PNG picture at `path`, read as PNG straight away rather than after asking every image
// plug-in of the system whether it reads the file (which loads each of them); a null pixmap
// when it cannot be read. GUI thread.
QPixmap ReadPng(const QString& path);

} // namespace Pictures
