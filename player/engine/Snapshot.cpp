#include "Snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include "io/FileIo.h"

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
    if (!target.right(4).endsWith(QLatin1String(kind.extension), Qt::CaseInsensitive))
        target += QLatin1String(kind.extension);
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
    // The picture is encoded in memory and written to a new file beside the target, which is
    // renamed over it only once every byte is written and the close has reported no error: an
    // earlier snapshot of the same name keeps its bytes when the card fills up or fails late.
    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, QByteArray(kind.format));
        if (!writer.write(image)) {
            result.failure = SnapshotFailure::WriteFailed;
            result.detail = writer.errorString().toStdString();
            return result;
        }
    }
    const auto failed = [&](int error, const std::string& temp) {
        result.failure = FailureOfErrno(error);
        if (result.failure == SnapshotFailure::MissingFolder) result.failure = SnapshotFailure::WriteFailed;
        result.detail = std::strerror(error);
        if (!temp.empty()) ::unlink(temp.c_str());
        return result;
    };
    std::string temp = result.path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return failed(errno, std::string());
    // mkostemp creates the file for its owner only; a snapshot is an ordinary picture file.
    (void)::fchmod(fd, 0644);
    if (!WriteAll(fd, encoded.constData(), static_cast<std::size_t>(encoded.size())) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error, temp);
    }
    if (!CloseFile(fd)) return failed(errno, temp);
    if (::rename(temp.c_str(), result.path.c_str()) != 0) return failed(errno, temp);
    result.failure = SnapshotFailure::None;
    return result;
}

int SaveSnapshotImage(const QImage& image, int imageType, const std::string& path, std::string* savedPath) {
    const SnapshotResult result = WriteSnapshotImage(image, static_cast<SnapshotImageType>(imageType), path);
    if (savedPath && !result.path.empty()) *savedPath = result.path;
    return result.Code();
}
