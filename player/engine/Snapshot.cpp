#include "Snapshot.h"

#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

std::string SnapshotBaseName(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &local) == 0) text[0] = '\0';
    return std::string("QuenloImage-") + text;
}

int SaveSnapshotImage(const QImage& image, int imageType, const std::string& path, std::string* savedPath) {
    if (image.isNull()) return 0;
    struct Kind {
        const char* format;
        const char* extension;
    };
    static constexpr Kind kKinds[] = {{"bmp", ".bmp"}, {"jpeg", ".jpg"}, {"gif", ".gif"}, {"png", ".png"}};
    if (imageType < 0 || imageType > 3) return 2;
    const Kind& kind = kKinds[imageType];
    QString target = QString::fromStdString(path);
    if (!target.right(4).endsWith(QLatin1String(kind.extension), Qt::CaseInsensitive)) target += QLatin1String(kind.extension);
    if (savedPath) *savedPath = target.toStdString();
    if (!QImageWriter::supportedImageFormats().contains(QByteArray(kind.format))) return 2;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    QImageWriter writer(&file, QByteArray(kind.format));
    if (!writer.write(image)) {
        file.cancelWriting();
        return 2;
    }
    return file.commit() ? 1 : 2;
}
