// The arrival watch: its thread wakes only for its sources, reports a volume the first time it
// is listed after a wake-up (and again after it went and came back), and stops at once.
#include "platform/FakeVolumeService.h"
#include "platform/SystemVolumeService.h"
#include "platform/VolumeArrivalWatch.h"

#include "testsupport/Watchdog.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using testsupport::Watchdog;

namespace fs = std::filesystem;
using namespace platform;

namespace {

VolumeInfo Volume(const char* mountPoint, const char* device) {
    VolumeInfo v;
    v.mountPoint = mountPoint;
    v.device = device;
    v.type = VolumeType::Removable;
    return v;
}

// What the lister gives and what the handler was told, shared with the watch thread.
struct Board {
    // Guards every field below and also the test's own listings counter, as the watch thread and
    // the test thread both use them.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<VolumeInfo> mounted;
    std::vector<std::string> reported;
    std::thread::id handlerThread;

    void Report(const VolumeInfo& v) {
        std::lock_guard l(lock);
        reported.push_back(v.mountPoint.string());
        handlerThread = std::this_thread::get_id();
        changed.notify_all();
    }
};

TEST(VolumeArrivalWatch, ReportsWhatWasMountedSinceTheLastWakeUp) {
    const Watchdog watchdog("arrival watch");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    Board board;
    // Both are mounted before the watch starts, so they belong to its first listing and must never
    // be reported.
    board.mounted = {Volume("/", "/dev/sda2"), Volume("/media/user/OLD", "/dev/sdc1")};
    std::uint64_t listings = 0;
    {
        VolumeArrivalWatch watch(
            [&] {
                std::lock_guard l(board.lock);
                ++listings;
                board.changed.notify_all();
                // The copy is made while the lock is still held, so the watch thread compares a
                // list that the test can no longer change.
                return board.mounted;
            },
            {{pipeFds[0], POLLIN,
              [fd = pipeFds[0]] {
                  // poll reports a pipe as readable for as long as it holds data. Without taking
                  // out the one byte each signal writes, the thread would wake again at once and
                  // the count of listings at the end would be wrong.
                  char c;
                  (void)::read(fd, &c, 1);
              }}},
            [&](const VolumeInfo& v) { board.Report(v); });
        ASSERT_TRUE(watch.IsWatching());
        // Signals the watch and waits until the handler has heard of `reports` arrivals in all.
        const auto wakeForReports = [&](std::size_t reports) {
            // The number counts all reports since the start, so the calls pass 1 and then 2. A
            // report that comes before the wait begins is not lost, as the condition is checked
            // first.
            ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
            std::unique_lock l(board.lock);
            board.changed.wait(l, [&] { return board.reported.size() >= reports; });
        };
        {
            std::lock_guard l(board.lock);
            // Added before the signal, so the listing it causes shows the card. The first listing
            // must already be done by now, or the card would count as mounted from the start.
            board.mounted.push_back(Volume("/media/user/CARD", "/dev/sdb1"));
        }
        wakeForReports(1);
        {
            std::lock_guard l(board.lock);
            EXPECT_EQ(board.reported, std::vector<std::string>{"/media/user/CARD"});
            EXPECT_NE(board.handlerThread, std::this_thread::get_id());
            board.mounted.pop_back();  // the card goes ...
        }
        // ... a wake-up lists the volumes without it and reports nothing; then it comes back
        // and counts again.
        {
            // The lock is held across the write, so the lister cannot run until the wait releases
            // it. The count is 2 here, from the start and the first signal, and the wait ends at
            // 3.
            std::unique_lock l(board.lock);
            const std::uint64_t before = listings;
            ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
            board.changed.wait(l, [&] { return listings > before; });
            // The lister notifies and copies under one hold of the lock, so once the wait returns,
            // the listing without the card is complete and this cannot slip into it.
            board.mounted.push_back(Volume("/media/user/CARD", "/dev/sdb1"));
        }
        wakeForReports(2);
        std::lock_guard l(board.lock);
        EXPECT_EQ(board.reported, (std::vector<std::string>{"/media/user/CARD", "/media/user/CARD"}));
    }
    // One listing at the start and three signals make 4. No lock is needed, as the watch and its
    // thread ended with the block above.
    EXPECT_EQ(listings, 4u) << "the first listing at the start, then one per signal: the thread does not spin";
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(VolumeArrivalWatch, TheSystemWatchStartsAndStopsWithoutReportingWhatIsMounted) {
    const Watchdog watchdog("system watch");
    SystemVolumeService service;
    int reports = 0;
    for (int i = 0; i < 3; ++i) {
        // Each round destroys its watch before the next one starts, and the last is gone before
        // the plain counter is read.
        auto watch = service.WatchArrivals([&](const VolumeInfo&) { ++reports; });
        ASSERT_TRUE(watch);
    }
    EXPECT_EQ(reports, 0);
}

TEST(FakeVolumeService, ASimulatedArrivalReachesEveryWatchOnAnotherThread) {
    const Watchdog watchdog("fake arrival");
    std::string pattern = (fs::temp_directory_path() / "vistrel-arrival-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    FakeVolumeService fake;
    std::vector<VolumeInfo> seen;
    std::thread::id handlerThread;
    {
        // The handler writes these without a lock and the test reads them right after
        // SimulateArrival, which relies on that call returning only once the handler has run.
        auto watch = fake.WatchArrivals([&](const VolumeInfo& v) {
            seen.push_back(v);
            handlerThread = std::this_thread::get_id();
        });
        fake.SimulateArrival(dir, VolumeType::Removable, 64u << 20);
        ASSERT_EQ(seen.size(), 1u);
        // The temporary folder may be reached through a symbolic link, so the resolved path is
        // compared.
        EXPECT_EQ(seen[0].mountPoint, fs::canonical(dir));
        EXPECT_EQ(seen[0].type, VolumeType::Removable);
        EXPECT_NE(handlerThread, std::this_thread::get_id());
        ScopedVolumeService scope(fake);
        const std::optional<VolumeInfo> arrived = Volumes().VolumeOf(dir);
        ASSERT_TRUE(arrived) << "the arrived volume is listed";
        EXPECT_EQ(CardRefusalOf(*arrived), CardRefusal::None) << "the arrived volume is listed";
    }
    fake.SimulateArrival(dir / "..", VolumeType::Removable, 1u << 20);
    EXPECT_EQ(seen.size(), 1u) << "an ended watch hears nothing";
    fs::remove_all(dir);
}

}  // namespace
