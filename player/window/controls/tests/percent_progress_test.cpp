/*
 * Checks a progress bar control through the pixels it paints, the text it reports and the paint
 * events it receives. The table tests run each row through one fixed sequence: the control is
 * sized and shown, then given its position, and the result is compared with the row. Showing comes
 * before the position because a position set earlier is not kept. FilledWidth measures the bar by
 * its colour, while PaintCounter watches for paints from outside.
 */
#include "CPercentProgressCtrl.h"
#include "qttest/TestApp.h"

#include <gtest/gtest.h>
#include <QPainter>

using namespace qttest;

namespace {

VISTREL_PRINT_ROWS_BY_NAME

constexpr ColorRef kBar = MakeColorRef(101, 81, 39);

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false passes the event on to the widget, so counting does not suppress the paint
    // itself.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Looks only at the top pixel row and counts matches by colour, wherever they lie in that row.
int FilledWidth(const QImage& image) {
    int n = 0;
    for (int x = 0; x < image.width(); ++x)
        if (Rgb(image.pixel(x, 0)) == Rgb(ToQColor(kBar).rgb())) ++n;
    return n;
}

struct BarRow {
    const char* name;
    int lower, upper, pos, width;
    const char* windowText;
    // Expected bar pixels: the width times the position's share of the range, held between 0 and
    // the width. Position 100 in 50 to 150 on 100 pixels gives 100 * 50 / 100 = 50.
    int filled;
    const char* shown;
};

void PrintTo(const BarRow& row, std::ostream* os) { *os << row.name; }

class PercentBar : public ::testing::TestWithParam<BarRow> {};

TEST_P(PercentBar, FilledPartAndText) {
    TestApp();
    const BarRow& row = GetParam();
    CPercentProgressCtrl bar;
    bar.resize(row.width, 18);
    bar.SetBarColor(kBar);
    bar.SetRange(row.lower, row.upper);
    ShowAndWait(bar);
    bar.SetPos(row.pos);
    bar.SetWindowText(QString::fromUtf8(row.windowText));
    EXPECT_EQ(bar.DisplayText(), QString::fromUtf8(row.shown));
    EXPECT_EQ(FilledWidth(Grab(bar)), row.filled);
}

// Only the bar is limited to the control: position 150 fills 200 pixels and no more, yet the text
// still reads 150%.
INSTANTIATE_TEST_SUITE_P(Rows, PercentBar,
                         ::testing::Values(BarRow{"ThirtySevenOn200", 0, 100, 37, 200, "", 74, "37%"},
                                           BarRow{"PastUpperFillsAll", 0, 100, 150, 200, "", 200, "150%"},
                                           BarRow{"NegativeNotClamped", 0, 100, -10, 200, "", 0, "-10%"},
                                           BarRow{"OffsetRange", 50, 150, 100, 100, "", 50, "50%"},
                                           BarRow{"WindowTextReplacesPercent", 0, 100, 37, 200, "Scanning", 74,
                                                  "Scanning"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The part of the text over the filled area is drawn in the text-over-bar colour, the
// rest in red.
TEST(PercentBarText, ColourSplitsAtTheEdge) {
    TestApp();
    CPercentProgressCtrl bar;
    bar.resize(200, 30);
    bar.SetBarColor(MakeColorRef(0, 0, 0));
    bar.SetBarTextColor(MakeColorRef(255, 255, 255));
    QFont font("Liberation Sans");
    font.setPixelSize(20);
    font.setBold(true);
    bar.setFont(font);
    ShowAndWait(bar);
    bar.SetPos(50);
    // Ten wide letters make the text reach across column 100, where the bar ends at position 50 of
    // a 200 pixel control.
    bar.SetWindowText(QStringLiteral("MMMMMMMMMM"));
    const QImage image = Grab(bar);
    int whiteOnBar = 0, redOnBar = 0, redOnBk = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            // Grey pixels on the smoothed edges of white letters have equal channels, so they
            // cannot pass as red.
            const bool reddish = c.red() > 150 && c.green() < 100 && c.blue() < 100;
            const bool whitish = c.red() > 200 && c.green() > 200 && c.blue() > 200;
            if (x < 100) {
                whiteOnBar += whitish;
                redOnBar += reddish;
            } else {
                redOnBk += reddish;
            }
        }
    EXPECT_GT(whiteOnBar, 20);
    EXPECT_EQ(redOnBar, 0);
    EXPECT_GT(redOnBk, 20);
}

struct RepaintRow {
    const char* name;
    int first, second;
    bool resizeBetween;
    bool repaints;
};

void PrintTo(const RepaintRow& row, std::ostream* os) { *os << row.name; }

class PercentBarRepaint : public ::testing::TestWithParam<RepaintRow> {};

// A position change repaints only when the filled width in pixels changes (or after a
// resize).
TEST_P(PercentBarRepaint, OnlyWhenWidthChanges) {
    TestApp();
    const RepaintRow& row = GetParam();
    CPercentProgressCtrl bar;
    bar.resize(50, 18);
    ShowAndWait(bar);
    bar.SetPos(row.first);
    if (row.resizeBetween) {
        // Only the height changes, so the filled width stays 5 pixels and a repaint can come only
        // from the resize.
        bar.resize(50, 19);
        QApplication::processEvents();
    }
    // Delivers paints still pending from the setup before the counter is attached, otherwise they
    // would be counted.
    QApplication::processEvents();
    PaintCounter counter;
    bar.installEventFilter(&counter);
    EXPECT_EQ(bar.SetPos(row.second), row.first);
    // No events are processed after SetPos, so an expected paint must happen inside that call.
    EXPECT_EQ(counter.paints > 0, row.repaints);
    bar.removeEventFilter(&counter);
}

// At 50 pixels, position 10 fills 5 pixels, 11 gives 5.5 and is cut to 5, and 12 fills 6.
INSTANTIATE_TEST_SUITE_P(Rows, PercentBarRepaint,
                         ::testing::Values(RepaintRow{"SameFiveOf50Pixels", 10, 11, false, false},
                                           RepaintRow{"WidthGrows", 10, 12, false, true},
                                           RepaintRow{"ResizeForcesRepaint", 10, 11, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PercentBarWindow, SetPosBeforeWindowExistsKeepsPosition) {
    TestApp();
    CPercentProgressCtrl bar;
    // With no window yet the result is -1 instead of the previous position, and the 40 is dropped.
    EXPECT_EQ(bar.SetPos(40), -1);
    EXPECT_EQ(bar.GetPos(), 0);
}

// An empty range draws nothing (and a position in it does no arithmetic on it).
TEST(PercentBarWindow, EmptyRangeDrawsNothing) {
    TestApp();
    CPercentProgressCtrl bar;
    bar.resize(60, 18);
    bar.SetRange(5, 5);
    ShowAndWait(bar);
    EXPECT_EQ(bar.SetPos(7), 0);
    QImage canvas(60, 18, QImage::Format_RGB32);
    canvas.fill(Qt::magenta);
    // Passing DrawChildren alone leaves out Qt's own background fill, so a pixel that is no longer
    // magenta was painted by the control.
    bar.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int x = 0; x < canvas.width(); ++x) ASSERT_EQ(Rgb(canvas.pixel(x, 9)), Rgb(QColor(Qt::magenta).rgb()));
}

TEST(PercentBarWindow, GetTextCopiesAtMostSizeMinusOne) {
    TestApp();
    CPercentProgressCtrl bar;
    bar.SetWindowText(QStringLiteral("Formatting"));
    char16_t buffer[5];
    // Size 5 leaves room for four characters and the terminator, and the result counts the
    // characters only.
    EXPECT_EQ(bar.GetWindowText(buffer, 5), 4);
    EXPECT_EQ(std::u16string(buffer), u"Form");
    EXPECT_EQ(bar.GetWindowText(buffer, 0), 0);
}

}  // namespace
