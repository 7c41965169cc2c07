/*
 * Tests the grid's mark cell, focus cell, hit testing, painting and stored cell contents. Every
 * test builds its grid through the same set-up function, and those that read pixels or send input
 * also size and show it, since fixed points such as (95, 30) rely on cells of 30 x 20.
 * Table-driven tests run once per row and take the row's name as the test name. Focus and mark are
 * checked separately: a click into a data cell moves both, while arrow keys move the focus alone.
 */
#include "CGridCtrl.h"
#include "qttest/TestApp.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

using namespace qttest;

namespace {

VISTREL_PRINT_ROWS_BY_NAME

const QRgb kMark = qRgb(0, 0, 192);

// The hour grid's shape: 2 rows x 25 columns with one fixed row and column; cells of
// 30 x 20 pixels so the mark's quarters are easy to follow.
void SetUpHourGrid(CGridCtrl& grid, int rows = 2, int cols = 25) {
    // The counts come first so that each row and column sized by the loops exists already. With
    // the default shape the cells cover 25 * 30 = 750 by 2 * 20 = 40 pixels, the widget size
    // several tests use.
    grid.SetRowCount(rows);
    grid.SetColumnCount(cols);
    grid.SetFixedRowCount(1);
    grid.SetFixedColumnCount(1);
    for (int r = 0; r < rows; ++r) grid.SetRowHeight(r, 20);
    for (int c = 0; c < cols; ++c) grid.SetColumnWidth(c, 30);
    grid.SetGridLines(CGridCtrl::GVL_BOTH);
    grid.EnableSelection(false);
}

// One SetMarkCell case. The call returns the mark held before it, and after is what m_idMarkCell
// holds next; for a request that changes nothing the two are equal.
struct MarkRow {
    const char* name;
    CCellID before;  // set first when valid
    CCellID request;
    CCellID returned;
    CCellID after;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in place of its
// raw bytes.
void PrintTo(const MarkRow& row, std::ostream* os) { *os << row.name; }

class GridMark : public ::testing::TestWithParam<MarkRow> {};

TEST_P(GridMark, SetMarkCell) {
    TestApp();
    const MarkRow& row = GetParam();
    CGridCtrl grid;
    SetUpHourGrid(grid);
    // Rows that give {} here have no valid cell, so they start from a new grid without a mark.
    if (row.before.IsValid()) grid.SetMarkCell(row.before);
    EXPECT_EQ(grid.SetMarkCell(row.request), row.returned);
    EXPECT_EQ(grid.m_idMarkCell, row.after);
}

// For {0, 0} each coordinate is raised to the first index past the fixed cells, giving {1, 1}. A
// -1 in either coordinate stops the whole request, yet {7, 40} is stored although the grid has
// only 2 rows and 25 columns.
INSTANTIATE_TEST_SUITE_P(Rows, GridMark,
                         ::testing::Values(MarkRow{"FirstMarkReturnsNone", {}, {1, 4}, {-1, -1}, {1, 4}},
                                           MarkRow{"ZeroZeroRaisedPastFixedCells", {}, {0, 0}, {-1, -1}, {1, 1}},
                                           MarkRow{"MinusOneRowChangesNothing", {1, 3}, {-1, 5}, {1, 3}, {1, 3}},
                                           MarkRow{"MinusOneColumnChangesNothing", {1, 3}, {5, -1}, {1, 3}, {1, 3}},
                                           MarkRow{"SameCellChangesNothing", {1, 3}, {1, 3}, {1, 3}, {1, 3}},
                                           MarkRow{"MoveReturnsPrevious", {1, 3}, {1, 9}, {1, 3}, {1, 9}},
                                           MarkRow{"OutsideGridAccepted", {1, 3}, {7, 40}, {1, 3}, {7, 40}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GridMarkDrawing, NewGridShowsNoMark) {
    TestApp();
    CGridCtrl grid;
    SetUpHourGrid(grid);
    grid.resize(750, 40);
    ShowAndWait(grid);
    const QImage image = Grab(grid);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_NE(Rgb(image.pixel(x, y)), Rgb(kMark));
    EXPECT_EQ(grid.m_idMarkCell, CCellID(-1, -1));
}

// For a cell of 30 x 20 at (x, y) the mark covers (x+7, y+5) to (x+22, y+15), right and
// bottom exclusive.
TEST(GridMarkDrawing, MiddleHalfOfTheCell) {
    TestApp();
    EXPECT_EQ(CGridCtrl::MarkRect(QRect(60, 20, 30, 20)), QRect(67, 25, 15, 10));
    // Odd sizes pin down the rounding. The expected left is 21 / 4 = 5 and the right end 3 * 21 /
    // 4 = 15, so the width is 10. The top is 19 / 4 = 4 and the bottom end 3 * 19 / 4 = 14, so the
    // height is 10, where half of 19 would give 9.
    EXPECT_EQ(CGridCtrl::MarkRect(QRect(0, 0, 21, 19)), QRect(5, 4, 10, 10));

    CGridCtrl grid;
    SetUpHourGrid(grid);
    grid.resize(750, 40);
    ShowAndWait(grid);
    grid.SetMarkCell(1, 2);
    const QImage image = Grab(grid);
    const QRect cell = grid.GetCellRect(1, 2);
    // The bounds 67, 82, 25 and 35 below hold only for a cell at this place, so the test stops
    // here if the cell lies elsewhere.
    ASSERT_EQ(cell, QRect(60, 20, 30, 20));
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const bool inside = x >= 67 && x < 82 && y >= 25 && y < 35;
            // Comparing the two conditions checks both ways: mark colour at every pixel inside,
            // and at none outside.
            ASSERT_EQ(Rgb(image.pixel(x, y)) == Rgb(kMark), inside) << x << "," << y;
        }
}

// One click case: where the click lands, and the focus and mark expected afterwards.
struct ClickRow {
    const char* name;
    QPoint at;
    CCellID focus;
    CCellID mark;
};

void PrintTo(const ClickRow& row, std::ostream* os) { *os << row.name; }

class GridClick : public ::testing::TestWithParam<ClickRow> {};

// A click into a non-fixed cell moves focus and mark there; a click into the fixed
// header row or column leaves both where they were. The parent hears of every click.
TEST_P(GridClick, FocusAndMark) {
    TestApp();
    const ClickRow& row = GetParam();
    CGridCtrl grid;
    SetUpHourGrid(grid);
    grid.resize(800, 60);
    ShowAndWait(grid);
    // Both start on (1, 5), so a click that leaves them alone can be told from one that clears
    // them.
    grid.SetFocusCell(1, 5);
    grid.SetMarkCell(1, 5);
    QSignalSpy clicks(&grid, &CGridCtrl::clicked);
    Click(grid, row.at);
    EXPECT_EQ(grid.GetFocusCell(), row.focus);
    EXPECT_EQ(grid.m_idMarkCell, row.mark);
    EXPECT_EQ(clicks.count(), 1);
}

// Point (95, 30) is in column 95 / 30 = 3 and row 30 / 20 = 1. Point (790, 50) is inside the 800 x
// 60 widget but beyond the 750 x 40 pixels of cells; it moves nothing and still raises the signal.
INSTANTIATE_TEST_SUITE_P(Rows, GridClick,
                         ::testing::Values(ClickRow{"DataCell", {95, 30}, {1, 3}, {1, 3}},
                                           ClickRow{"HeaderRow", {95, 5}, {1, 5}, {1, 5}},
                                           ClickRow{"HeaderColumn", {5, 30}, {1, 5}, {1, 5}},
                                           ClickRow{"OutsideCells", {790, 50}, {1, 5}, {1, 5}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GridFocus, MinusOneIgnoredAndResetKeepsFocusAndMark) {
    TestApp();
    CGridCtrl grid;
    SetUpHourGrid(grid);
    grid.SetFocusCell(1, 7);
    grid.SetMarkCell(1, 7);
    // A -1 in either coordinate leaves the focus alone, and the call returns the focus as it
    // stands.
    EXPECT_EQ(grid.SetFocusCell(-1, -1), CCellID(1, 7));
    EXPECT_EQ(grid.SetFocusCell(-1, 3), CCellID(1, 7));
    EXPECT_EQ(grid.SetFocusCell(1, -1), CCellID(1, 7));
    EXPECT_EQ(grid.GetFocusCell(), CCellID(1, 7));
    grid.ResetSelectedRange();
    EXPECT_EQ(grid.GetFocusCell(), CCellID(1, 7));
    EXPECT_EQ(grid.m_idMarkCell, CCellID(1, 7));
    // Count changes reset the selection too; focus and mark stay.
    grid.SetColumnCount(30);
    EXPECT_EQ(grid.GetFocusCell(), CCellID(1, 7));
    EXPECT_EQ(grid.m_idMarkCell, CCellID(1, 7));
}

TEST(GridFocus, ArrowKeysMoveFocusNotMark) {
    TestApp();
    CGridCtrl grid;
    SetUpHourGrid(grid);
    grid.resize(750, 40);
    ShowAndWait(grid);
    Click(grid, QPoint(95, 30));
    SendKey(grid, QEvent::KeyPress, Qt::Key_Right);
    SendKey(grid, QEvent::KeyPress, Qt::Key_Right);
    // The click put focus and mark on column 3; two presses of Right take the focus to column 5
    // and leave the mark behind.
    EXPECT_EQ(grid.GetFocusCell(), CCellID(1, 5));
    EXPECT_EQ(grid.m_idMarkCell, CCellID(1, 3));
    // Keys never move the focus into the fixed cells.
    SendKey(grid, QEvent::KeyPress, Qt::Key_Up);
    // Row 0 is fixed, so Up from row 1 has nowhere to go.
    EXPECT_EQ(grid.GetFocusCell(), CCellID(1, 5));
}

// Looks through the whole grab for the exact mark colour and stops at the first such pixel.
bool ShowsMark(CGridCtrl& grid) {
    const QImage image = Grab(grid);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (Rgb(image.pixel(x, y)) == Rgb(kMark)) return true;
    return false;
}

// Cleared and refilled at the same size the mark is still on its cell; shrunk so that
// the cell is gone, no mark shows; grown back, it shows again.
TEST(GridMarkDrawing, SurvivesRefillAndShrink) {
    TestApp();
    CGridCtrl grid;
    SetUpHourGrid(grid);
    grid.resize(750, 40);
    ShowAndWait(grid);
    grid.SetMarkCell(1, 20);
    grid.DeleteAllItems();
    SetUpHourGrid(grid);
    // The mark is a stored row and column, so clearing and refilling the cells does not lose it.
    EXPECT_EQ(grid.m_idMarkCell, CCellID(1, 20));
    EXPECT_TRUE(ShowsMark(grid));
    grid.SetColumnCount(10);
    EXPECT_FALSE(ShowsMark(grid));
    grid.SetColumnCount(25);
    // Gives the columns added back their 30 pixels, so that column 20 starts at 600 and lies
    // within the 750-pixel widget.
    for (int c = 10; c < 25; ++c) grid.SetColumnWidth(c, 30);
    EXPECT_TRUE(ShowsMark(grid));
}

TEST(GridCells, TextsColoursAndCounts) {
    TestApp();
    CGridCtrl grid;
    SetUpHourGrid(grid);
    EXPECT_TRUE(grid.SetItemText(0, 0, QStringLiteral("HOURS")));
    EXPECT_TRUE(grid.SetItemBkColour(1, 4, MakeColorRef(0, 255, 0)));
    // Row 2 and, below, column 25 are each one past the last index, so both calls return false.
    EXPECT_FALSE(grid.SetItemText(2, 0, QStringLiteral("x")));
    EXPECT_FALSE(grid.SetItemBkColour(0, 25, 0));
    EXPECT_EQ(grid.GetItemText(0, 0), QStringLiteral("HOURS"));
    EXPECT_EQ(grid.GetItemBkColour(1, 4), MakeColorRef(0, 255, 0));
    EXPECT_EQ(grid.GetItemBkColour(1, 5), MakeColorRef(255, 255, 255));
    EXPECT_EQ(grid.GetGridLineColor(), MakeColorRef(192, 192, 192));
    EXPECT_EQ(grid.m_crMarkColour, MakeColorRef(0, 0, 192));
    grid.resize(750, 40);
    ShowAndWait(grid);
    const QImage image = Grab(grid);
    // Two pixels in from the corner keeps the sample off the grid lines.
    EXPECT_EQ(Rgb(image.pixel(grid.GetCellRect(1, 4).topLeft() + QPoint(2, 2))), Rgb(qRgb(0, 255, 0)));
    EXPECT_EQ(grid.GetCellFromPt(QPoint(95, 30)), CCellID(1, 3));
    // A point outside the cells gives a default-built CCellID.
    EXPECT_EQ(grid.GetCellFromPt(QPoint(-1, 30)), CCellID());
}

}  // namespace
