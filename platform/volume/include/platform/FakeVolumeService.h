#pragma once
// Test double: folders declared as volumes of a given type and free space. The free space
// shrinks by what is written into the folder after it was declared. Arrivals are simulated.
// Volumes are measured as the system's are: the removable ones only, each on a thread of its
// own within the bound; a volume can be made to hang as a file system whose daemon stopped.
#include "platform/VolumeService.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace platform {

class FakeVolumeService : public VolumeService {
public:
    FakeVolumeService() = default;
    // Lets every held measure go and waits until each has ended.
    ~FakeVolumeService() override;
    FakeVolumeService(const FakeVolumeService&) = delete;
    FakeVolumeService& operator=(const FakeVolumeService&) = delete;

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

    // Every measure of the volume declared at `folder` blocks from now until ReleaseMeasures, as
    // statvfs does on a mount whose daemon does not answer.
    void HoldMeasures(const std::filesystem::path& folder);
    void ReleaseMeasures();
    // Measures that have begun on a held volume and not ended.
    int HeldMeasuresWaiting();

private:
    struct Declared {
        VolumeInfo info;
        std::uint64_t usedAtDeclaration;
    };
    VolumeInfo Measure(const Declared& d) const;
    // On a measuring thread: waits while the volume is held, then measures it as declared now.
    void MeasureNow(VolumeInfo& volume);
    std::mutex m_lock;
    std::vector<Declared> m_volumes;

    class Watch;
    std::mutex m_watchLock;  // held while handlers run, so that a watch ends only between calls
    std::map<int, VolumeArrivalHandler> m_watches;
    int m_nextWatch = 0;

    std::mutex m_holdLock;
    std::condition_variable m_holdChanged;
    std::set<std::filesystem::path> m_held;
    int m_measuring = 0;  // measures begun and not ended
    int m_waitingOnHold = 0;
};

}  // namespace platform
