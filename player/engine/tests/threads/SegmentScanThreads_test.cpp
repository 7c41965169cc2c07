// The scan thread against the user-interface thread: the view is only ever called on the
// user-interface thread, progress arrives as posted messages, and stopping, restarting or
// destroying the index while the scan waits in a view call never deadlocks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CRecSegmentIndex.h"
#include "SegmentTestSupport.h"
#include "platform/DispatchingWait.h"
#include "platform/MessageWindow.h"
#include "qttest/QtApp.h"
#include "testsupport/Watchdog.h"

using namespace qttest;
using testsupport::Watchdog;

using namespace segtest;

namespace {

class ProgressWindow : public platform::MessageWindow {
public:
    ~ProgressWindow() override { DetachMessages(); }
    std::vector<int> percents;  // user-interface thread only

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam,
                                 platform::LParam lParam) override {
        EXPECT_TRUE(platform::IsUiThread());
        if (message == WM_SCAN_PROGRESS) {
            EXPECT_EQ(lParam, 0);
            percents.push_back(static_cast<int>(wParam));
        }
        return 0;
    }
};

// Event runs every few seconds: a scan makes many calls into its view.
recfixture::RecFixtureSpec BusyRing(bool eventInd) {
    recfixture::RecFixtureSpec spec;
    spec.fileCount = 3;
    spec.blocksPerFile = 200;
    spec.recordedBlocks = 3 * 200 + 150;  // wrapped inside the first file
    for (int s = 3; s < 80; s += 3) spec.events.push_back({s, 1});
    spec.writeEventInd = eventInd;
    return spec;
}

TEST(SegmentScanThreads, ViewCallsRunOnTheUserInterfaceThreadAndProgressIsPosted) {
    const LocalZone zone("UTC0");
    const Watchdog watchdog("segment scan with its view");
    for (bool eventInd : {false, true}) {
        SCOPED_TRACE(eventInd ? "EVENTIND" : "full scan");
        TestRing ring;
        ASSERT_TRUE(ring.Write(BusyRing(eventInd)));
        RecordingView view;
        view.RequireThread(std::this_thread::get_id());
        ProgressWindow window;
        auto index = std::make_unique<CRecSegmentIndex>(&view, window.Handle());
        index->AttachRing(&ring.info);
        ASSERT_TRUE(index->StartScan(0));
        PumpUntil([&] { return index->GetScanState() == RecScanState::Done; });
        PumpUntil([&] { return !window.percents.empty() && window.percents.back() == 100; });
        index.reset();

        EXPECT_EQ(view.CallsOffThread(), 0);
        const auto expected = ExpectedSegments(ring, ring.fixture.eventStarts);
        EXPECT_EQ(view.Rows().size(), expected.size());
        EXPECT_EQ(view.Marks().size(), expected.size() - 1);
        for (std::size_t i = 1; i < window.percents.size(); ++i) EXPECT_LT(window.percents[i - 1], window.percents[i]);
    }
}

enum class Interrupt { Destroy, StopThenDestroy, Restart, Detach };

// Many rounds: the user-interface thread stops serving the view after some rows, lets the
// scan run into its next view call, and then interrupts it. Every wait of the user-interface
// thread must keep serving that call, or the watchdog ends the test.
TEST(SegmentScanThreads, InterruptingAScanThatWaitsInItsViewEnds) {
    const LocalZone zone("UTC0");
    const Watchdog watchdog("interrupted segment scans", std::chrono::seconds(240));
    TestRing plain, withIndex;
    ASSERT_TRUE(plain.Write(BusyRing(false)));
    ASSERT_TRUE(withIndex.Write(BusyRing(true)));
    const int starts = static_cast<int>(plain.fixture.eventStarts.size());
    ASSERT_GT(starts, 10);

    const Interrupt interrupts[] = {Interrupt::Destroy, Interrupt::StopThenDestroy, Interrupt::Restart,
                                    Interrupt::Detach};
    for (int round = 0; round < 120; ++round) {
        const Interrupt how = interrupts[round % 4];
        const TestRing& ring = round % 3 == 0 ? withIndex : plain;
        const int rowsBefore = 1 + round % (starts - 2);
        SCOPED_TRACE("round " + std::to_string(round));

        RecordingView view;
        auto index = std::make_unique<CRecSegmentIndex>(&view);
        index->AttachRing(&ring.info);
        ASSERT_TRUE(index->StartScan(0));
        PumpUntil([&] { return view.RowsAdded() > rowsBefore || index->GetScanState() == RecScanState::Done; });
        // No more serving: the scan thread goes on to its next view call and waits there (the
        // pause varies, so that some rounds interrupt it before, most while it waits).
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 5)));

        switch (how) {
        case Interrupt::Destroy: index.reset(); break;
        case Interrupt::StopThenDestroy:
            index->StopScan();
            index->WaitForScan();
            EXPECT_EQ(index->GetScanState(), RecScanState::Done);
            index.reset();
            break;
        case Interrupt::Restart:
            ASSERT_TRUE(index->StartScan(0));
            PumpUntil([&] { return index->GetScanState() == RecScanState::Done; });
            index->WaitForScan();
            EXPECT_EQ(view.Rows().size(), ExpectedSegments(ring, ring.fixture.eventStarts).size());
            index.reset();
            break;
        case Interrupt::Detach:
            index->AttachRing(nullptr);
            EXPECT_TRUE(view.Rows().empty());
            index.reset();
            break;
        }
        // The rows a scan added stay in the list; none arrives after the index is gone.
        const int rows = view.RowsAdded();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        EXPECT_EQ(view.RowsAdded(), rows);
    }
}

}  // namespace
