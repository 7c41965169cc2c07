#include "platform/MessageWindow.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QtApp.h"
#include "Watchdog.h"
#include "platform/CallGate.h"
#include "platform/DispatchingWait.h"
#include "platform/WorkerThread.h"

using namespace platform;

namespace {

constexpr MessageId WM_PROBE = WM_USER + 106;
constexpr MessageId WM_DOUBLE = WM_USER + 1100;

struct Received {
    MessageId id;
    WParam wParam;
    LParam lParam;
};

// Records everything it receives; WM_DOUBLE answers 2 * wParam; a timer
// kills itself after `killAfter` ticks when set.
class Recorder : public MessageWindow {
public:
    ~Recorder() override { DetachMessages(); }
    void Detach() { DetachMessages(); }

    std::vector<Received> received; // user-interface thread only
    std::map<WParam, int> ticks;
    std::map<WParam, int> killAfter;

    int Count(MessageId id) const
    {
        int n = 0;
        for (const auto& r : received)
            n += r.id == id ? 1 : 0;
        return n;
    }

protected:
    LResult WindowProc(MessageId message, WParam wParam, LParam lParam) override
    {
        EXPECT_TRUE(IsUiThread());
        received.push_back({message, wParam, lParam});
        if (message == WM_TIMER) {
            const int n = ++ticks[wParam];
            const auto it = killAfter.find(wParam);
            if (it != killAfter.end() && n == it->second) {
                EXPECT_TRUE(KillTimer(static_cast<unsigned>(wParam)));
            }
        }
        if (message == WM_DOUBLE)
            return static_cast<LResult>(wParam * 2);
        return 0;
    }
};

TEST(MessageWindow, PostedMessagesArriveInOrderFromSeveralThreads)
{
    Watchdog dog("posting from several threads");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    Recorder window;
    const WindowHandle handle = window.Handle();

    std::vector<std::thread> posters;
    for (int t = 1; t <= kThreads; ++t)
        posters.emplace_back([handle, t] {
            for (int i = 0; i < kPerThread; ++i)
                EXPECT_TRUE(handle.Post(WM_PROBE, static_cast<WParam>(t), i));
        });
    // The user-interface thread posts too, between the others.
    for (int i = 0; i < kPerThread; ++i)
        EXPECT_TRUE(window.PostMessage(WM_PROBE, 0, i));
    for (auto& p : posters)
        p.join();

    PumpUntil([&] { return window.received.size() == static_cast<std::size_t>((kThreads + 1) * kPerThread); });
    std::map<WParam, LParam> next;
    for (const auto& r : window.received) {
        ASSERT_EQ(r.id, WM_PROBE);
        EXPECT_EQ(r.lParam, next[r.wParam]) << "from poster " << r.wParam;
        next[r.wParam] = r.lParam + 1;
    }
    for (int t = 0; t <= kThreads; ++t)
        EXPECT_EQ(next[static_cast<WParam>(t)], kPerThread);
}

TEST(MessageWindow, SendRunsTheHandlerOnTheUserInterfaceThreadFromAnyThread)
{
    Watchdog dog("send from a worker");
    Recorder window;
    EXPECT_EQ(window.SendMessage(WM_DOUBLE, 21), 42);
    std::atomic<LResult> fromWorker{0};
    Event done(Event::ResetMode::Manual);
    std::thread worker([&, handle = window.Handle()] {
        fromWorker = handle.Send(WM_DOUBLE, 50);
        done.Set();
    });
    EXPECT_TRUE(DispatchingWait(done));
    worker.join();
    EXPECT_EQ(fromWorker.load(), 100);
    EXPECT_EQ(window.Count(WM_DOUBLE), 2);
}

struct GoneRow {
    const char* name;
    bool detachOnly; // the window object lives on but has detached
};

class GoneWindow : public ::testing::TestWithParam<GoneRow> {};

TEST_P(GoneWindow, HandleOutlivesItsWindowSafely)
{
    WindowHandle handle;
    auto window = std::make_unique<Recorder>();
    handle = window->Handle();
    EXPECT_TRUE(handle.IsWindow());
    EXPECT_TRUE(handle.Post(WM_PROBE, 1, 1)); // queued, never delivered
    if (GetParam().detachOnly) {
        window->Detach();
    } else {
        window.reset();
    }
    EXPECT_FALSE(handle.IsWindow());
    EXPECT_FALSE(handle.Post(WM_PROBE, 2, 2));
    EXPECT_EQ(handle.Send(WM_DOUBLE, 4), 0);
    QCoreApplication::processEvents();
    if (window) {
        EXPECT_TRUE(window->received.empty());
        EXPECT_FALSE(window->SetTimer(1, 10));
    }
    EXPECT_FALSE(WindowHandle().Post(WM_PROBE));
}

INSTANTIATE_TEST_SUITE_P(Rows, GoneWindow,
                         ::testing::Values(GoneRow{"Destroyed", false}, GoneRow{"Detached", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessageWindowTimers, FireWithTheirNumberAndStopWhenKilled)
{
    Watchdog dog("timers");
    Recorder window;
    window.killAfter[7] = 3;
    ASSERT_TRUE(window.SetTimer(7, 10));
    ASSERT_TRUE(window.SetTimer(9, 10));
    PumpUntil([&] { return window.ticks[7] == 3; });
    // Timer 9 goes on; timer 7 does not fire again.
    const int nineAtKill = window.ticks[9];
    PumpUntil([&] { return window.ticks[9] >= nineAtKill + 5; });
    EXPECT_EQ(window.ticks[7], 3);
    for (const auto& r : window.received) {
        EXPECT_EQ(r.id, WM_TIMER);
        EXPECT_TRUE(r.wParam == 7 || r.wParam == 9);
        EXPECT_EQ(r.lParam, 0);
    }

    // Setting a running timer again restarts it; it keeps its number.
    ASSERT_TRUE(window.SetTimer(9, 10));
    const int nineAtRestart = window.ticks[9];
    PumpUntil([&] { return window.ticks[9] >= nineAtRestart + 2; });
    EXPECT_TRUE(window.KillTimer(9));
    EXPECT_FALSE(window.KillTimer(9));
    EXPECT_FALSE(window.KillTimer(12345));

    // A killed timer can be set again.
    window.killAfter[7] = 5;
    ASSERT_TRUE(window.SetTimer(7, 10));
    PumpUntil([&] { return window.ticks[7] == 5; });
}

// A worker that reports to the window while the user-interface thread waits
// for it: posts held back, sends served, and a plain Qt timer (not one of
// the window's) counted on the user-interface thread so that the worker can
// tell that several timer periods have passed.
class Reporter : public WorkerThread {
public:
    Reporter(WindowHandle window, const int* plainTicks) : window_(std::move(window)), plainTicks_(plainTicks) {}
    ~Reporter() override { Stop(); }

    std::atomic<int> deliveredDuringWait{-1};
    std::atomic<int> ticksDuringWait{-1};
    std::atomic<LResult> sent{0};
    std::function<int()> countDelivered; // runs on the user-interface thread
    std::function<int()> countTicks;

protected:
    std::uint32_t Run() override
    {
        for (int i = 0; i < 10; ++i)
            window_.Post(WM_PROBE, 1, i);
        sent = window_.Send(WM_DOUBLE, 8);
        int plain = 0;
        while (plain < 5)
            RunOnUiThread([&] { plain = *plainTicks_; });
        RunOnUiThread([&] {
            deliveredDuringWait = countDelivered();
            ticksDuringWait = countTicks();
        });
        return 0;
    }

private:
    WindowHandle window_;
    const int* plainTicks_;
};

TEST(DispatchingWait, HoldsPostedMessagesAndSkipsTimerTicksUntilItEnds)
{
    Watchdog dog("dispatching wait holding messages");
    Recorder window;
    window.PostMessage(WM_PROBE, 0, 0); // already queued when the wait starts
    ASSERT_TRUE(window.SetTimer(3, 10));

    int plainTicks = 0;
    QTimer plain;
    QObject::connect(&plain, &QTimer::timeout, [&] { ++plainTicks; });
    plain.start(10);

    Reporter reporter(window.Handle(), &plainTicks);
    reporter.countDelivered = [&] { return window.Count(WM_PROBE); };
    reporter.countTicks = [&] { return window.ticks[3]; };
    ASSERT_TRUE(reporter.Start());
    reporter.Stop(); // a dispatching wait on the user-interface thread

    EXPECT_EQ(reporter.deliveredDuringWait.load(), 0);
    EXPECT_EQ(reporter.ticksDuringWait.load(), 0);
    EXPECT_EQ(reporter.sent.load(), 16);

    PumpUntil([&] { return window.Count(WM_PROBE) == 11; });
    std::vector<std::pair<WParam, LParam>> probes;
    for (const auto& r : window.received)
        if (r.id == WM_PROBE)
            probes.emplace_back(r.wParam, r.lParam);
    EXPECT_EQ(probes.front(), std::make_pair(WParam{0}, LParam{0}));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(probes[static_cast<std::size_t>(i) + 1], std::make_pair(WParam{1}, LParam{i}));
    // The window's timer ticks again once the wait is over.
    PumpUntil([&] { return window.ticks[3] >= 1; });
}

} // namespace
