/*
 * Turns a description text into a map folder in three stages: parsing fills a MapDescription,
 * building checks it and lays out five byte arrays, and writing puts them on disk, packed if
 * asked. Building first assigns objects to the cell of their first point and collects the road
 * names, because road records need the name offsets. It then takes the cells in index order,
 * compresses the blocks of each non-empty one and appends them to the map, while the node and
 * sub-cell arrays grow alongside. Offsets are patched into tables reserved at the front, so these
 * must exist before anything is appended.
 */
#include "MapWriter.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <sstream>

#include "FileList.h"
#include "MapFolder.h"

namespace mapfolder {

const char* const kMapFileNames[5] = {"Map.dat", "RoadName.dat", "RoadNode.dat", "RSpeedIdx.dat", "Logo.img"};

namespace {

constexpr int32_t kCell = 10000;
constexpr int32_t kSubCell = 1000;

// Stores the low 16 bits, low byte first, and drops the rest silently, so callers check ranges
// beforehand.
void Append16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Append32(Bytes& out, uint32_t v) {
    Append16(out, v & 0xFFFF);
    Append16(out, v >> 16);
}

bool Refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Holds indices into the description's lists, not the objects themselves. A cell for which Empty()
// is true gets no record in the map.
struct CellObjects {
    std::vector<int> water, shape, dashed, roads;
    bool Empty() const { return water.empty() && shape.empty() && dashed.empty() && roads.empty(); }
};

struct Grid {
    int32_t minX, minY, maxX, maxY, columns;
    // Cells are numbered row by row from the south-west corner. With minX 1200, minY 230 and two
    // columns, point (12015000, 2315000) has cx 1201 and cy 231, giving cell 1 * 2 + 1 = 3. The
    // division truncates toward zero, so negative coordinates must be refused before this call.
    int CellOf(WorldPoint p) const {
        const int32_t cx = p.x / kCell, cy = p.y / kCell;
        if (cx < minX || cx > maxX || cy < minY || cy > maxY) return -1;
        return (cy - minY) * columns + (cx - minX);
    }
    // Inverse of CellOf for the cell's south-west corner: cell 3 of that grid gives (12010000,
    // 2310000).
    WorldPoint Origin(int cell) const { return {(minX + cell % columns) * kCell, (minY + cell / columns) * kCell}; }
};

// A point relative to its cell's corner as the reader's packed 16-bit pair.
bool Relative(WorldPoint p, WorldPoint origin, uint32_t* raw) {
    // The subtraction is done in 64 bits so that distant points cannot overflow before the range
    // test. x goes in the low half and y in the high half: dx 5000 and dy -1 give 0xFFFF1388.
    const int64_t dx = int64_t(p.x) - origin.x, dy = int64_t(p.y) - origin.y;
    if (dx < -32768 || dx > 32767 || dy < -32768 || dy > 32767) return false;
    *raw = uint32_t(uint16_t(int16_t(dx))) | uint32_t(uint16_t(int16_t(dy))) << 16;
    return true;
}

// C++ division truncates toward zero, which would round negative values up. Here -1 / 40 becomes
// -((1 + 39) / 40) = -1, and CeilDiv(41, 40) follows from it as 2.
int FloorDiv(int64_t a, int b) { return int(a >= 0 ? a / b : -((-a + b - 1) / b)); }

int CeilDiv(int64_t a, int b) { return -FloorDiv(-a, b); }

// North-west and south-east box corners of a point list (steps of 40 units).
bool BoxCorners(const std::vector<WorldPoint>& pts, WorldPoint origin, uint32_t* nw, uint32_t* se) {
    // The list must not be empty, or these start values would enter the subtractions below;
    // BuildMapFiles refuses empty lists earlier.
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    for (const WorldPoint& p : pts) {
        minX = std::min<int64_t>(minX, p.x);
        maxX = std::max<int64_t>(maxX, p.x);
        minY = std::min<int64_t>(minY, p.y);
        maxY = std::max<int64_t>(maxY, p.y);
    }
    // The box is rounded outward so that it still covers every point: relative x from 130 to 170
    // gives west 3 and east 5, that is 120 to 200. Each side must fit one byte, so a point west or
    // south of the corner, or more than 255 * 40 = 10200 units from it, is refused. This is
    // tighter than the range of Relative.
    const int west = FloorDiv(minX - origin.x, 40), east = CeilDiv(maxX - origin.x, 40);
    const int south = FloorDiv(minY - origin.y, 40), north = CeilDiv(maxY - origin.y, 40);
    for (int v : {west, east, south, north})
        if (v < 0 || v > 255) return false;
    *nw = uint32_t(west) | uint32_t(north) << 8;
    *se = uint32_t(east) | uint32_t(south) << 8;
    return true;
}

void Pad(Bytes& out, int pad) { out.insert(out.end(), size_t(pad), 0); }

// Uncompressed output of one cell. The first index of `raw` is the level: 0 holds the object
// records, 1 the packed points they refer to. `nodes` keeps world coordinates in order of first
// use, and its positions are the node indices in the road attributes.
struct CellBlocks {
    Bytes raw[2][kLayerQty];
    std::vector<WorldPoint> nodes;
    Bytes subIndex;
};

// Fills the blocks of one cell from its object lists. The bytes appended per record must add up to
// the record sizes that BuildMapFiles puts in the header, since the record counts are computed
// from them.
bool BuildCell(const MapDescription& m, const Grid& grid, int cell, const CellObjects& objects,
               const std::map<std::string, uint32_t>& nameOffsets, CellBlocks* out, std::string* error) {
    const WorldPoint origin = grid.Origin(cell);
    const std::string where = "cell " + std::to_string(cell) + ": ";
    // Appends the points from `from` up to but not including `to` to the layer's level-1 block. It
    // stops at the first point out of range, leaving the earlier ones in place.
    auto points = [&](int layer, const std::vector<WorldPoint>& pts, size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            uint32_t raw;
            if (!Relative(pts[k], origin, &raw)) return false;
            Append32(out->raw[1][layer], raw);
        }
        return true;
    };
    struct Poly {
        int layer;
        const std::vector<int>& list;
        const std::vector<std::vector<WorldPoint>>& all;
    };
    for (const Poly& poly : {Poly{kLayerWater, objects.water, m.water}, Poly{kLayerShape, objects.shape, m.landUse},
                             Poly{kLayerDashed, objects.dashed, m.dashed}}) {
        Bytes& rec = out->raw[0][poly.layer];
        for (int index : poly.list) {
            const auto& pts = poly.all[size_t(index)];
            // Position of the object's first point in the shared point block, at 4 bytes a point.
            // It has to be taken before points() appends: after an area of 5 points, the next one
            // gets first 5.
            const int64_t first = int64_t(out->raw[1][poly.layer].size() / 4);
            const int64_t count = int64_t(pts.size());
            const bool small = poly.layer != kLayerDashed;
            // Water records keep both count and first point in 16 bits, shape records only the
            // count, and dashed records neither, so the checks differ by layer. The limit of 32767
            // leaves the top bit of those fields clear.
            if (small && (count > 32767 || (poly.layer == kLayerWater && first > 32767)))
                return Refuse(error, where + "an area has more points than its record holds");
            uint32_t nw, se;
            if (!BoxCorners(pts, origin, &nw, &se) || !points(poly.layer, pts, 0, pts.size()))
                return Refuse(error, where + "an object reaches too far from its cell");
            Append16(rec, nw);
            Append16(rec, se);
            if (poly.layer == kLayerWater) {
                Append16(rec, uint32_t(count));
                Append16(rec, uint32_t(first));
            } else if (poly.layer == kLayerShape) {
                Append16(rec, uint32_t(count));
                Append16(rec, 0);
                Append32(rec, uint32_t(first));
            } else {
                Append32(rec, uint32_t(count));
                Append32(rec, uint32_t(first));
            }
            Pad(rec, m.recordPad);
        }
    }
    if (objects.roads.size() > size_t(kMaxRoadsPerCell))
        return Refuse(error, where + "more than " + std::to_string(kMaxRoadsPerCell) + " roads");
    // Roads of this cell that start or end at exactly the same point share one node. If A-B is
    // followed by B-C, the nodes are A, B, C and the second road gets indices 1 and 2. The search
    // is linear over the cell's nodes.
    auto nodeOf = [&](WorldPoint p) {
        auto it = std::find(out->nodes.begin(), out->nodes.end(), p);
        if (it != out->nodes.end()) return int(it - out->nodes.begin());
        out->nodes.push_back(p);
        return int(out->nodes.size() - 1);
    };
    for (int index : objects.roads) {
        const MapRoad& road = m.roads[size_t(index)];
        const uint32_t first = uint32_t(out->raw[1][kLayerRoad].size() / 4);
        // `first` shares a 32-bit word with the point count and has only the low 16 bits; a larger
        // value would spill into the count.
        if (first > 0xFFFF) return Refuse(error, where + "too many road points for the first-point field");
        uint32_t raw;
        // Every point is tested here, end points included, which is why the result of points() can
        // be ignored below and that of Relative when the nodes are written later.
        for (const WorldPoint& p : road.points)
            if (!Relative(p, origin, &raw)) return Refuse(error, where + "a road reaches too far from its cell");
        // Only the inner points go into the point block, because the two ends are stored as nodes.
        // A road of two points adds nothing here, yet the count in its record still includes both
        // ends.
        points(kLayerRoad, road.points, 1, road.points.size() - 1);
        const uint32_t nameRef = road.name.empty() ? 0 : nameOffsets.at(road.name);
        Bytes& rec = out->raw[0][kLayerRoad];
        Append32(rec, nameRef);
        // For example, first 3 with 4 points gives 0x00040003.
        Append32(rec, first | uint32_t(road.points.size()) << 16);
        Pad(rec, m.recordPad);
        const int start = nodeOf(road.points.front()), end = nodeOf(road.points.back());
        if (out->nodes.size() > 32767) return Refuse(error, where + "more road nodes than a node index holds");
        Bytes& attr = out->raw[0][kLayerRoadAttr];
        Append16(attr, uint32_t(start));
        Append16(attr, uint32_t(end));
        // The shifts rely on the ranges checked in BuildMapFiles, since a larger value would run
        // into neighbouring bits. Class 7 becomes 0x03800000, and factors 1 and 1 below become
        // 0x01200000.
        Append32(attr, uint32_t(road.roadClass) << 23);
        Append32(attr, uint32_t(road.labelType) << 29);
        Append32(attr, uint32_t(road.factorA) << 24 | uint32_t(road.factorB) << 21);
        Pad(attr, m.recordPad);
    }
    if (!objects.roads.empty()) {
        // Each road is listed in every sub-cell of its cell that a segment's box meets.
        std::vector<uint16_t> lists[100];
        for (size_t j = 0; j < objects.roads.size(); ++j) {
            const auto& pts = m.roads[size_t(objects.roads[j])].points;
            // One flag per sub-cell keeps a road from being listed twice where several of its
            // segments meet the same sub-cell.
            bool listed[100] = {};
            for (size_t k = 0; k + 1 < pts.size(); ++k) {
                const int64_t x0 = std::min(pts[k].x, pts[k + 1].x) - origin.x,
                              x1 = std::max(pts[k].x, pts[k + 1].x) - origin.x;
                const int64_t y0 = std::min(pts[k].y, pts[k + 1].y) - origin.y,
                              y1 = std::max(pts[k].y, pts[k + 1].y) - origin.y;
                for (int s = 0; s < 100; ++s) {
                    // Sub-cells are numbered in rows of ten from the south-west corner. The test
                    // uses the segment's bounding box, so a diagonal may be listed in a sub-cell
                    // it only passes near. A segment from (900, 500) to (1100, 500) lands in
                    // sub-cells 0 and 1. Parts outside the cell match none.
                    const int64_t sx = (s % 10) * kSubCell, sy = (s / 10) * kSubCell;
                    if (x1 >= sx && x0 < sx + kSubCell && y1 >= sy && y0 < sy + kSubCell) listed[s] = true;
                }
            }
            for (int s = 0; s < 100; ++s)
                if (listed[s]) lists[s].push_back(uint16_t(j));
        }
        // All 100 counts come first, 200 bytes in total, then the lists back to back. The start of
        // a list is therefore the sum of the counts before it, and the order of both loops must
        // agree.
        for (auto& list : lists) Append16(out->subIndex, uint32_t(list.size()));
        for (auto& list : lists)
            for (uint16_t road : list) Append16(out->subIndex, road);
    }
    return true;
}

// Layout is width and height in 16 bits each, then three bytes per pixel, row by row. A size of
// zero or less gives no bytes, which WriteMapFiles takes as no logo.
Bytes MakeLogo(int width, int height) {
    Bytes out;
    if (width <= 0 || height <= 0) return out;
    Append16(out, uint32_t(width));
    Append16(out, uint32_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // White is the key colour of the logo; a blue frame and a diagonal bar on it.
            const bool ink = x == 0 || y == 0 || x == width - 1 || y == height - 1 || (x - y) % 5 == 0;
            out.push_back(ink ? 0xA0 : 0xFF);
            out.push_back(ink ? 0x40 : 0xFF);
            out.push_back(ink ? 0x10 : 0xFF);
        }
    return out;
}

}  // namespace

bool Big5FromUtf8(const std::string& utf8, std::string* big5) {
    iconv_t cd = iconv_open("BIG5", "UTF-8");
    if (cd == iconv_t(-1)) return false;
    // A Big5 character takes at most two bytes and a UTF-8 one at least one, so twice the input
    // length is enough. The unused tail is cut off after conversion, and `big5` is left untouched
    // on failure.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* o = out.data();
    size_t inLeft = utf8.size(), outLeft = out.size();
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != size_t(-1);
    iconv_close(cd);
    if (!ok) return false;
    out.resize(out.size() - outLeft);
    *big5 = out;
    return true;
}

// Checks the whole grid and every road's fields before any cell is built. On failure `files` may
// already be partly filled and must not be used.
bool BuildMapFiles(const MapDescription& m, MapFiles* files, std::string* error, const MapTamper& tamper) {
    // Computed in 64 bits, because the extremes of the 32-bit limits would overflow when
    // subtracted.
    const int64_t columns = int64_t(m.maxX) - m.minX + 1, rows = int64_t(m.maxY) - m.minY + 1;
    if (m.minX < 0 || m.minY < 0) return Refuse(error, "negative grid coordinates");
    if (columns < 1 || rows < 1) return Refuse(error, "the grid has no cells");
    if (columns * rows > kMaxGridCells) return Refuse(error, "more than 1064 cells");
    // Keeps cell corners within 32 bits: 200000 * 10000 is 2,000,000,000, just below the largest
    // int32_t.
    if (m.maxX > 200000 || m.maxY > 200000) return Refuse(error, "grid beyond the world");
    if (m.recordPad < 0 || m.recordPad > 100) return Refuse(error, "record padding must be 0..100");
    const Grid grid{m.minX, m.minY, m.maxX, m.maxY, int32_t(columns)};
    std::vector<CellObjects> cells(kMaxGridCells);
    // Only the first point decides the cell and has to lie in the grid. How far the others may
    // reach is tested later, in BuildCell.
    auto place = [&](const std::vector<WorldPoint>& pts, const char* what, int* cell) {
        if (pts.empty()) return Refuse(error, std::string(what) + " without points");
        for (const WorldPoint& p : pts)
            if (p.x < 0 || p.y < 0) return Refuse(error, std::string(what) + " with negative coordinates");
        *cell = grid.CellOf(pts.front());
        if (*cell < 0) return Refuse(error, std::string(what) + " outside the grid");
        return true;
    };
    int cell = 0;
    for (size_t i = 0; i < m.water.size(); ++i) {
        if (!place(m.water[i], "water area", &cell)) return false;
        cells[size_t(cell)].water.push_back(int(i));
    }
    for (size_t i = 0; i < m.landUse.size(); ++i) {
        if (!place(m.landUse[i], "land-use shape", &cell)) return false;
        cells[size_t(cell)].shape.push_back(int(i));
    }
    for (size_t i = 0; i < m.dashed.size(); ++i) {
        if (!place(m.dashed[i], "dashed line", &cell)) return false;
        cells[size_t(cell)].dashed.push_back(int(i));
    }
    // Names: offset 0 holds the empty name, each distinct name is stored once.
    files->roadName.assign(1, 0);
    std::map<std::string, uint32_t> nameOffsets;
    for (size_t i = 0; i < m.roads.size(); ++i) {
        const MapRoad& r = m.roads[i];
        if (!place(r.points, "road", &cell)) return false;
        if (r.points.size() < 2 || r.points.size() > size_t(kMaxRoadPoints))
            return Refuse(error, "road " + std::to_string(i) + ": 2.." + std::to_string(kMaxRoadPoints) + " points");
        if (r.roadClass < 0 || r.roadClass > 7 || r.factorA < 0 || r.factorA > 15 || r.factorB < 0 || r.factorB > 7 ||
            r.labelType < 0 || r.labelType > 7)
            return Refuse(error, "road " + std::to_string(i) + ": class, factor or label type out of range");
        // Stored names end with a zero byte, so one inside a name would cut it short.
        if (r.name.size() > size_t(kMaxNameBytes) || r.name.find('\0') != std::string::npos)
            return Refuse(error, "road " + std::to_string(i) + ": name longer than 127 bytes");
        if (!r.name.empty() && !nameOffsets.count(r.name)) {
            // The size before appending is the new name's offset, so this tests the value the road
            // record will carry. After the leading zero, a name of 4 bytes sits at 1 and the next
            // at 1 + 4 + 1 = 6.
            if (files->roadName.size() > kMaxNameOffset)
                return Refuse(error, "road names beyond the name reference range");
            nameOffsets[r.name] = uint32_t(files->roadName.size());
            files->roadName.insert(files->roadName.end(), r.name.begin(), r.name.end());
            files->roadName.push_back(0);
        }
        cells[size_t(cell)].roads.push_back(int(i));
    }

    Bytes& map = files->map;
    // The header and both tables are reserved at once, 84 + 2 * 4256 = 8596 bytes, since PutU32
    // overwrites existing bytes and does not extend the array.
    map.assign(kHeaderSize + 2 * kTableSize, 0);
    PutU32(map, 0, uint32_t(m.maxX));
    PutU32(map, 4, uint32_t(m.maxY));
    PutU32(map, 8, uint32_t(m.minX));
    PutU32(map, 12, uint32_t(m.minY));
    int recordSize[2][kLayerQty] = {};
    // These sizes must match what BuildCell appends: a water record is four 16-bit fields, hence
    // 8, and a road attribute record is 2 + 2 + 4 + 4 + 4 = 16. With the padding limit of 100 the
    // largest is 116, which fits the single byte stored below.
    recordSize[0][kLayerWater] = 8 + m.recordPad;
    recordSize[0][kLayerRoad] = 8 + m.recordPad;
    recordSize[0][kLayerDashed] = 12 + m.recordPad;
    recordSize[0][kLayerShape] = 12 + m.recordPad;
    recordSize[0][kLayerRoadAttr] = 16 + m.recordPad;
    for (int layer : {kLayerWater, kLayerRoad, kLayerDashed, kLayerShape}) recordSize[1][layer] = 4;
    for (int layer = 0; layer < kLayerQty; ++layer)
        for (int level = 0; level < 2; ++level)
            map[kRecordSizesAt + 2 * layer + level] = uint8_t(recordSize[level][layer]);

    // Filling with 0xFF makes each table entry 0xFFFFFFFF, the mark of a cell without nodes or
    // sub-cell lists, until the loop below replaces it.
    files->roadNode.assign(kTableSize, 0xFF);
    files->rSpeedIdx.assign(kTableSize, 0xFF);
    files->cellsWithData.clear();
    uint32_t nodesWritten = 0;
    for (int c = 0; c < kMaxGridCells; ++c) {
        PutU32(map, kCellOffsetsAt + 4 * size_t(c), 0xFFFFFFFF);
        if (cells[size_t(c)].Empty()) continue;
        CellBlocks blocks;
        if (!BuildCell(m, grid, c, cells[size_t(c)], nameOffsets, &blocks, error)) return false;
        files->cellsWithData.push_back(c);
        const size_t recordAt = map.size();
        if (recordAt > INT32_MAX) return Refuse(error, "Map file beyond 2 GiB");
        PutU32(map, kCellOffsetsAt + 4 * size_t(c), uint32_t(recordAt));
        PutU32(map, kNodeCountsAt + 4 * size_t(c), uint32_t(blocks.nodes.size()));
        // Space for the 456-byte cell record is set aside before its blocks, as the index entries
        // can be filled in only once the packed lengths are known.
        map.resize(recordAt + kCellRecordSize, 0);
        for (int level = 0; level < 2; ++level)
            for (int layer = 0; layer < kLayerQty; ++layer) {
                Bytes& raw = blocks.raw[level][layer];
                // Runs before compression, so a change in size carries through to the count and
                // packed length. The node count has already been written and does not follow.
                if (tamper.raw) tamper.raw(c, layer, level, raw);
                int32_t offset = -1, count = 0, packedLength = 0;
                Bytes packed;
                if (!raw.empty() && recordSize[level][layer] > 0) {
                    packed = CompressBlock(raw.data(), raw.size());
                    if (packed.size() > size_t(kMaxPackedLayerBlock))
                        return Refuse(error, "cell " + std::to_string(c) + ": a layer block packs beyond 1 MiB");
                    // Offsets count from the start of the cell record, not of the file, so the
                    // first block of a cell gets 456.
                    offset = int32_t(map.size() - recordAt);
                    count = int32_t(raw.size() / size_t(recordSize[level][layer]));
                    packedLength = int32_t(packed.size());
                }
                // Runs last, so the entry may be made to disagree with the bytes. Whatever
                // `packed` then holds is appended, and later offsets follow the real array size.
                if (tamper.block) tamper.block(c, layer, level, offset, count, packedLength, packed);
                map.insert(map.end(), packed.begin(), packed.end());
                // Entries are 12 bytes, all layers of level 0 before those of level 1. Level 1 of
                // layer 1 is entry 19, at 24 + 228 = 252.
                const size_t at = recordAt + 24 + 12 * size_t(level * kLayerQty + layer);
                PutU32(map, at, uint32_t(offset));
                PutU32(map, at + 4, uint32_t(count));
                PutU32(map, at + 8, uint32_t(packedLength));
            }
        if (!blocks.nodes.empty()) {
            // This entry is a running node number, not a byte offset: if earlier cells wrote 7
            // nodes, it is 7, and the cell's local node indices count from there.
            PutU32(files->roadNode, 4 * size_t(c), nodesWritten);
            const WorldPoint origin = grid.Origin(c);
            for (const WorldPoint& p : blocks.nodes) {
                uint32_t raw = 0;
                Relative(p, origin, &raw);
                Append32(files->roadNode, raw);
                ++nodesWritten;
            }
        }
        if (!blocks.subIndex.empty()) {
            // Unlike the node table, this one holds a byte offset, counted from the end of the
            // table, so the first cell with roads gets 0.
            PutU32(files->rSpeedIdx, 4 * size_t(c), uint32_t(files->rSpeedIdx.size() - kTableSize));
            files->rSpeedIdx.insert(files->rSpeedIdx.end(), blocks.subIndex.begin(), blocks.subIndex.end());
        }
    }
    files->logo = MakeLogo(m.logoWidth, m.logoHeight);
    return true;
}

bool WriteMapFiles(const std::string& folder, const MapFiles& files, bool packed, uint32_t blockSize,
                   std::string* error) {
    const Bytes* contents[5] = {&files.map, &files.roadName, &files.roadNode, &files.rSpeedIdx, &files.logo};
    std::vector<std::pair<std::string, std::string>> list;
    for (int i = 0; i < 5; ++i) {
        list.emplace_back(i == 0   ? "Map"
                          : i == 1 ? "RoadName"
                          : i == 2 ? "RoadNode"
                          : i == 3 ? "RSpeedIdx"
                                   : "Logo",
                          kMapFileNames[i]);
        // The skip comes after the name was added to the list, so FileList.cfg names the logo even
        // when no logo file is written.
        if (i == 4 && contents[i]->empty()) continue;
        Bytes bytes = *contents[i];
        // An empty file stays plain: a container needs content to describe.
        if (packed && !bytes.empty()) {
            bytes = PackContainer(bytes, blockSize, error);
            if (bytes.empty()) return false;
        }
        if (!WriteFile(folder, kMapFileNames[i], bytes, error)) return false;
    }
    return WriteFile(folder, "FileList.cfg", MakeFileList(list), error);
}

bool WriteMapFolder(const std::string& folder, const MapDescription& map, std::string* error) {
    MapFiles files;
    // Everything is built in memory first, so a refused map leaves the folder untouched. A failure
    // during writing can leave earlier files behind.
    return BuildMapFiles(map, &files, error) && WriteMapFiles(folder, files, map.packed, map.blockSize, error);
}

namespace {

// Accepts the text only if all of it is a number: stoll throws on missing digits or overflow, and
// `used` exposes a tail as in "12x".
bool ParseInt(const std::string& s, int64_t* v) {
    if (s.empty()) return false;
    size_t used = 0;
    try {
        *v = std::stoll(s, &used, 10);
    } catch (...) {
        return false;
    }
    return used == s.size();
}

bool ParsePoint(const std::string& token, WorldPoint* p) {
    // Splits at the first comma, so "1,2,3" fails because "2,3" is not a number.
    const size_t comma = token.find(',');
    int64_t x, y;
    if (comma == std::string::npos || !ParseInt(token.substr(0, comma), &x) || !ParseInt(token.substr(comma + 1), &y))
        return false;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return false;
    *p = {int32_t(x), int32_t(y)};
    return true;
}

// Splits a line into words; a value in double quotes keeps its blanks.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // `any` records that a word has begun even if it has no characters, so "" yields an empty
    // word. The quotes themselves are dropped: name="A B" becomes the one word name=A B. An
    // unclosed quote runs to the end of the line.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

}  // namespace

bool ParseMapDescription(const std::string& text, MapDescription* map, std::string* error) {
    *map = MapDescription{};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool haveGrid = false;
    while (std::getline(in, line)) {
        ++number;
        const std::string at = "line " + std::to_string(number) + ": ";
        // Cuts the comment only when no quote comes before the '#', as a later one may belong to a
        // quoted name.
        const size_t hash = line.find('#');
        if (hash != std::string::npos && line.find('"') > hash) line.resize(hash);
        const std::vector<std::string> w = Words(line);
        if (w.empty()) continue;
        // Requires exactly `n` words after `from`, so surplus words are refused as well as missing
        // ones.
        auto ints = [&](size_t from, size_t n, int64_t* out) {
            if (w.size() != from + n) return false;
            for (size_t i = 0; i < n; ++i)
                if (!ParseInt(w[from + i], &out[i]) || out[i] < INT32_MIN || out[i] > INT32_MAX) return false;
            return true;
        };
        auto pointsFrom = [&](size_t from, std::vector<WorldPoint>* pts) {
            for (size_t i = from; i < w.size(); ++i) {
                WorldPoint p;
                if (!ParsePoint(w[i], &p)) return Refuse(error, at + "bad point '" + w[i] + "'");
                pts->push_back(p);
            }
            return true;
        };
        int64_t v[4];
        // Lines may come in any order, because objects are matched to the grid only in
        // BuildMapFiles. A repeated grid line replaces the earlier one.
        if (w[0] == "grid") {
            if (!ints(1, 4, v)) return Refuse(error, at + "grid <minX> <minY> <maxX> <maxY>");
            map->minX = int32_t(v[0]);
            map->minY = int32_t(v[1]);
            map->maxX = int32_t(v[2]);
            map->maxY = int32_t(v[3]);
            haveGrid = true;
        } else if (w[0] == "pack") {
            if (!ints(1, 1, v) || v[0] < 1 || v[0] > MaxBlockSize())
                return Refuse(error, at + "pack <block-size 1.." + std::to_string(MaxBlockSize()) + ">");
            map->packed = true;
            map->blockSize = uint32_t(v[0]);
        } else if (w[0] == "pad") {
            if (!ints(1, 1, v)) return Refuse(error, at + "pad <bytes>");
            map->recordPad = int(v[0]);
        } else if (w[0] == "logo") {
            if (!ints(1, 2, v) || v[0] < 1 || v[0] > 1024 || v[1] < 1 || v[1] > 1024)
                return Refuse(error, at + "logo <width 1..1024> <height 1..1024>");
            map->logoWidth = int(v[0]);
            map->logoHeight = int(v[1]);
        } else if (w[0] == "water" || w[0] == "landuse" || w[0] == "dashed") {
            auto& list = w[0] == "water" ? map->water : w[0] == "landuse" ? map->landUse : map->dashed;
            list.emplace_back();
            if (!pointsFrom(1, &list.back())) return false;
        } else if (w[0] == "road") {
            MapRoad road;
            size_t i = 1;
            // Options are read up to the first word without '=', so they may come in any order but
            // must precede the points. One placed later is refused as a bad point.
            for (; i < w.size() && w[i].find('=') != std::string::npos; ++i) {
                const std::string key = w[i].substr(0, w[i].find('=')), value = w[i].substr(w[i].find('=') + 1);
                if (key == "name") {
                    if (!Big5FromUtf8(value, &road.name)) return Refuse(error, at + "name has no Big5 form");
                    continue;
                }
                int64_t n;
                // Only the 32-bit range is tested here; the narrower limits of each field are
                // applied in BuildMapFiles.
                if (!ParseInt(value, &n) || n < INT32_MIN || n > INT32_MAX) return Refuse(error, at + "bad " + key);
                if (key == "class")
                    road.roadClass = int(n);
                else if (key == "a")
                    road.factorA = int(n);
                else if (key == "b")
                    road.factorB = int(n);
                else if (key == "label")
                    road.labelType = int(n);
                else
                    return Refuse(error, at + "unknown road key '" + key + "'");
            }
            if (!pointsFrom(i, &road.points)) return false;
            map->roads.push_back(std::move(road));
        } else {
            return Refuse(error, at + "unknown item '" + w[0] + "'");
        }
    }
    if (!haveGrid) return Refuse(error, "no grid line");
    return true;
}

}  // namespace mapfolder
