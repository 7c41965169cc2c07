/*
 * Produces complete sets of map files with one defect each, all from one small map described as
 * text. Build parses the text and runs the map builder, which calls the hooks of a MapTamper while
 * it writes. Defects inside blocks go in through such hooks, so that the rest of the files is
 * built around them; defects in headers, tables and file lengths are patched into a copy of the
 * finished set. MalformedMaps collects both sorts.
 */
#include "MapCorpus.h"

#include <stdexcept>

namespace mapfolder {

// Coordinates are degrees times 100000, and a cell is 10000 units wide. Most objects lie in cell
// 0, which the tampers aim at. The road of class 2 starts at 12010200, past the east edge of cell
// 0, and gives a second cell with roads, which subcell-block-beyond-file needs.
std::string TinyMapText() {
    return R"(# Four cells around (120.05 E, 23.05 N); the view centre of most probes is
# the middle of cell 0, (12005000, 2305000).
grid 1200 230 1201 231
logo 24 12
water 12005040,2305040 12005200,2305040 12005200,2305160 12005040,2305160
landuse 12004800,2305040 12004960,2305040 12004960,2305160 12004800,2305160
dashed 12004800,2304900 12005200,2304900
road class=1 a=3 b=2 label=0 name="中山北路" 12001000,2304700 12003000,2304700 12005000,2304700 12007000,2304700 12009000,2304700
road class=3 a=2 b=2 label=0 name="民生東路" 12005300,2301000 12005300,2303000 12005300,2307000 12005300,2309000
road class=0 a=1 b=1 label=2 name="福德巷" 12004300,2304300 12004560,2304300
road class=7 a=2 b=1 label=0 name="7號路" 12004600,2303500 12004600,2306500
road class=5 a=2 b=2 label=3 name="仁愛路" 12004000,2305500 12006000,2305500
road class=4 a=2 b=2 label=1 name="南京東路" 12006000,2306000 12008000,2306000
road class=6 a=1 b=2 label=0 name="中山北路" 12003000,2303000 12003000,2306000
road class=2 a=3 b=1 label=0 name="信義路" 12010200,2305800 12014000,2305800
water 12000400,2310400 12003600,2310400 12003600,2311600 12000400,2311600
)";
}

namespace {

MapDescription Tiny() {
    MapDescription m;
    std::string error;
    // A mistake in the sample text stops the run with the parser's message instead of yielding an
    // empty map.
    if (!ParseMapDescription(TinyMapText(), &m, &error)) throw std::runtime_error(error);
    return m;
}

MapFiles Build(const MapTamper& tamper = {}) {
    MapFiles files;
    std::string error;
    if (!BuildMapFiles(Tiny(), &files, &error, tamper)) throw std::runtime_error(error);
    return files;
}

// A tamper that changes only block (layer, level) of the first cell with data.
MapTamper RawEdit(int layer, int level, std::function<void(Bytes&)> edit) {
    MapTamper t;
    // Captures by value because the hook runs after this function has returned, when references to
    // its parameters would dangle.
    t.raw = [=](int cell, int l, int v, Bytes& raw) {
        if (cell == 0 && l == layer && v == level) edit(raw);
    };
    return t;
}

// Unlike RawEdit, this changes the index numbers of a block and its stored bytes, so the numbers
// can be made to disagree with the data.
MapTamper IndexEdit(int layer, int level, std::function<void(int32_t&, int32_t&, int32_t&, Bytes&)> edit) {
    MapTamper t;
    t.block = [=](int cell, int l, int v, int32_t& offset, int32_t& count, int32_t& packed, Bytes& bytes) {
        if (cell == 0 && l == layer && v == level) edit(offset, count, packed, bytes);
    };
    return t;
}

Bytes Cut(Bytes b, size_t size) {
    // The minimum keeps resize from lengthening a file that is already shorter than the cut.
    b.resize(std::min(size, b.size()));
    return b;
}

}  // namespace

std::vector<MalformedMap> MalformedMaps() {
    const MapFiles good = Build();
    // File position of cell 0's record, needed below to aim a block offset at a chosen place.
    const uint32_t cell0 = GetU32(good.map, kCellOffsetsAt);
    std::vector<MalformedMap> out;
    // The loads value is set by hand for each case and nothing here checks it, so it has to follow
    // the reader's behaviour.
    auto add = [&](std::string defect, bool loads, MapFiles files) {
        out.push_back({std::move(defect), loads, std::move(files)});
    };
    auto mapPatched = [&](size_t at, uint32_t value) {
        MapFiles f = good;
        PutU32(f.map, at, value);
        return f;
    };
    auto recordSize = [&](int layer, int level, int8_t size) {
        MapFiles f = good;
        // The table holds one signed byte per layer and level, two levels to a layer: layer 3,
        // level 1 is byte 7. A size of -8 is stored as 0xF8.
        f.map[kRecordSizesAt + 2 * size_t(layer) + size_t(level)] = uint8_t(size);
        return f;
    };
    // The member pointer picks which file of the set is replaced; the others stay sound.
    auto with = [&](Bytes MapFiles::*member, Bytes bytes) {
        MapFiles f = good;
        f.*member = std::move(bytes);
        return f;
    };
    // Map header, tables and cell records.
    add("map-cut-in-header", false, with(&MapFiles::map, Cut(good.map, 50)));
    add("map-cut-in-tables", false, with(&MapFiles::map, Cut(good.map, kNodeCountsAt + 100)));
    add("grid-of-1065-cells", false, [&] {
        // 1200 to 2264 is 1065 columns, one more than the 1064 table entries that the loops
        // further down walk.
        MapFiles f = mapPatched(0, 1200 + 1064);  // maxX: 1065 columns
        PutU32(f.map, 4, 230);                    // maxY: one row
        return f;
    }());
    // The largest column is now one below the smallest, 1200, which leaves zero columns.
    add("grid-without-cells", false, mapPatched(0, 1199));
    add("grid-beyond-world", false, [&] {
        // The two values stay one apart, like 1200 and 1201 in the sample, so the grid's width is
        // sound and only its place is impossible.
        MapFiles f = mapPatched(8, 0x7FFFFFF0);
        PutU32(f.map, 0, 0x7FFFFFF1);
        return f;
    }());
    add("cell-offset-beyond-file", false, mapPatched(kCellOffsetsAt, uint32_t(good.map.size() + 100)));
    add("map-cut-in-cell-record", false,
        with(&MapFiles::map,
             Cut(good.map, GetU32(good.map, kCellOffsetsAt + 4 * size_t(good.cellsWithData.back())) + 100)));
    // Half of the 16 bytes that an attribute record takes.
    add("record-size-below-reader", false, recordSize(kLayerRoadAttr, 0, 8));
    add("record-size-negative", false, recordSize(kLayerRoad, 0, -8));
    add("point-size-zero", false, recordSize(kLayerWater, 1, 0));
    // Layer blocks.
    add("block-promises-more-records", false,
        Build(IndexEdit(kLayerRoad, 0, [](int32_t&, int32_t& count, int32_t&, Bytes&) { ++count; })));
    add("block-promises-fewer-records", false,
        Build(IndexEdit(kLayerRoad, 1, [](int32_t&, int32_t& count, int32_t&, Bytes&) { --count; })));
    // Multiplied by the 8 bytes of a road record, this count overflows 32 bits.
    add("record-count-huge", false,
        Build(IndexEdit(kLayerRoad, 1, [](int32_t&, int32_t& count, int32_t&, Bytes&) { count = 0x7FFFFFFF; })));
    add("packed-length-negative", false,
        Build(IndexEdit(kLayerWater, 0, [](int32_t&, int32_t&, int32_t& packed, Bytes&) { packed = -5; })));
    // One byte more than 0x100000.
    add("packed-length-above-buffer", false,
        Build(IndexEdit(kLayerWater, 0, [](int32_t&, int32_t&, int32_t& packed, Bytes&) { packed = 0x100001; })));
    // One byte less than 0x100000, so unlike the case before, this length is wrong only because
    // the file ends sooner.
    add("packed-length-beyond-file", false,
        Build(IndexEdit(kLayerWater, 0, [](int32_t&, int32_t&, int32_t& packed, Bytes&) { packed = 0xFFFFF; })));
    add("block-offset-beyond-file", false,
        Build(IndexEdit(kLayerWater, 1, [cell0](int32_t& offset, int32_t&, int32_t&, Bytes&) {
            // Block offsets count from the cell record. Taking cell0 off makes the sum 0x7FFFFF00,
            // which still fits a signed 32-bit number, so the position is too far but does not
            // overflow.
            offset = 0x7FFFFF00 - int32_t(cell0);
        })));
    add("block-bytes-garbled", false, Build(IndexEdit(kLayerRoad, 1, [](int32_t&, int32_t&, int32_t&, Bytes& b) {
            // The length and the index entry stay right, so only decoding can notice the change.
            for (uint8_t& byte : b) byte ^= 0x5C;
        })));
    // Object records pointing outside their blocks.
    add("water-first-point-beyond", false, Build(RawEdit(kLayerWater, 0, [](Bytes& r) { PutU16(r, 6, 2); })));
    add("shape-first-point-negative", false,
        Build(RawEdit(kLayerShape, 0, [](Bytes& r) { PutU32(r, 8, 0xFFFFFFFF); })));
    add("dashed-count-beyond", false, Build(RawEdit(kLayerDashed, 0, [](Bytes& r) { PutU32(r, 4, 0x7FFFFFFF); })));
    // The word carries two numbers, 0x3FF in the upper half and 2 in the lower. The
    // road-with-one-point case rewrites the same word.
    add("road-interior-beyond", false, Build(RawEdit(kLayerRoad, 0, [](Bytes& r) { PutU32(r, 4, 0x3FF0000 | 2); })));
    add("road-start-node-beyond", false, Build(RawEdit(kLayerRoadAttr, 0, [](Bytes& r) { PutU16(r, 0, 500); })));
    // Read as a signed 16-bit number, 0xFFFF is -1.
    add("road-end-node-negative", false, Build(RawEdit(kLayerRoadAttr, 0, [](Bytes& r) { PutU16(r, 2, 0xFFFF); })));
    // Drops exactly one 16-byte record, leaving one road more than there are attributes.
    add("roads-without-attributes", false,
        Build(RawEdit(kLayerRoadAttr, 0, [](Bytes& r) { r.resize(r.size() - 16); })));
    add("roads-beyond-reference-range", false, Build([] {
            MapTamper t;
            t.raw = [](int cell, int layer, int level, Bytes& raw) {
                // Roads and attributes are both extended, so their numbers still match and only
                // the limit is broken. RawEdit reaches just one layer and would not do here.
                if (cell != 0 || level != 0 || (layer != kLayerRoad && layer != kLayerRoadAttr)) return;
                const size_t size = layer == kLayerRoad ? 8 : 16;
                // A copy, because inserting into raw can move its storage and spoil iterators into
                // it. Cell 0 must have at least one road. The loop stops at kMaxRoadsPerCell + 1
                // records.
                const Bytes first(raw.begin(), raw.begin() + long(size));
                while (raw.size() / size <= size_t(kMaxRoadsPerCell)) raw.insert(raw.end(), first.begin(), first.end());
            };
            return t;
        }()));
    add("name-reference-beyond-file", true, Build(RawEdit(kLayerRoad, 0, [](Bytes& r) { PutU32(r, 0, 0x3FFFF); })));
    add("road-with-one-point", true, Build(RawEdit(kLayerRoad, 0, [](Bytes& r) { PutU32(r, 4, 1u << 16); })));
    // RoadName.
    add("road-names-unterminated", true, with(&MapFiles::roadName, [&] {
            Bytes b = good.roadName;
            // Overwrites the final terminator, so the last name runs up to the end of the file.
            b.back() = 'X';
            return b;
        }()));
    add("road-names-empty", true, with(&MapFiles::roadName, {}));
    // RoadNode.
    add("node-table-cut", false, with(&MapFiles::roadNode, Cut(good.roadNode, 100)));
    add("node-list-cut", false, with(&MapFiles::roadNode, Cut(good.roadNode, good.roadNode.size() - 2)));
    // Any record size of four bytes or more makes the length of this list overflow 32 bits.
    add("node-count-huge", false, mapPatched(kNodeCountsAt, 0x40000000));
    add("node-offset-beyond-file", false, [&] {
        MapFiles f = good;
        PutU32(f.roadNode, 0, 0x10000000);
        return f;
    }());
    // RSpeedIdx.
    add("subcell-table-cut", false, with(&MapFiles::rSpeedIdx, Cut(good.rSpeedIdx, 1000)));
    add("subcell-index-empty", true, with(&MapFiles::rSpeedIdx, {}));
    add("subcell-block-beyond-file", false, [&] {
        // Cell 0's block is given 16 bytes far past the end of the file.
        MapFiles f = good;
        // A negative entry marks a cell without a block. The next entry that is not negative
        // bounds cell 0's block, so both have to move for the block to keep a plausible length.
        size_t next = 1;
        while (next < 1064 && int32_t(GetU32(f.rSpeedIdx, 4 * next)) < 0) ++next;
        if (next == 1064) throw std::runtime_error("the sample map needs roads in two cells");
        PutU32(f.rSpeedIdx, 0, 0x10000000);
        PutU32(f.rSpeedIdx, 4 * next, 0x10000010);
        return f;
    }());
    add("subcell-counts-beyond-block", true, [&] {
        MapFiles f = good;
        // Changes count 55 of the 100 two-byte counts at the start of cell 0's block, which comes
        // first after the table.
        PutU16(f.rSpeedIdx, kTableSize + 2 * 55, 0xFFFF);
        return f;
    }());
    add("subcell-road-beyond-cell", false, [&] {
        MapFiles f = good;
        // The last two bytes of the file are the final road reference of the last block.
        PutU16(f.rSpeedIdx, f.rSpeedIdx.size() - 2, 60000);
        return f;
    }());
    add("subcell-block-shorter-than-counts", true, [&] {
        MapFiles f = good;
        // The last cell's block is cut to 50 bytes: no room for its 100 counts.
        f.rSpeedIdx = Cut(f.rSpeedIdx, kTableSize + GetU32(f.rSpeedIdx, 4 * size_t(good.cellsWithData.front())) + 50);
        // Marks the other cells as having no block, so that none of them points into the part cut
        // away and cell 0's block ends with the file.
        for (size_t c = 1; c < 1064; ++c) PutU32(f.rSpeedIdx, 4 * c, 0xFFFFFFFF);
        return f;
    }());
    // The Map file packed, with one container block damaged.
    add("packed-map-block-garbled", false, [&] {
        MapFiles f = good;
        f.map = PackContainer(good.map, 4096);
        // Entries 1 and 2 enclose block 1 of the container. The header and offsets stay sound, so
        // opening it works from good numbers and the damage lies in the packed bytes alone.
        const size_t from = GetU32(f.map, kPackOffsetsAt + 4), to = GetU32(f.map, kPackOffsetsAt + 8);
        for (size_t i = from; i < to; ++i) f.map[i] ^= 0xA5;
        return f;
    }());
    return out;
}

}  // namespace mapfolder
