#pragma once
// Saving the displayed picture to an image file.
#include <ctime>
#include <string>

#include "EngineValues.h"

class QImage;

// "QuenloImage-" + the local time `now` as year-month-day-hour-minute-second, joined by dashes.
std::string SnapshotBaseName(std::time_t now);

// Saves `image` to `path` as image type 0 BMP, 1 JPEG, 2 GIF, 3 PNG; the matching extension is
// appended unless the path already ends in it (compared without regard to case). Results:
// 0 nothing to save (no image), 1 saved, 2 failed (no writer for the type, or the file could not
// be written completely). The file appears only when it was written completely.
int SaveSnapshotImage(const QImage& image, int imageType, const std::string& path, std::string* savedPath = nullptr);
// The same with the reason of a failure: a missing folder, no permission, no space, an image
// type without a writer, or another failed write.
SnapshotResult WriteSnapshotImage(const QImage& image, SnapshotImageType type, const std::string& path);
