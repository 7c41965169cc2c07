#include "CSkinDialog.h"
#include "qttest/TestApp.h"
#include "res/Resources.h"

#include <gtest/gtest.h>

using namespace qttest;

namespace {

VISTREL_PRINT_ROWS_BY_NAME

// A bitmap whose every pixel names its own place: red = x mod 256, green = y mod 256,
// blue = x div 256 + 16 x (y div 256).
QImage CodedBitmap(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x >> 8) | ((y >> 8) << 4)));
    return image;
}

QPoint SourceOf(QRgb pixel) {
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    return {r + 256 * (b & 0xF), g + 256 * (b >> 4)};
}

struct Probe {
    QPoint dest;
    // Source x and y ranges the pixel must come from (inclusive).
    int sx0, sx1, sy0, sy1;
};

struct ComposeRow {
    const char* name;
    QSize bitmap;
    QSize client;
    std::vector<Probe> probes;
};

void PrintTo(const ComposeRow& row, std::ostream* os) { *os << row.name; }

class SkinBackground : public ::testing::TestWithParam<ComposeRow> {};

// Corners are copied unscaled, edges are stretched from a slice of a tenth of the
// bitmap at its middle; the right and bottom pieces sit one pixel in from the edge.
TEST_P(SkinBackground, PiecesComeFromTheirSlices) {
    TestApp();
    const ComposeRow& row = GetParam();
    CSkinDialog dialog;
    ASSERT_TRUE(dialog.SetBackgroundImage(CodedBitmap(row.bitmap.width(), row.bitmap.height())));
    const QImage out = dialog.ComposeBackground(row.client.width(), row.client.height());
    ASSERT_EQ(out.size(), row.client);
    for (const Probe& probe : row.probes) {
        const QPoint src = SourceOf(out.pixel(probe.dest));
        EXPECT_GE(src.x(), probe.sx0) << "at " << probe.dest.x() << "," << probe.dest.y();
        EXPECT_LE(src.x(), probe.sx1) << "at " << probe.dest.x() << "," << probe.dest.y();
        EXPECT_GE(src.y(), probe.sy0) << "at " << probe.dest.x() << "," << probe.dest.y();
        EXPECT_LE(src.y(), probe.sy1) << "at " << probe.dest.x() << "," << probe.dest.y();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SkinBackground,
    ::testing::Values(ComposeRow{"Client1024x768",
                                 {800, 600},
                                 {1024, 768},
                                 {
                                     {{0, 0}, 0, 0, 0, 0},  // top-left corner
                                     {{399, 299}, 399, 399, 299, 299},
                                     {{623, 0}, 400, 479, 0, 0},  // the top edge overlaps the corner by one
                                     {{624, 0}, 401, 401, 0, 0},  // top-right corner from cw - hw - 1
                                     {{1022, 299}, 799, 799, 299, 299},
                                     {{0, 468}, 0, 0, 301, 301},        // bottom-left from ch - hh - 1
                                     {{624, 468}, 401, 401, 301, 301},  // bottom-right
                                     {{1022, 766}, 799, 799, 599, 599},
                                     {{400, 5}, 400, 479, 5, 5},  // top edge, 224 long from 80
                                     {{622, 299}, 400, 479, 299, 299},
                                     {{500, 470}, 400, 479, 303, 303},  // bottom edge
                                     {{7, 300}, 7, 7, 300, 359},        // left edge, 168 long from 60
                                     {{399, 466}, 399, 399, 300, 359},
                                     {{700, 400}, 477, 477, 300, 359},  // right edge
                                 }},
                      ComposeRow{"ClientAsLargeAsBitmap",
                                 {800, 600},
                                 {800, 600},
                                 {
                                     {{0, 0}, 0, 0, 0, 0},
                                     {{398, 10}, 398, 398, 10, 10},
                                     {{399, 10}, 400, 400, 10, 10},  // the right corner overlaps by one
                                     {{798, 598}, 799, 799, 599, 599},
                                     {{799, 598}, 799, 799, 599, 599},  // last column repeats its neighbour
                                 }},
                      ComposeRow{"OddWidth801",
                                 {801, 600},
                                 {1024, 768},
                                 {
                                     {{399, 0}, 399, 399, 0, 0},  // hw = 400
                                     {{623, 0}, 400, 400, 0, 0},
                                     {{1022, 0}, 799, 799, 0, 0},
                                     {{400, 3}, 400, 479, 3, 3},  // top slice 80 wide
                                     {{622, 3}, 400, 479, 3, 3},
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The window shows exactly the composed background.
TEST(SkinDialog, PaintsComposedBackgroundAtMainWindowSize) {
    TestApp();
    CSkinDialog dialog(100);
    ASSERT_TRUE(dialog.SetBackgroundBitmap(vistrel::res::IDB_MAIN_BACKGROUND));
    dialog.setGeometry(0, 0, 1024, 768);
    ShowAndWait(dialog);
    const QImage shown = Grab(dialog);
    EXPECT_EQ(shown, dialog.ComposeBackground(1024, 768));
    const QImage bitmap = vistrel::res::LoadBitmap(vistrel::res::IDB_MAIN_BACKGROUND);
    EXPECT_EQ(shown.pixel(5, 5), bitmap.pixel(5, 5));
    EXPECT_EQ(shown.pixel(1022, 766), bitmap.pixel(799, 599));
}

TEST(SkinDialog, WithoutBackgroundKeepsDefaultLookAndRegion) {
    TestApp();
    CSkinDialog dialog;
    dialog.resize(300, 200);
    ShowAndWait(dialog);
    EXPECT_FALSE(dialog.HasBackground());
    EXPECT_TRUE(dialog.mask().isEmpty());
    EXPECT_EQ(Grab(dialog).pixel(150, 100), dialog.palette().color(QPalette::Window).rgb());
    EXPECT_FALSE(dialog.SetBackgroundBitmap(4242));
}

TEST(SkinDialog, RegionFollowsClientRectangle) {
    TestApp();
    CSkinDialog dialog;
    dialog.SetBackgroundBitmap(vistrel::res::IDB_MAIN_BACKGROUND);
    dialog.resize(900, 650);
    ShowAndWait(dialog);
    dialog.resize(1000, 700);
    QApplication::processEvents();
    EXPECT_EQ(dialog.mask(), QRegion(0, 0, 1000, 700));
}

// Dragging on the client area moves the whole window. Qt's offscreen platform cannot
// move windows itself, so the window follows the pointer by hand.
TEST(SkinDialog, DragOnClientAreaMovesWindow) {
    TestApp();
    CSkinDialog dialog;
    dialog.SetBackgroundBitmap(vistrel::res::IDB_MAIN_BACKGROUND);
    dialog.setGeometry(100, 100, 800, 600);
    ShowAndWait(dialog);
    const QPoint start = dialog.pos();
    SendMouseGlobal(dialog, QEvent::MouseButtonPress, {50, 50}, start + QPoint(50, 50), Qt::LeftButton, Qt::LeftButton);
    SendMouseGlobal(dialog, QEvent::MouseMove, {80, 60}, start + QPoint(80, 60), Qt::NoButton, Qt::LeftButton);
    SendMouseGlobal(dialog, QEvent::MouseMove, {150, 120}, start + QPoint(150, 120), Qt::NoButton, Qt::LeftButton);
    SendMouseGlobal(dialog, QEvent::MouseButtonRelease, {150, 120}, start + QPoint(150, 120), Qt::LeftButton,
                    Qt::NoButton);
    QApplication::processEvents();
    EXPECT_TRUE(dialog.LastDragWasManual());
    EXPECT_EQ(dialog.pos(), start + QPoint(100, 70));
    // Moving without the button no longer drags.
    SendMouseGlobal(dialog, QEvent::MouseMove, {10, 10}, start + QPoint(10, 10), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(100, 70));
}

}  // namespace
