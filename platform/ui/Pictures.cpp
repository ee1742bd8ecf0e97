/*
 * Reads the file through Qt's PNG reader only, with format detection switched off.
 */
#include "ui/Pictures.h"

#include <QImageReader>

namespace Pictures {

QPixmap ReadPng(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

} // namespace Pictures
