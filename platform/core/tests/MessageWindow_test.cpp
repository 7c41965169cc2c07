#include "platform/MessageWindow.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CallGate.h"
#include "platform/DispatchingWait.h"
#include "platform/WorkerThread.h"
#include "qttest/QtApp.h"
#include "testsupport/Watchdog.h"

using namespace qttest;
using testsupport::Watchdog;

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

    std::vector<Received> received;  // user-interface thread only
    std::map<WParam, int> ticks;
    std::map<WParam, int> killAfter;

    int Count(MessageId id) const {
        int n = 0;
        for (const auto& r : received) n += r.id == id ? 1 : 0;
        return n;
    }

protected:
    LResult WindowProc(MessageId message, WParam wParam, LParam lParam) override {
        EXPECT_TRUE(IsUiThread());
        received.push_back({message, wParam, lParam});
        if (message == WM_TIMER) {
            const int n = ++ticks[wParam];
            const auto it = killAfter.find(wParam);
            if (it != killAfter.end() && n == it->second) {
                EXPECT_TRUE(KillTimer(static_cast<unsigned>(wParam)));
            }
        }
        if (message == WM_DOUBLE) return static_cast<LResult>(wParam * 2);
        return 0;
    }
};

TEST(MessageWindow, PostedMessagesArriveInOrderFromSeveralThreads) {
    Watchdog dog("posting from several threads");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    Recorder window;
    const WindowHandle handle = window.Handle();

    // Odd numbers go as posted calls that record what the message would
    // have: calls and messages share one queue and one order.
    std::vector<std::thread> posters;
    for (int t = 1; t <= kThreads; ++t)
        posters.emplace_back([handle, t, &window] {
            for (int i = 0; i < kPerThread; ++i) {
                if (i % 2) {
                    EXPECT_TRUE(handle.PostCall([&window, t, i] {
                        EXPECT_TRUE(IsUiThread());
                        window.received.push_back({WM_PROBE, static_cast<WParam>(t), i});
                    }));
                } else {
                    EXPECT_TRUE(handle.Post(WM_PROBE, static_cast<WParam>(t), i));
                }
            }
        });
    // The user-interface thread posts too, between the others.
    for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(window.PostMessage(WM_PROBE, 0, i));
    for (auto& p : posters) p.join();

    PumpUntil([&] { return window.received.size() == static_cast<std::size_t>((kThreads + 1) * kPerThread); });
    std::map<WParam, LParam> next;
    for (const auto& r : window.received) {
        ASSERT_EQ(r.id, WM_PROBE);
        EXPECT_EQ(r.lParam, next[r.wParam]) << "from poster " << r.wParam;
        next[r.wParam] = r.lParam + 1;
    }
    for (int t = 0; t <= kThreads; ++t) EXPECT_EQ(next[static_cast<WParam>(t)], kPerThread);
}

TEST(MessageWindow, SendRunsTheHandlerOnTheUserInterfaceThreadFromAnyThread) {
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

// A window that leaves the detaching to the base class's destructor.
class PlainWindow : public MessageWindow {
protected:
    LResult WindowProc(MessageId, WParam, LParam) override {
        ADD_FAILURE() << "a message reached a destroyed window";
        return 0;
    }
};

struct GoneRow {
    const char* name;
    bool detachOnly;   // the window object lives on but has detached
    bool plainWindow;  // a window that does not detach in its own destructor
};

void PrintTo(const GoneRow& row, std::ostream* os) { *os << row.name; }

class GoneWindow : public ::testing::TestWithParam<GoneRow> {};

TEST_P(GoneWindow, HandleOutlivesItsWindowSafely) {
    WindowHandle handle;
    std::unique_ptr<MessageWindow> plain;
    auto window = std::make_unique<Recorder>();
    handle = window->Handle();
    if (GetParam().plainWindow) {
        window.reset();
        plain = std::make_unique<PlainWindow>();
        handle = plain->Handle();
    }
    EXPECT_TRUE(handle.IsWindow());
    // What a posted call holds goes with the call: a token counts its copies.
    auto token = std::make_shared<int>(0);
    bool ran = false;
    EXPECT_TRUE(handle.Post(WM_PROBE, 1, 1));  // queued, never delivered
    EXPECT_TRUE(handle.PostCall([token, &ran] { ran = true; }));
    if (GetParam().detachOnly) {
        window->Detach();
    } else {
        window.reset();
        plain.reset();
    }
    EXPECT_FALSE(handle.IsWindow());
    EXPECT_FALSE(handle.Post(WM_PROBE, 2, 2));
    EXPECT_FALSE(handle.PostCall([token, &ran] { ran = true; }));
    EXPECT_EQ(handle.Send(WM_DOUBLE, 4), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1) << "a dropped call was not destroyed";
    if (window) {
        EXPECT_TRUE(window->received.empty());
        EXPECT_FALSE(window->SetTimer(1, 10));
    }
    EXPECT_FALSE(WindowHandle().Post(WM_PROBE));
    EXPECT_FALSE(WindowHandle().PostCall([] {}));
}

INSTANTIATE_TEST_SUITE_P(Rows, GoneWindow,
                         ::testing::Values(GoneRow{"Destroyed", false, false}, GoneRow{"Detached", true, false},
                                           GoneRow{"DestroyedDetachedByTheBaseOnly", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window that its owner destroys from inside its own handler, when the handler gets WM_PROBE.
class SelfDestroying : public MessageWindow {
public:
    SelfDestroying(std::unique_ptr<SelfDestroying>* owner, int* delivered) : owner_(owner), delivered_(delivered) {}
    ~SelfDestroying() override { DetachMessages(); }

protected:
    LResult WindowProc(MessageId message, WParam, LParam) override {
        ++*delivered_;
        if (message == WM_PROBE) owner_->reset();  // nothing of this object is touched afterwards
        return 0;
    }

private:
    std::unique_ptr<SelfDestroying>* owner_;
    int* delivered_;
};

// Destroyed while one of its messages is being handled, with more queued behind it: its mailbox
// goes only once that delivery is off the stack, yet nothing more reaches the window, and its
// handle refuses every post, call and send from then on.
TEST(MessageWindow, AWindowDestroyedInItsOwnHandlerReceivesNothingMore) {
    Watchdog dog("a window destroyed in its own handler");
    int delivered = 0;
    std::unique_ptr<SelfDestroying> window;
    window = std::make_unique<SelfDestroying>(&window, &delivered);
    const WindowHandle handle = window->Handle();
    auto token = std::make_shared<int>(0);
    bool ran = false;
    EXPECT_TRUE(handle.Post(WM_PROBE));
    EXPECT_TRUE(handle.Post(WM_DOUBLE, 1));
    EXPECT_TRUE(handle.PostCall([token, &ran] { ran = true; }));
    EXPECT_TRUE(handle.Post(WM_DOUBLE, 2));
    PumpUntil([&] { return !window; });
    EXPECT_FALSE(handle.IsWindow());
    EXPECT_FALSE(handle.Post(WM_DOUBLE, 3)) << "a destroyed window's handle still posts";
    EXPECT_FALSE(handle.PostCall([token, &ran] { ran = true; }));
    EXPECT_EQ(handle.Send(WM_DOUBLE, 4), 0);
    // The messages queued before, and the mailbox's own deferred end, are all served.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(delivered, 1) << "only the message that destroyed it was delivered";
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1) << "a dropped call was not destroyed";
}

TEST(MessageWindowTimers, FireWithTheirNumberAndStopWhenKilled) {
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
    const int nineAtSecondKill = window.ticks[9];

    // A killed timer can be set again; the one that was set again and then
    // killed stays quiet while it ticks five times.
    window.killAfter[7] = 5;
    ASSERT_TRUE(window.SetTimer(7, 10));
    PumpUntil([&] { return window.ticks[7] == 5; });
    EXPECT_EQ(window.ticks[9], nineAtSecondKill);
}

// A worker that reports to the window while the user-interface thread waits
// for it: posted messages and calls held back, sends served, and a plain Qt
// timer (not one of the window's) counted on the user-interface thread so
// that the worker can tell that several periods of the window's timer have
// passed.
class Reporter : public WorkerThread {
public:
    Reporter(WindowHandle window, const int* plainTicks) : window_(std::move(window)), plainTicks_(plainTicks) {}
    ~Reporter() override { Stop(); }

    std::atomic<int> deliveredDuringWait{-1};
    std::atomic<int> ticksDuringWait{-1};
    std::atomic<LResult> sent{0};
    std::function<int()> countDelivered;  // runs on the user-interface thread
    std::function<int()> countTicks;
    std::function<void(int)> call;  // posted as a call with its number

protected:
    std::uint32_t Run() override {
        for (int i = 0; i < 10; ++i) {
            if (i % 3 == 1)
                window_.PostCall([this, i] { call(i); });
            else
                window_.Post(WM_PROBE, 1, i);
        }
        sent = window_.Send(WM_DOUBLE, 8);
        int plain = 0;
        while (plain < 5) RunOnUiThread([&] { plain = *plainTicks_; });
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

constexpr MessageId kPostedCall = 0xCA11;  // how the recorder notes a posted call

TEST(DispatchingWait, HoldsPostedCallsMessagesAndTimerTicksUntilItEnds) {
    Watchdog dog("dispatching wait holding messages");
    Recorder window;
    window.PostMessage(WM_PROBE, 0, 0);  // already queued when the wait starts
    ASSERT_TRUE(window.SetTimer(3, 10));

    int plainTicks = 0;
    QTimer plain;
    QObject::connect(&plain, &QTimer::timeout, [&] { ++plainTicks; });
    plain.start(10);

    Reporter reporter(window.Handle(), &plainTicks);
    reporter.countDelivered = [&] { return static_cast<int>(window.received.size()) - window.Count(WM_DOUBLE); };
    reporter.countTicks = [&] { return window.ticks[3]; };
    reporter.call = [&](int i) { window.received.push_back({kPostedCall, 1, i}); };
    ASSERT_TRUE(reporter.Start());
    reporter.Stop();  // a dispatching wait on the user-interface thread

    EXPECT_EQ(reporter.deliveredDuringWait.load(), 0);
    EXPECT_EQ(reporter.ticksDuringWait.load(), 0);
    EXPECT_EQ(reporter.sent.load(), 16);

    // Afterwards: the message from before the wait, the worker's messages and
    // calls in the order posted, and only then the window's timer.
    PumpUntil([&] { return window.ticks[3] >= 1; });
    std::vector<Received> seen;
    for (const auto& r : window.received)
        if (r.id != WM_DOUBLE) seen.push_back(r);
    ASSERT_GE(seen.size(), 12u);
    EXPECT_EQ(seen[0].id, WM_PROBE);
    EXPECT_EQ(seen[0].wParam, 0u);
    for (int i = 0; i < 10; ++i) {
        const Received& r = seen[static_cast<std::size_t>(i) + 1];
        EXPECT_EQ(r.id, i % 3 == 1 ? kPostedCall : WM_PROBE) << i;
        EXPECT_EQ(r.wParam, 1u) << i;
        EXPECT_EQ(r.lParam, i);
    }
    EXPECT_EQ(seen[11].id, WM_TIMER);
    EXPECT_EQ(seen[11].wParam, 3u);
}

// A worker posts while the wait is ending: the message that reaches the
// window after the wait joins the queue behind those held during it.
TEST(DispatchingWait, AMessagePostedAsTheWaitEndsQueuesBehindTheHeldOnes) {
    Watchdog dog("post as a dispatching wait ends");
    for (int round = 0; round < 20; ++round) {
        Recorder window;
        const WindowHandle handle = window.Handle();
        Event done(Event::ResetMode::Manual);
        std::thread worker([&] {
            handle.Post(WM_PROBE, 0, 1);
            RunOnUiThread([] {});  // the message above is held by now
            handle.PostCall([&] { window.received.push_back({kPostedCall, 0, 2}); });
            // Posted from inside the wait, which ends before it is delivered.
            RunOnUiThread([&] {
                handle.Post(WM_PROBE, 0, 3);
                done.Set();
            });
        });
        ASSERT_TRUE(DispatchingWait(done));
        worker.join();
        PumpUntil([&] { return window.received.size() == 3; });
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(window.received[static_cast<std::size_t>(i)].lParam, i + 1) << "round " << round;
    }
}

}  // namespace
