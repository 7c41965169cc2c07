/*
 * Checks the manual and automatic reset modes of Event, first on one thread and then with threads
 * blocked in it. The EventState and WaitAnyIndex tables prepare events, wait with a zero timeout
 * and compare the outcome with the row. The tests with blocked threads start the waiters, poll
 * WaiterCount until they are registered, and only then signal; a signal sent earlier would test a
 * kept signal instead of the release of a blocked thread. The last test drops that polling and
 * runs a long hand-over between one producer and three consumers.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/Watchdog.h"

using testsupport::WaitUntil;
using testsupport::Watchdog;

using platform::Event;
using platform::kWaitTimedOut;
using Mode = Event::ResetMode;

namespace {

// Every test here takes milliseconds: a signal that never arrives (a lost
// wake-up) fails the run within seconds.
constexpr auto kLimit = std::chrono::seconds(10);

// The steps run in field order: construct with initial, then Set, then Reset, then two waits. A
// row with both Set and Reset therefore ends up clear before the first wait.
struct StateRow {
    const char* name;
    Mode mode;
    bool initial;
    bool setBeforeWait;
    bool resetBeforeWait;
    bool firstWait;
    bool secondWait;  // after the first one, with no signal in between
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the struct's raw bytes.
void PrintTo(const StateRow& row, std::ostream* os) { *os << row.name; }

class EventState : public ::testing::TestWithParam<StateRow> {};

TEST_P(EventState, WaitsSeeTheSignalAsTheResetModeSays) {
    const StateRow& r = GetParam();
    Event e(r.mode, r.initial);
    if (r.setBeforeWait) e.Set();
    if (r.resetBeforeWait) e.Reset();
    EXPECT_EQ(e.Wait(0), r.firstWait);
    // The second wait goes through the free function, so the row also checks that it sees the same
    // state as the member. An automatic event has given its signal away by now, while a manual one
    // still holds it.
    EXPECT_EQ(platform::WaitOne(e, 0), r.secondWait);
}

// Signals do not add up: AutoSetTwiceStillOneWait starts signalled and is Set again, yet the first
// wait succeeds and the second fails.
INSTANTIATE_TEST_SUITE_P(
    Rows, EventState,
    ::testing::Values(StateRow{"ManualInitiallyClear", Mode::Manual, false, false, false, false, false},
                      StateRow{"ManualInitiallySetStaysSet", Mode::Manual, true, false, false, true, true},
                      StateRow{"ManualSetStaysSet", Mode::Manual, false, true, false, true, true},
                      StateRow{"ManualResetClears", Mode::Manual, true, false, true, false, false},
                      StateRow{"AutoInitiallySetIsTakenOnce", Mode::Automatic, true, false, false, true, false},
                      StateRow{"AutoSetWithoutWaiterIsKeptForOneWait", Mode::Automatic, false, true, false, true,
                               false},
                      StateRow{"AutoSetTwiceStillOneWait", Mode::Automatic, true, true, false, true, false},
                      StateRow{"AutoResetClears", Mode::Automatic, false, true, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct WaitAnyRow {
    const char* name;
    std::vector<Mode> modes;
    std::vector<int> signalled;    // set before the wait
    int expected;                  // index returned
    // Must have one entry for each mode, since the test indexes it by event.
    std::vector<bool> afterwards;  // IsSignalled of each event after the wait
};

void PrintTo(const WaitAnyRow& row, std::ostream* os) { *os << row.name; }

class WaitAnyIndex : public ::testing::TestWithParam<WaitAnyRow> {};

TEST_P(WaitAnyIndex, ReturnsTheIndexAndTakesOnlyThatSignal) {
    const WaitAnyRow& r = GetParam();
    // The events are held by pointer so that their addresses in list stay valid while this vector
    // grows.
    std::vector<std::unique_ptr<Event>> events;
    std::vector<Event*> list;
    for (Mode m : r.modes) {
        events.push_back(std::make_unique<Event>(m, false));
        list.push_back(events.back().get());
    }
    // Signals in the row's order, which may differ from index order: {2, 1} sets event 2 first,
    // yet the wait must return 1 and leave event 2 signalled.
    for (int i : r.signalled) events[i]->Set();
    EXPECT_EQ(platform::WaitAny(list, 0), r.expected);
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i]->IsSignalled(), r.afterwards[i]) << "event " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WaitAnyIndex,
    ::testing::Values(
        WaitAnyRow{"NoneSignalledTimesOut", {Mode::Automatic, Mode::Manual}, {}, kWaitTimedOut, {false, false}},
        WaitAnyRow{
            "OnlyTheLastSignalled", {Mode::Automatic, Mode::Automatic, Mode::Automatic}, {2}, 2, {false, false, false}},
        WaitAnyRow{"LowestOfSeveralWinsAndOthersKeepTheirSignal",
                   {Mode::Automatic, Mode::Automatic, Mode::Automatic},
                   {2, 1},
                   1,
                   {false, false, true}},
        WaitAnyRow{"ManualWinnerStaysSignalled", {Mode::Automatic, Mode::Manual}, {1}, 1, {false, true}},
        WaitAnyRow{"EmptyListTimesOut", {}, {}, kWaitTimedOut, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of the three positions is the target once, so both modes are released from a blocked wait.
// The result starts at -2, which is no index of the list, so a wait that stored nothing cannot
// pass.
TEST(WaitAny, IsReleasedByTheEventSignalledWhileItWaits) {
    Watchdog dog("WaitAny released by a later Set", kLimit);
    for (int target = 0; target < 3; ++target) {
        Event a(Mode::Automatic), b(Mode::Manual), c(Mode::Automatic);
        std::atomic<int> result{-2};
        std::thread waiter([&] { result = platform::WaitAny({&a, &b, &c}); });
        // Being listed on the first event shows that the waiter has entered WaitAny before the
        // Set.
        WaitUntil([&] { return a.WaiterCount() == 1; });
        Event* all[] = {&a, &b, &c};
        all[target]->Set();
        waiter.join();
        EXPECT_EQ(result.load(), target);
        // The wait has left every event's list of waiters.
        EXPECT_EQ(a.WaiterCount() + b.WaiterCount() + c.WaiterCount(), 0u);
        // An automatic event's signal was handed to the waiter, not kept.
        EXPECT_EQ(all[target]->IsSignalled(), all[target]->IsManualReset());
    }
}

// With four waiters the first Set must leave three, the next two, and so on down to none, with no
// signal kept after any round.
TEST(Event, AutomaticSetReleasesExactlyOneOfSeveralWaiters) {
    Watchdog dog("automatic-reset event with several waiters", kLimit);
    constexpr int kWaiters = 4;
    Event e(Mode::Automatic);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            e.Wait();
            ++released;
        });
    WaitUntil([&] { return e.WaiterCount() == kWaiters; });
    for (int round = 1; round <= kWaiters; ++round) {
        e.Set();
        // The count is read only after the release has been seen; the next Set also waits for it,
        // so each round accounts for one thread.
        WaitUntil([&] { return released.load() == round; });
        EXPECT_EQ(e.WaiterCount(), static_cast<std::size_t>(kWaiters - round));
        EXPECT_FALSE(e.IsSignalled());
    }
    for (auto& t : threads) t.join();
}

struct WakeRow {
    const char* name;
    Mode mode;
    int waiters;
    int released;  // by one wake
};

void PrintTo(const WakeRow& row, std::ostream* os) { *os << row.name; }

class WakeCurrentWaiters : public ::testing::TestWithParam<WakeRow> {};

// For the automatic row with three waiters, one wake releases one and leaves two, which the
// closing loop frees with a Set each. In the manual row all three are gone after the wake and that
// loop does not run.
TEST_P(WakeCurrentWaiters, WakesThosePresentAndNotLaterOnes) {
    const WakeRow& r = GetParam();
    Watchdog dog("wake current waiters", kLimit);
    Event e(r.mode);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < r.waiters; ++i)
        threads.emplace_back([&] {
            // A woken wait reports success, just like one ended by Set.
            EXPECT_TRUE(e.Wait());
            ++released;
        });
    // The wake leaves no signal behind, so a thread that had not yet begun to wait would miss it
    // and block.
    WaitUntil([&] { return e.WaiterCount() == static_cast<std::size_t>(r.waiters); });

    e.WakeCurrentWaiters();
    WaitUntil([&] { return released.load() == r.released; });
    EXPECT_EQ(e.WaiterCount(), static_cast<std::size_t>(r.waiters - r.released));

    // The wake left nothing behind for a thread that comes later.
    EXPECT_FALSE(e.IsSignalled());
    EXPECT_FALSE(e.Wait(0));
    std::atomic<bool> lateWoken{false};
    // A later thread is tried with a short timeout, so it ends by itself and can be joined when
    // nothing wakes it.
    std::thread late([&] { lateWoken = e.Wait(1); });
    late.join();
    EXPECT_FALSE(lateWoken.load());

    // Let the ones still waiting go, one signal each.
    for (int next = r.released + 1; next <= r.waiters; ++next) {
        e.Set();
        WaitUntil([&] { return released.load() == next; });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(released.load(), r.waiters);
}

INSTANTIATE_TEST_SUITE_P(Rows, WakeCurrentWaiters,
                         ::testing::Values(WakeRow{"ManualWakesEveryWaiter", Mode::Manual, 3, 3},
                                           WakeRow{"AutomaticWakesOneWaiter", Mode::Automatic, 3, 1},
                                           WakeRow{"NoWaiterNothingHappens", Mode::Manual, 0, 0},
                                           WakeRow{"NoWaiterAutomatic", Mode::Automatic, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no thread waiting, the wake still has an effect: it takes away the signal a manual event
// already held.
TEST(WakeCurrentWaiters, ClearsAnEventThatWasSignalled) {
    Event e(Mode::Manual, true);
    e.WakeCurrentWaiters();
    EXPECT_FALSE(e.Wait(0));
}

TEST(WaitAny, ManySignallersAndWaitersLoseNoSignal) {
    // Each Set of an automatic event releases exactly one wait: the count of
    // successful waits equals the count of sets once everything has settled.
    Watchdog dog("stress of automatic events", kLimit);
    constexpr int kRounds = 2000;
    // stop is manual so that one Set reaches all three consumers; work and done are automatic, so
    // each signal is used up by one wait.
    Event work(Mode::Automatic), done(Mode::Automatic), stop(Mode::Manual);
    std::atomic<int> taken{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 3; ++i)
        consumers.emplace_back([&] {
            for (;;) {
                // stop comes first because the lowest signalled index wins, so index 0 ends the
                // thread even if work is signalled too.
                const int which = platform::WaitAny({&stop, &work});
                if (which == 0) return;
                // Counted before done is set, so the producer's last successful wait already has
                // its round included.
                ++taken;
                done.Set();
            }
        });
    for (int i = 0; i < kRounds; ++i) {
        work.Set();
        // Waiting for done keeps at most one work signal outstanding. Two Sets with no wait
        // between them would merge into one and spoil the count.
        if (!done.Wait(5000)) {
            ADD_FAILURE() << "round " << i << ": a signal was lost";
            break;
        }
    }
    // Reached after a lost signal as well, so the consumers are always told to leave before they
    // are joined.
    stop.Set();
    for (auto& t : consumers) t.join();
    EXPECT_EQ(taken.load(), kRounds);
}

}  // namespace
