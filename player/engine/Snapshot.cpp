#include "Snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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

namespace {

SnapshotFailure FailureOfErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return SnapshotFailure::MissingFolder;
    case EACCES:
    case EPERM:
    case EROFS: return SnapshotFailure::NoPermission;
    case ENOSPC:
    case EDQUOT: return SnapshotFailure::NoSpace;
    default: return SnapshotFailure::WriteFailed;
    }
}

}  // namespace

SnapshotResult WriteSnapshotImage(const QImage& image, SnapshotImageType type, const std::string& path) {
    SnapshotResult result;
    if (image.isNull()) return result;
    struct Kind {
        const char* format;
        const char* extension;
    };
    static constexpr Kind kKinds[] = {{"bmp", ".bmp"}, {"jpeg", ".jpg"}, {"gif", ".gif"}, {"png", ".png"}};
    const int index = static_cast<int>(type);
    result.path = path;
    if (index < 0 || index > 3) {
        result.failure = SnapshotFailure::UnknownType;
        return result;
    }
    const Kind& kind = kKinds[index];
    QString target = QString::fromStdString(path);
    if (!target.right(4).endsWith(QLatin1String(kind.extension), Qt::CaseInsensitive)) target += QLatin1String(kind.extension);
    result.path = target.toStdString();
    if (!QImageWriter::supportedImageFormats().contains(QByteArray(kind.format))) {
        result.failure = SnapshotFailure::UnknownType;
        return result;
    }
    // The folder is looked at first, so that the usual failures are told by name.
    const std::string folder = std::filesystem::path(result.path).parent_path().string();
    const std::string checked = folder.empty() ? std::string(".") : folder;
    struct stat st {};
    if (::stat(checked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        result.failure = SnapshotFailure::MissingFolder;
        result.detail = checked;
        return result;
    }
    if (::access(checked.c_str(), W_OK) != 0) {
        result.failure = FailureOfErrno(errno);
        result.detail = std::strerror(errno);
        return result;
    }
    const auto failed = [&](const QString& what) {
        const int error = errno;
        result.failure = FailureOfErrno(error);
        if (result.failure == SnapshotFailure::MissingFolder) result.failure = SnapshotFailure::WriteFailed;
        result.detail = what.toStdString();
        return result;
    };
    QSaveFile file(target);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) return failed(file.errorString());
    QImageWriter writer(&file, QByteArray(kind.format));
    if (!writer.write(image)) {
        const SnapshotResult r = failed(writer.errorString());
        file.cancelWriting();
        return r;
    }
    if (!file.commit()) return failed(file.errorString());
    result.failure = SnapshotFailure::None;
    return result;
}

int SaveSnapshotImage(const QImage& image, int imageType, const std::string& path, std::string* savedPath) {
    const SnapshotResult result = WriteSnapshotImage(image, static_cast<SnapshotImageType>(imageType), path);
    if (savedPath && !result.path.empty()) *savedPath = result.path;
    return result.Code();
}
