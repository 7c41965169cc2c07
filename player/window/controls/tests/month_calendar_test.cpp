/*
 * Tests the month calendar: how a month is laid out over 42 cells, how arrows, lists and clicks
 * change the chosen date, how marked days follow the layout, and the sizes and colours on screen.
 * A test typically builds a Calendar, sets a known date with SetCurSel and then acts through sent
 * mouse events or the two lists. Where notifications are counted, the spy is attached after the
 * date is set, so it sees only the action being tested. Cells are numbered row by row from 0, so
 * day d sits at the cell of day 1 plus d - 1.
 */
#include "CMonthCalCtrlEx.h"
#include "qttest/TestApp.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QSignalSpy>

using namespace qttest;

namespace {

VISTREL_PRINT_ROWS_BY_NAME

QDateTime Midnight(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::LocalTime); }

// Shows the control inside a parent that owns it, so cal must not be deleted by hand. Click
// positions are relative to the control, not to the parent, so its offset of 10 pixels does not
// enter into them.
struct Calendar {
    QWidget parent;
    CMonthCalCtrlEx* cal;
    explicit Calendar(QSize size = QSize(204, 133)) {
        cal = new CMonthCalCtrlEx(&parent);
        cal->setGeometry(QRect(QPoint(10, 10), size));
        parent.resize(size + QSize(20, 20));
        ShowAndWait(parent);
    }
    void ClickCell(int index) { Click(*cal, cal->CellRect(index).center()); }
    void ClickArrow(int arrow) {
        // Arrow 0 points left and has (18, 14) inside it; arrow 1 is its mirror image, reached at
        // the width less 18, which is 186 for a width of 204.
        const QPoint at = arrow == 0 ? QPoint(18, 14) : QPoint(cal->width() - 18, 14);
        // The move goes first, as with a real pointer, so the arrow is already hot when the press
        // arrives.
        SendMouse(*cal, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        Click(*cal, at);
    }
    void Pick(QComboBox* list, const QString& text) {
        const int index = list->findText(text);
        // A missing text gives -1. The assertion then leaves this helper only, and the calling
        // test goes on with a failure recorded.
        ASSERT_GE(index, 0) << text.toStdString();
        list->setCurrentIndex(index);
        // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the
        // helper emits it by hand.
        emit list->activated(index);
    }
};

// One month to lay out: the chosen date, the cell that must hold day 1, and the dates expected in
// the first and last cells.
struct LayoutRow {
    const char* name;
    QDate date;
    int firstDayCell;
    QDate cell0;
    QDate cell41;
};

void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class CalendarLayout : public ::testing::TestWithParam<LayoutRow> {};

// Day 1 sits in the column of its weekday, except that a month starting on a Sunday
// starts in the second row so that a whole row of the previous month shows.
TEST_P(CalendarLayout, MonthInCells) {
    TestApp();
    const LayoutRow& row = GetParam();
    Calendar c;
    c.cal->SetCurSel(QDateTime(row.date, QTime(9, 30), Qt::LocalTime), true);
    const int f = row.firstDayCell;
    EXPECT_EQ(c.cal->Cell(f).date, QDate(row.date.year(), row.date.month(), 1));
    EXPECT_EQ(c.cal->Cell(f).text, QStringLiteral("1"));
    EXPECT_EQ(c.cal->Cell(f).monthOffset, 0);
    EXPECT_EQ(c.cal->Cell(0).date, row.cell0);
    EXPECT_EQ(c.cal->Cell(0).monthOffset, f > 0 ? -1 : 0);
    EXPECT_EQ(c.cal->Cell(41).date, row.cell41);
    EXPECT_EQ(c.cal->Cell(41).monthOffset, 1);
    // Together with the fixed dates at both ends, this proves that the cells run on day by day
    // across the month boundaries.
    for (int i = 1; i < 42; ++i) ASSERT_EQ(c.cal->Cell(i).date, c.cal->Cell(i - 1).date.addDays(1)) << i;
    // For 14 February 2009, with day 1 in cell 7, this is 7 + 14 - 1 = 20.
    EXPECT_EQ(c.cal->SelectedCell(), f + row.date.day() - 1);
    // The time of day passed to SetCurSel is kept along with the date.
    EXPECT_EQ(c.cal->GetCurSel().time(), QTime(9, 30));
    EXPECT_EQ(c.cal->YearList()->currentText(), QString::number(row.date.year()));
    EXPECT_EQ(c.cal->MonthList()->currentText(), QString::number(row.date.month()));
    // Column colours: Sunday red, Saturday blue, the rest black.
    EXPECT_EQ(c.cal->Cell(14).textColour, MakeColorRef(255, 0, 0));
    // The cell number modulo 7 is the weekday column: 14 is column 0, 20 is column 6 and 17 is
    // column 3. In each case of the table this third row holds days of the chosen month itself.
    EXPECT_EQ(c.cal->Cell(20).textColour, MakeColorRef(0, 0, 255));
    EXPECT_EQ(c.cal->Cell(17).textColour, MakeColorRef(0, 0, 0));
}

// February 2009 starts on a Sunday, so day 1 moves to cell 7. Cell 0 is then seven days earlier,
// 25 January, and cell 41 is 34 days after day 1, 7 March.
INSTANTIATE_TEST_SUITE_P(
    Months, CalendarLayout,
    ::testing::Values(
        LayoutRow{"StartsOnSundayFebruary2009", QDate(2009, 2, 14), 7, QDate(2009, 1, 25), QDate(2009, 3, 7)},
        LayoutRow{"StartsOnSaturdayNovember2008", QDate(2008, 11, 30), 6, QDate(2008, 10, 26), QDate(2008, 12, 6)},
        LayoutRow{"LeapFebruary2008", QDate(2008, 2, 29), 5, QDate(2008, 1, 27), QDate(2008, 3, 8)},
        LayoutRow{"StartsOnMondayDecember2008", QDate(2008, 12, 31), 1, QDate(2008, 11, 30), QDate(2009, 1, 10)}),
    [](const auto& info) { return std::string(info.param.name); });

// One arrow click: arrow 0 goes a month back, arrow 1 a month forward.
struct ArrowRow {
    const char* name;
    QDate from;
    int arrow;
    QDate to;
};

void PrintTo(const ArrowRow& row, std::ostream* os) { *os << row.name; }

class CalendarArrow : public ::testing::TestWithParam<ArrowRow> {};

// One month back or forward keeping the day, at most the new month's last day.
TEST_P(CalendarArrow, StepsOneMonth) {
    TestApp();
    const ArrowRow& row = GetParam();
    Calendar c;
    c.cal->SetCurSel(QDateTime(row.from, QTime(0, 0), Qt::LocalTime), true);
    QSignalSpy changes(c.cal, &CMonthCalCtrlEx::selChanged);
    c.ClickArrow(row.arrow);
    EXPECT_EQ(c.cal->GetCurSel(), Midnight(row.to.year(), row.to.month(), row.to.day()));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(c.cal->YearList()->currentText(), QString::number(row.to.year()));
    // The year list is refilled to start five years below the new year, so after a step back to
    // December 2008 its first entry is 2003.
    EXPECT_EQ(c.cal->YearList()->itemText(0), QString::number(row.to.year() - 5));
    EXPECT_EQ(c.cal->MonthList()->currentText(), QString::number(row.to.month()));
}

// The day changes only where the new month is too short: 31 March becomes 30 April or 28 February,
// while 31 December becomes 31 January. The two steps across the new year change the year as well.
INSTANTIATE_TEST_SUITE_P(
    Rows, CalendarArrow,
    ::testing::Values(ArrowRow{"March31ToApril30", QDate(2009, 3, 31), 1, QDate(2009, 4, 30)},
                      ArrowRow{"January31ToLeapFebruary29", QDate(2008, 1, 31), 1, QDate(2008, 2, 29)},
                      ArrowRow{"JanuaryBackToDecember", QDate(2009, 1, 15), 0, QDate(2008, 12, 15)},
                      ArrowRow{"DecemberForwardToJanuary", QDate(2008, 12, 31), 1, QDate(2009, 1, 31)},
                      ArrowRow{"March31BackToFebruary28", QDate(2009, 3, 31), 0, QDate(2009, 2, 28)}),
    [](const auto& info) { return std::string(info.param.name); });

// Choosing a day of the neighbouring month changes both date and layout, yet listeners hear of it
// once.
TEST(CalendarClick, NextMonthDayLaysOutThatMonthAndNotifiesOnce) {
    TestApp();
    Calendar c;
    c.cal->SetCurSel(Midnight(2009, 2, 10), true);
    QSignalSpy changes(c.cal, &CMonthCalCtrlEx::selChanged);
    c.ClickCell(41);  // 7 March 2009
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(c.cal->GetCurSel(), Midnight(2009, 3, 7));
    // Day 1 is in cell 7, so 7 March is in cell 7 + 7 - 1 = 13, no longer in cell 41 where it was
    // clicked.
    EXPECT_EQ(c.cal->SelectedCell(), 13);  // March 2009 starts on a Sunday
    EXPECT_EQ(c.cal->Cell(c.cal->SelectedCell()).date, QDate(2009, 3, 7));
    EXPECT_EQ(c.cal->Cell(c.cal->SelectedCell()).monthOffset, 0);
    EXPECT_EQ(c.cal->MonthList()->currentText(), QStringLiteral("3"));
}

TEST(CalendarClick, ChosenDayAgainDoesNotNotify) {
    TestApp();
    Calendar c;
    c.cal->SetCurSel(Midnight(2009, 2, 10), true);
    QSignalSpy changes(c.cal, &CMonthCalCtrlEx::selChanged);
    // A click chooses midnight of the day, which is the value already set, so nothing changes and
    // no signal is sent.
    c.ClickCell(c.cal->SelectedCell());
    EXPECT_EQ(changes.count(), 0);
    c.ClickCell(c.cal->SelectedCell() + 1);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(c.cal->GetCurSel(), Midnight(2009, 2, 11));
}

// Right after set-up the chosen date still carries the time of day, so the first click
// on today's cell does notify; the second does not.
TEST(CalendarClick, FirstClickOnTodayNotifies) {
    TestApp();
    Calendar c;
    // Read before any click, because the first click replaces the time of day with midnight.
    const QDateTime start = c.cal->GetCurSel();
    EXPECT_EQ(start.date(), QDate::currentDate());
    QSignalSpy changes(c.cal, &CMonthCalCtrlEx::selChanged);
    c.ClickCell(c.cal->SelectedCell());
    c.ClickCell(c.cal->SelectedCell());
    // A calendar set up at exactly 00:00 already holds the value a click gives, so the first click
    // would be silent and the count 0.
    if (start.time() == QTime(0, 0)) GTEST_SKIP() << "set up exactly at midnight";
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(c.cal->GetCurSel(), Midnight(start.date().year(), start.date().month(), start.date().day()));
}

// The year list keeps the month and clamps the day: 29 February 2008 -> 2004 keeps the
// 29th, -> 2005 gives the 28th. The list is refilled around the new year.
TEST(CalendarLists, YearChoiceClampsDay) {
    TestApp();
    Calendar c;
    c.cal->SetCurSel(Midnight(2008, 2, 29), true);
    QSignalSpy changes(c.cal, &CMonthCalCtrlEx::selChanged);
    c.Pick(c.cal->YearList(), QStringLiteral("2004"));
    EXPECT_EQ(c.cal->GetCurSel(), Midnight(2004, 2, 29));
    EXPECT_EQ(c.cal->YearList()->itemText(0), QStringLiteral("1999"));
    // The list starts at 1999, five years earlier, which puts 2004 at index 5.
    EXPECT_EQ(c.cal->YearList()->currentIndex(), 5);
    // This entry is looked up in the list as refilled around 2004, and 2005 has no 29 February.
    c.Pick(c.cal->YearList(), QStringLiteral("2005"));
    EXPECT_EQ(c.cal->GetCurSel(), Midnight(2005, 2, 28));
    EXPECT_EQ(changes.count(), 2);
}

TEST(CalendarLists, MonthChoiceClampsDayAndSameMonthIsQuiet) {
    TestApp();
    Calendar c;
    c.cal->SetCurSel(Midnight(2009, 3, 31), true);
    QSignalSpy changes(c.cal, &CMonthCalCtrlEx::selChanged);
    // March is already shown, so choosing it again leaves the date equal and sends nothing.
    c.Pick(c.cal->MonthList(), QStringLiteral("3"));
    EXPECT_EQ(changes.count(), 0);
    c.Pick(c.cal->MonthList(), QStringLiteral("6"));
    // June has 30 days, so the 31st is lowered to the 30th.
    EXPECT_EQ(c.cal->GetCurSel(), Midnight(2009, 6, 30));
    EXPECT_EQ(changes.count(), 1);
}

// Judges the outline by a single pixel of exact red in a fresh grab, so it depends on the
// outline's place and colour.
bool OutlineShown(Calendar& c, int index) {
    const QImage image = Grab(*c.cal);
    const QRect r = c.cal->CellRect(index);
    // The outline's left side, one pixel inside the cell, halfway down.
    return Rgb(image.pixel(r.left() + 1, r.top() + r.height() / 2)) == Rgb(qRgb(255, 0, 0));
}

TEST(CalendarMarks, MarkTwiceThenClear) {
    TestApp();
    Calendar c;
    c.cal->SetCurSel(Midnight(2009, 2, 10), true);
    const int cell = 7 + 20 - 1;  // 20 February
    EXPECT_FALSE(OutlineShown(c, cell));
    c.cal->MarkDay(QDate(2009, 2, 20));
    c.cal->MarkDay(QDate(2009, 2, 20));
    // The count goes up with each call, so the same day marked twice gives 2.
    EXPECT_EQ(c.cal->MarkedDayCount(), 2);
    EXPECT_TRUE(c.cal->Cell(cell).marked);
    EXPECT_TRUE(OutlineShown(c, cell));
    c.cal->ClearMarkedDays();
    EXPECT_EQ(c.cal->MarkedDayCount(), 0);
    EXPECT_FALSE(c.cal->Cell(cell).marked);
    // Choosing another day after the clear shows that a later layout does not bring the mark back.
    c.cal->SetCurSel(Midnight(2009, 2, 11), true);
    EXPECT_FALSE(c.cal->Cell(cell).marked);
    EXPECT_FALSE(OutlineShown(c, cell));
}

// A marked day of another month shows once that month is laid out, also in the
// neighbouring-month cells.
TEST(CalendarMarks, MarksFollowLayout) {
    TestApp();
    Calendar c;
    c.cal->SetCurSel(Midnight(2009, 2, 10), true);
    c.cal->MarkDay(QDate(2009, 3, 2));
    // February 2009 fills cells 7 to 34, so 1 March is in cell 35 and 2 March in cell 36.
    EXPECT_TRUE(c.cal->Cell(7 + 28 + 1).marked);  // shown as a next-month cell already
    c.cal->SetCurSel(Midnight(2009, 3, 10), true);
    EXPECT_TRUE(c.cal->Cell(7 + 1).marked);  // March 2009 starts on a Sunday
}

// A span is marked in one step, whatever its length: every day from its first to its last,
// both included, in every month laid out later; overlapping and touching spans join.
TEST(CalendarMarks, SpansMarkEveryDayBetweenTheirEnds) {
    TestApp();
    Calendar c;
    c.cal->SetCurSel(Midnight(2009, 2, 10), true);
    c.cal->MarkDays(QDate(2009, 2, 26), QDate(2009, 2, 25));  // last before first: nothing
    EXPECT_EQ(c.cal->MarkedDayCount(), 0);
    c.cal->MarkDays(QDate(2009, 2, 12), QDate(2009, 2, 14));
    c.cal->MarkDays(QDate(2009, 2, 15), QDate(2009, 2, 15));  // touches the span before
    c.cal->MarkDays(QDate(2009, 2, 13), QDate(2009, 2, 17));  // overlaps both
    // The count is of accepted calls, not of days or joined spans: three spans went in, and the
    // reversed one added nothing.
    EXPECT_EQ(c.cal->MarkedDayCount(), 3);
    // The three spans join into 12 to 17 February. The loop goes one day further on each side to
    // show that 11 and 18 stay unmarked.
    for (int day = 11; day <= 18; ++day) EXPECT_EQ(c.cal->Cell(7 + day - 1).marked, day >= 12 && day <= 17) << day;
    // Years in one call (a recorder clock set wrong): later layouts find it at once.
    c.cal->MarkDays(QDate(1999, 12, 31), QDate(2008, 1, 1));
    EXPECT_EQ(c.cal->MarkedDayCount(), 4);
    // June 2003 lies deep inside the long span, so its neighbouring-month cells must be marked as
    // well.
    c.cal->SetCurSel(Midnight(2003, 6, 1), true);
    for (int i = 0; i < CMonthCalCtrlEx::kCellCount; ++i) EXPECT_TRUE(c.cal->Cell(i).marked) << i;
    c.cal->SetCurSel(Midnight(2008, 1, 10), true);
    // The span ends on 1 January 2008 with that day included, so the mark stops between cells 2
    // and 3.
    EXPECT_TRUE(c.cal->Cell(2).marked);   // 1 January 2008, a Tuesday
    EXPECT_FALSE(c.cal->Cell(3).marked);  // 2 January
    EXPECT_TRUE(c.cal->Cell(1).marked);   // 31 December 2007, previous month
}

// One control size and the cell size that must follow from it.
struct GeometryRow {
    const char* name;
    QSize size;
    int cellWidth;
    int cellHeight;
};

void PrintTo(const GeometryRow& row, std::ostream* os) { *os << row.name; }

class CalendarGeometry : public ::testing::TestWithParam<GeometryRow> {};

TEST_P(CalendarGeometry, CellSizes) {
    TestApp();
    const GeometryRow& row = GetParam();
    Calendar c(row.size);
    EXPECT_EQ(c.cal->CellWidth(), row.cellWidth);
    EXPECT_EQ(c.cal->CellHeight(), row.cellHeight);
    // Cell 8 is the second cell of the second row, and the rows start 44 pixels down. At 204 x 133
    // its corner is (29, 58).
    EXPECT_EQ(c.cal->CellRect(8), QRect(row.cellWidth, 44 + row.cellHeight, row.cellWidth, row.cellHeight));
    EXPECT_EQ(c.cal->CellFromPoint(QPoint(row.cellWidth + 1, 44 + row.cellHeight + 1)), 8);
    // At y = 43 the point is on the last line above the cells, which belongs to no cell.
    EXPECT_EQ(c.cal->CellFromPoint(QPoint(5, 43)), -1);
    // Seven columns of 29 cover x from 0 to 202, so x = 203 is already right of the last cell.
    EXPECT_EQ(c.cal->CellFromPoint(QPoint(7 * row.cellWidth, 50)), -1);
    // Both lists are placed from the middle of the control: at a width of 204 they start at 102 -
    // 70 = 32 and 102 + 20 = 122.
    EXPECT_EQ(c.cal->YearList()->geometry().topLeft(), QPoint(row.size.width() / 2 - 70, 4));
    EXPECT_EQ(c.cal->MonthList()->geometry().topLeft(), QPoint(row.size.width() / 2 + 20, 4));
    EXPECT_EQ(c.cal->YearList()->width(), 70);
    EXPECT_EQ(c.cal->MonthList()->width(), 50);
}

// At 204 x 133 a cell is 204 / 7 = 29 wide and (133 - 44) / 6 = 14 high, in whole pixels. At 120 x
// 90 the same sums give 17 and 7, so the minimum of 20 x 12 applies instead.
INSTANTIATE_TEST_SUITE_P(Sizes, CalendarGeometry,
                         ::testing::Values(GeometryRow{"MainWindowCalendar", {204, 133}, 29, 14},
                                           GeometryRow{"NarrowKeepsMinimum", {120, 90}, 20, 12},
                                           GeometryRow{"Large", {350, 300}, 50, 42}),
                         [](const auto& info) { return std::string(info.param.name); });

// A point, and whether it must fall inside the left and the right arrow.
struct ArrowHitRow {
    const char* name;
    QPoint point;
    bool left;
    bool right;
};

void PrintTo(const ArrowHitRow& row, std::ostream* os) { *os << row.name; }

class CalendarArrowHit : public ::testing::TestWithParam<ArrowHitRow> {};

// Even-odd test over the triangle (24, 7), (24, 21), (10, 14) and its mirror at W = 204.
TEST_P(CalendarArrowHit, PointInArrow) {
    TestApp();
    Calendar c;
    const ArrowHitRow& row = GetParam();
    EXPECT_EQ(CMonthCalCtrlEx::PointInTriangle(c.cal->ArrowPolygon(0), row.point), row.left);
    EXPECT_EQ(CMonthCalCtrlEx::PointInTriangle(c.cal->ArrowPolygon(1), row.point), row.right);
}

// The left tip is at x = 10, so 9 just misses it; the mirrored tip is at 204 - 10 = 194, so 195
// does too. At x = 23 the lower side of the left arrow is at y = 20.5, which puts (23, 21) just
// below it.
INSTANTIATE_TEST_SUITE_P(Points, CalendarArrowHit,
                         ::testing::Values(ArrowHitRow{"LeftCentre", {18, 14}, true, false},
                                           ArrowHitRow{"LeftTipOutside", {9, 14}, false, false},
                                           ArrowHitRow{"LeftBottomEdgeExcluded", {23, 21}, false, false},
                                           ArrowHitRow{"RightCentre", {186, 14}, false, true},
                                           ArrowHitRow{"RightBeyondTip", {195, 14}, false, false},
                                           ArrowHitRow{"Header", {100, 14}, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarPaint, HeaderSelectionAndNeighbourColours) {
    TestApp();
    Calendar c;
    c.cal->SetCurSel(Midnight(2009, 2, 10), true);
    const QImage image = Grab(*c.cal);
    EXPECT_EQ(Rgb(image.pixel(40, 2)), Rgb(qRgb(79, 49, 11)));    // header bar
    EXPECT_EQ(Rgb(image.pixel(18, 14)), Rgb(qRgb(0, 128, 255)));  // arrow fill
    EXPECT_EQ(Rgb(image.pixel(100, 43)), Rgb(qRgb(79, 49, 11)));  // separator line
    // Four pixels in at half height is within the disc behind the chosen day. One pixel in from
    // the top left corner is outside the disc, so that sample stays white.
    const QRect sel = c.cal->CellRect(c.cal->SelectedCell());
    EXPECT_EQ(Rgb(image.pixel(sel.left() + 4, sel.center().y())), Rgb(qRgb(79, 49, 11)));  // disc
    EXPECT_EQ(Rgb(image.pixel(sel.left() + 1, sel.top() + 1)), Rgb(qRgb(255, 255, 255)));
    // Hovering over the left arrow outlines it in the hot colour.
    SendMouse(*c.cal, QEvent::MouseMove, QPoint(18, 14), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(c.cal->HotArrow(), 0);
    const QImage hot = Grab(*c.cal);
    // Both samples sit on the upright sides of the arrows, at x = 24 and its mirror, so only the
    // hovered arrow shows the hot outline.
    EXPECT_EQ(Rgb(hot.pixel(24, 12)), Rgb(qRgb(255, 128, 0)));
    EXPECT_EQ(Rgb(hot.pixel(c.cal->width() - 24, 12)), Rgb(qRgb(0, 128, 0)));
}

TEST(CalendarTime, CurSelAsLocalTime) {
    TestApp();
    Calendar c;
    c.cal->SetCurSel(QDateTime(QDate(2009, 12, 29), QTime(10, 0), Qt::LocalTime), false);
    // The expected seconds come from the same local date and time, so the check holds in whatever
    // time zone the test runs.
    EXPECT_EQ(c.cal->GetCurSelTime(),
              static_cast<std::time_t>(QDateTime(QDate(2009, 12, 29), QTime(10, 0), Qt::LocalTime).toSecsSinceEpoch()));
}

}  // namespace
