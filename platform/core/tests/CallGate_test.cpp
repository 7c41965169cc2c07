/*
 * Checks that worker threads can run functions, send window messages and ask questions on the
 * user-interface thread while that thread is blocked waiting for them. The test body plays the
 * user-interface thread: it starts a worker and then blocks in DispatchingWait or Stop, and the
 * worker's requests must be served from inside that wait, or neither side gets on. Results come
 * back in plain variables, which the test reads only after the worker has been joined. Boxes are
 * answered by a script, by a timer that presses buttons of a real QMessageBox, or by EndAllBoxes
 * in a separate process.
 */
#include "platform/CallGate.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "UiState.h"
#include "platform/DispatchingWait.h"
#include "platform/MessageBox.h"
#include "platform/MessageWindow.h"
#include "platform/WorkerThread.h"
#include "qttest/QtApp.h"
#include "testsupport/Watchdog.h"

using namespace qttest;
using testsupport::Watchdog;

using namespace platform;

namespace {

constexpr MessageId WM_PROGRESS = WM_USER + 1100;

class ProgressWindow : public MessageWindow {
public:
    // The base destructor runs only after this class's WindowProc override is out of reach, so
    // delivery has to end here.
    ~ProgressWindow() override { DetachMessages(); }
    int progress = 0;  // user-interface thread only

protected:
    // The result 1 tells a handled send from one to a window that is gone, which returns 0.
    LResult WindowProc(MessageId message, WParam wParam, LParam) override {
        if (message == WM_PROGRESS) progress = static_cast<int>(wParam);
        return 1;
    }
};

// A worker in the shape of the scan, export and format threads: it calls
// into the user interface through the gate, sends progress to a window and
// asks a question, while the user-interface thread waits for it.
class Asker : public WorkerThread {
public:
    Asker(WindowHandle window, int round) : window_(std::move(window)), round_(round) {}
    // Run uses the members declared here, so the thread must end before they are destroyed; the
    // base destructor would be too late. After an explicit Stop this second one finds no joinable
    // thread and returns at once.
    ~Asker() override { Stop(); }

    std::atomic<int> gateCallsOnUi{0};
    std::atomic<int> sendResults{0};
    BoxAnswer answer = BoxAnswer::Ok;  // read after Stop
    // Set as the last step of Run, so the thread is still alive when a waiter sees it; Stop is
    // needed even after a successful wait.
    Event finished{Event::ResetMode::Manual};

protected:
    std::uint32_t Run() override {
        // Capturing by reference is sound because each call blocks until the function has
        // returned. A call that is dropped or runs on the wrong thread leaves the sum below 3.
        for (int i = 0; i < 3; ++i) RunOnUiThread([&] { gateCallsOnUi += IsUiThread() ? 1 : 0; });
        sendResults += static_cast<int>(window_.Send(WM_PROGRESS, static_cast<WParam>(round_)));
        answer = AskMessageBox("Round " + std::to_string(round_), BoxButtons::YesNo, BoxIcon::Warning);
        finished.Set();
        return 0;
    }

private:
    WindowHandle window_;
    int round_;
};

// Join goes straight to Stop, whose wait must then serve every request of the worker. Event waits
// for the worker's own event first, so Stop has only the thread's last steps left to wait for.
enum class WaitKind { Join, Event };

struct RoundsRow {
    const char* name;
    WaitKind wait;
    int rounds;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const RoundsRow& row, std::ostream* os) { *os << row.name; }

class GateDuringDispatchingWait : public ::testing::TestWithParam<RoundsRow> {};

TEST_P(GateDuringDispatchingWait, WorkerFinishesWithoutDeadlock) {
    const RoundsRow& r = GetParam();
    Watchdog dog("gate calls and boxes during a dispatching wait");
    ProgressWindow window;
    std::vector<BoxAnswer> script;
    // Even rounds get Yes and odd rounds No, so an answer left over from the round before shows as
    // a mismatch.
    for (int i = 0; i < r.rounds; ++i) script.push_back(i % 2 ? BoxAnswer::No : BoxAnswer::Yes);
    ScriptedBoxAnswerer answerer(script);

    for (int round = 0; round < r.rounds; ++round) {
        Asker asker(window.Handle(), round);
        ASSERT_TRUE(asker.Start());
        if (r.wait == WaitKind::Event) {
            ASSERT_TRUE(DispatchingWait(asker.finished));
        }
        // The join inside Stop orders the worker's writes before the reads below; answer is not
        // atomic and relies on it.
        asker.Stop();
        EXPECT_EQ(asker.gateCallsOnUi.load(), 3);
        EXPECT_EQ(asker.sendResults.load(), 1);
        // The field starts at 0, so this proves delivery only from round 1 on; for round 0 the
        // send result above does.
        EXPECT_EQ(window.progress, round);
        EXPECT_EQ(asker.answer, round % 2 ? BoxAnswer::No : BoxAnswer::Yes);
    }
    const auto asked = answerer.Asked();
    ASSERT_EQ(asked.size(), static_cast<std::size_t>(r.rounds));
    EXPECT_EQ(asked.back().text, "Round " + std::to_string(r.rounds - 1));
    EXPECT_EQ(asked.back().caption, "Vistrel");
    EXPECT_EQ(asked.back().buttons, BoxButtons::YesNo);
    EXPECT_EQ(asked.back().icon, BoxIcon::Warning);
    EXPECT_FALSE(asked.back().askedFromUiThread);
}

INSTANTIATE_TEST_SUITE_P(Rows, GateDuringDispatchingWait,
                         ::testing::Values(RoundsRow{"JoinManyRounds", WaitKind::Join, 200},
                                           RoundsRow{"EventManyRounds", WaitKind::Event, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CallGate, ManyWorkersAtOnceAllGetServed) {
    Watchdog dog("several workers on the gate");
    constexpr int kWorkers = 4;
    constexpr int kCalls = 200;
    // Needs no atomic although four workers cause the increments, since the gate runs them all on
    // one thread.
    int counter = 0;  // touched on the user-interface thread only
    Event allDone(Event::ResetMode::Manual);
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) EXPECT_TRUE(RunOnUiThread([&] { ++counter; }));
            // The pre-increment gives each worker a different number, so exactly one sees 4 and
            // signals, after all 800 calls have returned.
            if (++finished == kWorkers) allDone.Set();
        });
    // Must come before the joins: a plain join does not serve the gate, and a worker blocked in a
    // call would never end.
    EXPECT_TRUE(DispatchingWait(allDone));
    for (auto& t : workers) t.join();
    EXPECT_EQ(counter, kWorkers * kCalls);
}

// Each gate call wakes the waiting thread at once: it does not sit out the
// sleep with which the wait keeps looking at the window system. Counted, not
// timed: a call served only when that sleep ran out counts one run-out sleep.
TEST(DispatchingWait, EachGateCallWakesTheWaitingThreadAtOnce) {
    Watchdog dog("gate calls waking a dispatching wait");
    constexpr long kCalls = 100;
    detail::WaitCounts& counts = detail::DispatchingWaitCounts();
    // The counts are shared by the whole process, so those of earlier waits are cleared before the
    // worker starts.
    counts = {};
    Event done(Event::ResetMode::Manual);
    std::thread worker([&] {
        for (long i = 0; i < kCalls; ++i) RunOnUiThread([] {});
        done.Set();
    });
    EXPECT_TRUE(DispatchingWait(done));
    worker.join();
    EXPECT_EQ(counts.gateCallsServed, kCalls);
    // If every call sat out the sleep, about 100 run-outs would be counted. Up to 25 are allowed,
    // as a sleep may also run out while the worker is slow to make its next call.
    EXPECT_LE(counts.sleepsRunOut, kCalls / 4) << "gate calls waited for the sleep to run out";
}

TEST(CallGate, RunsAtOnceOnTheUserInterfaceThread) {
    Watchdog dog("gate call on the interface thread", std::chrono::seconds(10));
    bool ran = false;
    // No wait or event loop is running here, so a call that was merely queued would not have run
    // by the time ran is checked.
    EXPECT_TRUE(RunOnUiThread([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(CallGate, AnExceptionReachesTheWorker) {
    Watchdog dog("exception through the gate");
    std::string caught;
    Event done(Event::ResetMode::Manual);
    std::thread worker([&] {
        try {
            RunOnUiThread([] { throw std::runtime_error("on the interface thread"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        // Stands after the try block so that the waiting thread is released whether or not the
        // exception arrived.
        done.Set();
    });
    DispatchingWait(done);
    worker.join();
    EXPECT_EQ(caught, "on the interface thread");
}

TEST(DispatchingWait, TimesOutWhenNothingComes) {
    Event never(Event::ResetMode::Manual);
    EXPECT_FALSE(DispatchingWait(never, 20));
    Event already(Event::ResetMode::Automatic, true);
    // A time-out of 0 still takes a signal that is already there, and the automatic reset consumes
    // it, as the next line checks.
    EXPECT_TRUE(DispatchingWait(already, 0));
    EXPECT_FALSE(already.IsSignalled());
}

struct BoxRow {
    const char* name;
    BoxButtons buttons;
    // An empty script makes the answerer fall back to the cautious answer for the buttons.
    std::vector<BoxAnswer> script;
    std::string caption;          // given by the caller
    std::string expectedCaption;  // shown
    BoxAnswer expected;
};

void PrintTo(const BoxRow& row, std::ostream* os) { *os << row.name; }

class ScriptedBoxes : public ::testing::TestWithParam<BoxRow> {};

TEST_P(ScriptedBoxes, AnswerAndRecordWhatWasAsked) {
    const BoxRow& r = GetParam();
    ScriptedBoxAnswerer answerer(r.script);
    EXPECT_EQ(AskMessageBox("text", r.buttons, BoxIcon::Information, r.caption), r.expected);
    const auto asked = answerer.Asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "text");
    EXPECT_EQ(asked[0].caption, r.expectedCaption);
    EXPECT_EQ(asked[0].buttons, r.buttons);
    EXPECT_EQ(asked[0].icon, BoxIcon::Information);
    EXPECT_TRUE(asked[0].askedFromUiThread);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptedBoxes,
    ::testing::Values(
        BoxRow{"NoCaptionCarriesTheProgramName", BoxButtons::Ok, {BoxAnswer::Ok}, "", "Vistrel", BoxAnswer::Ok},
        BoxRow{"OwnCaptionKept", BoxButtons::OkCancel, {BoxAnswer::Ok}, "Format", "Format", BoxAnswer::Ok},
        BoxRow{"ScriptedNo", BoxButtons::YesNo, {BoxAnswer::No}, "", "Vistrel", BoxAnswer::No},
        BoxRow{"EmptyScriptOkBox", BoxButtons::Ok, {}, "", "Vistrel", BoxAnswer::Ok},
        BoxRow{"EmptyScriptOkCancelIsCancel", BoxButtons::OkCancel, {}, "", "Vistrel", BoxAnswer::Cancel},
        BoxRow{"EmptyScriptYesNoIsNo", BoxButtons::YesNo, {}, "", "Vistrel", BoxAnswer::No}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageBox, DefaultCaptionCanBeTheUpdatersName) {
    ScriptedBoxAnswerer answerer;
    SetDefaultBoxCaption("VistrelUpdate");
    AskMessageBox("x");
    // Restored before the assertions, because a failing ASSERT leaves the test at once and other
    // tests expect the usual caption.
    SetDefaultBoxCaption("Vistrel");
    ASSERT_EQ(answerer.Asked().size(), 1u);
    EXPECT_EQ(answerer.Asked()[0].caption, "VistrelUpdate");
}

struct RealBoxRow {
    const char* name;
    BoxButtons buttons;
    // Not used when escape is set; those rows hold NoButton.
    QMessageBox::StandardButton click;
    bool escape;
    BoxAnswer expected;
};

void PrintTo(const RealBoxRow& row, std::ostream* os) { *os << row.name; }

class RealBoxFromWorker : public ::testing::TestWithParam<RealBoxRow> {};

// A real box asked by a worker while the user-interface thread waits for
// that worker: the box runs its own modal loop and takes input.
TEST_P(RealBoxFromWorker, IsShownOnTheInterfaceThreadAndAnswered) {
    const RealBoxRow& r = GetParam();
    Watchdog dog("real message box from a worker");
    QString shownTitle;
    QTimer clicker;
    // The test body is blocked in the wait, so the box can only be answered from the event loop
    // that the box itself runs. Ticks that come before the box is visible do nothing and the next
    // one looks again.
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        shownTitle = box->windowTitle();
        // Stopped before the box is answered, so that no later tick acts on it a second time.
        clicker.stop();
        // Rejecting ends the box with no button pressed, so the answer must follow from the
        // buttons: No for YesNo, Cancel for OkCancel.
        if (r.escape)
            box->reject();
        else
            box->button(r.click)->click();
    });
    clicker.start(5);

    BoxAnswer answer = BoxAnswer::Ok;
    Event done(Event::ResetMode::Manual);
    std::thread worker([&] {
        answer = AskMessageBox("Format error!", r.buttons, BoxIcon::Error);
        done.Set();
    });
    EXPECT_TRUE(DispatchingWait(done));
    worker.join();
    EXPECT_EQ(answer, r.expected);
    EXPECT_EQ(shownTitle, QString("Vistrel"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RealBoxFromWorker,
    ::testing::Values(RealBoxRow{"Ok", BoxButtons::Ok, QMessageBox::Ok, false, BoxAnswer::Ok},
                      RealBoxRow{"Cancel", BoxButtons::OkCancel, QMessageBox::Cancel, false, BoxAnswer::Cancel},
                      RealBoxRow{"Yes", BoxButtons::YesNo, QMessageBox::Yes, false, BoxAnswer::Yes},
                      RealBoxRow{"EscapeOnYesNoIsNo", BoxButtons::YesNo, QMessageBox::NoButton, true, BoxAnswer::No},
                      RealBoxRow{"EscapeOnOkCancelIsCancel", BoxButtons::OkCancel, QMessageBox::NoButton, true,
                                 BoxAnswer::Cancel}),
    [](const auto& info) { return std::string(info.param.name); });

// The program ends from outside (a signal): the box a worker waits on closes as if cancelled,
// and every later question gets its cautious answer at once, with no box. There is no way back,
// so the scenario runs in a process of its own.
TEST(MessageBoxDeathTest, EndingClosesTheBoxOnScreenAndShowsNoOther) {
    // This style starts the test program afresh for the child instead of only forking a process
    // that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 needs exactly one box seen, No from the box that
    // was closed, Cancel for the later question, and BoxesEnded true.
    EXPECT_EXIT(
        {
            Watchdog dog("ending the boxes");
            std::thread ender;
            int boxesSeen = 0;
            QTimer watcher;
            QObject::connect(&watcher, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                // A joinable ender means the ending is already under way. Later ticks must not
                // assign a new thread to it, which would terminate the process.
                if (!box || !box->isVisible() || ender.joinable()) return;
                ++boxesSeen;
                // Runs on a thread that is neither the asker nor the user-interface thread, so the
                // closing has to cross threads.
                ender = std::thread([] { EndAllBoxes(); });
            });
            watcher.start(5);
            BoxAnswer answer = BoxAnswer::Yes;
            Event done(Event::ResetMode::Manual);
            std::thread worker([&] {
                // The variable starts as Yes, so the expected No can only come from this call.
                answer = AskMessageBox("End the running export?", BoxButtons::YesNo, BoxIcon::Warning);
                done.Set();
            });
            DispatchingWait(done);
            worker.join();
            ender.join();
            const BoxAnswer later = AskMessageBox("Back to:/x.avi", BoxButtons::OkCancel);
            std::_Exit(boxesSeen == 1 && answer == BoxAnswer::No && later == BoxAnswer::Cancel && BoxesEnded() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
