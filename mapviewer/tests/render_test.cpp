// Frames of the sample map: the colour table's colours where water, land use,
// each road class, the dashed line, the track and its pin must be; road widths by
// class and level; names along roads and on the label grid; golden pictures.
#include "ColorTable.h"
#include "DrawState.h"
#include "DrawView.h"
#include "MapDbSupport.h"
#include "MapImage.h"
#include "MapProcess.h"
#include "RoadNames.h"
#include "Text.h"
#include "VehicleTrack.h"
#include "View.h"
#include "mapfolder/ColorIni.h"
#include "mapfolder/StreetGrid.h"

namespace {

// World coordinates line up with degrees times 100000: the track tests place longitude 120.05 at x
// = 12005000 and latitude 23.052 at y = 2305200.
constexpr TPoint kC = {12005000, 2305000};  // middle of cell 0
constexpr TPoint kA = {12005200, 2304800};  // near the crossing of roads 1 and 2
constexpr TPoint kB = {12005300, 2306500};  // on road 2, north of the others

// Red goes into the lowest byte. The channels are not masked, so each argument must be from 0 to
// 255 or it spills into its neighbour.
TColor Rgb(int r, int g, int b) { return TColor(r) | TColor(g) << 8 | TColor(b) << 16; }

// Road fills by class, all different; outlines are two thirds of each channel.
const TColor kFill[8] = {Rgb(255, 0, 0),  Rgb(0, 0, 255),   Rgb(255, 0, 255), Rgb(0, 255, 255),
                         Rgb(120, 60, 0), Rgb(255, 255, 0), Rgb(0, 120, 60),  Rgb(60, 0, 120)};

// The channels of kFill are all multiples of 3, so the division is exact: 255 gives 170, 120 gives
// 80 and 60 gives 40. Another value would be rounded up, as 100 to 67.
TColor OutlineOf(TColor c) {
    const int r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16 & 0xFF;
    return Rgb(r - r / 3, g - g / 3, b - b / 3);
}

const TColor kBack = Rgb(242, 239, 234);
const TColor kWater = Rgb(156, 182, 206);
const TColor kShape = Rgb(181, 215, 156);
// Dashes, the pin's dot and rim, and road names all use this black, so a test that counts black
// pixels has to keep the other black things out of its rectangle.
const TColor kBlack = Rgb(0, 0, 0);
const TColor kWhite = Rgb(255, 255, 255);

// Fixture that writes the sample map to a folder, loads it through the program's own calls and
// draws frames into memory. Canvas, viewport, label grid, text slots and track are set through
// free functions and live outside the fixture, so SetUp puts them in a known state and TearDown
// lets go of them. A test normally calls Names, then Draw, maps world points with Screen using the
// view that Draw returned, and reads pixels with At.
class Render : public maptest::MapFolderTest {
protected:
    // The order matters: the folder is written first, COLOR.INI and the fonts are put into it
    // next, and then the files are loaded and the texts created. If an ASSERT fails here,
    // GoogleTest skips the test body but still runs TearDown.
    void SetUp() override {
        MapFolderTest::SetUp();
        std::string error;
        ASSERT_TRUE(mapfolder::WriteMapFolder(dir_, maptest::TinyMap(), &error)) << error;
        std::vector<mapfolder::ColorLine> colours = mapfolder::DefaultColors();
        // Entries 0 to 7 get the fills of kFill, all different, so a probe can tell which road
        // class painted a pixel. The remaining entries keep their default colours.
        for (int c = 0; c < 8; ++c)
            colours[size_t(c)] = {GetColorEntryName(c), int(kFill[c] & 0xFF), int(kFill[c] >> 8 & 0xFF),
                                  int(kFill[c] >> 16 & 0xFF)};
        Put("COLOR.INI", mapfolder::MakeColorIni(colours));
        maptest::PutRoadNameFonts(dir_);
        ASSERT_EQ(LoadFileList(), 1);
        ASSERT_EQ(OpenMapFiles(), 1);
        LoadColorTable();
        // Names(true) binds slot i to texts_[i], so this order decides which font each text slot
        // uses.
        ASSERT_EQ(g_CreateText(&texts_[0], "MingTi12", 1), 1);
        ASSERT_EQ(g_CreateText(&texts_[1], "MingTi14", 1), 1);
        ASSERT_EQ(g_CreateText(&texts_[2], "MingTi15", 1), 1);
        UseCanvas(canvas_.get());
        ClearTrack();
        SetFollowVehicle(0);
    }
    // The text slots are emptied before the texts they point to are destroyed, and the draw canvas
    // is unset because canvas_ dies with the fixture. The base class goes last, in the reverse of
    // SetUp.
    void TearDown() override {
        for (int i = 0; i < TEXT_OBJECTS; ++i) SetTextObject(i, nullptr);
        for (TText& t : texts_) g_DestroyText(&t);
        FreeLabelGrid();
        SetDrawCanvas(nullptr);
        FreeMapData();
        ClearTrack();
        MapFolderTest::TearDown();
    }
    // Makes a canvas the drawing target. The viewport's right and bottom are inclusive, hence the
    // - 1, and the label grid is built after the viewport is set. A test that passes a local
    // canvas must switch back to canvas_ before the local one is destroyed, or the drawing code
    // keeps a dangling pointer. The function returns void because ASSERT_EQ needs that.
    void UseCanvas(TCanvas* canvas) {
        SetDrawCanvas(canvas);
        SetViewport(0, 0, canvas->width - 1, canvas->height - 1);
        ASSERT_EQ(InitLabelGrid(), 1);
    }
    // Empty slots switch the names off, which leaves roads and areas uncovered for colour probes.
    void Names(bool on) {
        for (int i = 0; i < TEXT_OBJECTS; ++i) SetTextObject(i, on ? &texts_[i] : nullptr);
    }
    // Zoom and centre are set before the redraw. The view is read after it, so that Screen maps
    // points with the same parameters the frame was drawn with.
    TViewParam Draw(int level, TPoint centre) {
        SetZoomLevel(level);
        SetViewCentre(centre.x, centre.y);
        RedrawView();
        return GetLastViewParam();
    }
    // The view must come from the frame being probed; one from an earlier Draw would map to the
    // wrong pixel once level or centre has changed.
    TPoint Screen(TPoint world, const TViewParam& view) {
        TPoint s;
        WorldToScreen(&world, &s, 0, view);
        return s;
    }
    // Reads the current draw canvas, which is not canvas_ while a test has switched to its own.
    // The caller has to keep p on the canvas.
    TColor At(TPoint p) { return maptest::PixelOf(*GetDrawCanvas(), p.x, p.y); }
    // Takes degrees, longitude first. Points add up within a test until ClearTrack is called.
    void AddTrackPoint(float lon, float lat) {
        VehicleRecord r{};
        r.longitude = lon;
        r.latitude = lat;
        r.append = 1;
        AppendTrackRecord(r);
    }

    // The canvas starts at 0, which equals kBlack and not kBack, so a probe for the background
    // passes only if the redraw really painted it.
    maptest::OwnedCanvas canvas_{800, 600, 0};
    // Zero-initialised, because TearDown goes over all of them even when SetUp stopped before
    // creating them.
    TText texts_[TEXT_OBJECTS] = {};
};

struct ProbeRow {
    const char* name;
    int level;
    TPoint centre;
    TPoint world;
    int dx, dy;  // pixels from the world point's screen position
    TColor expected;
};

void PrintTo(const ProbeRow& row, std::ostream* os) { *os << row.name; }

// WithParamInterface adds the parameter to a class that already gets its Test base through Render;
// TestWithParam would bring in a second one.
class ColourProbe : public Render, public ::testing::WithParamInterface<ProbeRow> {};

TEST_P(ColourProbe, HasTheColourOfTheTable) {
    const ProbeRow& row = GetParam();
    Names(false);  // names lie over roads; these probes look at what is beneath
    const TViewParam view = Draw(row.level, row.centre);
    TPoint p = Screen(row.world, view);
    p.x += row.dx;
    p.y += row.dy;
    // Fatal on purpose: the pixel is read next, so a point off the 800 x 600 canvas has to end the
    // test here.
    ASSERT_TRUE(p.x >= 0 && p.x < 800 && p.y >= 0 && p.y < 600) << p.x << "," << p.y;
    EXPECT_EQ(At(p), row.expected) << std::hex << At(p) << " at " << std::dec << p.x << "," << p.y;
}

// Some rows come in pairs around the level where a layer is dropped: land use is drawn at 5 and
// gone at 6, class 0 is drawn at 3 and gone at 6, class 7 is drawn at 3 and gone at 7. The dash
// probes at 5, 25 and 45 pixels fall into the first three stretches of 20. The class 1 outline is
// probed 6 pixels up, half of its 12-pixel width. The crossing point lies on both roads, so it
// shows which class is painted last.
INSTANTIATE_TEST_SUITE_P(
    Frames, ColourProbe,
    ::testing::Values(ProbeRow{"water_level0", 0, kC, {12005120, 2305100}, 0, 0, kWater},
                      ProbeRow{"land_use_level0", 0, kC, {12004880, 2305100}, 0, 0, kShape},
                      ProbeRow{"land_use_level5", 5, kC, {12004880, 2305100}, 0, 0, kShape},
                      ProbeRow{"water_stays_level6", 6, kC, {12005120, 2305100}, 0, 0, kWater},
                      ProbeRow{"land_use_gone_level6", 6, kC, {12004880, 2305100}, 0, 0, kBack},
                      ProbeRow{"dash_starts_black", 0, kC, {12004800, 2304900}, 5, -1, kBlack},
                      ProbeRow{"dash_white_after_20_pixels", 0, kC, {12004800, 2304900}, 25, -1, kWhite},
                      ProbeRow{"dash_black_again_after_40", 0, kC, {12004800, 2304900}, 45, -1, kBlack},
                      ProbeRow{"class1_fill_level0", 0, kA, {12005100, 2304700}, 0, 0, kFill[1]},
                      ProbeRow{"class1_outline_level0", 0, kA, {12005100, 2304700}, 0, -6, OutlineOf(kFill[1])},
                      ProbeRow{"class1_over_class3_at_crossing", 0, kA, {12005300, 2304700}, 0, 0, kFill[1]},
                      ProbeRow{"class3_fill_level0", 0, kA, {12005300, 2304900}, 0, 0, kFill[3]},
                      ProbeRow{"class1_fill_level3", 3, kC, {12004900, 2304700}, 0, 0, kFill[1]},
                      ProbeRow{"class0_fill_level3", 3, kC, {12004400, 2304300}, 0, 0, kFill[0]},
                      ProbeRow{"class0_gone_level6", 6, kC, {12004400, 2304300}, 0, 0, kBack},
                      ProbeRow{"class7_fill_level3", 3, kC, {12004600, 2305250}, 0, 0, kFill[7]},
                      ProbeRow{"class7_gone_level7", 7, kC, {12004600, 2305250}, 0, 0, kBack},
                      ProbeRow{"class5_fill_level3", 3, kC, {12004800, 2305500}, 0, 0, kFill[5]},
                      ProbeRow{"class6_fill_level5", 5, kC, {12003000, 2305200}, 0, 0, kFill[6]},
                      ProbeRow{"class4_fill_level5", 5, kC, {12006500, 2306000}, 0, 0, kFill[4]},
                      ProbeRow{"class2_fill_in_cell1_level8", 8, kC, {12011000, 2305800}, 0, 0, kFill[2]},
                      ProbeRow{
                          "nothing_north_of_the_map_level0", 0, {12005000, 2325000}, {12005000, 2325000}, 0, 0, kBack}),
    [](const auto& info) { return std::string(info.param.name); });

// Contiguous pixels of one colour (or of anything but the background) across a
// road through p, along y for a horizontal road and along x for a vertical one.
int RunAcross(const TCanvas& c, TPoint p, bool alongY, bool (*match)(TColor, TColor), TColor colour) {
    // Counts from p outwards in both directions, at most 39 pixels each way beyond p, so p should
    // lie on the road and at least 40 pixels from the canvas edge. match is a plain function
    // pointer, so a lambda passed here cannot capture anything.
    int n = 0;
    for (int d = 0; d < 40; ++d) {
        const int x = alongY ? p.x : p.x + d, y = alongY ? p.y + d : p.y;
        if (!match(maptest::PixelOf(c, x, y), colour)) break;
        ++n;
    }
    // Starts at 1 because the first loop has already counted p. A fill covering offsets -4 to 3
    // gives 4 from the first loop and 4 from this one, 8 in all.
    for (int d = 1; d < 40; ++d) {
        const int x = alongY ? p.x : p.x - d, y = alongY ? p.y - d : p.y;
        if (!match(maptest::PixelOf(c, x, y), colour)) break;
        ++n;
    }
    return n;
}

// horizontal describes the road, not the direction of counting: a horizontal road is measured
// along y. outline is the full width with the fill included, so it is the larger of the two
// numbers.
struct WidthRow {
    const char* name;
    int level;
    TPoint centre, world;
    bool horizontal;
    int roadClass;
    int fill, outline;
};

void PrintTo(const WidthRow& row, std::ostream* os) { *os << row.name; }

class RoadWidth : public Render, public ::testing::WithParamInterface<WidthRow> {};

TEST_P(RoadWidth, ByClassAndLevel) {
    const WidthRow& row = GetParam();
    Names(false);
    const TViewParam view = Draw(row.level, row.centre);
    const TPoint p = Screen(row.world, view);
    const TCanvas& c = *GetDrawCanvas();
    auto same = [](TColor a, TColor b) { return a == b; };
    auto notBack = [](TColor a, TColor back) { return a != back; };
    // Both runs start at the same centre pixel. For class 1 at level 0 the fill run is 8, while
    // the run of anything but background is 12 + 2 = 14.
    EXPECT_EQ(RunAcross(c, p, row.horizontal, same, kFill[row.roadClass]), row.fill);
    // The outline and its two smoothed edge lines.
    EXPECT_EQ(RunAcross(c, p, row.horizontal, notBack, kBack), row.outline + 2);
}

// The outline is 4 wider than the fill in the class 1 rows and 2 wider in the class 3 rows. The
// fill does not simply shrink with the level: class 1 is 2 wide at level 3 but 4 at level 6, so
// both ways of choosing a width need their own rows.
INSTANTIATE_TEST_SUITE_P(Frames, RoadWidth,
                         ::testing::Values(
                             // Road 1: class 1, width factors 3 and 2; road 2: class 3, factors 2 and 2.
                             WidthRow{"class1_level0_from_factors", 0, kA, {12005100, 2304700}, true, 1, 8, 12},
                             WidthRow{"class1_level3_from_factors", 3, kC, {12004900, 2304700}, true, 1, 2, 6},
                             WidthRow{"class1_level6_from_table", 6, kC, {12008000, 2304700}, true, 1, 4, 8},
                             WidthRow{"class1_level9_from_table", 9, kC, {12008000, 2304700}, true, 1, 3, 7},
                             WidthRow{"class3_level0_from_factors", 0, kB, {12005300, 2306500}, false, 3, 5, 7},
                             WidthRow{"class3_level3_from_factors", 3, kB, {12005300, 2306500}, false, 3, 1, 3},
                             WidthRow{"class3_level5_from_table", 5, kB, {12005300, 2306500}, false, 3, 3, 5},
                             WidthRow{"class3_level8_from_table", 8, kB, {12005300, 2306500}, false, 3, 2, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Render, TrackAndStartPin) {
    Names(false);
    struct Row {
        const char* name;
        int records;
        bool track, pin;
    } rows[] = {{"empty track: neither", 0, false, false},
                {"one record: only the pin", 1, false, true},
                {"two records: track and pin", 2, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one test, so the points of the previous row have to go first.
        ClearTrack();
        if (row.records > 0) AddTrackPoint(120.05f, 23.052f);
        if (row.records > 1) AddTrackPoint(120.054f, 23.052f);
        // Converted through RecordWorldPoint from the same float values as the first track point,
        // so the tip gets the same rounding. In the row without records it still names the pixels
        // to probe, where nothing may be drawn.
        VehicleRecord first{};
        first.longitude = 120.05f;
        first.latitude = 23.052f;
        const TViewParam view = Draw(3, kC);
        const TPoint tip = Screen(RecordWorldPoint(first), view);
        const TPoint overBackground = {tip.x + 37, tip.y};
        // Road 2 runs vertically through x = 12005300, between the two track points at 12005000
        // and 12005400 and at their latitude. The track's colour here shows that it is drawn over
        // roads.
        const TPoint overRoad2 = Screen({12005300, 2305200}, view);
        EXPECT_EQ(At(overBackground), row.track ? TRACK_COLOR : kBack);
        EXPECT_EQ(At(overRoad2), row.track ? TRACK_COLOR : kFill[3]);
        // The offsets count upwards from the tip, which stands on the first record: the head is
        // centred 40 pixels above it and its rim is reached 19 pixels higher.
        EXPECT_EQ(At({tip.x, tip.y - 40}), row.pin ? kBlack : kBack) << "the pin's centre dot";
        EXPECT_EQ(At({tip.x, tip.y - 50}), row.pin ? START_PIN_COLOR : kBack) << "the pin's head";
        EXPECT_EQ(At({tip.x, tip.y - 59}), row.pin ? kBlack : kBack) << "the pin's rim";
        EXPECT_EQ(At({tip.x, tip.y - 13}), row.pin ? START_PIN_COLOR : kBack) << "the pin's point";
    }
}

TEST_F(Render, DashesOfFiftyPixels) {
    maptest::OwnedCanvas c(60, 5, kBack);
    DrawDashedSegment(c.get(), {0, 2}, {49, 2}, 1);
    std::string row;
    // Both ends are drawn, so x = 0 to 49 makes 50 pixels: 20 black, 20 white and the first 10 of
    // the next black dash. 'W' stands for every colour but black here; the ColourProbe rows check
    // for white itself.
    for (int x = 0; x < 50; ++x) row += maptest::PixelOf(c.canvas, x, 2) == kBlack ? 'B' : 'W';
    EXPECT_EQ(row, std::string(20, 'B') + std::string(20, 'W') + std::string(10, 'B'));
}

TEST_F(Render, ViewOutsideTheMapShowsBackgroundAndTrack) {
    Names(false);
    AddTrackPoint(100.0f, 10.0f);
    AddTrackPoint(100.001f, 10.0f);
    SetZoomLevel(3);
    // The centre is the first track point, 100.0 and 10.0 degrees, so the pin stands mid-canvas
    // although no map cell is visible. The second point has the same latitude, so the track runs
    // level and passes 10 pixels right of the tip.
    SetViewCentre(10000000, 1000000);
    RedrawView();
    EXPECT_EQ(GetVisibleCellCount(), 0);
    const TViewParam view = GetLastViewParam();
    const TPoint tip = Screen(RecordWorldPoint(*GetTrackRecord(0)), view);
    EXPECT_EQ(At({tip.x + 10, tip.y}), TRACK_COLOR);
    EXPECT_EQ(At({tip.x, tip.y - 40}), kBlack);
    EXPECT_EQ(At({5, 5}), kBack);
}

// Pixels of the road-name colour inside a rectangle.
int NamePixels(const TCanvas& c, int left, int top, int right, int bottom) {
    // The bounds are inclusive and cut to the canvas, so callers may pass a rectangle that sticks
    // out; one wholly outside counts 0. Each comparison adds 0 or 1.
    int n = 0;
    for (int y = std::max(top, 0); y <= std::min(bottom, c.height - 1); ++y)
        for (int x = std::max(left, 0); x <= std::min(right, c.width - 1); ++x)
            n += maptest::PixelOf(c, x, y) == kBlack;
    return n;
}

TEST_F(Render, NamesAlongRoadsClaimTheLabelGrid) {
    Names(true);
    const TViewParam view = Draw(3, kC);
    const TPoint road1 = Screen({12004900, 2304700}, view);
    int cols, rows;
    // The grid is stored row by row in blocks of 8 x 8 pixels, so a block is grid[row * cols +
    // col] and a pixel's row is y / 8.
    const uint8_t* grid = GetLabelGrid(&cols, &rows);
    ASSERT_NE(grid, nullptr);
    // Road 1's name lies on the road: characters in the block rows around it.
    int characters = 0;
    for (int r = road1.y / 8 - 2; r <= road1.y / 8 + 2; ++r)
        for (int c = 0; c < cols; ++c) characters += grid[r * cols + c] == LABEL_CHARACTER;
    EXPECT_GE(characters, 16) << "four characters of 2 x 2 blocks";
    EXPECT_GT(NamePixels(*GetDrawCanvas(), 0, road1.y - 12, 799, road1.y + 20), 0);
    // Each character claims its own four blocks: no block is claimed twice, so
    // every claimed block count is a whole number of characters.
    int all = 0;
    for (int k = 0; k < cols * rows; ++k) all += grid[k] == LABEL_CHARACTER;
    EXPECT_EQ(all % 4, 0);
}

TEST_F(Render, NoNameWhereTheLabelGridIsFull) {
    Names(true);
    const TViewParam view = Draw(3, kC);
    int cols, rows;
    GetLabelGrid(&cols, &rows);
    // Repaints the background and runs the name pass alone, so the black pixels counted afterwards
    // come from names. Grid and name marks are reset in both runs, which then differ only in
    // whether the grid is full.
    auto namePass = [&](bool full) {
        g_FillRect(GetDrawCanvas(), 0, 0, 799, 599, kBack);
        ClearLabelGrid();
        // Must follow ClearLabelGrid, which would undo it. Starting at block 0 with the full size,
        // it takes every block.
        if (full) MarkLabelBlocks(0, cols, rows);
        ClearNameMarks();
        DrawCellPass(GetDrawCanvas(), PASS_NAMES, view);
    };
    namePass(false);
    const int free = NamePixels(*GetDrawCanvas(), 0, 0, 799, 599);
    EXPECT_GT(NamePixels(*GetDrawCanvas(), 0, 0, 799, 560), 0);
    namePass(true);
    // Only the name that starts with a digit is written regardless of the grid, at a
    // point collected on its road (the vertical road "7...").
    const TPoint road7 = Screen({12004600, 2303500}, view);
    const int full = NamePixels(*GetDrawCanvas(), 0, 0, 799, 599);
    EXPECT_GT(full, 0);
    EXPECT_LT(full, free);
    // The strip is part of the whole canvas, so equal counts mean that no name pixel lies outside
    // it.
    EXPECT_EQ(full, NamePixels(*GetDrawCanvas(), road7.x, 0, road7.x + 60, 599));
}

// Four characters of 2 x 2 blocks claim 16; a name written once for each road would claim 32, and
// 0 means that the name was not written.
struct SameNameRow {
    const char* name;
    int roadClass;
    int level;
    int claimedBlocks;  // 2 x 2 blocks per character written
};

void PrintTo(const SameNameRow& row, std::ostream* os) { *os << row.name; }

class SameName : public Render, public ::testing::WithParamInterface<SameNameRow> {};

// Two parallel roads of one cell share a four-character name: their segments go
// to one entry and the name is written once, when its class is named at the level.
TEST_P(SameName, WrittenOnceWhereItsClassIsNamed) {
    const SameNameRow& row = GetParam();
    // Both roads get the same class and name and run 300 units apart in the single cell of the
    // grid. The view is centred between them, at y = 2305150.
    const std::string roads = "road class=" + std::to_string(row.roadClass) + " label=0 name=\"中山北路\" ";
    const std::string text = "grid 1200 230 1200 230\n" + roads + "12004000,2305000 12005000,2305000\n" + roads +
                             "12004000,2305300 12005000,2305300\n";
    mapfolder::MapDescription map;
    std::string error;
    ASSERT_TRUE(mapfolder::ParseMapDescription(text, &map, &error)) << error;
    ASSERT_TRUE(mapfolder::WriteMapFolder(dir_, map, &error)) << error;
    ASSERT_EQ(LoadFileList(), 1);
    ASSERT_EQ(OpenMapFiles(), 1);
    // Names go on before the drawing, because the claimed blocks counted below are left behind by
    // that frame's name pass.
    Names(true);
    Draw(row.level, {12004500, 2305150});
    int cols, rows;
    const uint8_t* grid = GetLabelGrid(&cols, &rows);
    int claimed = 0;
    for (int k = 0; k < cols * rows; ++k) claimed += grid[k] == LABEL_CHARACTER;
    EXPECT_EQ(claimed, row.claimedBlocks);
}

// The two class 7 rows mark the limit: its name is still written at level 4 and no longer at level
// 5.
INSTANTIATE_TEST_SUITE_P(Frames, SameName,
                         ::testing::Values(SameNameRow{"class3_level3_once", 3, 3, 16},
                                           SameNameRow{"class7_level4_once", 7, 4, 16},
                                           SameNameRow{"class7_level5_not_named", 7, 5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Render, MiddleLabelsStayInsideTheViewport) {
    Names(true);
    // Road 5's middle (12005000, 2305500) at 10 pixels from the left edge: its label
    // would cross the edge; at 100 pixels it is written.
    struct Row {
        int anchorX;
        bool written;
    } rows[] = {{10, false}, {100, true}};
    for (const Row& row : rows) {
        // Moves the centre right so that the anchor lands at anchorX instead of the middle, 400.
        // At level 6 a pixel covers 300 / 37 units, about 8.1. Multiplying first keeps the
        // fraction: for anchorX = 10 the shift is 390 * 300 / 37 = 3162 units, where 300 / 37
        // alone would be cut to 8.
        const TPoint centre = {12005000 + (400 - row.anchorX) * 300 / 37, kC.y};
        const TViewParam view = Draw(6, centre);
        const TPoint anchor = Screen({12005000, 2305500}, view);
        // The rectangle starts at the canvas edge, so a label pushed partly over the edge would
        // still be counted.
        EXPECT_EQ(NamePixels(*GetDrawCanvas(), 0, anchor.y - 10, anchor.x + 40, anchor.y + 10) > 0, row.written)
            << row.anchorX;
    }
}

TEST_F(Render, NameAlongAHorizontalRun) {
    Names(true);
    maptest::OwnedCanvas c(400, 300, kBack);
    // Gives this canvas a viewport and label grid of its own, because PlaceNameAlongPath claims
    // blocks in the current grid.
    UseCanvas(c.get());
    ClearLabelGrid();
    TPoint points[2] = {{100, 200}, {200, 200}};
    const std::string name = "\xA4\xA4\xA4\x73\xA5\x5F\xB8\xF4";  // four Big5 characters
    // Drawn in kBlack because that is the colour NamePixels counts.
    g_SetTextStyle(&texts_[2], TEXT_BOLD, kBlack, 0, 0);
    PlaceNameAlongPath(c.get(), &texts_[2], points, 2, name.c_str());
    int cols, rows;
    const uint8_t* grid = GetLabelGrid(&cols, &rows);
    // 60 pixels needed on a run of 100: the first character at x = 120, then every 15
    // pixels from the snapped place (136, 152, 168), all on block row 25.
    std::string claimed;
    // The string begins at column 10, so its first '#', at index 5, is column 15 or x = 120. Eight
    // blocks in a row are four characters of two columns each and end at x = 183.
    for (int col = 10; col < 26; ++col) claimed += grid[25 * cols + col] == LABEL_CHARACTER ? '#' : '.';
    EXPECT_EQ(claimed, ".....########...");
    EXPECT_EQ(NamePixels(c.canvas, 0, 0, 119, 299), 0);
    EXPECT_GT(NamePixels(c.canvas, 120, 200, 199, 216), 0);
    UseCanvas(canvas_.get());
}

TEST_F(Render, NameOnARoadAsTallAsItIsWideRunsVertically) {
    maptest::OwnedCanvas c(400, 300, kBack);
    UseCanvas(c.get());
    ClearLabelGrid();
    // 90 x 60: 2 x 90 is not more than 3 x 60, so the name runs down the road.
    TPoint points[2] = {{100, 100}, {190, 160}};
    g_SetTextStyle(&texts_[2], TEXT_BOLD, kBlack, 0, 0);
    PlaceNameAlongPath(c.get(), &texts_[2], points, 2, "\xA4\xA4\xA4\x73");
    int cols, rows;
    const uint8_t* grid = GetLabelGrid(&cols, &rows);
    // Each row is listed once, however many of its blocks are claimed. Two stacked characters give
    // four rows, while two side by side would give only two.
    std::vector<int> claimedRows;
    for (int r = 0; r < rows; ++r)
        for (int col = 0; col < cols; ++col)
            if (grid[r * cols + col] == LABEL_CHARACTER) {
                claimedRows.push_back(r);
                break;
            }
    // Two characters stacked: L = 4 x 15 / 2 = 30 of the 60 pixels, from y = 100 + 15
    // (snapped to 112), the second 15 pixels on (snapped to 128).
    EXPECT_EQ(claimedRows, (std::vector<int>{14, 15, 16, 17}));
    UseCanvas(canvas_.get());
}

TEST_F(Render, LabelGridPlacement) {
    maptest::OwnedCanvas c(80, 64, kBack);  // 10 x 8 blocks
    UseCanvas(c.get());
    // The rows act on one shared grid and depend on their order: the second label finds the place
    // taken by the first, and the second character box overlaps the one just placed at (48, 48).
    // The spiral row fills the whole grid, so it has to stay last.
    struct Row {
        const char* name;
        std::function<int()> act;
        int result;
    } rows[] = {
        {"label on a free grid stays",
         [] {
             TLabelRect r{16, 16, 30, 20};
             return PlaceLabel(&r, 1) ? r.left * 100 + r.top : -1;
         },
         1616},
        {"the same place again moves up a ring",
         [] {
             TLabelRect r{16, 16, 30, 20};
             return PlaceLabel(&r, 1) ? r.left * 100 + r.top : -1;
         },
         808},
        {"outside the grid fails",
         [] {
             TLabelRect r{70, 10, 90, 20};
             return PlaceLabel(&r, 2);
         },
         0},
        {"character box snaps to the nearest block corner",
         [] {
             int x = 45, y = 51;
             return PlaceCharBox(&x, &y) ? x * 100 + y : -1;
         },
         4848},
        {"a taken character box fails",
         [] {
             int x = 47, y = 44;
             return PlaceCharBox(&x, &y);
         },
         0},
        {"the last row has no room for two blocks",
         [] {
             int x = 8, y = 58;
             return PlaceCharBox(&x, &y);
         },
         0},
        {"the last column has no room for two blocks",
         [] {
             int x = 75, y = 8;
             return PlaceCharBox(&x, &y);
         },
         0},
        {"area wider than the grid is not free", [] { return IsBlockAreaFree(8, 3, 1); }, 0},
        {"spiral finds nothing within no rings",
         [] {
             MarkLabelBlocks(0, 10, 8);
             return SpiralSearch(4, 4, 1, 1, 0);
         },
         -1},
    };
    // Cleared once, before the loop and not inside it, because later rows need the blocks claimed
    // by earlier ones. Positions are packed as x * 100 + y, so 808 means (8, 8).
    ClearLabelGrid();
    for (const Row& row : rows) EXPECT_EQ(row.act(), row.result) << row.name;
    UseCanvas(canvas_.get());
}

struct GoldenRow {
    int level;
    bool track;
};

void PrintTo(const GoldenRow& row, std::ostream* os) {
    *os << "level " << row.level << (row.track ? " with track" : "");
}

class Golden : public Render, public ::testing::WithParamInterface<GoldenRow> {};

TEST_P(Golden, MatchesTheReferencePicture) {
    const GoldenRow& row = GetParam();
    // The canvas size is part of the reference pictures: changing 240 x 180 means making all of
    // them again.
    maptest::OwnedCanvas c(240, 180, 0);
    UseCanvas(c.get());
    Names(true);
    // The track passes close to the view centres, so it shows at close zoom too: its second point,
    // (12005250, 2304760), is 10 units from the centre of level 0.
    if (row.track) {
        AddTrackPoint(120.0515f, 23.0465f);
        AddTrackPoint(120.0525f, 23.0476f);
        AddTrackPoint(120.0530f, 23.0490f);
        AddTrackPoint(120.0550f, 23.0530f);
    }
    // Each level is centred where the sample map has something to show at that scale.
    const TPoint centre = row.level == 0 ? TPoint{12005250, 2304750} : row.level == 3 ? TPoint{12005100, 2304900} : kC;
    Draw(row.level, centre);
    // Switches back before the comparison. The finished frame stays in c, which is read directly,
    // and c can then be destroyed without the drawing code still pointing to it.
    UseCanvas(canvas_.get());
    maptest::ExpectMatchesReference(c.canvas,
                                    "map_level" + std::to_string(row.level) + (row.track ? "_track" : "") + ".png");
}

INSTANTIATE_TEST_SUITE_P(Levels, Golden,
                         ::testing::Values(GoldenRow{0, false}, GoldenRow{0, true}, GoldenRow{3, false},
                                           GoldenRow{3, true}, GoldenRow{6, false}, GoldenRow{6, true},
                                           GoldenRow{9, false}, GoldenRow{9, true}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so this
                             // differs from PrintTo, which writes spaces. The level and track pair
                             // is unique in the table, as names must be.
                             return "level" + std::to_string(info.param.level) + (info.param.track ? "_track" : "");
                         });

}  // namespace

namespace {

// Areas are drawn before roads: a road over water keeps its own colour, and the
// water beside it keeps the water's.
TEST_F(Render, RoadCrossingWaterKeepsTheRoadsColour) {
    // Releases the sample map loaded by SetUp before its folder is overwritten with this small
    // one.
    FreeMapData();
    mapfolder::MapDescription map;
    std::string error;
    ASSERT_TRUE(mapfolder::ParseMapDescription(R"(grid 1200 230 1200 230
water 12004000,2304000 12006000,2304000 12006000,2306000 12004000,2306000
road class=1 a=3 b=2 label=0 12003000,2305000 12007000,2305000
)",
                                               &map, &error))
        << error;
    ASSERT_TRUE(mapfolder::WriteMapFolder(dir_, map, &error)) << error;
    ASSERT_EQ(LoadFileList(), 1);
    ASSERT_EQ(OpenMapFiles(), 1);
    Names(false);
    // Both points lie inside the water square. The first is on the road's centre line, the second
    // 150 units off it, beyond the road and its outline at both levels.
    for (int level : {0, 3}) {
        const TViewParam view = Draw(level, kC);
        EXPECT_EQ(At(Screen({12005000, 2305000}, view)), kFill[1]) << "level " << level;
        EXPECT_EQ(At(Screen({12005000, 2305150}, view)), kWater) << "level " << level;
    }
}

}  // namespace

namespace {

// The street grid of the benchmarks at its heaviest density, on three by three cells: the
// picture at four levels, names included, is kept; a faster drawing must draw it the same.
class HeavyGolden : public Render, public ::testing::WithParamInterface<int> {
protected:
    // The base SetUp has already loaded the sample map and the test fills. The map is released and
    // written anew, then COLOR.INI is put back to the default colours, and LoadColorTable has to
    // run again or the fills of kFill would stay in use.
    void SetUp() override {
        Render::SetUp();
        FreeMapData();
        mapfolder::StreetGridOptions options;
        options.cells = 3;
        options.streets = 160;
        mapfolder::MapDescription map;
        std::string error;
        ASSERT_TRUE(mapfolder::MakeStreetGrid(options, &map, &error)) << error;
        ASSERT_TRUE(mapfolder::WriteMapFolder(dir_, map, &error)) << error;
        Put("COLOR.INI", mapfolder::MakeColorIni(mapfolder::DefaultColors()));
        ASSERT_EQ(LoadFileList(), 1);
        ASSERT_EQ(OpenMapFiles(), 1);
        LoadColorTable();
    }
};

TEST_P(HeavyGolden, MatchesTheReferencePicture) {
    maptest::OwnedCanvas c(400, 300, 0);
    UseCanvas(c.get());
    Names(true);
    // The two points lie on either side of the view centre (12013300, 2314100), so the short track
    // crosses the middle of the picture.
    AddTrackPoint(120.1310f, 23.1390f);
    AddTrackPoint(120.1340f, 23.1420f);
    Draw(GetParam(), {12013300, 2314100});
    UseCanvas(canvas_.get());
    maptest::ExpectMatchesReference(c.canvas, "heavy_level" + std::to_string(GetParam()) + ".png");
}

// The parameter is the zoom level itself; it picks the reference picture as well, so a new value
// here needs a heavy_level picture with that number.
INSTANTIATE_TEST_SUITE_P(Levels, HeavyGolden, ::testing::Values(0, 3, 6, 9),
                         [](const auto& info) { return "level" + std::to_string(info.param); });

}  // namespace
