// The display: images of the picture size, the crop of mode 0, the turn of mode 2, the on-screen
// items, snapshots, the hand-over to the pane and the export sink.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QRect>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "CVideoDisplay.h"
#include "DisplayTestHost.h"
#include "GuiTestApp.h"
#include "Snapshot.h"
#include "io/FileIo.h"

namespace {

class VideoDisplayTest : public ::testing::Test {
protected:
    // The zone is fixed before any time is formatted, because 1270044309 is expected as 14:05:09
    // in the picture and in the snapshot name; tzset makes the C library take up the changed
    // variable. The application object must exist before fonts are measured. The pane gets the
    // size of a 720 x 288 field picture after doubling, so by default nothing needs stretching.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        EnsureGuiApp();
        host.paneWidth = 720;
        host.paneHeight = 576;
    }
    // The picture a pane of the surface size gets from the last render.
    QImage Presented() {
        QImage front;
        display.TakePresentedFrame(front);
        return front;
    }
    // The area is clipped first, so a rectangle reaching past the image reads no pixel outside it,
    // and one wholly outside counts 0. QRect's right and bottom are the last column and row
    // inside, hence the <= in both loops.
    int CountRed(const QImage& image, const QRect& area) {
        int n = 0;
        const QRect r = area.intersected(image.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += IsRed(image.pixel(x, y)) ? 1 : 0;
        return n;
    }
    // Must be the face and pixel size the display draws with: the tests derive the expected left
    // edges from these metrics, and another font would move them.
    QFont Font() {
        QFont f(QStringLiteral("Liberation Sans"));
        f.setPixelSize(20);
        return f;
    }
    // Declared before the display, which is given its address: members are built in this order and
    // destroyed in reverse, so the host outlives the display.
    DisplayTestHost host;
    CVideoDisplay display{&host};
};

TEST_F(VideoDisplayTest, ImagesFollowThePictureSizeAndRefuseWhatCannotBeHeld) {
    struct Row {
        const char* name;
        // The height is that of one field; the surface is twice as high, so 288 gives 576 and 240
        // gives 480.
        int width, fieldHeight;
        bool ok;
        int surfaceWidth, surfaceHeight;
    };
    // The rows share one display, so their order matters. A refused size must also drop the images
    // of the row before: after 720 x 1152 the damaged header has to leave 0 x 0, and the last row
    // shows that opening works again after two refusals. TooWide keeps a valid height, so the
    // width alone is refused.
    const Row rows[] = {
        {"PalField", 720, 288, true, 720, 576},
        {"NtscField", 720, 240, true, 720, 480},
        {"NoHeaderYet", 0, 0, true, 720, 1152},
        {"DamagedCardHuge", 8191, 8191, false, 0, 0},
        {"TooWide", DISPLAY_MAX_WIDTH + 16, 288, false, 0, 0},
        {"LargestHeld", DISPLAY_MAX_WIDTH, DISPLAY_MAX_FIELD_HEIGHT, true, DISPLAY_MAX_WIDTH,
         2 * DISPLAY_MAX_FIELD_HEIGHT},
    };
    for (const Row& row : rows) {
        host.pictureWidth = row.width;
        host.pictureFieldHeight = row.fieldHeight;
        EXPECT_EQ(display.Open(), row.ok) << row.name;
        EXPECT_EQ(display.SurfaceWidth(), row.surfaceWidth) << row.name;
        EXPECT_EQ(display.SurfaceHeight(), row.surfaceHeight) << row.name;
        EXPECT_EQ(display.DecodeStride(), row.surfaceWidth) << row.name;
        // Rendering without images draws nothing and fails nothing.
        EXPECT_TRUE(display.RenderFrame()) << row.name;
    }
}

// Columns 3 to 713 remain, 711 of them, spread over 720. Output column x shows picture column 3 +
// x * 711 / 720, rounded down: 1 gives 3, 2 gives 4, 718 gives 712 and 719 gives 713. That is why
// white is expected at the two edges and black already at 2 and 718.
TEST_F(VideoDisplayTest, ModeZeroCutsThreeLeftAndSixRightColumnsAndStretches) {
    // Cut and outermost kept columns are both white, so a crop one column short on either side
    // would widen the white edge and show at output column 2 or 718.
    ASSERT_TRUE(display.Open());
    // White columns: the cut ones (0..2 and 714..719) and the outermost kept ones (3 and 713).
    PaintDoubled(display, [](int x, int) { return (x <= 3 || x >= 713) ? 235 : 16; });
    ASSERT_TRUE(display.RenderFrame());
    const QImage& c = display.ComposeImage();
    ASSERT_EQ(c.size(), QSize(720, 576));
    for (int y : {0, 300, 575}) {
        EXPECT_TRUE(IsWhite(c.pixel(0, y))) << y;    // picture column 3
        EXPECT_TRUE(IsWhite(c.pixel(719, y))) << y;  // picture column 713
        EXPECT_TRUE(IsBlack(c.pixel(2, y))) << y;    // columns 0..2 are gone (0 and 1 show column 3)
        EXPECT_TRUE(IsBlack(c.pixel(718, y))) << y;  // columns 714..719 are gone
        EXPECT_TRUE(IsBlack(c.pixel(360, y))) << y;
    }
}

// The turn sends (x, y) to (719 - x, 575 - y). The marker's inner corner (7, 7) lands on (712,
// 568), and the first black point on its diagonal, (8, 8), on (711, 567). Because the marker
// includes column 0, the crop of mode 0 would shift these places.
TEST_F(VideoDisplayTest, ModeTwoTurnsByHalfACircleWithoutCrop) {
    host.displayMode = 2;
    ASSERT_TRUE(display.Open());
    // A white marker in the top-left corner of the picture, column 0 included.
    PaintDoubled(display, [](int x, int y) { return (x < 8 && y < 8) ? 235 : 16; });
    ASSERT_TRUE(display.RenderFrame());
    const QImage& c = display.ComposeImage();
    EXPECT_TRUE(IsWhite(c.pixel(719, 575)));
    EXPECT_TRUE(IsWhite(c.pixel(712, 568)));
    EXPECT_TRUE(IsBlack(c.pixel(711, 567)));
    EXPECT_TRUE(IsBlack(c.pixel(0, 0)));
    EXPECT_TRUE(IsBlack(c.pixel(7, 7)));
}

TEST_F(VideoDisplayTest, PaneGetsThePictureStretchedToItsSizeAndAnEmptyPaneNothing) {
    ASSERT_TRUE(display.Open());
    PaintDoubled(display, [](int x, int) { return x < 360 ? 235 : 16; });
    // Set after opening: the pane's size has to be taken up at the next render, without opening
    // the display again.
    host.paneWidth = 360;
    host.paneHeight = 288;
    ASSERT_TRUE(display.RenderFrame());
    EXPECT_EQ(host.framesReady, 1);
    QImage front = Presented();
    ASSERT_EQ(front.size(), QSize(360, 288));
    EXPECT_TRUE(IsWhite(front.pixel(10, 100)));
    EXPECT_TRUE(IsBlack(front.pixel(350, 100)));
    // Nothing new: the pane keeps its picture.
    QImage again = front;
    // A picture can be taken once; a second call without a render in between reports that there is
    // none.
    EXPECT_FALSE(display.TakePresentedFrame(again));

    // A pane without area and no pane at all are both normal states: the render still succeeds,
    // but no further picture is announced, so the count stays at 1.
    host.paneWidth = 0;
    host.paneHeight = 0;
    ASSERT_TRUE(display.RenderFrame());
    EXPECT_EQ(host.framesReady, 1);
    host.hasPane = false;
    ASSERT_TRUE(display.RenderFrame());
    EXPECT_EQ(host.framesReady, 1);
}

TEST_F(VideoDisplayTest, PaneOfThePictureSizeKeepsWhatItTookWhileNewPicturesArrive) {
    // Each row renders one picture (white left or right half) and says whether the pane takes it.
    struct Row {
        const char* name;
        bool whiteLeft, paneTakes;
    };
    // Each picture is the inverse of the one before, so drawing over a held picture would show.
    // While the third is rendered the pane still holds the second, white on the right, and the
    // third is white on the left. The fourth then has to come out in place of the third, which
    // nobody took.
    const Row rows[] = {
        {"FirstTaken", true, true},     {"SecondTakenWhileTheFirstIsHeld", false, true},
        {"ThirdNotTaken", true, false}, {"FourthReplacesTheUntakenThird", false, true},
        {"FifthTaken", true, true},
    };
    ASSERT_TRUE(display.Open());
    QImage held;  // what the pane shows
    bool heldWhiteLeft = false;
    for (const Row& row : rows) {
        // The comparison swaps the halves: with whiteLeft false, column 100 gives true == false
        // and becomes 16, while column 600 gives false == false and becomes 235.
        PaintDoubled(display, [&](int x, int) { return (x < 360) == row.whiteLeft ? 235 : 16; });
        ASSERT_TRUE(display.RenderFrame()) << row.name;
        {
            // QImage copies share their pixels by reference count. The braces end this copy before
            // the hand-over, as a share still alive here could make the isDetached check below
            // fail.
            const QImage c = display.ComposeImage();
            EXPECT_EQ(IsWhite(c.pixel(100, 300)), row.whiteLeft) << row.name;
            EXPECT_EQ(IsWhite(c.pixel(600, 300)), !row.whiteLeft) << row.name;
        }
        // Runs after the render and before the next take, so it compares the held picture with
        // what it showed when it was taken. In the first row nothing is held yet.
        if (!held.isNull()) {
            // The picture the pane holds is never drawn over.
            EXPECT_EQ(IsWhite(held.pixel(100, 300)), heldWhiteLeft) << row.name;
            EXPECT_EQ(IsWhite(held.pixel(600, 300)), !heldWhiteLeft) << row.name;
        }
        if (!row.paneTakes) continue;
        // The image passed in may still be the one held from an earlier row; the call swaps it for
        // the new picture.
        ASSERT_TRUE(display.TakePresentedFrame(held)) << row.name;
        // The display keeps no share of it: only the hand-over gives it back to the renderer.
        EXPECT_TRUE(held.isDetached()) << row.name;
        // Updated only when a picture was taken; after the third row it must still describe the
        // second picture.
        heldWhiteLeft = row.whiteLeft;
        ASSERT_EQ(held.size(), QSize(720, 576)) << row.name;
        EXPECT_EQ(IsWhite(held.pixel(100, 300)), row.whiteLeft) << row.name;
        EXPECT_EQ(IsWhite(held.pixel(600, 300)), !row.whiteLeft) << row.name;
    }
}

// A recording playing at its own speed: equal play and stream rates call for the single triangle.
// In mode 10 a rate of 13.8 is labelled "10 fps", so the count text "13 fps" is not what should
// appear. The GPS flag keeps its default, under which speed and position are drawn.
DisplayOsdState PlayingOsd() {
    DisplayOsdState osd;
    osd.bitRateText = "Bit Rate: 1234 kbit/s";
    osd.frameRateText = "13 fps";
    osd.speedText = "     88.00 Km/Hr";
    osd.positionText = "22.54321 N 114.12345 E";
    osd.playRate = 13.8;
    osd.streamFps = 13.8;
    osd.videoMode = 10;
    osd.running = true;
    return osd;
}

TEST_F(VideoDisplayTest, OnScreenItemsStandWhereTheyBelong) {
    ASSERT_TRUE(display.Open());
    PaintDoubled(display, [](int, int) { return 16; });
    host.frameTime = 1270044309;  // 2010-03-31 14:05:09 UTC
    host.osd = PlayingOsd();
    ASSERT_TRUE(display.RenderFrame());
    const QImage& c = display.ComposeImage();
    const int W = 720, H = 576;
    const QFontMetrics m(Font());
    const int h = m.height();

    const int wDate = m.horizontalAdvance(QStringLiteral("2010-03-31 14:05:09"));
    // The date ends 5 columns before the right edge. Red pixels are counted against a low
    // threshold, not compared exactly, so smoothing of the glyphs does not matter.
    EXPECT_GT(CountRed(c, QRect(W - wDate - 5, 2, wDate, h)), 50);
    EXPECT_EQ(CountRed(c, QRect(W - 4, 0, 4, h + 4)), 0);

    // Frame-rate label "10 fps" at (2, 2); bit rate from the width of "14 fps" + 17.
    const int wLabel = m.horizontalAdvance(QStringLiteral("10 fps"));
    EXPECT_GT(CountRed(c, QRect(2, 2, wLabel, h)), 30);
    // The start is measured from "14 fps" although the label drawn here is "10 fps".
    const int xBit = m.horizontalAdvance(QStringLiteral("14 fps")) + 17;
    // Covers just the gap between the two texts. With a label 58 wide and the bit rate at 75, it
    // runs from column 61 to 74.
    EXPECT_EQ(CountRed(c, QRect(2 + wLabel + 1, 2, xBit - 3 - wLabel, h)), 0);
    // Twelve columns hold little more than the first letter, so a text that starts too far right
    // is noticed.
    EXPECT_GT(CountRed(c, QRect(xBit, 2, 12, h)), 5);

    // One triangle pointing right: (19, H-31), (19, H-15), (27, H-23).
    EXPECT_TRUE(IsRed(c.pixel(21, H - 23)));
    EXPECT_FALSE(IsRed(c.pixel(16, H - 23)));
    EXPECT_FALSE(IsRed(c.pixel(30, H - 23)));

    // The leading spaces of the speed text count towards its width, so its box starts well before
    // the first digit.
    const int wSpeed = m.horizontalAdvance(QString::fromStdString(host.osd.speedText));
    EXPECT_GT(CountRed(c, QRect(W - wSpeed - 5, H - h - 5, wSpeed, h)), 30);
    const int wPos = m.horizontalAdvance(QString::fromStdString(host.osd.positionText));
    EXPECT_GT(CountRed(c, QRect(W - wPos - 160, H - h - 5, wPos, h)), 30);
    // The position ends 160 columns before the right edge and the speed box follows. For a speed
    // 140 wide, this checks columns 561 to 573, just before the box at 575.
    EXPECT_EQ(CountRed(c, QRect(W - 159, H - h - 5, 159 - wSpeed - 6, h)), 0);
}

TEST_F(VideoDisplayTest, PlayStateSymbolFollowsRateAndState) {
    struct Row {
        const char* name;
        double playRate;
        bool paused, held;
        // The y offsets are negative, counted up from the bottom edge: -23 is row 553 of 576.
        std::vector<QPoint> red, notRed;  // offsets from (0, H)
    };
    // The rate is judged against the stream's 25: 60 gives two triangles to the right, 5 two to
    // the left. The paused row keeps the rate of 60 to show that pausing outranks speed. The held
    // row probes places that are red for normal, faster and paused play.
    const std::vector<Row> rows = {
        {"Normal", 25, false, false, {{21, -23}}, {{16, -23}, {30, -23}}},
        {"Faster", 60, false, false, {{16, -23}, {27, -23}}, {{24, -23}, {35, -23}}},
        {"Slower", 5, false, false, {{22, -23}, {33, -23}}, {{24, -23}, {14, -23}}},
        {"PausedShowsTwoBars", 60, true, false, {{16, -20}, {28, -20}}, {{23, -20}, {20, -20}}},
        {"HeldShowsNothing", 25, false, true, {}, {{21, -23}, {16, -20}, {28, -20}, {27, -23}}},
    };
    ASSERT_TRUE(display.Open());
    host.frameTime = 1270044309;
    for (const Row& row : rows) {
        PaintDoubled(display, [](int, int) { return 16; });
        {
            // The braces release the lock before the render: a std::mutex cannot be locked twice
            // by one thread, so a render that reads the items under it would hang.
            std::lock_guard<std::mutex> g(host.osdLock);
            // The whole state is set afresh, so no paused or held flag of an earlier row remains.
            host.osd = PlayingOsd();
            host.osd.videoMode = 14;
            host.osd.streamFps = 25;
            host.osd.playRate = row.playRate;
            host.osd.paused = row.paused;
            host.osd.held = row.held;
        }
        ASSERT_TRUE(display.RenderFrame());
        const QImage& c = display.ComposeImage();
        for (QPoint p : row.red) EXPECT_TRUE(IsRed(c.pixel(p.x(), 576 + p.y()))) << row.name << " " << p.x();
        for (QPoint p : row.notRed) EXPECT_FALSE(IsRed(c.pixel(p.x(), 576 + p.y()))) << row.name << " " << p.x();
    }
}

TEST_F(VideoDisplayTest, NothingIsDrawnWhileTheFrameTimeIsZeroAndNoGpsHidesSpeedAndPosition) {
    ASSERT_TRUE(display.Open());
    PaintDoubled(display, [](int, int) { return 16; });
    host.osd = PlayingOsd();
    // Zero stands for no frame time yet; it suppresses the rates and the symbol as well as the
    // date, although the state says running.
    host.frameTime = 0;
    ASSERT_TRUE(display.RenderFrame());
    EXPECT_EQ(CountRed(display.ComposeImage(), display.ComposeImage().rect()), 0);

    host.frameTime = 1270044309;
    host.osd.gpsValid = false;
    // The picture is not painted again: rendering composes from the buffer as it stands, so it can
    // be repeated with other items.
    ASSERT_TRUE(display.RenderFrame());
    const QImage& c = display.ComposeImage();
    // The box starts at column 300, right of the play symbol, which stays visible without GPS.
    EXPECT_EQ(CountRed(c, QRect(300, 576 - 40, 420, 40)), 0);
    EXPECT_GT(CountRed(c, QRect(500, 0, 220, 26)), 50);  // the date still is
}

TEST_F(VideoDisplayTest, SnapshotIsAJpegOfTheSurfaceSizeWithDateSpeedAndPositionOnly) {
    ASSERT_TRUE(display.Open());
    PaintDoubled(display, [](int, int) { return 16; });
    host.frameTime = 1270044309;
    host.osd = PlayingOsd();
    ASSERT_TRUE(display.RenderFrame());
    // The snapshot is not a copy of the composed image: the rates and the play symbol, both on
    // screen in this state, must be missing from it, as the counts on the saved file show.
    const QImage grabbed = display.GrabSnapshotBitmap(true);
    ASSERT_EQ(grabbed.size(), QSize(720, 576));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = SnapshotBaseName(static_cast<std::time_t>(1270044309));
    EXPECT_EQ(base, "QuenloImage-2010-03-31-14-05-09");
    std::string saved;
    // The base name has no extension, so the writer appends ".jpg" and reports the full name
    // through the last argument. The result is 1 for saved, 2 for failed and 0 when there was no
    // image.
    EXPECT_EQ(SaveSnapshotImage(grabbed, 1, dir.path().toStdString() + "/" + base, &saved), 1);
    EXPECT_EQ(saved, dir.path().toStdString() + "/QuenloImage-2010-03-31-14-05-09.jpg");

    QImageReader reader(QString::fromStdString(saved));
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    const QImage read = reader.read();
    ASSERT_EQ(read.size(), QSize(720, 576));
    // The file is read back after lossy compression, so a minimum of red pixels is asked for, not
    // equal pixels.
    EXPECT_GT(CountRed(read, QRect(500, 2, 215, 22)), 50);         // date
    EXPECT_GT(CountRed(read, QRect(300, 576 - 30, 410, 25)), 50);  // speed and position
    EXPECT_EQ(CountRed(read, QRect(0, 0, 300, 26)), 0);            // no rates
    // The box spans columns 10 to 39 and rows 541 to 565, which encloses the triangle's place at
    // columns 19 to 27 and rows 545 to 561.
    EXPECT_EQ(CountRed(read, QRect(10, 576 - 35, 30, 25)), 0);     // no symbol

    // A path that already ends in the extension, in any case, gets none appended.
    EXPECT_EQ(SaveSnapshotImage(grabbed, 1, dir.path().toStdString() + "/pic.JPG", &saved), 1);
    EXPECT_EQ(saved, dir.path().toStdString() + "/pic.JPG");
    // A folder that does not exist: the save fails; no image: nothing saved.
    EXPECT_EQ(SaveSnapshotImage(grabbed, 1, dir.path().toStdString() + "/missing/pic"), 2);
    EXPECT_EQ(SaveSnapshotImage(QImage(), 1, dir.path().toStdString() + "/none"), 0);
    EXPECT_FALSE(QFile::exists(dir.path() + "/none.jpg"));
}

TEST_F(VideoDisplayTest, SnapshotBeforeAnyPictureIsBlackAtTheDefaultSize) {
    host.pictureWidth = 0;
    host.pictureFieldHeight = 0;
    ASSERT_TRUE(display.Open());
    // No render comes before this, so the images must be black from opening on. With no picture
    // size known, the default of 720 x 1152 applies.
    const QImage grabbed = display.GrabSnapshotBitmap(true);
    ASSERT_EQ(grabbed.size(), QSize(720, 1152));
    EXPECT_TRUE(IsBlack(grabbed.pixel(360, 576)));
}

TEST_F(VideoDisplayTest, OffscreenHandsTheSinkFramesOfExactlyTheOutputSizeOnlyWhileExporting) {
    struct Row {
        const char* name;
        bool exporting;
        int outputWidth, outputHeight;
        int frames;
    };
    // Whatever the relation of output to surface, the sink must get frames of the output size,
    // smaller or larger. An output size of 0 x 0 yields no frame even while exporting, yet the
    // render calls still succeed.
    const Row rows[] = {
        {"NotExporting", false, 720, 576, 0}, {"SurfaceSize", true, 720, 576, 3},
        {"SmallerCut", true, 352, 288, 3},    {"LargerThanTheSurface", true, 800, 600, 3},
        {"NoOutputSize", true, 0, 0, 0},
    };
    for (const Row& row : rows) {
        // A new host and display for each row, so the sink's list and the presented count start
        // empty.
        DisplayTestHost h;
        h.exporting = row.exporting;
        h.outputWidth = row.outputWidth;
        h.outputHeight = row.outputHeight;
        h.frameTime = 1270044309;
        CVideoDisplay offscreen(&h);
        ASSERT_TRUE(offscreen.OpenOffscreen()) << row.name;
        PaintDoubled(offscreen, [](int, int) { return 16; });
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(offscreen.RenderOffscreenFrame()) << row.name;
        ASSERT_EQ(static_cast<int>(h.sinkSizes.size()), row.frames) << row.name;
        for (const QSize& s : h.sinkSizes) EXPECT_EQ(s, QSize(row.outputWidth, row.outputHeight)) << row.name;
        EXPECT_EQ(h.framesReady, 0) << row.name;  // never presented
        // The export's frames carry the date.
        EXPECT_GT(CountRed(offscreen.ComposeImage(), QRect(500, 2, 215, 22)), 50) << row.name;
    }
}

TEST(RateLabel, NamesTheRateSettingOrFallsBackToTheCount) {
    struct Row {
        const char* name;
        float rate;
        int mode;
        const char* label;
    };
    // Mode 10 uses the NTSC settings; 14 and also 6 use the PAL ones. The label is the setting,
    // not the rounded rate: 13.8 gives "10 fps" and 28 gives "20 fps". A rate between settings,
    // such as 8 in NTSC, returns the text passed in. The ends of a range do not belong to it, so
    // 4.2 in PAL falls back too.
    const Row rows[] = {
        {"NtscOwnRate", 13.8f, 10, "10 fps"},
        {"NtscSlowest", 1.8f, 10, "1 fps"},
        {"NtscTwentyEight", 28.f, 10, "20 fps"},
        {"NtscTwentyFive", 25.f, 10, "25 fps"},
        {"NtscThirty", 30.f, 10, "30 fps"},
        {"NtscGap", 8.f, 10, "count"},
        {"PalOne", 1.f, 14, "1 fps"},
        {"PalFive", 5.f, 14, "5 fps"},
        {"PalBoundsExclusive", 4.2f, 14, "count"},
        {"PalHasNoThirty", 30.f, 14, "count"},
        {"PalSixty", 60.f, 14, "count"},
        {"OtherModeIsPal", 25.f, 6, "25 fps"},
    };
    for (const Row& row : rows) EXPECT_EQ(CVideoDisplay::RateLabel(row.rate, row.mode, "count"), row.label) << row.name;
}

}  // namespace

namespace {

struct SnapshotReasonRow {
    std::string name;
    bool withImage;
    SnapshotImageType type;
    // Makes the path to save to inside a fresh folder.
    std::string (*path)(const std::string& folder);
    SnapshotFailure failure;
    // The older numeric result: 1 for saved, 0 for nothing to save, and 2 for the failures in
    // between, whatever their reason.
    int code;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the row type;
// without it a failing row would be printed as raw bytes.
void PrintTo(const SnapshotReasonRow& row, std::ostream* os) { *os << row.name; }

class SnapshotReason : public testing::TestWithParam<SnapshotReasonRow> {};

TEST_P(SnapshotReason, TellsWhyNothingWasSaved) {
    const SnapshotReasonRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image;
    if (row.withImage) {
        image = QImage(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
    }
    // The path function runs here, with the folder in place; for one row it also creates the file
    // that stands in the folder's way.
    const SnapshotResult result = WriteSnapshotImage(image, row.type, row.path(dir.path().toStdString()));
    EXPECT_EQ(result.failure, row.failure) << result.detail;
    EXPECT_EQ(result.Code(), row.code);
    // Ties the reported path to the disk: it names a real file exactly when no failure is given.
    // An empty path counts as not existing.
    EXPECT_EQ(QFileInfo::exists(QString::fromStdString(result.path)), row.failure == SnapshotFailure::None);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, SnapshotReason,
    testing::Values(
        SnapshotReasonRow{"saved_as_png", true, SnapshotImageType::Png, [](const std::string& d) { return d + "/pic"; },
                          SnapshotFailure::None, 1},
        SnapshotReasonRow{"no_picture_yet", false, SnapshotImageType::Jpeg,
                          [](const std::string& d) { return d + "/pic"; }, SnapshotFailure::NothingToSave, 0},
        SnapshotReasonRow{"missing_folder", true, SnapshotImageType::Jpeg,
                          [](const std::string& d) { return d + "/missing/pic"; }, SnapshotFailure::MissingFolder, 2},
        SnapshotReasonRow{"folder_is_a_file", true, SnapshotImageType::Jpeg,
                          [](const std::string& d) {
                              // Leaves an empty file named like the parent folder; the destructor
                              // closes it. A parent that exists but is no folder is reported like
                              // a missing one.
                              QFile file(QString::fromStdString(d + "/plain"));
                              (void)file.open(QIODevice::WriteOnly);
                              return d + "/plain/pic";
                          },
                          SnapshotFailure::MissingFolder, 2},
        SnapshotReasonRow{"no_writer_for_the_type", true, static_cast<SnapshotImageType>(7),
                          [](const std::string& d) { return d + "/pic"; }, SnapshotFailure::UnknownType, 2}),
    [](const testing::TestParamInfo<SnapshotReasonRow>& info) { return info.param.name; });

// A failed write or close of the new file is reported with its reason; an earlier snapshot of
// the same name keeps its bytes and no temporary file stays beside it.
TEST(SnapshotFault, IsReportedWithTheEarlierFileUnchanged) {
    // The error number decides the reason: ENOSPC becomes NoSpace, while EIO on close becomes
    // WriteFailed. Both share the numeric code 2.
    struct Row {
        const char* edge;
        FileFaultPlan plan;
        SnapshotFailure failure;
    } rows[] = {
        {"write_fails_card_full", {.failingWrite = 1, .error = ENOSPC}, SnapshotFailure::NoSpace},
        {"close_fails_late", {.failingClose = 1, .error = EIO}, SnapshotFailure::WriteFailed},
    };
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    for (const Row& row : rows) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString earlier = dir.path() + "/pic.png";
        {
            // This is the very name the save will aim at, "pic" plus the extension for PNG. The
            // braces close the file, so its three bytes are on disk before the save starts.
            QFile file(earlier);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        SnapshotResult result;
        {
            // The fault is limited to the save by the inner braces, and the result is declared
            // outside them so that it can be checked once the fault is lifted.
            ScopedFileFault fault(row.plan);
            result = WriteSnapshotImage(image, SnapshotImageType::Png, dir.path().toStdString() + "/pic");
        }
        EXPECT_EQ(result.failure, row.failure) << row.edge << ": " << result.detail;
        EXPECT_EQ(result.Code(), 2) << row.edge;
        // The detail must carry the system's own text for the injected error, so the cause reaches
        // whoever reads the message.
        EXPECT_NE(result.detail.find(std::strerror(row.plan.error)), std::string::npos)
            << row.edge << ": " << result.detail;
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << row.edge;
        EXPECT_EQ(file.readAll(), QByteArray("old")) << row.edge;
        // Hidden files are listed too, since a leftover temporary file with a leading dot would
        // otherwise go unnoticed. The joined list equals "pic.png" only if that is the sole file.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString(), "pic.png")
            << row.edge;
    }
}

}  // namespace
