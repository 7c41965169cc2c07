/*
 * Acts as a volume service over ordinary folders: a folder is declared a volume with a given free
 * space, which then shrinks as files grow beneath it. Listing and lookup copy the declared data
 * under m_lock and measure afterwards, and a hold can stall those measures like a volume that does
 * not answer. m_holdLock guards the holds and the count of measures under way, which must reach
 * zero before the service is destroyed. m_watchLock guards the arrival handlers.
 */
#include "platform/FakeVolumeService.h"

#include "platform/BoundedCall.h"

#include <algorithm>
#include <thread>

namespace fs = std::filesystem;

namespace platform {

namespace {

std::uint64_t BytesUnder(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    // An error ends the walk and the sum so far is returned, so a missing folder counts as 0
    // bytes.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const std::uintmax_t size = it->file_size(sizeError);
            if (!sizeError) total += size;
        }
    }
    return total;
}

}  // namespace

void FakeVolumeService::Declare(const fs::path& folder, VolumeType type, std::uint64_t freeBytes,
                                std::uint64_t totalBytes, bool isSystem) {
    std::error_code ec;
    VolumeInfo info;
    // Resolved the same way as the paths given to the other methods, so that a folder reached
    // through a link still compares equal.
    info.mountPoint = fs::weakly_canonical(folder, ec);
    info.device = "fake";
    info.fileSystem = "fake";
    info.type = isSystem ? VolumeType::Fixed : type;
    info.isSystem = isSystem;
    info.freeBytes = freeBytes;
    // A total of 0 means none was given, and the free bytes stand in for it.
    info.totalBytes = totalBytes ? totalBytes : freeBytes;
    std::lock_guard<std::mutex> lock(m_lock);
    // The bytes already in the folder are the baseline, so they are not charged against the
    // declared free space.
    m_volumes.push_back({info, BytesUnder(info.mountPoint)});
}

void FakeVolumeService::SetMedium(const fs::path& folder, const std::string& uuid, const std::string& label) {
    std::error_code ec;
    const fs::path mountPoint = fs::weakly_canonical(folder, ec);
    std::lock_guard<std::mutex> lock(m_lock);
    for (Declared& d : m_volumes)
        if (d.info.mountPoint == mountPoint) {
            d.info.fileSystemUuid = uuid;
            d.info.label = label;
        }
}

VolumeInfo FakeVolumeService::Measure(const Declared& d) const {
    VolumeInfo v = d.info;
    const std::uint64_t used = BytesUnder(v.mountPoint);
    // Declared with 100 free and 30 used, a folder now using 50 has grown by 20 and shows 80 free.
    // Shrinking below 30 counts as no growth, and both subtractions are guarded because unsigned
    // values would wrap.
    const std::uint64_t grown = used > d.usedAtDeclaration ? used - d.usedAtDeclaration : 0;
    v.freeBytes = grown >= v.freeBytes ? 0 : v.freeBytes - grown;
    return v;
}

void FakeVolumeService::MeasureNow(VolumeInfo& volume) {
    {
        // The hold is waited out before m_lock is taken, so a stalled measure does not block
        // declaring or copying volumes.
        std::unique_lock<std::mutex> lock(m_holdLock);
        if (m_held.count(volume.mountPoint)) {
            ++m_waitingOnHold;
            m_holdChanged.wait(lock, [&] { return !m_held.count(volume.mountPoint); });
            --m_waitingOnHold;
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Declared& d : m_volumes)
        if (d.info.mountPoint == volume.mountPoint) {
            const VolumeInfo now = Measure(d);
            volume.totalBytes = now.totalBytes;
            volume.freeBytes = now.freeBytes;
        }
}

std::vector<VolumeInfo> FakeVolumeService::ListVolumes() {
    std::vector<VolumeInfo> out;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Declared& d : m_volumes) out.push_back(d.info);
    }
    std::sort(out.begin(), out.end(),
              [](const VolumeInfo& a, const VolumeInfo& b) { return a.mountPoint < b.mountPoint; });
    {
        std::lock_guard<std::mutex> lock(m_holdLock);
        // Counted before the measures start, so the destructor cannot see zero while one is still
        // to come. Each callback takes one off.
        m_measuring += static_cast<int>(
            std::count_if(out.begin(), out.end(), [](const VolumeInfo& v) { return v.type == VolumeType::Removable; }));
    }
    MeasureCardCandidates(out, [this](VolumeInfo& v) {
        MeasureNow(v);
        std::lock_guard<std::mutex> lock(m_holdLock);
        --m_measuring;
        // Notified with the lock still held: the destructor cannot finish its wait, and
        // m_holdChanged cannot go away, before this call is done.
        m_holdChanged.notify_all();
    });
    return out;
}

std::optional<VolumeInfo> FakeVolumeService::VolumeOf(const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    std::optional<VolumeInfo> found;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const Declared* best = nullptr;
        // Every candidate contains the same path, so the longest mount point is the innermost. On
        // a tie the later declaration wins.
        for (const Declared& d : m_volumes)
            if (IsPathWithin(real, d.info.mountPoint) &&
                (!best || d.info.mountPoint.string().size() >= best->info.mountPoint.string().size()))
                best = &d;
        if (!best) return std::nullopt;
        // Copied under the lock, as best points into m_volumes, which a later Declare may
        // reallocate.
        found = best->info;
    }
    // Measured as the system service measures a path's volume: on a thread of its own, within the bound.
    auto answer = std::make_shared<VolumeInfo>(*found);
    {
        std::lock_guard<std::mutex> lock(m_holdLock);
        ++m_measuring;
    }
    // The lambda shares ownership of answer, so a measure that ends after the bound still writes
    // to live memory. The result is read only if the call answered in time.
    const bool answered = CallWithin([this, answer] {
        MeasureNow(*answer);
        std::lock_guard<std::mutex> lock(m_holdLock);
        --m_measuring;
        m_holdChanged.notify_all();
    });
    if (!answered) return std::nullopt;
    return *answer;
}

void FakeVolumeService::HoldMeasures(const fs::path& folder) {
    std::error_code ec;
    std::lock_guard<std::mutex> lock(m_holdLock);
    m_held.insert(fs::weakly_canonical(folder, ec));
}

void FakeVolumeService::ReleaseMeasures() {
    std::lock_guard<std::mutex> lock(m_holdLock);
    m_held.clear();
    m_holdChanged.notify_all();
}

int FakeVolumeService::HeldMeasuresWaiting() {
    std::lock_guard<std::mutex> lock(m_holdLock);
    return m_waitingOnHold;
}

FakeVolumeService::~FakeVolumeService() {
    // Holds must be lifted first, or the wait below would never end.
    ReleaseMeasures();
    std::unique_lock<std::mutex> lock(m_holdLock);
    m_holdChanged.wait(lock, [&] { return m_measuring == 0; });
}

class FakeVolumeService::Watch : public VolumeWatch {
public:
    Watch(FakeVolumeService& service, int id) : m_service(service), m_id(id) {}
    ~Watch() override {
        // Handlers run under this same lock, so once the watch is gone its handler is neither
        // running nor called again.
        std::lock_guard<std::mutex> lock(m_service.m_watchLock);
        m_service.m_watches.erase(m_id);
    }

private:
    // The service must outlive its watches, whose destructors reach into it.
    FakeVolumeService& m_service;
    int m_id;
};

std::unique_ptr<VolumeWatch> FakeVolumeService::WatchArrivals(VolumeArrivalHandler onArrival) {
    std::lock_guard<std::mutex> lock(m_watchLock);
    const int id = m_nextWatch++;
    m_watches[id] = std::move(onArrival);
    return std::make_unique<Watch>(*this, id);
}

void FakeVolumeService::SimulateArrival(const fs::path& folder, VolumeType type, std::uint64_t freeBytes,
                                        std::uint64_t totalBytes) {
    Declare(folder, type, freeBytes, totalBytes);
    // A volume whose measure is held past the bound gives no answer, and no handler is told of it.
    const std::optional<VolumeInfo> arrived = VolumeOf(folder);
    if (!arrived) return;
    // Handlers run on a thread other than the caller's, and the join means they have all returned
    // when this method does.
    std::thread watcher([this, info = *arrived] {
        std::lock_guard<std::mutex> lock(m_watchLock);
        // A handler must not make or drop a watch of this service, since both take the lock held
        // here.
        for (auto& [id, handler] : m_watches)
            if (handler) handler(info);
    });
    watcher.join();
}

}  // namespace platform
