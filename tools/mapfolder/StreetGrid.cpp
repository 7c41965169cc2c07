/*
 * Builds in memory a map made of a square grid of cells, each filled with the same lake, park,
 * dashed line and street pattern shifted to the cell's corner. The options are checked first and
 * the description is assembled in a local object. The caller's map is replaced only at the very
 * end, so a refused request leaves it untouched.
 */
#include "StreetGrid.h"

namespace mapfolder {

namespace {

// Two characters from the common Big5 range and "road".
std::string StreetName(int n) {
    // The first byte runs from 0xA4 to 0xB7 and the second from 0x40 to 0x7B, so names repeat
    // after 1200 values of n. For n = 45 they are 0xA9 and 0x42.
    std::string s;
    s += char(0xA4 + n % 20);
    s += char(0x40 + n / 20 % 60);
    s += "\xB8\xF4";
    return s;
}

}  // namespace

bool MakeStreetGrid(const StreetGridOptions& o, MapDescription* map, std::string* error) {
    // Streets count twice against the road limit because each one is laid both ways.
    if (o.cells < 1 || o.cells * o.cells > kMaxGridCells || o.streets < 1 || 2 * o.streets > kMaxRoadsPerCell ||
        o.minCellX < 0 || o.minCellY < 0) {
        *error = "a street grid needs 1 to 32 cells a side and 1 to " + std::to_string(kMaxRoadsPerCell / 2) +
                 " streets a cell";
        return false;
    }
    MapDescription m;
    m.minX = o.minCellX, m.minY = o.minCellY;
    m.maxX = o.minCellX + o.cells - 1, m.maxY = o.minCellY + o.cells - 1;
    m.packed = true;
    m.logoWidth = 64, m.logoHeight = 24;
    for (int cy = 0; cy < o.cells; ++cy)
        for (int cx = 0; cx < o.cells; ++cx) {
            const int ox = (o.minCellX + cx) * 10000, oy = (o.minCellY + cy) * 10000;
            m.water.push_back(
                {{ox + 400, oy + 400}, {ox + 2400, oy + 400}, {ox + 2800, oy + 1800}, {ox + 1200, oy + 2400}});
            m.landUse.push_back(
                {{ox + 6000, oy + 6000}, {ox + 8800, oy + 6000}, {ox + 8800, oy + 8800}, {ox + 6000, oy + 8800}});
            m.dashed.push_back({{ox + 100, oy + 5100}, {ox + 5000, oy + 5600}, {ox + 9900, oy + 5100}});
            // With 40 streets the first lies at 125 and the last at 9875 of the cell's 10000
            // units.
            for (int k = 1; k <= o.streets; ++k) {
                // Street k runs through the middle of the k-th of `streets` equal strips.
                const int at = int((2 * int64_t(k) - 1) * 10000 / (2 * o.streets));
                for (int vertical = 0; vertical < 2; ++vertical) {
                    MapRoad road;
                    // The larger multiples must be tested first, or k % 2 would also take 4 and 8.
                    // So k = 8 gives class 1, 4 gives 3, 6 gives 5, 9 gives 0 and 7 gives 7.
                    road.roadClass = (k % 8 == 0) ? 1 : (k % 4 == 0) ? 3 : (k % 2 == 0) ? 5 : k % 3 == 0 ? 0 : 7;
                    road.factorA = 1 + k % 3;
                    road.factorB = 1 + k % 2;
                    road.labelType = k % 5 == 0 ? 2 : 0;
                    road.name = StreetName(cx * 7 + cy * 13 + k * 3 + vertical);
                    for (int p = 0; p <= 10; ++p) {
                        // The points run from 2 to 9992, which keeps a street inside its own cell.
                        const int along = p * 999 + 2;
                        road.points.push_back(vertical ? WorldPoint{ox + at, oy + along}
                                                       : WorldPoint{ox + along, oy + at});
                    }
                    m.roads.push_back(std::move(road));
                }
            }
        }
    *map = std::move(m);
    return true;
}

}  // namespace mapfolder
