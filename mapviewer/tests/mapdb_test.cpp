// The map database: what the writer was given comes back through every accessor,
// the worked examples of the grid, and damaged maps that load or fail cleanly.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "DrawState.h"
#include "DrawView.h"
#include "MapDbSupport.h"
#include "MapProcess.h"
#include "RoadNames.h"
#include "View.h"
#include "io/ByteReader.h"
#include "mapfolder/FileList.h"

namespace {

using mapfolder::MapDescription;
using mapfolder::WorldPoint;

// A corpus defect as a test name.
std::string DefectName(std::string name) {
    // GoogleTest accepts letters, digits and underscores in a test name, so "map-cut-in-header"
    // becomes "map_cut_in_header". Two defects that differ only in other characters would end up
    // with the same name.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// The loaded map is shared by the whole process, so the fixture frees it after each test and no
// test starts with the map of the one before.
class MapDb : public maptest::MapFolderTest {
protected:
    void TearDown() override {
        // This also runs after a failed load and after tests that have freed the map themselves,
        // so FreeMapData has to accept having nothing to free.
        FreeMapData();
        MapFolderTest::TearDown();
    }
    // Writes the map and then loads FileList.cfg, because OpenMapFiles takes the file names from
    // there. Opening is left to the test, which may first damage or remove something.
    bool Write(const MapDescription& map) {
        std::string error;
        const bool ok = mapfolder::WriteMapFolder(dir_, map, &error);
        EXPECT_TRUE(ok) << error;
        return ok && LoadFileList() == 1;
    }
};

// Cells are 10000 units wide and numbered row by row from the south-west corner. In a grid two
// columns wide from (1200, 230), the point (12012000, 2312000) is in column 1 and row 1, so its
// cell is 1 * 2 + 1 = 3. The sum is done here by hand to keep the expectation independent of
// GetCellIndex.
int CellOf(const MapDescription& m, WorldPoint p) {
    return (p.y / 10000 - m.minY) * (m.maxX - m.minX + 1) + p.x / 10000 - m.minX;
}

TPoint Tp(WorldPoint p) { return {p.x, p.y}; }

bool Same(TPoint a, TPoint b) { return a.x == b.x && a.y == b.y; }

// Box corners are kept in steps of 40 units from the cell's corner, widened outward.
void ExpectedBox(const std::vector<WorldPoint>& pts, TPoint origin, TPoint* nw, TPoint* se) {
    // With x offsets from 130 to 250 the box reaches from 120 to 280: the low side is rounded down
    // to a step of 40 and the high side up. Y grows to the north, so the north-west corner takes
    // the largest y. Offsets must not be negative, because integer division rounds towards zero
    // and would pull the low side inward.
    int minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (auto p : pts) {
        minX = std::min(minX, p.x - origin.x);
        maxX = std::max(maxX, p.x - origin.x);
        minY = std::min(minY, p.y - origin.y);
        maxY = std::max(maxY, p.y - origin.y);
    }
    *nw = {origin.x + minX / 40 * 40, origin.y + (maxY + 39) / 40 * 40};
    *se = {origin.x + (maxX + 39) / 40 * 40, origin.y + minY / 40 * 40};
}

// Sub-cells of the road's own cell that its segments pass, sampled every 10 units.
std::set<int> SampledSubCells(const std::vector<WorldPoint>& pts, TPoint origin) {
    std::set<int> subs;
    for (size_t k = 0; k + 1 < pts.size(); ++k) {
        // The longer axis sets the number of steps, so a segment of 5500 units gets 550. A test
        // road must not clip the corner of a sub-cell between two samples, or the expected set
        // would lack that sub-cell.
        const int steps = std::max(std::abs(pts[k + 1].x - pts[k].x), std::abs(pts[k + 1].y - pts[k].y)) / 10;
        for (int i = 0; i <= steps; ++i) {
            // Segments shorter than 10 units have zero steps, and the maximum with 1 keeps the
            // division valid; only their start is sampled then.
            const int x = pts[k].x + (pts[k + 1].x - pts[k].x) * i / std::max(steps, 1) - origin.x;
            const int y = pts[k].y + (pts[k + 1].y - pts[k].y) * i / std::max(steps, 1) - origin.y;
            // Ten by ten sub-cells of 1000 units, numbered like the cells: offset (5000, 5000)
            // gives 5 + 5 * 10 = 55. Samples outside the road's own cell are dropped, since the
            // result describes that cell alone.
            if (x >= 0 && x < 10000 && y >= 0 && y < 10000) subs.insert(x / 1000 + y / 1000 * 10);
        }
    }
    return subs;
}

// One way of writing the sample map. Packing and padding change the files but none of the values
// expected back.
struct RoundTripRow {
    const char* name;
    bool packed;
    int pad;
    bool westAndSouth = false;  // a road of cell 3 reaching west and south of its corner
};

void PrintTo(const RoundTripRow& row, std::ostream* os) { *os << row.name; }

class RoundTrip : public MapDb, public ::testing::WithParamInterface<RoundTripRow> {};

TEST_P(RoundTrip, EveryAccessorReturnsWhatTheWriterWasGiven) {
    MapDescription m = maptest::TinyMap();
    m.packed = GetParam().packed;
    m.blockSize = 1000;  // several container blocks per file
    m.recordPad = GetParam().pad;
    if (GetParam().westAndSouth) {
        // Offsets from the cell's corner below zero: stored as signed 16-bit values
        // (areas and lines keep their boxes as steps east and north of the corner).
        mapfolder::MapRoad road;
        road.roadClass = 2;
        // Cell 3 has its corner at (12010000, 2310000), so the offsets are (2000, 2000), (-10,
        // 500) and (-1000, -1000). The first point lies in cell 3 and makes the road belong to it.
        road.points = {{12012000, 2312000}, {12009990, 2310500}, {12009000, 2309000}};
        m.roads.push_back(road);
    }
    ASSERT_TRUE(Write(m));
    ASSERT_EQ(OpenMapFiles(), 1);
    EXPECT_EQ(GetGridColumns(), 2);
    // The origin is counted in cells, not units: column 1200 begins at x = 12000000.
    EXPECT_TRUE(Same(GetGridOrigin(), TPoint{1200, 230}));

    // The three layers have the same kind of accessors, so one table lets a single loop check them
    // all. GetLinePoint returns its point while the other two write through a pointer, hence the
    // small wrappers in the table.
    struct Poly {
        int layer;
        const std::vector<std::vector<WorldPoint>>& all;
        int (*count)(int, int);
        void (*bounds)(int, int, TPoint*, TPoint*);
        TPoint (*point)(int, int, int);
    };
    const Poly polys[] = {
        {LAYER_WATER, m.water, GetAreaPointCount, GetAreaBounds,
         [](int c, int o, int k) {
             TPoint p;
             GetAreaPoint(c, o, k, &p);
             return p;
         }},
        {LAYER_SHAPE, m.landUse, GetShapePointCount, GetShapeBounds,
         [](int c, int o, int k) {
             TPoint p;
             GetShapePoint(c, o, k, &p);
             return p;
         }},
        {LAYER_DASHED, m.dashed, GetLinePointCount, GetLineBounds, GetLinePoint},
    };
    for (const Poly& poly : polys) {
        std::map<int, int> next;  // objects seen per cell
        for (const auto& pts : poly.all) {
            // An object belongs to the cell of its first point, and its index there follows the
            // order in which the writer was given the objects.
            const int cell = CellOf(m, pts.front());
            const int j = next[cell]++;
            SCOPED_TRACE("layer " + std::to_string(poly.layer) + " cell " + std::to_string(cell));
            ASSERT_EQ(poly.count(cell, j), int(pts.size()));
            for (size_t k = 0; k < pts.size(); ++k) EXPECT_TRUE(Same(poly.point(cell, j, int(k)), Tp(pts[k])));
            TPoint nw, se, enw, ese;
            poly.bounds(cell, j, &nw, &se);
            ExpectedBox(pts, GetCellOrigin(cell), &enw, &ese);
            EXPECT_TRUE(Same(nw, enw) && Same(se, ese));
        }
        // Having found every written object is not enough: the count shows that the cell holds no
        // extra ones.
        for (const auto& [cell, n] : next) EXPECT_EQ(GetLayerCount(cell, poly.layer), n);
    }

    std::map<int, int> next;
    std::map<int, std::map<int, std::set<int>>> expectedSubs;  // cell -> sub-cell -> roads
    for (const auto& road : m.roads) {
        const int cell = CellOf(m, road.points.front());
        const int j = next[cell]++;
        SCOPED_TRACE("road " + std::to_string(j) + " of cell " + std::to_string(cell));
        const int n = int(road.points.size());
        ASSERT_EQ(GetRoadPointCount(cell, j), n);
        std::vector<TPoint> all(static_cast<size_t>(n));
        // The call for all points at once must agree with the one that fetches them singly.
        GetRoadPoints(cell, j, n, all.data());
        // Zero is low enough to start the maxima, since the writer refuses negative coordinates.
        int minX = INT32_MAX, maxX = 0, minY = INT32_MAX, maxY = 0;
        for (int k = 0; k < n; ++k) {
            TPoint p;
            GetRoadPoint(cell, j, k, &p);
            EXPECT_TRUE(Same(p, Tp(road.points[size_t(k)])));
            EXPECT_TRUE(Same(all[size_t(k)], p));
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y),
            maxY = std::max(maxY, p.y);
        }
        TPoint tl, br;
        GetRoadBounds(cell, j, &tl, &br);
        // Road bounds are exact, unlike the boxes above, which are widened to steps of 40.
        EXPECT_TRUE(Same(tl, TPoint{minX, maxY}) && Same(br, TPoint{maxX, minY}));
        EXPECT_EQ(GetRoadClass(cell, j), road.roadClass);
        EXPECT_EQ(GetRoadWidthFactorA(cell, j), road.factorA);
        EXPECT_EQ(GetRoadWidthFactorB(cell, j), road.factorB);
        EXPECT_EQ(GetRoadLabelType(cell, j), road.labelType);
        char name[MAP_NAME_BUFFER];
        GetRoadName(cell, j, name);
        EXPECT_EQ(std::string(name), road.name);
        // A name can be reached through the road or through its reference, and both ways must give
        // the same text. A reference of 0 is kept for roads without a name.
        GetNameText(GetRoadNameRef(cell, j), name);
        EXPECT_EQ(std::string(name), road.name);
        EXPECT_EQ(GetRoadNameRef(cell, j) != 0, !road.name.empty());
        // A road crossing a sub-cell at many samples is still entered once, because the set drops
        // repeats.
        for (int s : SampledSubCells(road.points, GetCellOrigin(cell))) expectedSubs[cell][s].insert(j);
    }
    for (int cell = 0; cell < 4; ++cell) {
        EXPECT_EQ(GetLayerCount(cell, LAYER_ROAD), next[cell]);
        // The sampling above knows sub-cells of points inside their own cell only.
        if (GetParam().westAndSouth && cell == 3) continue;
        // The set is sorted, so comparing it with the listed order also demands that a sub-cell
        // names its roads in ascending order and without repeats.
        for (int s = 0; s < 100; ++s) {
            std::vector<int> listed;
            for (int k = 0; k < GetSubCellCount(cell, s); ++k) listed.push_back(GetSubCellRoad(cell, s, k));
            const auto& want = expectedSubs[cell][s];
            EXPECT_EQ(listed, std::vector<int>(want.begin(), want.end())) << "cell " << cell << " sub-cell " << s;
        }
    }
    // Roads of one name share one reference.
    EXPECT_EQ(GetRoadNameRef(0, 0), GetRoadNameRef(0, 6));
}

INSTANTIATE_TEST_SUITE_P(Map, RoundTrip,
                         ::testing::Values(RoundTripRow{"plain", false, 0}, RoundTripRow{"packed", true, 0},
                                           RoundTripRow{"plain_padded_records", false, 6},
                                           RoundTripRow{"packed_padded_records", true, 6},
                                           RoundTripRow{"points_west_and_south_of_their_cell", false, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The worked example of the grid: 4 x 4 cells from (1200, 230).
TEST_F(MapDb, GridOfTheWorkedExample) {
    MapDescription m;
    m.minX = 1200, m.maxX = 1203, m.minY = 230, m.maxY = 233;
    m.roads.push_back({1, 1, 1, 0, "", {{12015000, 2325000}, {12015500, 2325000}}});
    ASSERT_TRUE(Write(m));
    ASSERT_EQ(OpenMapFiles(), 1);
    // For (12015000, 2325000) the column is 1201 - 1200 = 1 and the row 232 - 230 = 2, so the cell
    // is 2 * 4 + 1 = 9. East of the grid x gives column 4 in row 0, and 0 * 4 + 4 = 4 is the first
    // cell of row 1: a caller cannot tell from the index alone that the point lies outside.
    struct Row {
        const char* what;
        int got, want;
    } rows[] = {
        {"columns", GetGridColumns(), 4},
        {"cell of (12015000, 2325000)", GetCellIndex(12015000, 2325000), 9},
        {"sub-cell of (12015000, 2325000)", GetSubCellIndex(12015000, 2325000), 55},
        {"origin x of cell 9", GetCellOrigin(9).x, 12010000},
        {"origin y of cell 9", GetCellOrigin(9).y, 2320000},
        {"cell south of the grid is negative", GetCellIndex(12015000, 2295000) < 0, 1},
        {"east of the grid runs into the next row", GetCellIndex(12045000, 2305000), 4},
        {"capacity", GetCellCapacity(), 1064},
        {"road with two points: start node",
         [] {
             // GetRoadPoint writes through a pointer, so a lambda turns it into a value for the
             // table. A road of two points has none in between, and both come from its end nodes.
             TPoint p;
             GetRoadPoint(9, 0, 0, &p);
             return p.x;
         }(),
         12015000},
        {"road with two points: end node",
         [] {
             TPoint p;
             GetRoadPoint(9, 0, 1, &p);
             return p.x;
         }(),
         12015500},
        {"a road without a name has reference 0", int(GetRoadNameRef(9, 0)), 0},
        {"class of a negative cell", GetRoadClass(-1, 0), 9},
        {"sub-cell count outside 0-99", GetSubCellCount(9, 100), 0},
        {"sub-cell road beyond the count", GetSubCellRoad(9, 55, 1), -1},
        {"sub-cell road of a cell outside the grid", GetSubCellRoad(1064, 55, 0), -1},
        {"listed road", GetSubCellRoad(9, 55, 0), 0},
    };
    // Indices out of range get fixed answers: class 9, which the writer would refuse as a class, a
    // count of 0, and road -1, which differs from the valid road 0. Cell 1064 is the first beyond
    // the capacity.
    for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.what;
}

TEST_F(MapDb, NameReferencesAndMarks) {
    MapDescription m = maptest::TinyMap();
    ASSERT_TRUE(Write(m));
    ASSERT_EQ(OpenMapFiles(), 1);
    // A name reference is a byte position in this file, so its size is the first invalid
    // reference.
    const uint32_t size = uint32_t(Get("RoadName.dat").size());
    // The buffer starts with a letter, so the first row shows that GetNameText writes an empty
    // name for a bad reference instead of leaving the buffer alone.
    char name[MAP_NAME_BUFFER] = "x";
    // The order of the rows matters. A braced list is evaluated from top to bottom, so mark 9 is
    // set before its neighbours 8 and 10 are looked at, and cleared after that.
    struct Row {
        const char* what;
        int got, want;
    } rows[] = {
        {"a reference equal to the size names nothing", (GetNameText(size, name), name[0]), 0},
        {"the reference before it is the last name's zero", (GetNameText(size - 1, name), name[0]), 0},
        {"mark 9 set", (ClearNameMarks(), SetNameMark(9, 1), IsNameMarked(9)), 1},
        {"mark 8 untouched", IsNameMarked(8), 0},
        {"mark 10 untouched", IsNameMarked(10), 0},
        {"any value but 1 clears", (SetNameMark(9, 2), IsNameMarked(9)), 0},
        {"marks beyond the names are never set", (SetNameMark(size + 64, 1), IsNameMarked(size + 64)), 0},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.what;
}

TEST_F(MapDb, RefusesWhatTheReaderCannotHold) {
    // Each change goes just past one limit. The grid's ends are inclusive, so minX to minX + 1064
    // in one row is 1065 cells, one above the capacity. Moving a point by 40000 units puts it
    // beyond 32767, the largest signed 16-bit offset.
    struct Row {
        const char* name;
        std::function<void(MapDescription&)> change;
    } rows[] = {
        {"negative grid", [](MapDescription& m) { m.minX = -1; }},
        {"1065 cells", [](MapDescription& m) { m.maxX = m.minX + 1064, m.maxY = m.minY; }},
        {"negative point", [](MapDescription& m) { m.water[0][1].x = -5; }},
        {"road of 1024 points", [](MapDescription& m) { m.roads[0].points.resize(1024, m.roads[0].points[0]); }},
        {"name of 128 bytes", [](MapDescription& m) { m.roads[0].name = std::string(128, 'A'); }},
        {"class 8", [](MapDescription& m) { m.roads[0].roadClass = 8; }},
        {"point beyond 16 bits of its cell", [](MapDescription& m) { m.roads[0].points[1].x += 40000; }},
        {"point outside the grid", [](MapDescription& m) { m.dashed[0][0].x = 12100000; }},
    };
    for (const Row& row : rows) {
        // Each row starts from a new sample map, so a refusal can come only from that row's own
        // change.
        MapDescription m = maptest::TinyMap();
        row.change(m);
        mapfolder::MapFiles files;
        std::string error;
        EXPECT_FALSE(mapfolder::BuildMapFiles(m, &files, &error)) << row.name;
        EXPECT_FALSE(error.empty()) << row.name;
    }
}

}  // namespace

namespace mapfolder {
// This stands in mapfolder because GoogleTest looks for PrintTo in the namespace of the type it
// prints.
void PrintTo(const MalformedMap& map, std::ostream* os) { *os << map.defect; }
}  // namespace mapfolder

namespace {

class DamagedMap : public MapDb, public ::testing::WithParamInterface<mapfolder::MalformedMap> {};

TEST_P(DamagedMap, LoadsOrFailsCleanly) {
    const mapfolder::MalformedMap& bad = GetParam();
    std::string error;
    ASSERT_TRUE(mapfolder::WriteMapFiles(dir_, bad.files, false, 0, &error)) << error;
    ASSERT_EQ(LoadFileList(), 1);
    maptest::FixedDebugCapture capture;
    // Measured after the capture exists, so memory the capture takes when it is made is not
    // counted as the loader's.
    const size_t before = maptest::HeapInUse();
    const int loaded = OpenMapFiles();
    // A failed load must leave the state of no map at all: the heap as before, no road data in any
    // cell and a negative index even for a point that the sample grid covers.
    if (!loaded) {
        EXPECT_EQ(maptest::HeapInUse(), before) << "a failed load keeps memory";
        EXPECT_EQ(IsMapLoaded(), 0);
        for (int cell = 0; cell < MAP_CELLS; ++cell) ASSERT_EQ(HasLayerData(cell, LAYER_ROAD), 0);
        EXPECT_LT(GetCellIndex(12005000, 2305000), 0);
        EXPECT_NE(capture.text()[0], 0) << "the failure is named on the debug output";
    }
    // Not all damage must stop a load: each corpus entry says whether the map is still expected to
    // open.
    EXPECT_EQ(loaded, bad.loads ? 1 : 0) << capture.text();
    if (loaded) {
        // Whatever was accepted draws at every zoom level without reaching outside the data.
        maptest::OwnedCanvas canvas(320, 240, 0);
        SetDrawCanvas(canvas.get());
        InitLabelGrid();
        SetFollowVehicle(0);
        SetViewCentre(12005000, 2305000);
        // The corners are inclusive, so 0 to 319 and 0 to 239 cover the canvas of 320 by 240.
        SetViewport(0, 0, 319, 239);
        // Nothing is expected of the picture. Drawing walks through the accepted data at each
        // level, and a wild index would show as a crash or a sanitizer report.
        for (int level = 0; level < ZOOM_LEVELS; ++level) {
            SetZoomLevel(level);
            RedrawView();
        }
        FreeLabelGrid();
        // The canvas is destroyed at the end of this block, so the drawing state must let go of
        // its pointer first.
        SetDrawCanvas(nullptr);
        FreeMapData();
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedMap, ::testing::ValuesIn(mapfolder::MalformedMaps()),
                         [](const auto& info) { return DefectName(info.param.defect); });

TEST_F(MapDb, MissingFileFailsAndFreesWhatWasLoaded) {
    ASSERT_TRUE(Write(maptest::TinyMap()));
    // Write has already loaded FileList.cfg, so the loader still knows the name and fails on
    // opening the file itself.
    std::filesystem::remove(dir_ + "/RSpeedIdx.dat");
    maptest::FixedDebugCapture capture;
    const size_t before = maptest::HeapInUse();
    EXPECT_EQ(OpenMapFiles(), 0);
    // The same heap size as before shows that what was loaded from the other files has been given
    // back.
    EXPECT_EQ(maptest::HeapInUse(), before);
    EXPECT_EQ(HasLayerData(0, LAYER_ROAD), 0);
}

}  // namespace

namespace {

// Where a damaged map is damaged, as the loader hands it to its caller.
struct DamageRow {
    const char* defect;  // of the damaged-map corpus
    // A cell or layer of -1 means that the damage concerns the file as a whole, such as a header
    // or a table that ends early.
    int file, cell, layer;
};

void PrintTo(const DamageRow& row, std::ostream* os) { *os << row.defect; }

class DamagePlace : public MapDb, public ::testing::WithParamInterface<DamageRow> {};

TEST_P(DamagePlace, NamesFileCellAndLayer) {
    const DamageRow& row = GetParam();
    // The list is kept in a local variable because the iterator found below points into it.
    const std::vector<mapfolder::MalformedMap> maps = mapfolder::MalformedMaps();
    const auto bad = std::find_if(maps.begin(), maps.end(), [&](const auto& m) { return m.defect == row.defect; });
    // A row whose defect is not in the corpus stops here, before the end iterator would be used.
    ASSERT_NE(bad, maps.end());
    std::string error;
    ASSERT_TRUE(mapfolder::WriteMapFiles(dir_, bad->files, false, 0, &error)) << error;
    ASSERT_EQ(LoadFileList(), 1);
    maptest::DebugCapture capture;
    ASSERT_EQ(OpenMapFiles(), 0);
    const TMapDamage damage = GetMapDamage();
    EXPECT_EQ(damage.file, row.file);
    EXPECT_EQ(damage.cell, row.cell);
    EXPECT_EQ(damage.layer, row.layer);
    EXPECT_NE(damage.what[0], 0);
    char text[256];
    FormatMapDamage(damage, text, sizeof text);
    // The reason handed to the caller must also be part of the debug output, so the two reports
    // cannot disagree. The formatted text serves the failure message only.
    EXPECT_TRUE(capture.Contains(damage.what)) << text;
}

// The rows cover damage in two files. A start node beyond the table is reported against the node
// file, yet with the cell and layer of the road that refers to it.
INSTANTIATE_TEST_SUITE_P(Corpus, DamagePlace,
                         ::testing::Values(DamageRow{"map-cut-in-header", MAPFILE_MAP, -1, -1},
                                           DamageRow{"block-bytes-garbled", MAPFILE_MAP, 0, LAYER_ROAD},
                                           DamageRow{"water-first-point-beyond", MAPFILE_MAP, 0, LAYER_WATER},
                                           DamageRow{"dashed-count-beyond", MAPFILE_MAP, 0, LAYER_DASHED},
                                           DamageRow{"road-start-node-beyond", MAPFILE_ROADNODE, 0, LAYER_ROAD_ATTR},
                                           DamageRow{"node-table-cut", MAPFILE_ROADNODE, -1, -1}),
                         [](const auto& info) { return DefectName(info.param.defect); });

TEST_F(MapDb, DamageOfTheLastLoadIsForgottenByASoundLoad) {
    ASSERT_TRUE(Write(maptest::TinyMap()));
    ASSERT_EQ(OpenMapFiles(), 1);
    // No damage is told by a file of -1 together with an empty text.
    EXPECT_EQ(GetMapDamage().file, -1);
    EXPECT_EQ(GetMapDamage().what[0], 0);
}

// Many cells pointing at one cell record whose blocks decode to much more than
// they take in the file: each cell would decode its own copy.
TEST_F(MapDb, MemoryOfAMapIsBoundedByItsFilesSize) {
    mapfolder::MapFiles files;
    std::string error;
    mapfolder::MapTamper grow;
    // The hook changes a block's raw bytes while the files are built. Here 240000 zeros go behind
    // the water points of cell 0; a run of equal bytes packs very well, so the file grows little
    // while each decoded copy takes at least that much memory.
    grow.raw = [](int cell, int layer, int level, mapfolder::Bytes& raw) {
        if (cell == 0 && layer == LAYER_WATER && level == 1) raw.resize(raw.size() + 240000, 0);
    };
    ASSERT_TRUE(mapfolder::BuildMapFiles(maptest::TinyMap(), &files, &error, grow)) << error;
    uint32_t first = 0;
    // Takes the offset of the first cell's record, which the loop then writes into the entry of
    // every cell.
    ASSERT_TRUE(ReadLE32(files.map.data(), files.map.size(), mapfolder::kCellOffsetsAt, &first));
    for (int cell = 0; cell < MAP_CELLS; ++cell)
        StoreLE32(files.map.data() + mapfolder::kCellOffsetsAt + 4 * cell, first);
    ASSERT_TRUE(mapfolder::WriteMapFiles(dir_, files, false, 0, &error)) << error;
    ASSERT_EQ(LoadFileList(), 1);
    uint64_t onDisk = 0;
    // Adds up the files the memory limit is measured against. The logo is left out, and a file
    // that was not written is skipped through the error code instead of throwing.
    for (const char* name : mapfolder::kMapFileNames) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(dir_ + "/" + name, ec);
        if (!ec && std::string(name) != "Logo.img") onDisk += size;
    }
    maptest::FixedDebugCapture capture;
    const size_t before = maptest::HeapInUse();
    EXPECT_EQ(OpenMapFiles(), 0);
    EXPECT_EQ(maptest::HeapInUse(), before);
    const TMapDamage damage = GetMapDamage();
    EXPECT_EQ(damage.file, MAPFILE_MAP);
    // The load could also fail for another reason, so the text must say that it was the memory
    // limit.
    EXPECT_NE(std::string(damage.what).find("memory"), std::string::npos) << damage.what;
    // The amount can still be asked after the failure, and it must not have passed the limit even
    // for a moment's bookkeeping.
    EXPECT_LE(uint64_t(GetMapMemoryUsed()), onDisk * MAP_MEMORY_FACTOR);
}

TEST_F(MapDb, TheSampleMapNeedsFarLessThanItsBudget) {
    ASSERT_TRUE(Write(maptest::TinyMap()));
    ASSERT_EQ(OpenMapFiles(), 1);
    uint64_t onDisk = 0;
    // The four keys from Map to RSpeedIdx are consecutive, and Logo comes after them, so the sum
    // leaves the logo out as above.
    for (int i = MAPFILE_MAP; i <= MAPFILE_RSPEEDIDX; ++i)
        onDisk += std::filesystem::file_size(dir_ + "/" + GetMapFileName(i));
    EXPECT_GT(GetMapMemoryUsed(), 0);
    EXPECT_LT(uint64_t(GetMapMemoryUsed()), onDisk * 4);
}

// A file name as written in FileList.cfg and whether the loader accepts it.
struct NameRow {
    const char* name;
    const char* value;
    bool taken;
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

class FileListName : public MapDb, public ::testing::WithParamInterface<NameRow> {};

TEST_P(FileListName, StaysInsideTheMapFolder) {
    Put("FileList.cfg", mapfolder::MakeFileList({{"Map", GetParam().value}}));
    maptest::DebugCapture capture;
    EXPECT_EQ(LoadFileList(), GetParam().taken ? 1 : 0);
    // A refused name must not be stored either. Names outlive a load, so the key then still holds
    // whatever an earlier one gave it.
    EXPECT_EQ(std::string(GetMapFileName(MAPFILE_MAP)) == GetParam().value, GetParam().taken);
    if (!GetParam().taken) {
        EXPECT_TRUE(capture.Contains("names a file outside the map folder"));
    }
}

// What counts is a whole path part of "..", at the start or later and with either kind of slash,
// or an absolute path. Two dots inside a name, as in "Map..dat", and a subfolder are accepted.
INSTANTIATE_TEST_SUITE_P(
    Names, FileListName,
    ::testing::Values(NameRow{"plain", "Map.dat", true}, NameRow{"in_a_subfolder", "sub/Map.dat", true},
                      NameRow{"dots_inside_a_name", "Map..dat", true}, NameRow{"parent", "../Map.dat", false},
                      NameRow{"parent_later", "sub/../../Map.dat", false},
                      NameRow{"parent_with_backslash", "..\\Map.dat", false}, NameRow{"absolute", "/etc/passwd", false},
                      NameRow{"only_parent", "..", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The water object of cell 0 names its points by first index and count; the
// level-1 block holds exactly count points.
struct RangeRow {
    const char* name;
    // The index of the water object's first point in its block.
    int first;
    int loads;
};

void PrintTo(const RangeRow& row, std::ostream* os) { *os << row.name; }

class PointRange : public MapDb, public ::testing::WithParamInterface<RangeRow> {};

TEST_P(PointRange, MustLieInsideTheBlock) {
    mapfolder::MapTamper tamper;
    const int first = GetParam().first;
    tamper.raw = [first](int cell, int layer, int level, mapfolder::Bytes& raw) {
        // Bytes 6 and 7 of the object's record hold the first index. The count stays as written,
        // so the change moves the range without making it longer.
        if (cell == 0 && layer == LAYER_WATER && level == 0) mapfolder::PutU16(raw, 6, uint32_t(first));
    };
    mapfolder::MapFiles files;
    std::string error;
    ASSERT_TRUE(mapfolder::BuildMapFiles(maptest::TinyMap(), &files, &error, tamper)) << error;
    ASSERT_TRUE(mapfolder::WriteMapFiles(dir_, files, false, 0, &error)) << error;
    ASSERT_EQ(LoadFileList(), 1);
    maptest::DebugCapture capture;
    EXPECT_EQ(OpenMapFiles(), GetParam().loads);
    if (!GetParam().loads) {
        EXPECT_EQ(GetMapDamage().layer, LAYER_WATER);
        // The object has 4 points: from 0 they end at 4, exactly the block's size, and from 1 they
        // end at 5, one too far. The message names both the range and the limit.
        EXPECT_TRUE(capture.Contains("points 1..5 beyond 4")) << capture.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Water, PointRange,
                         ::testing::Values(RangeRow{"exactly_the_block", 0, 1}, RangeRow{"one_past_the_block", 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
