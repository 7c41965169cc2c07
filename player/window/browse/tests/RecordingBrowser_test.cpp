// The browser on the user-interface thread: the day map and the grids' colours, the calendar
// marks, the popup menu by scan state and its commands, and the seeks of a minute click and a
// row double-click against a ring whose times are known.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <optional>
#include <string>

#include "BrowseFixture.h"
#include "BrowseTestHost.h"
#include "qttest/QtApp.h"
#include "testsupport/Watchdog.h"

using namespace qttest;
using testsupport::Watchdog;

using namespace browsetest;
using segtest::LocalZone;
using segtest::TestRing;

namespace {

const QDate kJuly14(2023, 7, 14);
const QDate kJuly15(2023, 7, 15);

ColorRef MinuteColour(BrowseTestHost& host, int minute) { return host.minutes->GetItemBkColour(0, minute); }
ColorRef HourColour(BrowseTestHost& host, int hour) { return host.hours->GetItemBkColour(1, hour + 1); }

bool DayMarked(const CMonthCalCtrlEx& calendar, const QDate& day) {
    for (int i = 0; i < CMonthCalCtrlEx::kCellCount; ++i)
        if (calendar.Cell(i).date == day) return calendar.Cell(i).marked;
    ADD_FAILURE() << "no cell for " << day.toString().toStdString();
    return false;
}

// A row as the segment index adds it: texts, then the mark of its span.
void AddRow(BrowseTestHost& host, std::int32_t start, std::int32_t end, int file, int block) {
    const int n = host.browser->GetSegmentRowCount();
    SegmentRowTexts texts{std::to_string(n),
                          segtest::LocalText(start),
                          segtest::LocalText(end),
                          "00:00:00",
                          std::to_string(file),
                          std::to_string(block),
                          "0",
                          "0"};
    host.browser->AddSegmentRow(SEGMENT_IMAGE_SEGMENT, texts);
    host.browser->MarkRecordedSpan(start, end);
}

void WaitForScan(BrowseTestHost& host) { host.WaitForScanAndRows(); }

int RowOfEventStart(const TestRing& ring, BrowseTestHost& host) {
    const auto& [file, block] = ring.fixture.eventStarts.front();
    for (int row = 1; row < host.list->GetItemCount(); ++row)
        if (host.list->GetItemText(row, 4) == QString::number(file) &&
            host.list->GetItemText(row, 5) == QString::number(block))
            return row;
    return -1;
}

// The midnight ring in a host, in the zone of its times, under a watchdog.
class MidnightRingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ring.Write(MidnightRing())); }
    // The ring opened and scanned in a shown host, with `day` chosen in the calendar.
    void OpenOn(const QDate& day) {
        ShowAndWaitExposed(host);
        host.calendar->SetCurSel(QDateTime(day, QTime(8, 0)), true);
        host.Open(ring.info);
        WaitForScan(host);
    }

    LocalZone zone{kBerlin};
    Watchdog watchdog{"browser on the midnight ring"};
    TestRing ring;
    BrowseTestHost host;
};

using RecordingBrowserSeek = MidnightRingTest;
using RecordingBrowserMenu = MidnightRingTest;
using RecordingBrowserDay = MidnightRingTest;

TEST_F(RecordingBrowserDay, ShowDayDrawsTheWholeRangeGreenAndTheSegmentsRedOnTop) {
    host.calendar->SetCurSel(QDateTime(kJuly14, QTime(12, 0)), true);
    host.Open(ring.info, /*startScan=*/false);
    ASSERT_EQ(host.browser->GetSegmentRowCount(), 1);
    // One segment inside 23:59 of the first day, whose time texts say nothing useful: the day
    // map comes from the stored times.
    host.browser->AddSegmentRow(SEGMENT_IMAGE_SEGMENT, SegmentRowTexts{"1", "?", "?", "?", "0", "300", "0", "0"});
    host.browser->MarkRecordedSpan(kRingStart + 40, kRingStart + 70);
    // Marking paints the segment at once; the whole range only shows when a day is chosen.
    EXPECT_EQ(MinuteColour(host, 59), 0xFFFFFFu) << "hour 0 is shown, not hour 23";
    EXPECT_EQ(HourColour(host, 23), 0x0000FFu);
    EXPECT_EQ(host.browser->DayMap().minutes[23 * 60 + 58], AVAIL_NONE);

    host.browser->ShowDay(kJuly14);
    const AvailabilityMap& map = host.browser->DayMap();
    EXPECT_EQ(map.minutes[23 * 60 + 58], AVAIL_RANGE);
    EXPECT_EQ(map.minutes[23 * 60 + 59], AVAIL_SEGMENT);
    EXPECT_EQ(map.hours[23], AVAIL_SEGMENT) << "a segment overwrites the range's green";
    EXPECT_EQ(map.minutes[23 * 60 + 57], AVAIL_NONE);
    EXPECT_EQ(std::count(map.hours.begin(), map.hours.end(), AVAIL_NONE), 23);
    EXPECT_EQ(HourColour(host, 23), 0x0000FFu);
    EXPECT_EQ(HourColour(host, 22), 0xFFFFFFu);
    EXPECT_EQ(host.hours->m_idMarkCell, CCellID(1, 1));

    // The second day: the range's last half minute, green, in hour 0.
    host.browser->ShowDay(kJuly15);
    EXPECT_EQ(map.hours[0], AVAIL_RANGE);
    EXPECT_EQ(map.minutes[0], AVAIL_RANGE);
    EXPECT_EQ(map.hours[23], AVAIL_NONE);
    EXPECT_EQ(MinuteColour(host, 0), 0x00FF00u);
    EXPECT_EQ(HourColour(host, 0), 0x00FF00u);
    EXPECT_EQ(MinuteColour(host, 2), 0xFFFFFFu);
}

TEST(RecordingBrowser, MarkRecordedSpanTurnsOnlyTheDayShownRedAndMarksEveryDayOfTheSpan) {
    const LocalZone zone(kBerlin);
    BrowseTestHost host;
    host.calendar->SetCurSel(QDateTime(kJuly14, QTime(9, 0)), true);
    host.browser->ResetBrowseMaps();
    host.browser->AddSegmentRow(SEGMENT_IMAGE_RANGE, SegmentRowTexts{});
    // 22:30 on the 14th to 01:15 on the 17th.
    AddRow(host, 1689366600, 1689549300, 0, 0);
    const AvailabilityMap& map = host.browser->DayMap();
    EXPECT_EQ(map.hours[22], AVAIL_SEGMENT);
    EXPECT_EQ(map.minutes[22 * 60 + 29], AVAIL_NONE);
    EXPECT_EQ(map.minutes[22 * 60 + 30], AVAIL_SEGMENT);
    EXPECT_EQ(map.hours[21], AVAIL_NONE);
    EXPECT_EQ(HourColour(host, 22), 0x0000FFu);
    EXPECT_EQ(HourColour(host, 21), 0xFFFFFFu);
    EXPECT_EQ(MinuteColour(host, 30), 0xFFFFFFu) << "the minute grid shows hour 0";
    for (int d = 14; d <= 17; ++d) EXPECT_TRUE(DayMarked(*host.calendar, QDate(2023, 7, d))) << d;
    EXPECT_FALSE(DayMarked(*host.calendar, QDate(2023, 7, 13)));
    EXPECT_FALSE(DayMarked(*host.calendar, QDate(2023, 7, 18)));
    EXPECT_EQ(host.calendar->MarkedDayCount(), 1) << "one call for the span";

    // A span on another day changes nothing of the day shown, and marks its own day.
    const AvailabilityMap before = map;
    AddRow(host, 1690020000, 1690020600, 0, 0);  // 22 July, 12:00 to 12:10
    EXPECT_EQ(map.minutes, before.minutes);
    EXPECT_TRUE(DayMarked(*host.calendar, QDate(2023, 7, 22)));

    // A recorder clock off by years: one call, and every day between is marked.
    AddRow(host, 1262304000, 1689372000, 0, 0);  // 2010 to 2023
    EXPECT_EQ(host.calendar->MarkedDayCount(), 3);
    EXPECT_TRUE(DayMarked(*host.calendar, QDate(2023, 7, 1)));
    host.calendar->SetCurSel(QDateTime(QDate(2011, 2, 1), QTime(0, 0)), true);
    EXPECT_TRUE(DayMarked(*host.calendar, QDate(2011, 2, 20)));
    EXPECT_EQ(std::count(map.hours.begin(), map.hours.end(), AVAIL_SEGMENT), 24);

    // Opening another recording clears marks, maps and colours; the hour grid's mark stays.
    host.hours->SetMarkCell(1, 5);
    host.browser->ResetBrowseMaps();
    EXPECT_FALSE(DayMarked(*host.calendar, QDate(2011, 2, 20)));
    EXPECT_EQ(std::count(map.hours.begin(), map.hours.end(), AVAIL_NONE), 24);
    EXPECT_EQ(HourColour(host, 22), 0xFFFFFFu);
    EXPECT_EQ(host.hours->m_idMarkCell, CCellID(1, 5));
    EXPECT_EQ(host.browser->SelectedHour(), 0);
}

TEST(RecordingBrowser, ShowDayWithAnEmptyListKeepsTheGridColours) {
    BrowseTestHost host;
    host.browser->ResetBrowseMaps();
    host.browser->AddSegmentRow(SEGMENT_IMAGE_RANGE, SegmentRowTexts{});
    AddRow(host, 1689372000, 1689372600, 0, 0);
    host.calendar->SetCurSel(QDateTime(QDateTime::fromSecsSinceEpoch(1689372000).date(), QTime(0, 0)), true);
    host.browser->ShowDay(host.calendar->GetCurSel().date());
    const ColorRef coloured = HourColour(host, QDateTime::fromSecsSinceEpoch(1689372000).time().hour());
    EXPECT_EQ(coloured, 0x0000FFu);
    host.browser->ClearSegmentRows();
    host.browser->ShowDay(host.calendar->GetCurSel().date());
    EXPECT_EQ(HourColour(host, QDateTime::fromSecsSinceEpoch(1689372000).time().hour()), coloured);
    EXPECT_EQ(std::count(host.browser->DayMap().hours.begin(), host.browser->DayMap().hours.end(), AVAIL_NONE), 24);
}

// The list holding a row the browser did not add (put in through the list itself): a
// double-click on it finds no span past the browser's own rows, and the day shown stays.
TEST(RecordingBrowser, ADoubleClickOnARowPastTheBrowsersOwnKeepsTheDayShown) {
    BrowseTestHost host;
    host.engine = true;
    host.running = true;
    host.calendar->SetCurSel(QDateTime(kJuly14, QTime(8, 0)), true);
    host.list->InsertItem(0, QStringLiteral("0"), SEGMENT_IMAGE_SEGMENT);
    host.list->setCurrentItem(host.list->topLevelItem(0));
    host.browser->OnListDblClk();
    EXPECT_EQ(host.calendar->GetCurSel().date(), kJuly14);
}

struct MenuRow {
    const char* name;
    int state;
    bool rowSelected;
    const char* findText;
    bool findEnabled;
    bool stopEnabled;
};
void PrintTo(const MenuRow& row, std::ostream* os) { *os << row.name; }

class ListMenuTable : public ::testing::TestWithParam<MenuRow> {};

TEST_P(ListMenuTable, OffersTheCommandsOfTheScanState) {
    const MenuRow& row = GetParam();
    const auto items = CRecordingBrowser::ListMenu(row.rowSelected, row.state);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], (BrowseMenuItem{ID_BROWSE_PLAY_REC, "Play REC", row.rowSelected}));
    EXPECT_EQ(items[1].id, 0) << "a separator";
    EXPECT_EQ(items[2], (BrowseMenuItem{ID_BROWSE_FIND, row.findText, row.findEnabled}));
    EXPECT_EQ(items[3], (BrowseMenuItem{ID_BROWSE_STOP_FIND, "Stop Find", row.stopEnabled}));
}

INSTANTIATE_TEST_SUITE_P(States, ListMenuTable,
                         ::testing::Values(MenuRow{"no_index", BROWSE_NO_INDEX, false, "Start Find", false, false},
                                           MenuRow{"stopped", 0, true, "Start Find", true, false},
                                           MenuRow{"running", 1, true, "Pause Find", true, true},
                                           MenuRow{"paused", 2, false, "Continue Find", true, true},
                                           MenuRow{"finished_may_run_again", 3, true, "Start Find", true, false}),
                         [](const ::testing::TestParamInfo<MenuRow>& info) { return std::string(info.param.name); });

TEST_F(RecordingBrowserMenu, TheFindCommandsDriveTheScanAndAStartAgainLeavesNoDuplicateRows) {
    std::vector<std::vector<BrowseMenuItem>> shown;
    int pick = 0;
    host.browser->SetMenuChooser([&](const std::vector<BrowseMenuItem>& items, QPoint) {
        shown.push_back(items);
        return pick;
    });
    // Without an engine the find item cannot be chosen.
    pick = ID_BROWSE_FIND;
    host.browser->OnListRClick(QPoint(900, 100));
    EXPECT_EQ(host.browser->FindState(), BROWSE_NO_INDEX);
    EXPECT_FALSE(shown.back()[2].enabled);

    host.Open(ring.info, /*startScan=*/false);
    host.browser->OnListRClick(QPoint(900, 100));  // "Start Find" in the stopped state
    EXPECT_EQ(shown.back()[2].text, "Start Find");
    WaitForScan(host);
    const int rows = host.list->GetItemCount();
    ASSERT_EQ(rows, 3) << "the whole range and two segments";

    // Finished: the scan runs again, and the list holds each segment once.
    host.browser->OnListRClick(QPoint(900, 100));
    EXPECT_EQ(shown.back()[2], (BrowseMenuItem{ID_BROWSE_FIND, "Start Find", true}));
    WaitForScan(host);
    EXPECT_EQ(host.list->GetItemCount(), rows);
    for (int r = 0; r < rows; ++r) EXPECT_EQ(host.list->GetItemText(r, 0), QString::number(r));

    // Play REC needs a selected row.
    pick = ID_BROWSE_PLAY_REC;
    host.list->clearSelection();
    host.browser->OnListRClick(QPoint(900, 100));
    EXPECT_FALSE(shown.back()[0].enabled);
    std::int32_t file = 0, block = 0;
    host.seeker->TakeSeekRequest(file, block);
    EXPECT_EQ(file, -1) << "a disabled item does nothing";

    // Stop and pause go through the index's state.
    pick = ID_BROWSE_STOP_FIND;
    host.browser->OnListRClick(QPoint(900, 100));
    EXPECT_FALSE(shown.back()[3].enabled);
    EXPECT_EQ(host.index->GetScanState(), RecScanState::Done);
}

// The minute grid and the list seek to blocks whose times the fixture knows. The zone keeps
// summer time, and the first segment runs across the midnight.
TEST_F(RecordingBrowserSeek, AMinuteClickSeeksToTheFirstBlockOfThatMinuteOfTheDayChosen) {
    OpenOn(kJuly15);
    host.browser->OnCalendarChange();
    EXPECT_EQ(host.browser->DayMap().minutes[0], AVAIL_SEGMENT);
    EXPECT_EQ(host.browser->DayMap().minutes[1], AVAIL_NONE) << "the ring ends before 00:01";

    host.running = false;                                                                       // playback has ended
    QTest::mouseClick(host.hours, Qt::LeftButton, {}, host.hours->GetCellRect(1, 1).center());  // hour 00
    EXPECT_EQ(host.browser->SelectedHour(), 0);
    QTest::mouseClick(host.minutes, Qt::LeftButton, {}, host.minutes->GetCellRect(0, 0).center());  // minute 00
    EXPECT_EQ(host.browser->SelectedMinute(), 0);
    EXPECT_EQ(host.restarts, 1) << "a stopped engine is opened again";
    EXPECT_EQ(host.trackResets, 1);
    std::int32_t file = -1, block = -1;
    host.seeker->TakeSeekRequest(file, block);
    ASSERT_GE(file, 0);
    EXPECT_EQ(ring.Truth(file, block).time, kLocalMidnight) << "local midnight of the 15th in summer time";
    // 23:59 of the 14th: one minute before the midnight.
    host.calendar->SetCurSel(QDateTime(kJuly14, QTime(8, 0)), true);
    host.browser->OnCalendarChange();
    QTest::mouseClick(host.hours, Qt::LeftButton, {}, host.hours->GetCellRect(1, 24).center());
    QTest::mouseClick(host.minutes, Qt::LeftButton, {}, host.minutes->GetCellRect(0, 59).center());
    host.seeker->TakeSeekRequest(file, block);
    ASSERT_GE(file, 0);
    EXPECT_EQ(ring.Truth(file, block).time, kLocalMidnight - 60);
    EXPECT_EQ(host.restarts, 1) << "a running engine is not reopened";
}

TEST_F(RecordingBrowserSeek, ARowDoubleClickSeeksToTheRowStartAndShowsItsDay) {
    OpenOn(kJuly14);
    const int row = RowOfEventStart(ring, host);
    ASSERT_EQ(row, 2);
    host.running = false;
    QTreeWidgetItem* item = host.list->topLevelItem(row);
    host.list->setCurrentItem(item);
    const QRect rect = host.list->visualItemRect(item);
    // A double-click: the first click, then the second that the system reports as a double-click.
    const QPoint inFirstColumn(rect.left() + 10, rect.center().y());
    QTest::mouseClick(host.list->viewport(), Qt::LeftButton, {}, inFirstColumn);
    QTest::mouseDClick(host.list->viewport(), Qt::LeftButton, {}, inFirstColumn);
    EXPECT_EQ(host.restarts, 1);
    EXPECT_EQ(host.trackResets, 1);
    std::int32_t file = -1, block = -1;
    host.seeker->TakeSeekRequest(file, block);
    EXPECT_EQ(std::make_pair(int(file), int(block)), ring.fixture.eventStarts.front());
    EXPECT_EQ(ring.Truth(file, block).time, kRingStart + kEventSecond);
    // The row begins at 00:00:10 on the 15th: that day is chosen and shown.
    EXPECT_EQ(host.calendar->GetCurSel().date(), kJuly15);
    EXPECT_EQ(host.browser->DayMap().minutes[0], AVAIL_SEGMENT);
    EXPECT_EQ(host.browser->DayMap().hours[23], AVAIL_NONE);

    // Play REC on the first segment seeks without changing the calendar.
    host.list->setCurrentItem(host.list->topLevelItem(1));
    EXPECT_TRUE(host.browser->OnCommand(ID_BROWSE_PLAY_REC));
    host.seeker->TakeSeekRequest(file, block);
    EXPECT_EQ(file, ring.info.range.start.file);
    EXPECT_EQ(block, ring.info.range.start.block);
    EXPECT_EQ(host.calendar->GetCurSel().date(), kJuly15);
}

}  // namespace
