// The view: zoom levels, world-to-screen in both directions, view bounds and the
// visible cell list, on the sample map in an 800 x 600 canvas.
#include <vector>

#include "DrawState.h"
#include "MapDbSupport.h"
#include "MapProcess.h"
#include "VehicleTrack.h"
#include "View.h"

namespace {

// World units are 1/100000 degree. This point is the middle of cell 0, which runs from 12000000,
// 2300000 and is 10000 units on each side.
constexpr int kCx = 12005000, kCy = 2305000;

// Opens the sample map and puts the global view state into a known position, because zoom, centre,
// viewport and track outlive a single test. The canvas is set before the viewport, which is
// refused if it reaches beyond the canvas.
class ViewTest : public maptest::MapFolderTest {
protected:
    void SetUp() override {
        MapFolderTest::SetUp();
        std::string error;
        ASSERT_TRUE(mapfolder::WriteMapFolder(dir_, maptest::TinyMap(), &error)) << error;
        ASSERT_EQ(LoadFileList(), 1);
        ASSERT_EQ(OpenMapFiles(), 1);
        SetDrawCanvas(canvas_.get());
        SetViewport(0, 0, 799, 599);
        SetZoomLevel(DEFAULT_ZOOM_LEVEL);
        // With following on, the frame would take its centre from the track and not from
        // SetViewCentre.
        SetFollowVehicle(0);
        SetViewCentre(kCx, kCy);
        ClearTrack();
    }
    void TearDown() override {
        // Unhooks the canvas before canvas_ is destroyed, so the drawing state keeps no pointer to
        // it.
        SetDrawCanvas(nullptr);
        FreeMapData();
        MapFolderTest::TearDown();
    }
    // The view of a frame at the stored centre, bounds and visible cells computed.
    TViewParam Frame() {
        // The order matters: the centre is settled first, then the parameters are taken from it,
        // then bounds and cells are computed from those parameters. Tests call Frame after
        // changing zoom or centre and before reading bounds or cells.
        UpdateViewCentre();
        const TViewParam v = GetFrameViewParam();
        ComputeViewBounds(v);
        CollectVisibleCells(v);
        return v;
    }
    maptest::OwnedCanvas canvas_{800, 600, 0};
};

TEST_F(ViewTest, ZoomLevelsScalesAndMargins) {
    // A scale is the number of world units shown by 37 pixels: 25 units at level 0, 100 at level
    // 3.
    const int scales[ZOOM_LEVELS] = {25, 50, 75, 100, 150, 200, 300, 400, 600, 800};
    for (int level = 0; level < ZOOM_LEVELS; ++level) {
        ASSERT_EQ(SetZoomLevel(level), 1);
        EXPECT_EQ(GetZoomScale(), scales[level]) << level;
        EXPECT_EQ(GetYMargin(), 3 * scales[level]) << level;
        // On this canvas the margin comes to four times the scale, for example 800 * 75 / 600 =
        // 100 at level 0.
        EXPECT_EQ(GetXMargin(), 800 * 3 * scales[level] / 600) << level;
    }
    struct Row {
        // The rows build on each other: the loop above ends at level 9, which the first two
        // refusals must keep, and the last refusal must keep the 0 set just before it.
        int level, result, after;
    } refused[] = {{10, 0, 9}, {-1, 0, 9}, {0, 1, 0}, {ZOOM_LEVELS + 5, 0, 0}};
    for (const Row& row : refused) {
        EXPECT_EQ(SetZoomLevel(row.level), row.result) << row.level;
        EXPECT_EQ(GetZoomLevel(), row.after) << row.level;
    }
}

// North is up on the screen, so a larger world y gives a smaller screen y: 100 units at level 3
// are 37 pixels, which gives 400 + 37 and 300 - 37. One unit is 0.37 pixel and is cut to 0. In the
// far row the product 2000000000 * 37 does not fit 32 bits, though the result does.
TEST_F(ViewTest, WorldToScreenAndBack) {
    struct Row {
        const char* name;
        int level;
        TPoint world, screen;
    } rows[] = {
        {"level 3, 100 east and 100 north", 3, {kCx + 100, kCy + 100}, {437, 263}},
        {"level 0, 25 east", 0, {kCx + 25, kCy}, {437, 300}},
        {"level 3, 1 east stays on the middle column", 3, {kCx + 1, kCy}, {400, 300}},
        {"level 9, 800 west and 800 south", 9, {kCx - 800, kCy - 800}, {363, 337}},
        {"level 3, far beyond the canvas", 3, {kCx + 2000000000, kCy}, {400 + 740000000, 300}},
    };
    for (const Row& row : rows) {
        SetZoomLevel(row.level);
        const TViewParam v = Frame();
        TPoint world = row.world, screen{};
        WorldToScreen(&world, &screen, 0, v);
        EXPECT_EQ(screen.x, row.screen.x) << row.name;
        EXPECT_EQ(screen.y, row.screen.y) << row.name;
    }
    SetZoomLevel(3);
    const TViewParam v = Frame();
    TPoint world{}, screen{437, 263};
    // The third argument selects the direction: with 1 the screen point is the input and the world
    // point is filled in.
    WorldToScreen(&world, &screen, 1, v);
    EXPECT_EQ(world.x, kCx + 100);
    EXPECT_EQ(world.y, kCy + 100);
}

// The centre is pixel 400, 300, so a viewport of 0 to 799 has 400 pixels to the west but only 399
// to the east. In units of 100/37 these are 1081 and 1078, and likewise 300 pixels north give 810
// and 299 south give 808.
TEST_F(ViewTest, ViewBoundsAreTheViewportCorners) {
    Frame();
    const TViewBounds b = GetViewBounds();
    EXPECT_EQ(b.minX, kCx - 1081);
    EXPECT_EQ(b.maxY, kCy + 810);
    EXPECT_EQ(b.maxX, kCx + 1078);
    EXPECT_EQ(b.minY, kCy - 808);
}

std::vector<int> SubCells(const TVisibleCell& cell) {
    std::vector<int> list;
    // The limit of 100 is tested before the entry is read. A list with all 100 sub-cells has no
    // end marker, so only this limit stops the loop.
    for (int s = 0; s < 100 && cell.subCells[s] != SUBCELL_LIST_END; ++s) list.push_back(cell.subCells[s]);
    return list;
}

// Cells and sub-cells are listed column by column from the west, each column from south to north,
// hence 0, 2, 1, 3 and 44, 54, 45, 55. A sub-cell is 1000 units wide and numbered row * 10 +
// column. In the west edge row the view starts at 12009000 - 8648 = 12000352, which is cut to
// 12000000, the cell's own edge, so the cell counts as partial.
TEST_F(ViewTest, VisibleCells) {
    struct Row {
        const char* name;
        int level;
        TPoint centre;
        std::vector<int> cells;
        std::vector<int> partial;
        // Left empty where the sub-cells are not checked.
        std::vector<int> firstSubCells;  // of the first entry
    } rows[] = {
        {"level 0 inside cell 0: four sub-cells", 0, {kCx, kCy}, {0}, {1}, {44, 54, 45, 55}},
        {"level 8: partial cell with all 100 sub-cells", 8, {kCx, kCy}, {0, 1}, {1, 1}, {}},
        {"level 9 at the middle of cell 0: the cell is whole", 9, {kCx, kCy}, {0, 2, 1, 3}, {0, 1, 1, 1}, {}},
        // The view's edge (cut to whole sub-cells) exactly on one edge of cell 0: the cell is
        // not inside the view, only met by it.
        {"level 9, west edge on the cell's west edge", 9, {12009000, kCy}, {0, 2, 1, 3}, {1, 1, 1, 1}, {}},
        {"level 9, east edge on the cell's east edge", 9, {12001500, kCy}, {0, 2, 1, 3}, {1, 1, 1, 1}, {}},
        {"level 9, south edge on the cell's south edge", 9, {kCx, 2307000}, {0, 2, 1, 3}, {1, 1, 1, 1}, {}},
        {"level 9, north edge on the cell's north edge", 9, {kCx, 2304000}, {0, 2, 1, 3}, {1, 1, 1, 1}, {}},
        {"level 3 on the corner of four cells", 3, {12010000, 2310000}, {0, 2, 1, 3}, {1, 1, 1, 1}, {98, 99}},
        {"outside the map", 3, {5000000, 2305000}, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetZoomLevel(row.level);
        SetViewCentre(row.centre.x, row.centre.y);
        Frame();
        // Ends the test on a wrong count, so the loop below cannot ask for entries that do not
        // exist.
        ASSERT_EQ(GetVisibleCellCount(), int(row.cells.size()));
        for (size_t i = 0; i < row.cells.size(); ++i) {
            EXPECT_EQ(GetVisibleCell(int(i))->cell, row.cells[i]);
            EXPECT_EQ(GetVisibleCell(int(i))->partial, row.partial[i]);
        }
        if (!row.firstSubCells.empty()) {
            EXPECT_EQ(SubCells(*GetVisibleCell(0)), row.firstSubCells);
        }
    }
    // The level-8 case: a partial cell lists every sub-cell and has no end marker.
    SetZoomLevel(8);
    SetViewCentre(kCx, kCy);
    Frame();
    EXPECT_EQ(SubCells(*GetVisibleCell(0)).size(), 100u);
}

// Following replaces the stored centre even when the track is empty. The centre is then 0, 0, far
// from the sample map, so no cell is visible until a record arrives.
TEST_F(ViewTest, FollowingWithoutARecordCentresOnZero) {
    SetFollowVehicle(1);
    Frame();
    EXPECT_EQ(GetViewCentre().x, 0);
    EXPECT_EQ(GetViewCentre().y, 0);
    EXPECT_EQ(GetVisibleCellCount(), 0);
    VehicleRecord r{};
    r.longitude = 120.05f;
    r.latitude = 23.05f;
    r.append = 1;
    AppendTrackRecord(r);
    Frame();
    EXPECT_EQ(GetViewCentre().x, RecordWorldPoint(r).x);
    EXPECT_GT(GetVisibleCellCount(), 0);
}

TEST_F(ViewTest, ViewportIsKeptInsideTheCanvas) {
    struct Row {
        int left, top, right, bottom;
        bool taken;
    } rows[] = {{0, 0, 799, 599, true},  {0, 0, 800, 599, false},  {0, 0, 799, 600, false},
                {10, 10, 10, 50, false}, {-1, 0, 100, 100, false}, {0, 0, 399, 299, true}};
    for (const Row& row : rows) {
        // Starting from the full viewport makes a refusal visible: right and bottom stay at 799
        // and 599, which differs from what each refused row asks for.
        SetViewport(0, 0, 799, 599);
        SetViewport(row.left, row.top, row.right, row.bottom);
        int l, t, r, b;
        GetViewport(&l, &t, &r, &b);
        EXPECT_EQ(r == row.right && b == row.bottom, row.taken) << row.right << "," << row.bottom;
    }
    SetViewport(0, 0, 799, 599);
}

// The rectangle is given as west, north, east, south. In the second row x lies in column 9 and y
// runs over rows 1 to 3, which gives 19, 29 and 39. In the last row x = 12010000 already belongs
// to the next cell, so only 9 remains.
TEST_F(ViewTest, SubCellsOfAClippedRectangle) {
    struct Row {
        const char* name;
        TWorldRect rect;
        std::vector<int> subs;
    } rows[] = {
        {"one sub-cell", {12005000, 2305000, 12005000, 2305000}, {55}},
        {"a column of three", {12009000, 2303000, 12009000, 2301000}, {19, 29, 39}},
        {"stops at the cell's east edge", {12009000, 2300000, 12010000, 2300000}, {9}},
    };
    for (const Row& row : rows) {
        // One cell has 100 sub-cells, so the list has room for the largest result.
        uint16_t list[100];
        const int n = ListSubCells(&row.rect, list);
        EXPECT_EQ(std::vector<int>(list, list + n), row.subs) << row.name;
    }
}

}  // namespace

namespace {

// Answers for the most recent Frame call, whose cell list it searches.
bool Listed(int cell) {
    for (int i = 0; i < GetVisibleCellCount(); ++i)
        if (GetVisibleCell(i)->cell == cell) return true;
    return false;
}

// At the far zoom levels the view is wider than the margins the cell walk used
// to add to the centre: every grid cell the view meets must be listed, for
// centres all over a cell.
TEST_F(ViewTest, EveryCellTheViewMeetsIsListedAtTheFarLevels) {
    for (int level = 7; level <= 9; ++level) {
        SetZoomLevel(level);
        for (int dx = -15000; dx <= 15000; dx += 250) {
            for (int dy = -15000; dy <= 15000; dy += 1250) {
                SetViewCentre(12010000 + dx, 2310000 + dy);
                Frame();
                const TViewBounds b = GetViewBounds();
                for (int cell = 0; cell < 4; ++cell) {
                    const TPoint o = GetCellOrigin(cell);
                    // Touching counts as meeting, so all four comparisons include equality. The
                    // origin is the cell's south-west corner.
                    const bool meets = o.x <= b.maxX && o.x + 10000 >= b.minX && o.y <= b.maxY && o.y + 10000 >= b.minY;
                    if (meets) {
                        ASSERT_TRUE(Listed(cell))
                            << "level " << level << " centre " << dx << "," << dy << " cell " << cell;
                    }
                }
            }
        }
    }
}

struct EdgeRow {
    const char* name;
    int centreX, centreY;
    int cell;
    bool listed;
};

void PrintTo(const EdgeRow& row, std::ostream* os) { *os << row.name; }

// The rows come in pairs one unit apart, which pins the edge exactly. From 12010000 - 1078 the
// view ends on 12010000 and cell 1 is listed; one unit further west it ends on 12009999 and the
// cell is not.
class ViewEdge : public ViewTest, public ::testing::WithParamInterface<EdgeRow> {};

// At level 3 the view reaches 1078 units east of the centre and 810 north
// (399 and 299 pixels of 100/37 units).
TEST_P(ViewEdge, OnACellEdge) {
    SetZoomLevel(3);
    SetViewCentre(GetParam().centreX, GetParam().centreY);
    Frame();
    EXPECT_EQ(Listed(GetParam().cell), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ViewEdge,
    ::testing::Values(EdgeRow{"east_edge_on_the_next_cells_west_edge", 12010000 - 1078, 2305000, 1, true},
                      EdgeRow{"east_edge_one_short_of_it", 12010000 - 1079, 2305000, 1, false},
                      EdgeRow{"north_edge_on_the_next_cells_south_edge", 12005000, 2310000 - 810, 2, true},
                      EdgeRow{"north_edge_one_short_of_it", 12005000, 2310000 - 811, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
