#pragma once
// The volumes of this machine, from the mount table (/proc/self/mountinfo) and the kernel's
// device tree (libudev). Any thread; each call reads the tables afresh.
#include "platform/DeviceTree.h"
#include "platform/VolumeService.h"

namespace platform {

class SystemVolumeService : public VolumeService {
public:
    std::vector<VolumeInfo> ListVolumes() override;
    std::optional<VolumeInfo> VolumeOf(const std::filesystem::path& path) override;
    // A thread of its own waits (poll, no busy loop) for udev block-device events and for
    // changes of /proc/self/mountinfo, then lists the volumes again.
    std::unique_ptr<VolumeWatch> WatchArrivals(VolumeArrivalHandler onArrival) override;

    // One line of a mountinfo table; exposed for tests of the parsing.
    struct MountEntry {
        unsigned major = 0;
        unsigned minor = 0;
        std::filesystem::path mountPoint;
        std::string fileSystem;
        std::string source;
        std::string options;  // the file system's own options (an overlay's lowerdir=, upperdir=)
    };
    static std::vector<MountEntry> ParseMountInfo(const std::string& text);

    // The volumes of a mount table on a device tree, as ListVolumes gives them but without
    // sizes: the disk file systems (and "/"), the last mount on a mount point hiding those
    // before it, ordered by mount point. programFolder: the running program's folder.
    static std::vector<VolumeInfo> ClassifyVolumes(const std::string& mountInfo, DeviceTree& tree,
                                                   const std::filesystem::path& programFolder);

    struct Classified {
        MountEntry entry;
        bool blockBacked = false;
        VolumeType type = VolumeType::Fixed;
        bool isSystem = false;
        bool systemKnown = true;
        std::string fileSystemUuid;  // what blkid found on the mount's block device
        std::string label;
    };
    // Every mount of the table, in table order, with its class.
    static std::vector<Classified> Classify(const std::vector<MountEntry>& mounts, DeviceTree& tree,
                                            const std::filesystem::path& programFolder);
};

}  // namespace platform
