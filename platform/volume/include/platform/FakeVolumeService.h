#pragma once
// Test double: folders declared as volumes of a given type and free space. The free space
// shrinks by what is written into the folder after it was declared.
#include "platform/VolumeService.h"

#include <mutex>

namespace platform {

class FakeVolumeService : public VolumeService {
public:
    void Declare(const std::filesystem::path& folder, VolumeType type, std::uint64_t freeBytes,
                 std::uint64_t totalBytes = 0);
    std::vector<VolumeInfo> ListVolumes() override;
    std::optional<VolumeInfo> VolumeOf(const std::filesystem::path& path) override;

private:
    struct Declared {
        VolumeInfo info;
        std::uint64_t usedAtDeclaration;
    };
    VolumeInfo Measure(const Declared& d) const;
    std::mutex m_lock;
    std::vector<Declared> m_volumes;
};

} // namespace platform
