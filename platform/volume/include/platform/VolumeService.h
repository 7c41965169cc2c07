#pragma once
// Mounted file systems as the program sees them: where they are mounted, whether they are
// removable (cards, USB sticks) or fixed, and their total and free size; and a watch that
// reports each file system mounted later (a card put in). The service in use can be replaced
// by a test double for the length of a scope.
//
// Classes are decided by disk, from the kernel's device tree: a volume is removable when its
// whole disk has the removable attribute or sits on a USB or MMC bus; every partition of the
// disk that holds "/" or the program folder is system, whatever its bus, and never removable.
// The disks under "/" and the program folder are found through device-mapper (LVM,
// encryption), md, loop devices, overlay layers, btrfs devices and ZFS pools. When they cannot
// be found (an NFS root, a pool udev knows nothing of), no volume can be told apart from the
// system disk: volumes that look removable still serve for playing, but none is trusted as a
// card to write.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class VolumeType { Fixed, Removable };

struct VolumeInfo {
    std::filesystem::path mountPoint;
    std::string device;                   // the mount table's source ("/dev/sdb1"), may be empty
    std::string fileSystem;               // "vfat", "ext4", ...
    VolumeType type = VolumeType::Fixed;  // Removable only for a removable disk that is not system
    bool isSystem = false;                // on the disk holding "/" or the program folder
    bool systemKnown = true;              // the disks under "/" and the program folder were found
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;  // every free byte, not only those the user may take
    // The medium itself as its file system names it (udev's ID_FS_UUID: a FAT card's volume
    // serial, an ext card's UUID) and its label; empty where the file system gives none. Another
    // card put into the same slot keeps the device and the mount point but not these.
    std::string fileSystemUuid;
    std::string label;
};

// Reports one newly mounted volume. Runs on the watch's own thread, never on the
// user-interface thread: a window forwards it to itself with a post (a posted call), and the
// handler must not block for long nor wait for the user-interface thread.
using VolumeArrivalHandler = std::function<void(const VolumeInfo&)>;

// Reports arrivals from its creation until its destruction; once the destructor has returned
// the handler is not running and is never called again.
class VolumeWatch {
public:
    virtual ~VolumeWatch() = default;
};

class VolumeService {
public:
    virtual ~VolumeService() = default;
    // Mounted disk file systems in a stable order (by mount point); the system volume is
    // always among them. Classes come from the mount table and the device tree; only the
    // volumes that look removable (the card candidates) are measured through their file
    // systems, off the calling thread and within a bound (BoundedCall.h): the others, and a
    // candidate that did not answer in time, keep sizes 0.
    virtual std::vector<VolumeInfo> ListVolumes() = 0;
    // The volume holding `path` (an existing file or folder), with sizes measured now; nothing
    // when the path or its file system does not answer within the bound.
    virtual std::optional<VolumeInfo> VolumeOf(const std::filesystem::path& path) = 0;
    // Calls onArrival for every disk file system mounted after this call (a volume unmounted
    // and mounted again counts again). The system service watches the kernel's block devices
    // (udev) and its mount table; a service without a watch reports nothing.
    virtual std::unique_ptr<VolumeWatch> WatchArrivals(VolumeArrivalHandler onArrival);
};

// The service in use: the system's, unless a test put a replacement in place.
VolumeService& Volumes();

// Puts `replacement` in place of the service until the end of the scope.
class ScopedVolumeService {
public:
    explicit ScopedVolumeService(VolumeService& replacement);
    ~ScopedVolumeService();
    ScopedVolumeService(const ScopedVolumeService&) = delete;
    ScopedVolumeService& operator=(const ScopedVolumeService&) = delete;

private:
    VolumeService* m_previous;
};

// True when `inner` is `outer` or lies below it, compared part by part (both canonical).
bool IsPathWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Why a volume may not be treated as a card (formatted, given card settings): None when it is
// removable and not system, on a machine whose system disk is known.
enum class CardRefusal { None, NoVolume, SystemDisk, FixedVolume, SystemUnknown };
CardRefusal CardRefusalOf(const VolumeInfo& volume);

}  // namespace platform
