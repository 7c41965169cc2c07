#pragma once
// The volumes of this machine, from the mount table (/proc/self/mountinfo) and sysfs.
#include "platform/VolumeService.h"

namespace platform {

class SystemVolumeService : public VolumeService {
public:
    std::vector<VolumeInfo> ListVolumes() override;
    std::optional<VolumeInfo> VolumeOf(const std::filesystem::path& path) override;

    // One line of a mountinfo table; exposed for tests of the parsing.
    struct MountEntry {
        unsigned major = 0;
        unsigned minor = 0;
        std::filesystem::path mountPoint;
        std::string fileSystem;
        std::string source;
    };
    static std::vector<MountEntry> ParseMountInfo(const std::string& text);
    // Removable when the block device or its parent disk says so, or sits on a USB or MMC bus.
    static VolumeType BlockDeviceType(unsigned major, unsigned minor);
};

} // namespace platform
