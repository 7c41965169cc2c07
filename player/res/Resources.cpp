/*
 * Builds a resource path from a numeric id and decodes the PNG found there; a failed load is
 * passed on as a null image or icon, not as an error.
 */
#include "Resources.h"

#include <QString>

namespace vistrel::res {

QImage LoadBitmap(int id) {
    QImage image(QStringLiteral(":/vistrel/bitmaps/%1.png").arg(id));
    if (image.isNull()) return image;
    // Opaque 32-bit pixels, so a bitmap is copied as it stands onto whatever is below.
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage LoadBitmap(int id, QSize size) {
    const QImage image = LoadBitmap(id);
    if (image.isNull() || image.size() == size) return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QIcon LoadIcon(int id) {
    if (id != IDI_PROGRAM) return {};
    // Read directly, not through LoadBitmap, whose RGB32 conversion would drop the icon's
    // transparency.
    const QImage image(QStringLiteral(":/vistrel/bitmaps/%1.png").arg(id));
    if (image.isNull()) return {};
    QIcon icon;
    for (int side : {16, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return icon;
}

}  // namespace vistrel::res
