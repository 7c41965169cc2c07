#pragma once
// The medium's own name for itself, read from the device: the file system's UUID (a FAT card's
// volume serial) and its label, as libblkid's superblock probe finds them. Used where udev's
// database has no record of the device (containers, small systems without udev), so that two
// cards of the same label and size are still told apart. Reads a few blocks of the device;
// any thread; no state.
#include <string>

namespace platform {

// True when the device at `device` ("/dev/sdb1") could be read and named a UUID or a label;
// `uuid` and `label` are set to what it named. False (nothing set) when the device cannot be
// opened (no permission, no medium) or holds no file system the probe knows.
bool ProbeMedium(const std::string& device, std::string* uuid, std::string* label);

}  // namespace platform
