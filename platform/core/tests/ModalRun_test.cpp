#include "platform/ModalRun.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Event.h"
#include "qttest/QtApp.h"
#include "testsupport/Watchdog.h"

using namespace qttest;
using testsupport::Watchdog;

using namespace platform;

namespace {

enum class Before { Nothing, Hide, HideAndClose };

struct RunRow {
    const char* name;
    Before before;
};

void PrintTo(const RunRow& row, std::ostream* os) { *os << row.name; }

class HiddenMainWindow : public ::testing::TestWithParam<RunRow> {};

// The main window is hidden (and closed) while the run goes on; several
// turns of the event loop later a worker thread ends the run with its code.
TEST_P(HiddenMainWindow, RunGoesOnAndEndsWithTheCodeFromAWorker) {
    const RunRow& r = GetParam();
    Watchdog dog("modal run of a hidden window");
    QWidget window;
    window.setWindowTitle("Vistrel");
    window.show();

    ModalRun run;
    Event hidden(Event::ResetMode::Manual);
    std::atomic<int> ticksWhileHidden{0};
    std::thread worker;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        EXPECT_TRUE(run.IsRunning());
        if (!hidden.IsSignalled()) {
            if (r.before != Before::Nothing) window.hide();
            if (r.before == Before::HideAndClose) window.close();
            hidden.Set();
            worker = std::thread([&] {
                // Let the loop turn a few times with the window hidden.
                while (ticksWhileHidden.load() < 5) std::this_thread::yield();
                run.End(2);
                run.End(1);  // too late: the first request wins
            });
        } else {
            ++ticksWhileHidden;
        }
    });
    ticker.start(5);

    EXPECT_EQ(run.Run(), 2);
    ticker.stop();
    worker.join();
    EXPECT_FALSE(run.IsRunning());
    EXPECT_EQ(window.isVisible(), r.before == Before::Nothing);
    EXPECT_GE(ticksWhileHidden.load(), 5);
}

INSTANTIATE_TEST_SUITE_P(Rows, HiddenMainWindow,
                         ::testing::Values(RunRow{"Shown", Before::Nothing}, RunRow{"Hidden", Before::Hide},
                                           RunRow{"HiddenAndClosed", Before::HideAndClose}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModalRun, EndRequestBeforeTheRunMakesItReturnAtOnce) {
    Watchdog dog("early end request");
    ModalRun run;
    run.End(7);
    EXPECT_EQ(run.Run(), 7);
    // The request was used up: the next run waits for its own.
    QTimer::singleShot(0, [&] { run.End(9); });
    EXPECT_EQ(run.Run(), 9);
}

TEST(ModalRun, EndFromTheInterfaceThreadInsideTheRun) {
    Watchdog dog("end from a handler");
    ModalRun run;
    QTimer::singleShot(0, [&] { run.End(1); });
    EXPECT_EQ(run.Run(), 1);
}

}  // namespace
