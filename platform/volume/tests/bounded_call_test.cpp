// Calls into file systems that may never answer: the caller waits at most the bound, a stop ends
// the wait at once, a stuck call is left running (and counted) until it returns by itself; the
// volume lists measure card candidates only, each within the bound.
#include "platform/BoundedCall.h"
#include "platform/FakeVolumeService.h"

#include "testsupport/TempDir.h"
#include "testsupport/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using testsupport::Watchdog;
using namespace platform;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

// A call that blocks until the test lets it go, as statvfs does on a mount whose daemon stopped.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool entered = false;
    void Open() {
        std::lock_guard l(lock);
        open = true;
        changed.notify_all();
    }
    void Pass() {
        std::unique_lock l(lock);
        entered = true;
        changed.notify_all();
        changed.wait(l, [&] { return open; });
    }
    void WaitEntered() {
        std::unique_lock l(lock);
        changed.wait(l, [&] { return entered; });
    }
};

void WaitUntilNoneRuns(std::size_t before) {
    while (BoundedCallsRunning() > before) std::this_thread::sleep_for(1ms);
}

struct CallRow {
    const char* name;
    bool hangs;      // the call blocks until the test lets it go
    bool stopFirst;  // the stop is set before the call is asked
    bool stopLater;  // the stop is set from another thread while the caller waits
    bool answered;
};
void PrintTo(const CallRow& row, std::ostream* os) { *os << row.name; }
class BoundedCall : public ::testing::TestWithParam<CallRow> {};

TEST_P(BoundedCall, TheCallerWaitsAtMostTheBoundAndAStuckCallIsLeftRunning) {
    const Watchdog watchdog("bounded call", 60s);
    const CallRow& row = GetParam();
    const std::size_t before = BoundedCallsRunning();
    auto gate = std::make_shared<Gate>();
    auto wrote = std::make_shared<std::atomic<int>>(0);
    BoundedCallStop stop;
    if (row.stopFirst) stop.Set();
    std::thread stopper;
    if (row.stopLater)
        stopper = std::thread([&] {
            gate->WaitEntered();
            stop.Set();
        });
    const bool answered = CallWithin(
        [gate, wrote, hangs = row.hangs] {
            if (hangs) gate->Pass();
            wrote->store(1);
        },
        // A bound no stuck call would reach in this test: only the stop or the answer ends the
        // wait, except in the row that waits the bound out.
        row.stopLater || row.stopFirst || !row.hangs ? 600s : 200ms, &stop);
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(answered, row.answered);
    if (answered) EXPECT_EQ(wrote->load(), 1);
    if (row.hangs && !row.stopFirst) {
        EXPECT_EQ(BoundedCallsRunning(), before + 1) << "the stuck call still runs";
        EXPECT_EQ(wrote->load(), 0);
    }
    gate->Open();
    WaitUntilNoneRuns(before);
    if (!row.stopFirst) EXPECT_EQ(wrote->load(), 1) << "it ended by itself once let go";
}
INSTANTIATE_TEST_SUITE_P(Table, BoundedCall,
                         ::testing::Values(CallRow{"answering_call_is_answered", false, false, false, true},
                                           CallRow{"hung_call_is_given_up_after_the_bound", true, false, false, false},
                                           CallRow{"stop_set_while_waiting_ends_the_wait", true, false, true, false},
                                           CallRow{"stop_set_before_asks_nothing", false, true, false, false}),
                         [](const ::testing::TestParamInfo<CallRow>& info) { return std::string(info.param.name); });

constexpr std::uint64_t MiB = 1 << 20;

TEST(CardCandidates, OnlyVolumesThatLookRemovableAreMeasuredAndAHungOneKeepsNoSize) {
    const Watchdog watchdog("measures", 60s);
    testsupport::TempDir tmp("vistrel-measure");
    for (const char* name : {"a-fixed", "b-hung", "c-card"}) fs::create_directory(fs::path(tmp.Path()) / name);
    FakeVolumeService fake;
    fake.Declare(fs::path(tmp.Path()) / "a-fixed", VolumeType::Fixed, 100 * MiB, 200 * MiB);
    fake.Declare(fs::path(tmp.Path()) / "b-hung", VolumeType::Removable, 100 * MiB, 200 * MiB);
    fake.Declare(fs::path(tmp.Path()) / "c-card", VolumeType::Removable, 100 * MiB, 200 * MiB);
    // A fixed volume held is never reached: nothing measures it.
    fake.HoldMeasures(fs::path(tmp.Path()) / "a-fixed");
    fake.HoldMeasures(fs::path(tmp.Path()) / "b-hung");
    const std::vector<VolumeInfo> volumes = fake.ListVolumes();
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].totalBytes, 0u) << "a fixed volume is not touched";
    EXPECT_EQ(volumes[1].totalBytes, 0u) << "a hung card candidate keeps no size";
    EXPECT_EQ(volumes[2].totalBytes, 200 * MiB);
    EXPECT_EQ(volumes[2].freeBytes, 100 * MiB);
    EXPECT_EQ(fake.HeldMeasuresWaiting(), 1) << "only the hung candidate's measure began, and it is still stuck";
    fake.ReleaseMeasures();
}

}  // namespace
