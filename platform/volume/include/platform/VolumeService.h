#pragma once
// Mounted file systems as the program sees them: where they are mounted, whether they are
// removable (cards, USB sticks) or fixed, and their total and free size. The service in use
// can be replaced by a test double for the length of a scope.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class VolumeType { Fixed, Removable };

struct VolumeInfo {
    std::filesystem::path mountPoint;
    std::string device;     // the mount table's source ("/dev/sdb1"), may be empty
    std::string fileSystem; // "vfat", "ext4", ...
    VolumeType type = VolumeType::Fixed;
    bool isSystem = false;       // holds "/"
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0; // every free byte, not only those the user may take
};

class VolumeService {
public:
    virtual ~VolumeService() = default;
    // Mounted disk file systems in a stable order (by mount point); the system volume is
    // always among them.
    virtual std::vector<VolumeInfo> ListVolumes() = 0;
    // The volume holding `path` (an existing file or folder), with sizes measured now.
    virtual std::optional<VolumeInfo> VolumeOf(const std::filesystem::path& path) = 0;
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

// True when `path` lies on a removable volume.
bool IsOnRemovableVolume(const std::filesystem::path& path);

} // namespace platform
