// The segment scan filling the browser from its own thread while the user-interface thread
// restarts the scan or closes the recording: every view call runs on the user-interface
// thread, and no wait of either thread blocks the other.
#include <gtest/gtest.h>

#include <QThread>

#include <thread>

#include "BrowseFixture.h"
#include "BrowseTestHost.h"
#include "platform/CallGate.h"
#include "qttest/QtApp.h"
#include "testsupport/Watchdog.h"

using namespace qttest;
using testsupport::Watchdog;

using namespace browsetest;
using segtest::LocalZone;
using segtest::TestRing;

namespace {

// Event runs every few seconds: a scan makes many calls into the browser.
recfixture::RecFixtureSpec BusyRing(bool eventInd) {
    recfixture::RecFixtureSpec spec = MidnightRing();
    spec.events.clear();
    for (int s = 3; s < 110; s += 3) spec.events.push_back({s, 1});
    spec.writeEventInd = eventInd;
    return spec;
}

void ExpectRowsNumberedOnce(BrowseTestHost& host, std::size_t expected) {
    ASSERT_EQ(static_cast<std::size_t>(host.list->GetItemCount()), expected);
    for (int r = 0; r < host.list->GetItemCount(); ++r)
        EXPECT_EQ(host.list->GetItemText(r, 0), QString::number(r)) << "row " << r;
}

TEST(BrowseThreads, StartingAScanWhileOneIsAddingRowsEndsWithEachSegmentOnce) {
    const LocalZone zone(kBerlin);
    const Watchdog watchdog("scan restarted while adding rows");
    for (bool eventInd : {false, true}) {
        SCOPED_TRACE(eventInd ? "EVENTIND" : "full scan");
        TestRing ring;
        ASSERT_TRUE(ring.Write(BusyRing(eventInd)));
        const std::size_t segments = segtest::ExpectedSegments(ring, ring.fixture.eventStarts).size();
        BrowseTestHost host;
        host.browser->SetMenuChooser([](const std::vector<BrowseMenuItem>& items, QPoint) {
            // Stop when the scan runs, start when it has stopped or finished.
            return items[3].enabled ? ID_BROWSE_STOP_FIND : ID_BROWSE_FIND;
        });
        for (int round = 0; round < 6; ++round) {
            host.Open(ring.info);
            // Let the scan add a few rows, then stop it and start it again from the menu while
            // it is still running (it waits in its next view call meanwhile).
            PumpUntil([&] {
                return host.list->GetItemCount() > 1 + round || host.index->GetScanState() == RecScanState::Done;
            });
            host.browser->OnListRClick(QPoint(0, 0));  // stop, or start again if it has already ended
            // Start again after a stop. A scan that had ended before the first click (a busy
            // machine) runs anew now, and a second click would stop it.
            if (host.index->GetScanState() != RecScanState::Running) host.browser->OnListRClick(QPoint(0, 0));
            host.WaitForScanAndRows();
            ExpectRowsNumberedOnce(host, segments);
        }
    }
}

TEST(BrowseThreads, ClosingTheRecordingWhileAScanRunsEnds) {
    const LocalZone zone(kBerlin);
    const Watchdog watchdog("recording closed while a scan runs");
    TestRing ring;
    ASSERT_TRUE(ring.Write(BusyRing(false)));
    BrowseTestHost host;
    for (int round = 0; round < 8; ++round) {
        host.Open(ring.info);
        PumpUntil([&] {
            return host.list->GetItemCount() > 1 + round % 4 || host.index->GetScanState() == RecScanState::Done;
        });
        if (round % 2) host.index->PauseScan();
        host.Close();  // the index waits for its scan, serving the view calls it makes meanwhile
        EXPECT_EQ(host.list->GetItemCount(), 0);
        EXPECT_FALSE(host.SegmentIndex());
    }
    // The browser goes on with the next recording.
    host.Open(ring.info);
    host.WaitForScanAndRows();
    ExpectRowsNumberedOnce(host, segtest::ExpectedSegments(ring, ring.fixture.eventStarts).size());
}

TEST(BrowseThreads, ViewCallsFromAnotherThreadAreCarriedOutOnTheUserInterfaceThread) {
    const LocalZone zone(kBerlin);
    const Watchdog watchdog("view calls from a worker");
    BrowseTestHost host;
    host.calendar->SetCurSel(QDateTime(QDate(2023, 7, 14), QTime(0, 0)), true);
    bool done = false;
    std::thread worker([&] {
        host.browser->ClearSegmentRows();
        host.browser->AddSegmentRow(SEGMENT_IMAGE_RANGE, SegmentRowTexts{"0"});
        host.browser->AddSegmentRow(SEGMENT_IMAGE_SEGMENT, SegmentRowTexts{"1"});
        host.browser->MarkRecordedSpan(kRingStart, kRingStart + 30);
        const int rows = host.browser->GetSegmentRowCount();
        platform::RunOnUiThread([&] { done = rows == 2; });
    });
    PumpUntil([&] { return done && !host.browser->HasPendingRows(); });
    worker.join();
    EXPECT_EQ(host.browser->DayMap().minutes[23 * 60 + 58], AVAIL_SEGMENT);
    EXPECT_EQ(host.list->GetItemCount(), 2);
}

}  // namespace
