#pragma once
// The thread behind VolumeService::WatchArrivals: waits in poll() on the given sources (and
// its own stop signal), and after each wake-up lists the volumes again and reports those it
// has not seen mounted before. The system service feeds it the udev monitor and the mount
// table; tests feed it a pipe and a list of their own.
#include "platform/VolumeService.h"

#include <atomic>
#include <set>
#include <thread>
#include <utility>

namespace platform {

class VolumeArrivalWatch : public VolumeWatch {
public:
    struct Source {
        int fd = -1;
        short events = 0;             // POLLIN, POLLPRI, ...
        std::function<void()> drain;  // takes what made the source ready; on the watch thread
    };
    using Lister = std::function<std::vector<VolumeInfo>()>;

    // Lists the volumes once before it returns: what is mounted then is not an arrival.
    VolumeArrivalWatch(Lister list, std::vector<Source> sources, VolumeArrivalHandler onArrival);
    // Stops the thread and waits for it (a handler call in progress ends first).
    ~VolumeArrivalWatch() override;
    VolumeArrivalWatch(const VolumeArrivalWatch&) = delete;
    VolumeArrivalWatch& operator=(const VolumeArrivalWatch&) = delete;

    // Times the thread woke for a source (not for its stop signal).
    std::uint64_t Wakeups() const { return m_wakeups.load(); }
    // False when the stop signal could not be made (no thread runs then).
    bool IsWatching() const { return m_thread.joinable(); }

private:
    void Run();
    void Report();

    Lister m_list;
    std::vector<Source> m_sources;
    VolumeArrivalHandler m_onArrival;
    std::set<std::pair<std::string, std::string>> m_known;  // (mount point, device) of the last listing
    int m_stopFd = -1;
    std::atomic<std::uint64_t> m_wakeups{0};
    std::thread m_thread;
};

}  // namespace platform
