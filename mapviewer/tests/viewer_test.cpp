// The viewer window and its overlay: the start-up chain on a written map folder,
// one window per process, closing and opening again, records, clicks and keys,
// the overlay's geometry, hit tests, arrow and texts, and screenshots.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

#include "DrawState.h"
#include "DrawView.h"
#include "MapDbSupport.h"
#include "MapProcess.h"
#include "Overlay.h"
#include "RoadNames.h"
#include "VehicleTrack.h"
#include "View.h"
#include "ViewerWindow.h"
#include "io/FileIo.h"
#include "mapfolder/ColorIni.h"
#include "mapfolder/FileList.h"

namespace {

// Builds the QApplication on the first call and hands out the same one afterwards. The platform
// name has to be in the environment before the constructor, because Qt picks its platform plugin
// there. The object is not deleted, so it outlives the tests that use it.
QApplication& App() {
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication takes argc by reference and keeps using argv, so both need static storage;
        // locals of the lambda would dangle as soon as it returned.
        static int argc = 1;
        static char name[] = "mapvane_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The date and time are fixed, so records made here share one second and therefore one screenshot
// name, 20261217090503. The screenshot tests rely on that to aim a second write at an existing
// file.
VehicleRecord Record(float lon, float lat, int append, float heading = 0, float speed = 0) {
    VehicleRecord r{};
    r.longitude = lon;
    r.latitude = lat;
    r.speed = speed;
    r.heading = heading;
    r.date = 20261217;
    r.hour = 9;
    r.minute = 5;
    r.second = 3;
    r.append = append;
    return r;
}

// sendEvent delivers the key before it returns, so a test can check the result on the next line
// without running the event loop.
void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Sends press and release at a point in the widget's own coordinates. The button state of the
// release is NoButton, since Qt reports the buttons still held after the event.
void Click(QWidget* w, int x, int y) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, y), QPointF(x, y), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x, y), QPointF(x, y), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Runs the deferred deletion of a closed window, as the event loop would.
void Settle() {
    // Deferred deletes are asked for by type because processEvents() does not carry them out when
    // no event loop is running, and none runs in these tests.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A map folder with the sample map, fonts and colours; the file system is not
// opened here, the viewer does that.
class Viewer : public ::testing::Test {
protected:
    // The application object comes first because no widget can exist without it. mkdtemp writes
    // the chosen name over the X characters, so the pattern must be a writable array and not a
    // string literal.
    void SetUp() override {
        App();
        char pattern[] = "/tmp/mapvane-viewer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::string error;
        ASSERT_TRUE(mapfolder::WriteMapFolder(dir_, maptest::TinyMap(), &error)) << error;
        maptest::PutRoadNameFonts(dir_);
        Put("COLOR.INI", mapfolder::MakeColorIni(mapfolder::DefaultColors()));
    }
    // Closes a window the test left open, then runs its deletion, and only after that removes the
    // folder. A window that survived would be met by the next test, whose own open would then
    // change nothing.
    void TearDown() override {
        if (QWidget* w = frame_.GetViewFrameHandle()) Key(w, Qt::Key_Escape);
        Settle();
        EXPECT_EQ(frame_.GetViewFrameHandle(), nullptr);
        std::filesystem::remove_all(dir_);
    }
    // A failing ASSERT in a void helper returns from the helper alone; the calling test goes on.
    // The same holds for Send().
    void Put(const std::string& name, const mapfolder::Bytes& bytes) {
        std::string error;
        ASSERT_TRUE(mapfolder::WriteFile(dir_, name, bytes, &error)) << error;
    }
    QWidget* Open() {
        frame_.OpenViewFrame(nullptr, dir_.c_str());
        return frame_.GetViewFrameHandle();
    }
    // Delivers to whichever window the process has open now, so Open() has to come first. It also
    // requires the record to be accepted, which is true even for a window whose start-up failed.
    void Send(const VehicleRecord& r) { ASSERT_TRUE(frame_.DeliverVehicleRecord(frame_.GetViewFrameHandle(), r)); }
    // Reads the back buffer, not the widget, and dereferences the canvas without a check: valid
    // only while a window with a canvas is open.
    TColor At(int x, int y) { return maptest::PixelOf(*GetDrawCanvas(), x, y); }

    // Does not own the window. The handle belongs to the process, so another CGISViewerFrame
    // reports the same one.
    CGISViewerFrame frame_;
    std::string dir_;
};

// ------------------------------------------------------------------ the window

struct PlaceRow {
    const char* name;
    // Areas are given as x, y, width, height; left and top are the expected window corner.
    ViewerArea screen, available;
    int left, top;
};
// GoogleTest finds this overload by the argument's namespace and prints the row's name in failure
// messages instead of its raw bytes.
void PrintTo(const PlaceRow& row, std::ostream* os) { *os << row.name; }
class ViewerPlace : public ::testing::TestWithParam<PlaceRow> {};

// The expected corners follow from an 800 x 600 window: left is half the screen width, top centres
// it, and both are then pulled into the available area. For 1280 x 1024, 640 + 800 passes 1280, so
// left becomes 1280 - 800 = 480, and top is (1024 - 600) / 2 = 212.
TEST_P(ViewerPlace, OpensAtHalfTheScreenWidthMovedInsideTheAvailableArea) {
    const PlaceRow& row = GetParam();
    // No row expects -1, so an output the function left unset fails the test.
    int left = -1, top = -1;
    ViewerOpenPosition(row.screen, row.available, &left, &top);
    EXPECT_EQ(left, row.left);
    EXPECT_EQ(top, row.top);
}
// With a panel on the right, 800 + 800 passes 1560 and left drops to 760. With one at the top,
// (640 - 600) / 2 = 20 lies under the panel and is raised to 32. In the smallest area the right
// and bottom limits would give negative corners, so the area's own left and top win.
INSTANTIATE_TEST_SUITE_P(
    Table, ViewerPlace,
    ::testing::Values(
        // Wide enough: the placement as it always was.
        PlaceRow{"wide_screen_keeps_half_its_width", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 960, 240},
        // 1280 wide: half the width would put the right 160 pixels off the screen.
        PlaceRow{"screen_1280_wide_moves_left", {0, 0, 1280, 1024}, {0, 0, 1280, 1024}, 480, 212},
        PlaceRow{"panel_on_the_right_is_not_covered", {0, 0, 1600, 900}, {0, 0, 1560, 900}, 760, 150},
        PlaceRow{"panel_at_the_top_is_not_covered", {0, 0, 1920, 640}, {0, 32, 1920, 608}, 960, 32},
        PlaceRow{"second_screen_to_the_right", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 2400, 212},
        // Smaller than the window: its caption with the close box stays on the screen.
        PlaceRow{"area_smaller_than_the_window_keeps_the_caption", {0, 0, 640, 480}, {0, 24, 640, 456}, 0, 24}),
    [](const ::testing::TestParamInfo<PlaceRow>& info) { return std::string(info.param.name); });

TEST_F(Viewer, OpensInsideTheScreensAvailableArea) {
    QWidget* window = Open();
    ASSERT_NE(window, nullptr);
    const QScreen* screen = window->screen();
    ASSERT_NE(screen, nullptr);
    // The size is that of the window with its frame, 800 x 600; pos() counts the frame too, while
    // size() would give only the client area.
    const QRect outer(window->pos(), QSize(800, 600));
    EXPECT_TRUE(screen->availableGeometry().contains(outer))
        << "frame at " << outer.x() << "," << outer.y() << " on a screen of " << screen->availableGeometry().width()
        << " x " << screen->availableGeometry().height();
}

TEST_F(Viewer, NoHandleBeforeOpenAndAfterEachCloseAndReopenStartsEmptyAtZoom3) {
    ASSERT_EQ(frame_.GetViewFrameHandle(), nullptr);
    QWidget* first = Open();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetViewerStage(), ViewerStage::Ready) << GetViewerStartupError();
    EXPECT_EQ(first->windowTitle(), QString("Plenix-navi DVR Viewer"));
    // The library's own icon (the artwork tool's picture, compiled in).
    const QImage icon(VISTREL_SOURCE_DIR "/mapviewer/res/2005-icon.png");
    ASSERT_FALSE(icon.isNull());
    // Both pictures are brought to one pixel format first, so the comparison is about colours and
    // not about how the pixmap happened to store them.
    EXPECT_EQ(first->windowIcon().pixmap(icon.size()).toImage().convertToFormat(QImage::Format_ARGB32),
              icon.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(first->size(), QSize(VIEWER_CLIENT_WIDTH, VIEWER_CLIENT_HEIGHT));
    EXPECT_EQ(GetZoomLevel(), 3);
    Send(Record(120.05f, 23.05f, 1));
    Send(Record(120.051f, 23.05f, 1));
    // The point lies in the minus box, which spans y 273 to 309 at this client height. Leaving
    // zoom level 3 here makes the later check for level 3 prove a reset and not just an untouched
    // value.
    Click(first, 34, 290);  // "-": level 4
    EXPECT_EQ(GetZoomLevel(), 4);
    EXPECT_EQ(GetTrackCount(), 2);

    // A second open, even on another folder, changes nothing.
    frame_.OpenViewFrame(nullptr, "/nonexistent");
    EXPECT_EQ(frame_.GetViewFrameHandle(), first);
    EXPECT_EQ(GetViewerStage(), ViewerStage::Ready);
    EXPECT_EQ(GetTrackCount(), 2);

    Key(first, Qt::Key_Escape);
    EXPECT_EQ(frame_.GetViewFrameHandle(), nullptr) << "gone at once, before the window object is deleted";
    EXPECT_FALSE(frame_.DeliverVehicleRecord(first, Record(120.05f, 23.05f, 1))) << "a stale handle is refused";
    Settle();
    // Checked after Settle() because Escape only retires the handle at once; the window object,
    // and the canvas with it, goes in the deferred deletion.
    EXPECT_EQ(GetDrawCanvas(), nullptr);
    // Either outcome passes: an empty map folder name, or a name still present with no map loaded.
    EXPECT_EQ(GetMapDir()[0] == 0 || !IsMapLoaded(), true);

    QWidget* second = Open();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetViewerStage(), ViewerStage::Ready);
    // Track, zoom and following are read through free functions, not from a window object, so
    // values from the first window would show up here if opening did not reset them.
    EXPECT_EQ(GetTrackCount(), 0);
    EXPECT_EQ(GetZoomLevel(), 3);
    EXPECT_EQ(GetFollowVehicle(), 1);
}

// The handle is read back through frame_, which opened nothing itself. The second check is needed
// because two null handles would compare equal as well.
TEST_F(Viewer, DestroyingTheFrameObjectLeavesTheWindowOpen) {
    QWidget* w = nullptr;
    {
        CGISViewerFrame other;
        other.OpenViewFrame(nullptr, dir_.c_str());
        w = other.GetViewFrameHandle();
    }
    EXPECT_EQ(frame_.GetViewFrameHandle(), w);
    EXPECT_NE(w, nullptr);
}

// Deleting the owner destroys the window within the same call, so handle and canvas are checked
// without Settle(), unlike after Escape.
TEST_F(Viewer, OwnerDestructionClosesAndFrees) {
    auto* owner = new QWidget;
    frame_.OpenViewFrame(owner, dir_.c_str());
    ASSERT_NE(frame_.GetViewFrameHandle(), nullptr);
    delete owner;
    EXPECT_EQ(frame_.GetViewFrameHandle(), nullptr);
    EXPECT_EQ(GetDrawCanvas(), nullptr);
}

TEST_F(Viewer, RecordWithAppendZeroClearsTrackAndKeepsPicture) {
    Open();
    Send(Record(120.05f, 23.05f, 1));
    Send(Record(120.0505f, 23.05f, 1));
    // Copies the whole buffer, stride times height bytes, because frames are drawn in place and a
    // pointer to the old picture would simply show the new one.
    const std::vector<uint8_t> before(GetDrawCanvas()->pData,
                                      GetDrawCanvas()->pData + GetDrawCanvas()->stride * GetDrawCanvas()->height);
    Send(Record(120.06f, 23.06f, 0));
    EXPECT_EQ(GetTrackCount(), 0);
    // The current record is emptied, not replaced: 0 is expected here and not the 120.06 of the
    // record just sent.
    EXPECT_EQ(GetCurrentRecord().longitude, 0.0f);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), GetDrawCanvas()->pData)) << "no frame is drawn";
}

// Such values have no defined conversion to integer pixels, so the drawing has to cope with them
// first. The records are still kept, which gives a track of 3, and the last one carries its NaN
// longitude into the position text.
TEST_F(Viewer, NotANumberOrInfiniteHeadingAndSpeedDrawAFrame) {
    Open();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Send(Record(120.05f, 23.05f, 1, nan, inf));
    Send(Record(120.05f, 23.05f, 1, -inf, nan));
    Send(Record(nan, inf, 1, 1e30f, -1e30f));
    EXPECT_EQ(GetTrackCount(), 3);
    char text[160];
    FormatPosition(text, sizeof text);
    EXPECT_NE(std::string(text).find("nan"), std::string::npos);
}

TEST_F(Viewer, NamesAreDrawnFromTheFirstFrameWithAPosition) {
    Open();
    Send(Record(120.05f, 23.05f, 1));
    int cols = 0, rows = 0;
    const uint8_t* grid = GetLabelGrid(&cols, &rows);
    ASSERT_NE(grid, nullptr) << "the label grid exists for the first frame";
    // The division drops a partial block at the right edge, so the grid covers whole blocks only.
    EXPECT_EQ(cols, int(VIEWER_CLIENT_WIDTH) / int(LABEL_BLOCK));
    int taken = 0;
    // Counts occupied cells without saying which, so the test does not depend on where names are
    // placed.
    for (int i = 0; i < cols * rows; ++i) taken += grid[i] != LABEL_FREE;
    EXPECT_GT(taken, 0) << "names took places on the grid";
}

struct StartupRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; they get the folder as
    // their argument.
    void (*damage)(const std::string& dir);
    ViewerStage stage;
    const char* reason;  // a piece of the reason the window shows
    const char* logged;  // a piece of the diagnostics
};

void PrintTo(const StartupRow& row, std::ostream* os) { *os << row.name; }

// Viewer is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ViewerStartup : public Viewer, public ::testing::WithParamInterface<StartupRow> {};

// SetUp() has written a good folder, which the row then spoils before the window opens. The
// capture starts before Open() too, because the diagnostics are written during start-up.
TEST_P(ViewerStartup, StopsWithAReasonAndIgnoresInputButEscapeCloses) {
    const StartupRow& row = GetParam();
    row.damage(dir_);
    maptest::DebugCapture capture;
    QWidget* w = Open();
    ASSERT_NE(w, nullptr) << "the window stays open";
    EXPECT_EQ(GetViewerStage(), row.stage);
    EXPECT_NE(std::string(GetViewerStartupError()).find(row.reason), std::string::npos) << GetViewerStartupError();
    EXPECT_TRUE(capture.Contains(row.logged)) << capture.text();
    // The record is accepted, as Send() requires, but not stored: the track count stays 0.
    Send(Record(120.05f, 23.05f, 1));
    EXPECT_EQ(GetTrackCount(), 0);
    // These points are the pad's centre and the plus button of a working window. The P key after
    // them would create the Screenshot folder if input still got through.
    Click(w, 34, 34);
    Click(w, 34, 100);
    Key(w, Qt::Key_P);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/Screenshot"));
    w->grab();  // paints the reason
    Key(w, Qt::Key_Escape);
    EXPECT_EQ(frame_.GetViewFrameHandle(), nullptr);
}

// The rows separate a list that is missing, one that can be read but names no Map file, one whose
// name leaves the folder, and a good list whose map is cut to 200 bytes. Only the last reaches
// LoadMapFile and the DamagedMap stage.
INSTANTIATE_TEST_SUITE_P(
    Failures, ViewerStartup,
    ::testing::Values(
        StartupRow{"no_filelist", [](const std::string& d) { std::filesystem::remove(d + "/FileList.cfg"); },
                   ViewerStage::NoFileList, "FileList.cfg", "fp_Open: open"},
        StartupRow{"damaged_map", [](const std::string& d) { std::filesystem::resize_file(d + "/Map.dat", 200); },
                   ViewerStage::DamagedMap, "is damaged: Map.dat", "LoadMapFile:"},
        StartupRow{
            "filelist_climbing_out",
            [](const std::string& d) {
                std::string error;
                mapfolder::WriteFile(d, "FileList.cfg", mapfolder::MakeFileList({{"Map", "../Map.dat"}}), &error);
            },
            ViewerStage::NoFileList, "FileList.cfg", "'../Map.dat' names a file outside the map folder"},
        // Read to its end, but no Map line in it: the names an earlier list gave do not count.
        StartupRow{"filelist_of_random_bytes",
                   [](const std::string& d) {
                       // The fixed seed gives the same 600 bytes on each run, so a failure can be
                       // repeated.
                       std::mt19937 random(45);
                       mapfolder::Bytes noise(600);
                       for (auto& byte : noise) byte = uint8_t(random());
                       std::string error;
                       mapfolder::WriteFile(d, "FileList.cfg", noise, &error);
                   },
                   ViewerStage::NoFileList, "No usable FileList.cfg", "FileList.cfg names no Map file"},
        StartupRow{"packed_filelist_cut_to_ten_bytes",
                   [](const std::string& d) {
                       // The list is packed whole and then only its first ten bytes are written,
                       // so the file starts like a real packed list but ends far too early.
                       const mapfolder::Bytes packed =
                           mapfolder::PackContainer(mapfolder::MakeFileList({{"Map", "Map.dat"}}), 64);
                       std::string error;
                       mapfolder::WriteFile(d, "FileList.cfg", mapfolder::Bytes(packed.begin(), packed.begin() + 10),
                                            &error);
                   },
                   ViewerStage::NoFileList, "No usable FileList.cfg", "FileList.cfg names no Map file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Viewer, MapFolderPathLongerThanTheFileLayerTakesIsRefusedWithAMessage) {
    // The last component alone has MAP_DIR_MAX characters, so with dir_ in front the path is over
    // the limit. The folder is really created, which makes its length, and not its absence, the
    // cause of the refusal.
    const std::string longDir = dir_ + "/" + std::string(MAP_DIR_MAX, 'd');
    std::filesystem::create_directories(longDir);
    frame_.OpenViewFrame(nullptr, longDir.c_str());
    ASSERT_NE(frame_.GetViewFrameHandle(), nullptr);
    EXPECT_EQ(GetViewerStage(), ViewerStage::BadMapFolder);
    EXPECT_NE(std::string(GetViewerStartupError()).find("too long"), std::string::npos);
}

// The bytes are a four-byte header, width and height with the low byte first, then three bytes per
// pixel. {2, 0, 1, 0} means 2 x 1, so 6 pixel bytes must follow; with 5 the file is refused.
struct LogoRow {
    const char* name;
    std::vector<uint8_t> bytes;
    bool loads;
};

void PrintTo(const LogoRow& row, std::ostream* os) { *os << row.name; }

// Uses the plain map folder fixture, since LoadLogo needs no window.
class LogoLoad : public maptest::MapFolderTest, public ::testing::WithParamInterface<LogoRow> {};

TEST_P(LogoLoad, TakesOnlyAWholeImage) {
    const LogoRow& row = GetParam();
    Put("Logo.img", row.bytes);
    TImage* logo = LoadLogo("Logo.img");
    EXPECT_EQ(logo != nullptr, row.loads);
    // The caller owns the image and releases it with std::free, which accepts null, so refused
    // rows need no branch.
    std::free(logo);
}

INSTANTIATE_TEST_SUITE_P(Files, LogoLoad,
                         ::testing::Values(LogoRow{"two_by_one_whole", {2, 0, 1, 0, 1, 2, 3, 4, 5, 6}, true},
                                           LogoRow{"one_pixel_short_of_its_size", {2, 0, 1, 0, 1, 2, 3, 4, 5}, false},
                                           LogoRow{"header_only_claiming_pixels", {200, 0, 100, 0}, false},
                                           LogoRow{"shorter_than_header", {1, 0}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class LogoName : public maptest::MapFolderTest {};

// An empty name would name the map folder itself, which opens for reading.
TEST_F(LogoName, EmptyNameOpensNothing) {
    maptest::DebugCapture capture;
    FILE* f = fp_Open("", "rb");
    EXPECT_EQ(f, nullptr);
    // Closes a stream that should not have opened, so a failure here does not leak it into later
    // tests.
    if (f) fp_Close(&f);
    EXPECT_EQ(LoadLogo(""), nullptr);
}

// ------------------------------------------------------------------ the overlay

struct ZoomBarRow {
    int height;
    // The rows fit a length of a quarter of the height, rounded up to a multiple of 11, and a step
    // of an eleventh of that. Height 600 gives 150, rounded up to 154, and step 14; the first tick
    // is 122 + 14 = 136 and the minus box starts at 130 + 154 = 284.
    int length, step, firstTick, minusTop;
};

// A row is named by the window height it lays the bar out for.
void PrintTo(const ZoomBarRow& row, std::ostream* os) { *os << "window height " << row.height; }

class ZoomBar : public ::testing::TestWithParam<ZoomBarRow> {};

TEST_P(ZoomBar, GeometryForAWindowHeight) {
    const ZoomBarRow& row = GetParam();
    const TZoomBarGeometry g = ZoomBarGeometry(row.height);
    EXPECT_EQ(g.length, row.length);
    EXPECT_EQ(g.step, row.step);
    EXPECT_EQ(122 + g.step, row.firstTick);
    // Drawing the bar is what places the minus box for this canvas height, so the box is read only
    // afterwards.
    maptest::OwnedCanvas c(200, row.height, 0);
    DrawZoomBar(c.get());
    const TControlBox minus = GetControlBox(CONTROL_ZOOM_OUT);
    EXPECT_EQ(minus.top, row.minusTop);
    EXPECT_EQ(minus.bottom, row.minusTop + 36);
    // The control boxes outlive the canvas, so they are reset to keep this row's layout out of
    // later tests.
    ResetOverlay();
}

INSTANTIATE_TEST_SUITE_P(Heights, ZoomBar,
                         ::testing::Values(ZoomBarRow{572, 143, 13, 135, 273}, ZoomBarRow{600, 154, 14, 136, 284},
                                           ZoomBarRow{400, 110, 10, 132, 240}, ZoomBarRow{44, 11, 1, 123, 141}),
    [](const auto& info) { return "height_" + std::to_string(info.param.height); });

struct HitRow {
    const char* name;
    int x, y;
    // The index of the control box that is hit, or -1 when the point lies in none.
    int index;
};

void PrintTo(const HitRow& row, std::ostream* os) { *os << row.name; }

class HitTest : public Viewer, public ::testing::WithParamInterface<HitRow> {};

TEST_P(HitTest, FirstBoxContainingThePoint) {
    Open();  // the first frame sets the boxes (572 pixels high)
    EXPECT_EQ(HitTestControl(GetParam().x, GetParam().y), GetParam().index);
}

// Box edges count as inside on both ends. The plus box runs from (16, 82) to (52, 118), so x = 53
// misses it; the minus box ends at y = 309, so 310 misses.
INSTANTIATE_TEST_SUITE_P(Points, HitTest,
                         ::testing::Values(HitRow{"pad_centre", 34, 34, 6}, HitRow{"between_pad_arrows", 20, 30, -1},
                                           HitRow{"plus_top_left", 16, 82, 0}, HitRow{"plus_bottom_right", 52, 118, 0},
                                           HitRow{"right_of_plus", 53, 100, -1}, HitRow{"minus_top", 34, 273, 1},
                                           HitRow{"minus_bottom", 34, 309, 1}, HitRow{"below_minus", 34, 310, -1},
                                           HitRow{"west_arrow", 9, 34, 2}, HitRow{"north_arrow", 34, 9, 3},
                                           HitRow{"east_arrow", 59, 34, 4}, HitRow{"south_arrow", 34, 59, 5},
                                           HitRow{"map_middle", 400, 300, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PanRow {
    const char* name;
    int x, y;  // click
    // Expected move of the view centre in world units, where y grows to the north: the north arrow
    // gives +37, although the screen's y grows downwards.
    int dx, dy;
};

void PrintTo(const PanRow& row, std::ostream* os) { *os << row.name; }

class Pan : public Viewer, public ::testing::WithParamInterface<PanRow> {};

TEST_P(Pan, ArrowMovesTheCentreAndTurnsFollowingOff) {
    QWidget* w = Open();
    Send(Record(120.05f, 23.05f, 1));
    // Taken after the record, because following has by then moved the view centre to the vehicle.
    const TPoint centre = GetViewCentre(), arrow = GetArrowPosition();
    Click(w, GetParam().x, GetParam().y);
    EXPECT_EQ(GetFollowVehicle(), 0);
    EXPECT_EQ(GetViewCentre().x - centre.x, GetParam().dx);
    EXPECT_EQ(GetViewCentre().y - centre.y, GetParam().dy);
    // The track keeps growing; the arrow stays where following stopped.
    Send(Record(120.052f, 23.05f, 1));
    EXPECT_EQ(GetTrackCount(), 2);
    EXPECT_EQ(GetArrowPosition().x, arrow.x);
    EXPECT_EQ(GetArrowPosition().y, arrow.y);
    Click(w, 34, 34);  // centre: follow again
    EXPECT_EQ(GetFollowVehicle(), 1);
    // The centre jumps to the newest record, the one that came in while following was off, and not
    // to the place where the arrow had stopped.
    EXPECT_EQ(GetViewCentre().x, RecordWorldPoint(GetCurrentRecord()).x);
}

INSTANTIATE_TEST_SUITE_P(Arrows, Pan,
                         ::testing::Values(PanRow{"north_37_at_level3", 34, 12, 0, 37}, PanRow{"south", 34, 55, 0, -37},
                                           PanRow{"west", 12, 34, -37, 0}, PanRow{"east", 55, 34, 37, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Viewer, ZoomClicksAtTheFirstAndLastLevelDrawNoNewFrame) {
    QWidget* w = Open();
    Send(Record(120.05f, 23.05f, 1));
    for (int i = 0; i < 3; ++i) Click(w, 34, 100);  // "+" to level 0
    ASSERT_EQ(GetZoomLevel(), 0);
    // A marker pixel in the middle of the map, away from the controls. A new frame would paint
    // over it, so finding it unchanged after the click shows that nothing was drawn.
    g_PutPixel(GetDrawCanvas(), 400, 300, 0x123456);
    Click(w, 34, 100);
    EXPECT_EQ(GetZoomLevel(), 0);
    EXPECT_EQ(At(400, 300), 0x123456u) << "no frame was drawn";
    // Nine clicks lead from level 0 to level 9, the last; the marker is then set again for the
    // other end of the range.
    for (int i = 0; i < 9; ++i) Click(w, 34, 290);
    ASSERT_EQ(GetZoomLevel(), 9);
    g_PutPixel(GetDrawCanvas(), 400, 300, 0x123456);
    Click(w, 34, 290);
    EXPECT_EQ(GetZoomLevel(), 9);
    EXPECT_EQ(At(400, 300), 0x123456u);
}

struct HeadingRow {
    const char* name;
    float heading;
    int forwardX, forwardY;  // unit direction of travel on screen
};

void PrintTo(const HeadingRow& row, std::ostream* os) { *os << row.name; }

class Heading : public Viewer, public ::testing::WithParamInterface<HeadingRow> {};

// Pixels around the vehicle's screen point S: beyond the tip lies the map, on the
// axis the arrow, on the left of travel the light half, on the right the dark one.
TEST_P(Heading, ArrowPointsTheWayOfTravel) {
    Open();
    Send(Record(120.05f, 23.05f, 1, GetParam().heading));
    const TViewParam view = GetLastViewParam();
    TPoint world = RecordWorldPoint(GetCurrentRecord()), s;
    WorldToScreen(&world, &s, 0, view);
    const int fx = GetParam().forwardX, fy = GetParam().forwardY;
    // Turns the travel direction a quarter to the left on screen. North (0, -1) gives (-1, 0),
    // which is west; east (1, 0) gives (0, -1), which is up.
    const int lx = fy, ly = -fx;  // left of travel (y grows downwards)
    // Eleven pixels ahead is past the tip, so neither half's colour nor white may appear; an arrow
    // drawn backwards or too long fails here.
    const TColor beyond = At(s.x + 11 * fx, s.y + 11 * fy);
    EXPECT_NE(beyond, ARROW_LEFT_HALF);
    EXPECT_NE(beyond, ARROW_RIGHT_HALF);
    EXPECT_NE(beyond, 0xFFFFFFu);
    const TColor axis = At(s.x + 3 * fx, s.y + 3 * fy);
    EXPECT_TRUE(axis == ARROW_SPINE || axis == 0xFFFFFFu) << std::hex << axis;
    // Five pixels back and three to the side. Heading north, the light half is read at (s.x - 3,
    // s.y + 5) and the dark one at (s.x + 3, s.y + 5), so a mirrored arrow is caught.
    EXPECT_EQ(At(s.x - 5 * fx + 3 * lx, s.y - 5 * fy + 3 * ly), ARROW_LEFT_HALF);
    EXPECT_EQ(At(s.x - 5 * fx - 3 * lx, s.y - 5 * fy - 3 * ly), ARROW_RIGHT_HALF);
}

// Headings outside 0 to 360 are brought back by one turn: -90.7 + 360 = 269.3, close enough to
// west for these pixels, and 450 - 360 = 90 is east.
INSTANTIATE_TEST_SUITE_P(
    Headings, Heading,
    ::testing::Values(HeadingRow{"north", 0, 0, -1}, HeadingRow{"east", 90, 1, 0}, HeadingRow{"south", 180, 0, 1},
                      HeadingRow{"negative_is_turned_once_west", -90.7f, -1, 0},
                      HeadingRow{"whole_turn_more_is_east", 450, 1, 0},
                      HeadingRow{"not_a_number_draws_north", std::numeric_limits<float>::quiet_NaN(), 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Viewer, PositionSpeedAndDateTexts) {
    Open();
    // Latitude is written first although longitude is the first argument here. The date number
    // 20261217 is split into year, month and day, and hour 9 is padded to 09 in both the text and
    // the file name.
    Send(Record(121.56f, 25.03f, 1, 0, 48.5f));
    char text[160];
    FormatPosition(text, sizeof text);
    EXPECT_STREQ(text, "25.03000 N 121.56000 E\t  48.50Km");
    FormatDateTime(text, sizeof text);
    EXPECT_STREQ(text, "2026/12/17 09:05:03");
    const int W = VIEWER_CLIENT_WIDTH, H = VIEWER_CLIENT_HEIGHT;
    // Reads one pixel just inside a corner of each box: the date box at the top right, the orange
    // one at the bottom right.
    EXPECT_EQ(At(W - 17, 17), DATE_BOX_COLOR);
    EXPECT_EQ(At(W - 17, H - 17), OVERLAY_ORANGE);
    EXPECT_NE(At(W - 15, H - 17), OVERLAY_ORANGE) << "the box ends 16 pixels from the right";
    char name[64];
    ScreenshotName(name, sizeof name);
    EXPECT_STREQ(name, "Screenshot/20261217090503.BMP");
}

TEST_F(Viewer, LogoIsBlendedAtTheBottomLeftWithWhiteKeyedOut) {
    Open();
    ASSERT_NE(GetViewerLogo(), nullptr);
    const TImage* logo = GetViewerLogo();
    EXPECT_EQ(logo->width, 24);
    Send(Record(120.05f, 23.05f, 1));
    // Any pixel of the logo's box that differs from a frame without the logo came from it.
    std::vector<TColor> with;
    // The logo's box starts 10 pixels from the left and ends 5 above the bottom edge.
    const int top = VIEWER_CLIENT_HEIGHT - logo->height - 5;
    for (int y = top; y < top + logo->height; ++y)
        for (int x = 10; x < 10 + logo->width; ++x) with.push_back(At(x, y));
    // Without a logo, a second record at the same position draws the same scene again, so a pixel
    // that differs inside the box must come from the logo.
    SetLogoImage(nullptr);
    Send(Record(120.05f, 23.05f, 1));
    size_t differ = 0, k = 0;
    for (int y = top; y < top + logo->height; ++y)
        for (int x = 10; x < 10 + logo->width; ++x) differ += with[k++] != At(x, y);
    // The image is put back before the final check, and no ASSERT stands in between, so the window
    // does not stay without its logo if the test fails.
    SetLogoImage(logo);
    EXPECT_GT(differ, 0u);
}

TEST_F(Viewer, ScreenshotKeysWriteTheCanvasAndAFailedWriteKeepsTheEarlierOne) {
    QWidget* w = Open();
    Send(Record(120.05f, 23.05f, 1, 30, 50));
    Key(w, Qt::Key_P);
    const std::string path = dir_ + "/Screenshot/20261217090503.BMP";
    QImage shot(QString::fromStdString(path));
    ASSERT_FALSE(shot.isNull());
    ASSERT_EQ(shot.width(), VIEWER_CLIENT_WIDTH);
    ASSERT_EQ(shot.height(), VIEWER_CLIENT_HEIGHT);
    int wrong = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            // TColor keeps red in the lowest byte and QRgb keeps blue there, so the pixel is
            // reassembled: red 0x12, green 0x34, blue 0x56 becomes 0x563412.
            wrong += At(x, y) != (TColor(qRed(p)) | TColor(qGreen(p)) << 8 | TColor(qBlue(p)) << 16);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));

    // The same second again, but the new file cannot be made: the earlier stays.
    const auto size = std::filesystem::file_size(path);
    // A directory under the temporary file's name makes creating that file fail, whatever rights
    // the test runs with.
    std::filesystem::create_directory(path + ".new");
    // Another position but the same second: the file name stays and the picture changes, so an
    // overwritten screenshot would differ from the first.
    Send(Record(120.06f, 23.05f, 1, 30, 50));
    maptest::DebugCapture capture;
    Key(w, Qt::Key_F1);
    EXPECT_TRUE(capture.Contains("SaveScreenshot: 'Screenshot/20261217090503.BMP' was not written"));
    EXPECT_EQ(std::filesystem::file_size(path), size);
    EXPECT_EQ(QImage(QString::fromStdString(path)), shot);
    // The directory is still in the way, so the direct call fails as well and reports it with 0.
    EXPECT_EQ(SaveScreenshot(), 0);
}

// A failed write or close of the new screenshot is reported with its reason; the earlier
// screenshot of that second keeps its bytes and no temporary file stays beside it.
TEST_F(Viewer, ScreenshotWriteFaultKeepsTheEarlierOne) {
    struct Row {
        const char* edge;
        FileFaultPlan plan;
    } rows[] = {
        {"write_fails_disk_full", {.failingWrite = 1, .error = ENOSPC}},
        {"close_fails_late", {.failingClose = 1, .error = EIO}},
    };
    QWidget* w = Open();
    Send(Record(120.05f, 23.05f, 1, 30, 50));
    Key(w, Qt::Key_P);
    const std::string path = dir_ + "/Screenshot/20261217090503.BMP";
    QFile earlierFile(QString::fromStdString(path));
    ASSERT_TRUE(earlierFile.open(QIODevice::ReadOnly));
    const QByteArray earlier = earlierFile.readAll();
    earlierFile.close();
    // An empty first screenshot would make the later comparison of bytes say nothing.
    ASSERT_FALSE(earlier.isEmpty());
    for (const Row& row : rows) {
        Send(Record(120.06f, 23.05f, 1, 30, 50));
        // A new capture for each row, so the messages of one failure cannot satisfy the checks of
        // the next.
        maptest::DebugCapture capture;
        {
            // The fault lasts only for the key press; it ends with this scope, before the checks
            // look at the files.
            ScopedFileFault fault(row.plan);
            Key(w, Qt::Key_F1);
        }
        // Built from the planned error number, so the report must carry the real cause: ENOSPC and
        // EIO give different texts.
        const std::string reason = std::string("failed (") + std::strerror(row.plan.error) + ")";
        EXPECT_TRUE(capture.Contains(reason.c_str())) << row.edge;
        EXPECT_TRUE(capture.Contains("SaveScreenshot: 'Screenshot/20261217090503.BMP' was not written")) << row.edge;
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << row.edge;
        EXPECT_EQ(file.readAll(), earlier) << row.edge;
        // Hidden entries and directories are listed too, so a leftover shows up whatever it is
        // called.
        const QStringList names = QDir(QString::fromStdString(dir_ + "/Screenshot"))
                                      .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(names.join(" ").toStdString(), "20261217090503.BMP") << row.edge;
    }
}

// A picture of the whole window following a short track along the sample map's
// roads, kept in the build folder to be looked at.
TEST_F(Viewer, PictureOfTheWindowFollowingATrack) {
    QWidget* w = Open();
    // Eleven records, 0.0002 degrees apart, run east from 120.0495 to 120.0515, matching the
    // heading of 90.
    for (int i = 0; i <= 10; ++i) Send(Record(120.0495f + 0.0002f * i, 23.047f, 1, 90, 36.0f));
    const QImage picture = w->grab().toImage();
    const QString file = QStringLiteral(VISTREL_BINARY_DIR "/mapvane_viewer_window.png");
    ASSERT_TRUE(picture.save(file));
    EXPECT_EQ(picture.size(), QSize(VIEWER_CLIENT_WIDTH, VIEWER_CLIENT_HEIGHT));
    // The window shows what the back buffer holds: the last frame.
    const QRgb p = picture.pixel(400, 300);
    EXPECT_EQ(TColor(qRed(p)) | TColor(qGreen(p)) << 8 | TColor(qBlue(p)) << 16, At(400, 300));
}

}  // namespace
