// Work run off the user-interface thread with its progress window: quick work shows none, long
// work shows it after half a second with its progress, and Stop, Escape or the work's own end
// close it; the interface thread serves the call gate throughout.
#include "WorkProgress.h"
#include "qttest/TestApp.h"

#include <QApplication>
#include <QDialog>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/CallGate.h"

using namespace qttest;

namespace {

// The progress window, as the work sees it through the call gate; null while none is shown.
QWidget* ShownWindow() {
    QWidget* shown = nullptr;
    platform::RunOnUiThread([&] { shown = QApplication::activeModalWidget(); });
    return shown;
}

QWidget* WaitForWindow() {
    for (;;) {
        if (QWidget* window = ShownWindow()) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

enum class Ending { ByItself, StopButton, Escape, ProgramEnd };

struct WorkRow {
    const char* name;
    bool long_;  // the work waits for its window
    Ending ending;
    bool completed;  // RunWithProgress's result
};
void PrintTo(const WorkRow& row, std::ostream* os) { *os << row.name; }

class WorkWindow : public testing::TestWithParam<WorkRow> {};

TEST_P(WorkWindow, ShowsAfterHalfASecondAndStopsTheWork) {
    TestApp();
    const WorkRow& row = GetParam();
    QWidget owner;
    std::atomic<bool> sawWindow{false}, gateServed{false}, stopSeen{false};
    int barValue = -1;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration shownAfter{};
    const bool completed = RunWithProgress(&owner, {"Opening", "Blocks read: %1", "Stop"}, [&](WorkControl& control) {
        // The interface thread serves the gate while it waits.
        gateServed = platform::RunOnUiThread([] {});
        if (row.ending == Ending::ProgramEnd) {
            // The program ends (a signal) while the work runs, before its window shows.
            platform::RunOnUiThread([] { StopAllWork(); });
            while (!control.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stopSeen = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(WORK_SHOW_AFTER_MS + 200));
            sawWindow = ShownWindow() != nullptr;
            return;
        }
        if (!row.long_) {
            sawWindow = ShownWindow() != nullptr;
            return;
        }
        QWidget* window = WaitForWindow();
        shownAfter = std::chrono::steady_clock::now() - started;
        sawWindow = true;
        control.SetProgress(250, 1000);
        // The posted progress reaches the bar.
        for (;;) {
            platform::RunOnUiThread([&] { barValue = window->findChild<QProgressBar*>()->value(); });
            if (barValue == 250) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        switch (row.ending) {
        case Ending::ByItself:
        case Ending::ProgramEnd: return;
        case Ending::StopButton:
            platform::RunOnUiThread([&] { window->findChild<QPushButton*>()->click(); });
            break;
        case Ending::Escape:
            platform::RunOnUiThread([&] { static_cast<QDialog*>(window)->reject(); });
            break;
        }
        while (!control.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopSeen = true;
    });
    EXPECT_EQ(completed, row.completed);
    EXPECT_TRUE(gateServed);
    EXPECT_EQ(sawWindow.load(), row.long_) << "quick work shows no window";
    if (row.long_) {
        EXPECT_GE(shownAfter, std::chrono::milliseconds(WORK_SHOW_AFTER_MS));
        EXPECT_EQ(barValue, 250);
    }
    EXPECT_EQ(stopSeen.load(), row.ending != Ending::ByItself);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the window is gone when the call returns";
    EXPECT_FALSE(IsWorkRunning());
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkWindow,
                         testing::Values(WorkRow{"quick_work_shows_no_window", false, Ending::ByItself, true},
                                         WorkRow{"long_work_ending_by_itself", true, Ending::ByItself, true},
                                         WorkRow{"long_work_stopped_by_its_button", true, Ending::StopButton, false},
                                         WorkRow{"long_work_stopped_by_escape", true, Ending::Escape, false},
                                         // No window is shown for work the program's end has stopped.
                                         WorkRow{"stopped_by_the_programs_end_before_its_window", false,
                                                 Ending::ProgramEnd, false}),
                         [](const testing::TestParamInfo<WorkRow>& info) { return std::string(info.param.name); });

}  // namespace
