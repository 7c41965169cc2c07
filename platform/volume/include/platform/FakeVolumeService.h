#pragma once
// Test double: folders declared as volumes of a given type and free space. The free space
// shrinks by what is written into the folder after it was declared. Arrivals are simulated.
#include "platform/VolumeService.h"

#include <map>
#include <mutex>

namespace platform {

class FakeVolumeService : public VolumeService {
public:
    void Declare(const std::filesystem::path& folder, VolumeType type, std::uint64_t freeBytes,
                 std::uint64_t totalBytes = 0, bool isSystem = false);
    // The volume declared at `folder` now holds a file system with this UUID and label (another
    // card put into the same slot: same device, same mount point).
    void SetMedium(const std::filesystem::path& folder, const std::string& uuid, const std::string& label = {});
    std::vector<VolumeInfo> ListVolumes() override;
    std::optional<VolumeInfo> VolumeOf(const std::filesystem::path& path) override;
    std::unique_ptr<VolumeWatch> WatchArrivals(VolumeArrivalHandler onArrival) override;

    // Declares the folder and reports it to every watch, on a thread of its own as the system
    // service's watch does; returns when the handlers have run.
    void SimulateArrival(const std::filesystem::path& folder, VolumeType type, std::uint64_t freeBytes,
                         std::uint64_t totalBytes = 0);

private:
    struct Declared {
        VolumeInfo info;
        std::uint64_t usedAtDeclaration;
    };
    VolumeInfo Measure(const Declared& d) const;
    std::mutex m_lock;
    std::vector<Declared> m_volumes;

    class Watch;
    std::mutex m_watchLock;  // held while handlers run, so that a watch ends only between calls
    std::map<int, VolumeArrivalHandler> m_watches;
    int m_nextWatch = 0;
};

}  // namespace platform
