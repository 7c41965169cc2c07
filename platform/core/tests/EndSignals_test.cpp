// The end signals caught by the watch: each runs the program's way out once, on the watch's
// thread, instead of killing the process; the handlers that were there come back afterwards.
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/EndSignals.h"
#include "platform/Event.h"
#include "testsupport/Process.h"
#include "testsupport/Watchdog.h"

using testsupport::DefaultEndSignals;
using testsupport::Watchdog;

namespace {

struct SignalCase {
    std::string name;
    int signal;
};

void PrintTo(const SignalCase& row, std::ostream* os) { *os << row.name; }

class EndSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndSignal, RunsTheWayOutOnceOnTheWatchThreadAndThePreviousHandlerComesBack) {
    Watchdog watchdog("end signal");
    DefaultEndSignals();
    platform::Event called(platform::Event::ResetMode::Manual, false);
    std::mutex lock;
    std::vector<int> seen;
    std::thread::id caller;
    {
        platform::EndSignalWatch watch([&](int signal) {
            {
                std::lock_guard guard(lock);
                seen.push_back(signal);
                caller = std::this_thread::get_id();
            }
            called.Set();
        });
        ASSERT_TRUE(watch.Installed());
        ASSERT_EQ(std::raise(GetParam().signal), 0);
        called.Wait();
        // A second request while the way out runs changes nothing.
        ASSERT_EQ(std::raise(SIGTERM), 0);
    }
    std::lock_guard guard(lock);
    EXPECT_EQ(seen, std::vector<int>{GetParam().signal});
    EXPECT_NE(caller, std::this_thread::get_id());
    struct sigaction action {};
    ASSERT_EQ(sigaction(GetParam().signal, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << "the default handling is back once the watch is gone";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignal,
                         ::testing::Values(SignalCase{"TerminateFromALogoutOrTheUpdater", SIGTERM},
                                           SignalCase{"InterruptFromTheTerminal", SIGINT},
                                           SignalCase{"HangUpOfTheTerminalOrSession", SIGHUP}),
                         [](const auto& info) { return info.param.name; });

// A signal that comes while the program is still starting waits for the watch, which then
// runs the way out for it.
TEST(EndSignalWatch, ASignalHeldBackAtTheStartRunsTheWayOutOnceTheWatchIsThere) {
    Watchdog watchdog("held end signal");
    DefaultEndSignals();
    platform::HoldEndSignals();
    ASSERT_EQ(std::raise(SIGTERM), 0);
    platform::Event called(platform::Event::ResetMode::Manual, false);
    int seen = 0;
    {
        platform::EndSignalWatch watch([&](int signal) {
            seen = signal;
            called.Set();
        });
        called.Wait();
    }
    EXPECT_EQ(seen, SIGTERM);
}

class IgnoredEndSignal : public ::testing::TestWithParam<SignalCase> {};

// A signal ignored when the program started (SIGHUP under nohup, SIGINT in a background job)
// stays ignored while the watch lives and after it; the others still run the way out.
TEST_P(IgnoredEndSignal, StaysIgnoredWhileTheOthersStillEndTheProgram) {
    Watchdog watchdog("ignored end signal");
    DefaultEndSignals();
    std::signal(GetParam().signal, SIG_IGN);
    platform::Event called(platform::Event::ResetMode::Manual, false);
    std::mutex lock;
    std::vector<int> seen;
    {
        platform::EndSignalWatch watch([&](int signal) {
            {
                std::lock_guard guard(lock);
                seen.push_back(signal);
            }
            called.Set();
        });
        ASSERT_TRUE(watch.Installed());
        ASSERT_EQ(std::raise(GetParam().signal), 0);
        ASSERT_EQ(std::raise(SIGTERM), 0);
        called.Wait();
    }
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(seen, std::vector<int>{SIGTERM}) << "the ignored signal ran the way out";
    }
    struct sigaction action {};
    ASSERT_EQ(sigaction(GetParam().signal, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    DefaultEndSignals();
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredEndSignal,
                         ::testing::Values(SignalCase{"HangUpUnderNohup", SIGHUP},
                                           SignalCase{"InterruptInABackgroundJob", SIGINT}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
