/*
 * Drives two controls from a worker thread while the test's own thread keeps laying out, painting
 * or running events. In both tests an atomic flag ends the loop on the test's thread, and the
 * results are checked after the worker has been joined.
 */
#include "CMonthCalCtrlEx.h"
#include "CPercentProgressCtrl.h"
#include "qttest/TestApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qttest;

namespace {

// The segment scan marks days from its own thread while the user-interface thread lays
// out and paints the calendar.
TEST(CalendarThreads, MarkDayWhileLayingOutAndPainting) {
    TestApp();
    QWidget parent;
    auto* cal = new CMonthCalCtrlEx(&parent);
    cal->setGeometry(0, 0, 204, 133);
    ShowAndWait(parent);
    constexpr int kMarks = 400;
    std::atomic<bool> done{false};
    std::thread scan([&] {
        // The 90 days run from 1 January to 31 March 2009, so 400 calls mark each of them at least
        // four times.
        for (int i = 0; i < kMarks; ++i) cal->MarkDay(QDate(2009, 1, 1).addDays(i % 90));
        done = true;
    });
    int month = 0;
    while (!done) {
        // Cycles through January, February and March, so layouts keep changing while marks arrive.
        cal->SetCurSel(QDateTime(QDate(2009, 1 + month % 3, 15), QTime(0, 0)), true);
        (void)cal->grab();
        QApplication::processEvents();
        ++month;
    }
    scan.join();
    QApplication::processEvents();
    // Repeated days count again, so the total is the number of calls.
    EXPECT_EQ(cal->MarkedDayCount(), kMarks);
    cal->SetCurSel(QDateTime(QDate(2009, 2, 10), QTime(0, 0)), true);
    for (int i = 0; i < CMonthCalCtrlEx::kCellCount; ++i) {
        const CalendarCell cell = cal->Cell(i);
        const bool inRange = cell.date >= QDate(2009, 1, 1) && cell.date < QDate(2009, 1, 1).addDays(90);
        EXPECT_EQ(cell.marked, inRange) << i;
    }
}

}  // namespace

namespace {

// An export thread reports progress while the user-interface thread keeps serving.
TEST(PercentBarThreads, SetPosFromWorkerRunsOnUiThread) {
    TestApp();
    CPercentProgressCtrl bar;
    bar.resize(200, 18);
    ShowAndWait(bar);
    std::atomic<bool> done{false};
    std::atomic<int> lastOld{-2};
    std::thread exporter([&] {
        // SetPos returns the position it replaced, so the last call, with 100, gives 99.
        for (int p = 1; p <= 100; ++p) lastOld = bar.SetPos(p);
        done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 5);
    exporter.join();
    EXPECT_EQ(lastOld.load(), 99);
    EXPECT_EQ(bar.GetPos(), 100);
    EXPECT_EQ(bar.DisplayText(), QStringLiteral("100%"));
}

}  // namespace
