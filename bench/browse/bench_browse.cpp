// bench_browse: a card whose EVENTIND lists 10,000 event runs, opened in the recordings browser
// (list, calendar and grids shown on Qt's offscreen platform):
// - the scan alone (no view), for comparison;
// - the time from the scan's start until the list holds every row;
// - the longest time the user-interface thread was kept from its events meanwhile (each turn
//   of its event loop timed; goal under 50 ms);
// - one day shown afresh from the full list (a calendar click).
// The ring is written once into $BENCH_DIR/browse-ring-10k and reused by later runs. With
// BENCH_BROWSE_PICTURE=file.png the window is saved at the end, to look at.
#include <QApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BrowseTestHost.h"
#include "rec/RecRing.h"
#include "recfixture/CachedRing.h"
#include "recfixture/RecFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr int kEvents = 10000;

}  // namespace

int main(int, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    // About four blocks a second (one video block, the sound, one GPS line); an event run of
    // one second every two seconds.
    recfixture::RecFixtureSpec spec;
    spec.fileCount = 10;
    spec.blocksPerFile = 8192;
    spec.recordedBlocks = 10 * 8192;
    spec.videoBlocksPerSecond = 1;
    spec.video.assign(512, 0x5A);  // the index reads block headers only
    for (int k = 1; k <= kEvents; ++k) spec.events.push_back({2 * k, 1});
    spec.writeEventInd = true;
    std::string error;
    const std::string folder = recfixture::WriteRingOnce(spec, "browse-ring-10k", &error);
    if (folder.empty()) {
        std::fprintf(stderr, "bench_browse: %s\n", error.c_str());
        return 1;
    }
    RecRing ring;
    if (!ring.OpenRecRing(folder + "/" + recfixture::RingMemberName(1, spec.fileCount))) {
        std::fprintf(stderr, "bench_browse: %s\n", ring.LastError().c_str());
        return 1;
    }
    const RecRingInfo info = ring.Info();

    // The scan alone.
    std::size_t rows = 0;
    const auto scanStart = Clock::now();
    {
        CRecSegmentIndex index;
        index.AttachRing(&info);
        index.StartScan(0);
        index.WaitForScan();
        rows = index.GetSegments().size();
    }
    const double scanMs = Ms(Clock::now() - scanStart);

    // The same scan filling the browser.
    BrowseTestHost host;
    host.show();
    host.calendar->SetCurSel(QDateTime::fromSecsSinceEpoch(info.range.start.time), true);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const auto listStart = Clock::now();
    host.Open(info);
    double longestTurnMs = Ms(Clock::now() - listStart);  // the open itself is a turn
    const double openMs = longestTurnMs;
    int turns = 0, longestTurn = -1;
    std::size_t rowsBeforeLongest = 0;
    while (static_cast<std::size_t>(host.list->GetItemCount()) < rows ||
           host.index->GetScanState() != RecScanState::Done || host.browser->HasPendingRows()) {
        const auto turn = Clock::now();
        const std::size_t before = static_cast<std::size_t>(host.list->GetItemCount());
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double ms = Ms(Clock::now() - turn);
        if (ms > longestTurnMs) {
            longestTurnMs = ms;
            longestTurn = turns;
            rowsBeforeLongest = before;
        }
        ++turns;
    }
    const double listMs = Ms(Clock::now() - listStart);
    const auto showStart = Clock::now();
    host.browser->OnCalendarChange();
    QCoreApplication::processEvents();
    const double showDayMs = Ms(Clock::now() - showStart);

    if (const char* picture = std::getenv("BENCH_BROWSE_PICTURE"); picture && *picture) {
        host.minutes->SetMarkCell(0, 3);
        host.hours->SetMarkCell(1, 1);
        host.grab().save(QString::fromLocal8Bit(picture));
    }
    std::printf("rows                         %zu\n", rows);
    std::printf("scan alone                   %.1f ms\n", scanMs);
    std::printf("scan until the list is full  %.1f ms (%d event-loop turns)\n", listMs, turns);
    std::printf(
        "longest interface block      %.2f ms (goal under 50 ms; turn %d, %zu rows in the list before it;"
        " the open itself %.2f ms)\n",
        longestTurnMs, longestTurn, rowsBeforeLongest, openMs);
    std::printf("show a day from the full list %.2f ms\n", showDayMs);
    return longestTurnMs < 50.0 ? 0 : 2;
}
