/*
 * Loads a vector map, cut into a grid of cells, from its files into static memory and answers
 * queries about it by cell and object number. OpenMapFiles sets a memory budget, loads the files
 * in index order and on a failure frees everything again, leaving a damage report. The order
 * matters: road nodes need the node counts, origins and road records that came with the map file,
 * and sub-cell lists are checked against those roads. Layer blocks stay in their packed record
 * form, and the getters pick fields out of them at each call. Getters do few checks of their own
 * on record contents because the loaders have already refused blocks whose references lead outside
 * them.
 */
#include "MapProcess.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "FileProcess.h"
#include "io/ByteReader.h"

namespace {

// Only these layers are decompressed. Any other layer keeps null blocks, so BlockCount gives 0 for
// it even though its index entries are read.
constexpr int kLayersUsed[] = {LAYER_WATER, LAYER_ROAD, LAYER_DASHED, LAYER_SHAPE, LAYER_ROAD_ATTR};
// Cell coordinates beyond this could not be turned into 32-bit world points.
constexpr int32_t kCellCoordinateLimit = 200000;
// LZO1X writes at most 255 bytes per input byte (long runs are counted in zero
// bytes), so a block can never decode to more than this.
constexpr int64_t kMaxExpansion = 256;

// y grows upward: topLeft holds the smallest x and the largest y, bottomRight the largest x and
// the smallest y.
struct TRoadBox {
    TPoint topLeft;
    TPoint bottomRight;
};

// All that is held for one cell. It owns every pointer in it, and FreeCell releases them. Level 0
// of a layer holds the object records, level 1 the points they refer to.
struct TCellData {
    // Indexed level first, the reverse of the header's recordSize order. A count here says nothing
    // about whether the block was loaded; BlockCount does.
    TMapDataIdx idx[2][MapLayerQty];
    uint8_t* block[2][MapLayerQty];
    int32_t reserved[6];
    // In world units, already shifted by the cell's origin.
    TPoint* nodes;
    int32_t nodeCount;
    // As in the file: one 16-bit count per sub-cell, then the lists of 16-bit road numbers back to
    // back.
    uint8_t* subBlock;
    int32_t subStart[MAP_SUBCELLS];  // byte offset of each sub-cell's list, -1 for none
    TRoadBox* roadBoxes;             // per road, once the nodes are known
};

struct TMapHeader {
    // Counted in cells, not world units, with both ends included.
    int32_t maxX, maxY, minX, minY;
    uint8_t reserved[32];
    // Signed, so a stored byte above 127 becomes negative and fails the minimum size check in
    // LoadLayerBlock.
    int8_t recordSize[2 * MapLayerQty];
};

TMapHeader s_header;
// Where each cell's record starts in the map file; negative for a cell without data. HasLayerData
// still needs it after loading.
int32_t s_cellOffset[MAP_CELLS];
// Comes with the map file but is used when the road nodes are loaded.
int32_t s_nodeCount[MAP_CELLS];
// World position of the cell's corner with the smallest x and y. Stored points are offsets from
// it.
TPoint s_origin[MAP_CELLS];
TCellData s_cells[MAP_CELLS];
// 0 means that there is no grid, which GetCellIndex tests first.
int32_t s_columns = 0;
char* s_names = nullptr;  // the RoadName file plus a terminating zero
uint32_t s_namesSize = 0;
// One bit per byte of the name text, so a name's offset is also its bit number.
uint8_t* s_nameMarks = nullptr;
uint32_t s_nameMarksSize = 0;
// Receives packed blocks before decoding; it exists only while OpenMapFiles runs.
uint8_t* s_scratch = nullptr;
bool s_loaded = false;
// Outlives FreeMapData, so the reason for a failed load can still be asked for afterwards.
TMapDamage s_damage = {-1, -1, -1, ""};
int s_loadingFile = -1;
int64_t s_memoryBudget = 0;  // bytes a map may take, from its files' size
// Never reduced when a block is dropped during a load; OpenMapFiles resets it.
int64_t s_memoryUsed = 0;

bool ValidCell(int cell) { return cell >= 0 && cell < MAP_CELLS; }

// The two levels of a layer lie side by side: layer 3, level 1 is entry 7.
int RecordSize(int layer, int level) { return s_header.recordSize[2 * layer + level]; }

// Count of a layer block that is in memory; 0 for a block that is not.
int BlockCount(const TCellData& c, int layer, int level) {
    return c.block[level][layer] ? c.idx[level][layer].count : 0;
}

// Finds a level-0 record, or null when the cell or object does not exist or the block is not
// loaded. The layer is not checked, so callers pass a known constant.
const uint8_t* Record(int cell, int layer, int object) {
    if (!ValidCell(cell) || object < 0) return nullptr;
    const TCellData& c = s_cells[cell];
    if (object >= BlockCount(c, layer, 0)) return nullptr;
    return c.block[0][layer] + int64_t(object) * RecordSize(layer, 0);
}

// The size passed on ends right behind the field, so a record that is too short goes unnoticed
// here. Callers rely on the minimum record sizes enforced at load time.
uint32_t Field32(const uint8_t* record, int at) {
    uint32_t v = 0;
    ReadLE32(record, size_t(at) + 4, size_t(at), &v);
    return v;
}

// Sign-extends: 0xFFFF gives -1.
int32_t Field16(const uint8_t* record, int at) {
    uint32_t v = 0;
    ReadLE16(record, size_t(at) + 2, size_t(at), &v);
    return int16_t(v);
}

// The same field without a sign, for counts, road numbers and box corners: 0xFFFF gives 65535.
uint32_t FieldU16(const uint8_t* record, int at) {
    uint32_t v = 0;
    ReadLE16(record, size_t(at) + 2, size_t(at), &v);
    return v;
}

// The low half is x and the high half y, both signed: raw 0x0005FFFE lies 2 units left of the
// origin and 5 above it.
TPoint DecodePoint(uint32_t raw, TPoint origin) {
    return {origin.x + int16_t(raw & 0xFFFF), origin.y + int16_t(raw >> 16)};
}

// Level-1 point `index` of a layer, in world units; false outside the block.
bool Level1Point(int cell, int layer, int64_t index, TPoint* point) {
    // The cell is used unchecked; callers have already fetched a record of it through Record.
    const TCellData& c = s_cells[cell];
    if (index < 0 || index >= BlockCount(c, layer, 1)) return false;
    *point = DecodePoint(Field32(c.block[1][layer] + index * RecordSize(layer, 1), 0), s_origin[cell]);
    return true;
}

// Box corners are stored as two bytes in steps of 40 units, x in the low one: 0x0203 is 120 units
// right of the origin and 80 above it.
TPoint BoxCorner(uint32_t raw, TPoint origin) {
    return {origin.x + int32_t(raw & 0xFF) * 40, origin.y + int32_t(raw >> 8 & 0xFF) * 40};
}

// First point and point count of an area, shape or line record.
struct TPolyRef {
    // 64-bit, so that first + count cannot overflow while it is being checked.
    int64_t first;
    int64_t count;
};

// The layers store the pair differently: water as two 16-bit fields, shapes with a 32-bit first
// point and a 16-bit count, dashed lines as two 32-bit fields.
TPolyRef PolyRef(int layer, const uint8_t* r) {
    switch (layer) {
    case LAYER_WATER: return {Field16(r, 6), Field16(r, 4)};
    case LAYER_SHAPE: return {int32_t(Field32(r, 8)), Field16(r, 4)};
    default: return {int32_t(Field32(r, 8)), int32_t(Field32(r, 4))};
    }
}

struct TRoadRec {
    // Byte offset of the name in the RoadName text.
    uint32_t nameRef;
    int64_t first;  // first interior point
    int count;      // points, both ends included
};

// The name offset takes the low 18 bits of the first word. In the second, the low 16 bits are the
// first interior point and the next 10 the count: 0x00050014 means 5 points, the interior ones
// starting at 20.
TRoadRec RoadRec(const uint8_t* r) {
    const uint32_t w = Field32(r, 4);
    return {Field32(r, 0) & 0x3FFFF, int64_t(w & 0xFFFF), int(w >> 16 & 0x3FF)};
}

// Uses the box stored in the record rather than the points. An object that does not exist gives
// two zero points.
void PolyBounds(int layer, int cell, int object, TPoint* nw, TPoint* se) {
    const uint8_t* r = Record(cell, layer, object);
    if (!r) {
        *nw = *se = {0, 0};
        return;
    }
    *nw = BoxCorner(FieldU16(r, 0), s_origin[cell]);
    *se = BoxCorner(FieldU16(r, 2), s_origin[cell]);
}

int PolyCount(int layer, int cell, int object) {
    const uint8_t* r = Record(cell, layer, object);
    return r ? int(PolyRef(layer, r).count) : 0;
}

// Gives (0, 0) for an object or a k that does not exist, which a caller cannot tell from a real
// point there.
TPoint PolyPoint(int layer, int cell, int object, int k) {
    TPoint p{0, 0};
    const uint8_t* r = Record(cell, layer, object);
    if (!r) return p;
    const TPolyRef ref = PolyRef(layer, r);
    if (k >= 0 && k < ref.count) Level1Point(cell, layer, ref.first + k, &p);
    return p;
}

// Clearing the pointers makes a second call harmless and lets BlockCount fall to 0. The index
// entries stay as they are; LoadMap clears those itself.
void FreeCell(TCellData& c) {
    for (auto& level : c.block)
        for (auto& block : level) {
            std::free(block);
            block = nullptr;
        }
    std::free(c.nodes);
    std::free(c.subBlock);
    std::free(c.roadBoxes);
    c.nodes = nullptr;
    c.subBlock = nullptr;
    c.roadBoxes = nullptr;
    c.nodeCount = 0;
    for (int32_t& s : c.subStart) s = -1;
}

// A length of zero succeeds without touching the file. Lengths that do not fit the int taken by
// fp_Read are refused.
bool ReadExactly(FILE* file, void* buffer, int64_t length) {
    if (length == 0) return true;
    return length > 0 && length <= INT32_MAX && fp_Read(buffer, int(length), file) == length;
}

// A table has one signed 32-bit entry per possible cell, however small the grid is. In offset
// tables a negative entry marks a cell without data.
bool ReadTable(FILE* file, int32_t* table) {
    uint8_t raw[MAP_TABLE_SIZE];
    if (!ReadExactly(file, raw, sizeof raw)) return false;
    for (int i = 0; i < MAP_CELLS; ++i) {
        uint32_t v = 0;
        ReadLE32(raw, sizeof raw, size_t(4 * i), &v);
        table[i] = int32_t(v);
    }
    return true;
}

// Keeps where the map is damaged for the caller and prints it; always false.
bool Damage(int cell, int layer, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Returning false lets a loader report and give up in one statement. The file number comes from
// s_loadingFile, and a message too long for the field is cut off.
bool Damage(int cell, int layer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_damage.what, sizeof s_damage.what, format, args);
    va_end(args);
    s_damage.file = s_loadingFile;
    s_damage.cell = cell;
    s_damage.layer = layer;
    DebugPrint("LoadMapFile: %s\n", s_damage.what);
    return false;
}

// A cell of -1 means that the damage concerns the file as a whole.
bool Fail(const char* what, int cell) {
    if (cell >= 0) return Damage(cell, -1, "cell %d: %s", cell, what);
    return Damage(-1, -1, "%s", what);
}

// Counts memory the map takes against its budget; false (and the map is refused)
// beyond it.
bool Charge(int64_t bytes, int cell, int layer) {
    // Tested before adding, so a refused amount never enters the sum. Callers charge before they
    // allocate, which stops a damaged count from claiming huge amounts of memory.
    if (bytes < 0 || s_memoryUsed + bytes > s_memoryBudget)
        return Damage(cell, layer, "the map would take more than %lld bytes of memory (%d times its files' %lld bytes)",
                      static_cast<long long>(s_memoryBudget), MAP_MEMORY_FACTOR,
                      static_cast<long long>(s_memoryBudget / MAP_MEMORY_FACTOR));
    s_memoryUsed += bytes;
    return true;
}

// Reads one packed block into the scratch buffer and decodes it into a heap block of exactly the
// announced size. The header, the cell's offset and its index entries must be set already.
bool LoadLayerBlock(FILE* file, int cell, int layer, int level) {
    TCellData& c = s_cells[cell];
    const TMapDataIdx& idx = c.idx[level][layer];
    // An absent block is no error: its pointer stays null and the layer counts as empty.
    if (idx.offset < 0 || idx.count < 1) return true;
    const int size = RecordSize(layer, level);
    // Getters read fields at fixed offsets, so shorter records would let them run past the end of
    // the block. Longer ones are fine, since the stored size is used as the stride.
    if (size < GetMinRecordSize(layer, level)) {
        return Damage(cell, layer, "cell %d layer %d level %d: record size %d, at least %d needed", cell, layer, level,
                      size, GetMinRecordSize(layer, level));
    }
    // Keeps the read below inside the scratch buffer.
    if (idx.packedLength <= 0 || idx.packedLength > MAP_SCRATCH_SIZE) {
        return Damage(cell, layer, "cell %d layer %d level %d: packed length %d out of range", cell, layer, level,
                      idx.packedLength);
    }
    const int64_t total = int64_t(size) * idx.count;
    // Refuses impossible counts before any memory is asked for: 100 packed bytes may announce at
    // most 100 * 256 + 1024 = 26624 bytes.
    if (total > int64_t(idx.packedLength) * kMaxExpansion + 1024) {
        return Damage(cell, layer, "cell %d layer %d level %d: %d records cannot come from %d packed bytes", cell,
                      layer, level, idx.count, idx.packedLength);
    }
    // The block's offset counts from the start of the cell's record, not of the file.
    if (fp_Seek(file, int64_t(s_cellOffset[cell]) + idx.offset, SEEK_SET) != 0 ||
        fp_Read(s_scratch, idx.packedLength, file) != idx.packedLength) {
        AssertFail(__FILE__, __LINE__, "ret == ReadSize");
        return Damage(cell, layer, "cell %d layer %d level %d: packed block lies beyond the file", cell, layer, level);
    }
    if (!Charge(total, cell, layer)) return false;
    auto* block = static_cast<uint8_t*>(std::malloc(size_t(total)));
    if (!block) return Damage(cell, layer, "cell %d: out of memory for a layer block", cell);
    uint32_t decoded = 0;
    // The length is compared too, because a block that decodes short would leave uninitialised
    // bytes at its end.
    if (DecompressBlock(s_scratch, uint32_t(idx.packedLength), block, uint32_t(total), &decoded) != 0 ||
        decoded != total) {
        std::free(block);
        return Damage(cell, layer, "cell %d layer %d level %d: block does not decode to %lld bytes", cell, layer, level,
                      static_cast<long long>(total));
    }
    // Attached only when fully decoded, so a block that can be reached is always complete.
    c.block[level][layer] = block;
    return true;
}

// Every object's points must lie inside the level-1 block of its layer, and every
// road must have its attribute record.
bool CheckCellObjects(int cell) {
    const TCellData& c = s_cells[cell];
    for (int layer : {LAYER_WATER, LAYER_SHAPE, LAYER_DASHED}) {
        // 0 when the point block is absent, so an object that claims points is then refused.
        const int64_t points = BlockCount(c, layer, 1);
        for (int j = 0; j < BlockCount(c, layer, 0); ++j) {
            const TPolyRef ref = PolyRef(layer, Record(cell, layer, j));
            // An object with no points never uses its first index, so that is left unchecked.
            if (ref.count > 0 && (ref.first < 0 || ref.first + ref.count > points)) {
                return Damage(cell, layer, "cell %d layer %d object %d: points %lld..%lld beyond %lld", cell, layer, j,
                              static_cast<long long>(ref.first), static_cast<long long>(ref.first + ref.count),
                              static_cast<long long>(points));
            }
        }
    }
    const int roads = BlockCount(c, LAYER_ROAD, 0);
    if (roads > MAP_MAX_ROADS_PER_CELL)
        return Damage(cell, LAYER_ROAD, "cell %d: more roads than a road reference can hold", cell);
    // Attributes are matched to roads by number, so spare records do no harm but missing ones
    // would.
    if (roads > BlockCount(c, LAYER_ROAD_ATTR, 0))
        return Damage(cell, LAYER_ROAD_ATTR, "cell %d: roads without attribute records", cell);
    const int64_t points = BlockCount(c, LAYER_ROAD, 1);
    for (int j = 0; j < roads; ++j) {
        const TRoadRec r = RoadRec(Record(cell, LAYER_ROAD, j));
        // The two end points come from the node table and only the rest from the point block. A
        // road of 5 points starting at 20 uses points 20 to 22, so the block needs at least 23.
        const int interior = r.count > 2 ? r.count - 2 : 0;
        if (interior > 0 && r.first + interior > points) {
            return Damage(cell, LAYER_ROAD, "cell %d road %d: interior points beyond the point block", cell, j);
        }
    }
    return true;
}

// Reads the header and both tables, works out the grid, then visits each cell's record and its
// layer blocks. After a failure the cells loaded so far stay in place until OpenMapFiles frees
// them.
bool LoadMap(FILE* file) {
    uint8_t header[MAP_HEADER_SIZE];
    if (!ReadExactly(file, header, sizeof header) || !ReadTable(file, s_cellOffset) || !ReadTable(file, s_nodeCount))
        return Fail("Map header or tables are short", -1);
    uint32_t v[4];
    for (int i = 0; i < 4; ++i) ReadLE32(header, sizeof header, size_t(4 * i), &v[i]);
    s_header.maxX = int32_t(v[0]);
    s_header.maxY = int32_t(v[1]);
    s_header.minX = int32_t(v[2]);
    s_header.minY = int32_t(v[3]);
    std::memcpy(s_header.reserved, header + 16, sizeof s_header.reserved);
    std::memcpy(s_header.recordSize, header + 48, sizeof s_header.recordSize);
    // Both ends count: minX 10 and maxX 12 make 3 columns. The difference of two 32-bit values may
    // not fit in 32 bits, hence the wider type.
    const int64_t columns = int64_t(s_header.maxX) - s_header.minX + 1;
    const int64_t rows = int64_t(s_header.maxY) - s_header.minY + 1;
    if (columns < 1 || rows < 1 || columns * rows > MAP_CELLS) {
        return Damage(-1, -1, "grid of %lld x %lld cells refused (at most %d)", static_cast<long long>(columns),
                      static_cast<long long>(rows), MAP_CELLS);
    }
    // Must come before the origins are computed, since their 32-bit products rely on this limit.
    if (s_header.minX < -kCellCoordinateLimit || s_header.minY < -kCellCoordinateLimit ||
        s_header.maxX > kCellCoordinateLimit || s_header.maxY > kCellCoordinateLimit)
        return Fail("grid lies beyond the world", -1);
    // Cells are numbered row by row from the smallest x and y: with 4 columns, cell 6 is column 2
    // of row 1.
    s_columns = int32_t(columns);
    for (int i = 0; i < MAP_CELLS; ++i)
        s_origin[i] = {(s_header.minX + i % s_columns) * MAP_CELL_UNITS,
                       (s_header.minY + i / s_columns) * MAP_CELL_UNITS};
    // Empties every cell first, so that those skipped below hold nothing from an earlier map.
    for (TCellData& c : s_cells) {
        FreeCell(c);
        std::memset(c.idx, 0, sizeof c.idx);
        std::memset(c.reserved, 0, sizeof c.reserved);
    }
    for (int cell = 0; cell < MAP_CELLS; ++cell) {
        if (s_cellOffset[cell] < 0) continue;
        TCellData& c = s_cells[cell];
        uint8_t record[MAP_CELL_RECORD_SIZE];
        if (fp_Seek(file, s_cellOffset[cell], SEEK_SET) != 0) return Fail("cell record lies beyond the file", cell);
        for (int pair = 0; pair < 3; ++pair) {
            if (!ReadExactly(file, record + 8 * pair, 8)) {
                AssertFail(__FILE__, __LINE__, "ret == sizeof(int)*2");
                return Fail("cell record is short", cell);
            }
        }
        if (!ReadExactly(file, record + 24, MAP_CELL_RECORD_SIZE - 24)) {
            AssertFail(__FILE__, __LINE__, "ret == sizeof(TMapDataIdx) * 2 * MapLayerQty");
            return Fail("cell record is short", cell);
        }
        for (int k = 0; k < 6; ++k) c.reserved[k] = int32_t(Field32(record, 4 * k));
        for (int level = 0; level < 2; ++level)
            for (int layer = 0; layer < MapLayerQty; ++layer) {
                // Entries take 12 bytes each behind the 24 leading bytes, all layers of level 0
                // before those of level 1. Layer 2 of level 0 thus starts at byte 48.
                const int at = 24 + 12 * (level * MapLayerQty + layer);
                c.idx[level][layer] = {int32_t(Field32(record, at)), int32_t(Field32(record, at + 4)),
                                       int32_t(Field32(record, at + 8))};
            }
        for (int layer : kLayersUsed)
            for (int level = 0; level < 2; ++level)
                if (!LoadLayerBlock(file, cell, layer, level)) return false;
        // Has to wait until all blocks of the cell are in, because it compares records of one
        // block with the counts of others.
        if (!CheckCellObjects(cell)) return false;
    }
    return true;
}

// Loads the whole name text and creates the mark bits that go with it.
bool LoadRoadNames(FILE* file) {
    const int64_t size = fp_GetSize(file);
    if (size < 0 || size >= INT32_MAX) return Fail("RoadName size unusable", -1);
    std::free(s_names);
    std::free(s_nameMarks);
    s_names = nullptr;
    s_namesSize = 0;
    // The text with its final zero plus one mark bit per byte: a file of 1000 bytes is charged
    // 1001 + 126.
    if (!Charge(size + 1 + size / 8 + 1, -1, -1)) return false;
    s_names = static_cast<char*>(std::malloc(size_t(size) + 1));
    s_nameMarksSize = uint32_t(size / 8 + 1);
    // Zeroed, so every name starts unmarked.
    s_nameMarks = static_cast<uint8_t*>(std::calloc(s_nameMarksSize, 1));
    if (!s_names || !s_nameMarks) return Fail("out of memory for road names", -1);
    if (!ReadExactly(file, s_names, size)) return Fail("RoadName is short", -1);
    // Ends the last name even if the file does not.
    s_names[size] = 0;
    // Set only after the text is read; until then every name reference counts as out of range.
    s_namesSize = uint32_t(size);
    return true;
}

// GetRoadBounds works from the points as long as the cell has no boxes. They are therefore
// attached only after the loop; earlier, it would hand back the unfilled entries. A cell left
// without boxes still gives correct answers, only more slowly.
void ComputeRoadBoxes(int cell) {
    TCellData& c = s_cells[cell];
    const int roads = BlockCount(c, LAYER_ROAD, 0);
    if (roads < 1 || !Charge(int64_t(sizeof(TRoadBox)) * roads, cell, LAYER_ROAD)) return;
    auto* boxes = static_cast<TRoadBox*>(std::malloc(sizeof(TRoadBox) * size_t(roads)));
    if (!boxes) return;  // bounds are then taken from the points each time
    for (int j = 0; j < roads; ++j) GetRoadBounds(cell, j, &boxes[j].topLeft, &boxes[j].bottomRight);
    c.roadBoxes = boxes;
}

// Relies on the node counts, cell origins and roads of the map file. Nodes are read for all cells
// first, then the roads are checked against them.
bool LoadRoadNodes(FILE* file) {
    int32_t nodeOffset[MAP_CELLS];
    if (!ReadTable(file, nodeOffset)) return Fail("RoadNode table is short", -1);
    // The boxes go together with the nodes they were computed from.
    for (TCellData& c : s_cells) {
        std::free(c.nodes);
        std::free(c.roadBoxes);
        c.nodes = nullptr;
        c.roadBoxes = nullptr;
        c.nodeCount = 0;
    }
    const int64_t fileSize = fp_GetSize(file);
    for (int cell = 0; cell < MAP_CELLS; ++cell) {
        // Such a cell keeps a node count of 0, so the check below refuses it if it has a road with
        // points.
        if (nodeOffset[cell] < 0 || s_nodeCount[cell] < 1) continue;
        // Offsets count 4-byte nodes from the end of the table: offset 10 is 40 bytes behind it.
        const int64_t at = MAP_TABLE_SIZE + int64_t(nodeOffset[cell]) * 4;
        const int64_t bytes = int64_t(s_nodeCount[cell]) * 4;
        if (at + bytes > fileSize) return Fail("road nodes lie beyond the RoadNode file", cell);
        // Charges the decoded points, which stay; the raw copy is gone after the loop.
        if (!Charge(int64_t(sizeof(TPoint)) * s_nodeCount[cell], cell, -1)) return false;
        auto* raw = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
        auto* nodes = static_cast<TPoint*>(std::malloc(sizeof(TPoint) * size_t(s_nodeCount[cell])));
        const bool read = raw && nodes && fp_Seek(file, at, SEEK_SET) == 0 && ReadExactly(file, raw, bytes);
        if (read)
            for (int k = 0; k < s_nodeCount[cell]; ++k) nodes[k] = DecodePoint(Field32(raw + 4 * k, 0), s_origin[cell]);
        std::free(raw);
        if (!read) {
            std::free(nodes);
            return Fail("road nodes could not be read", cell);
        }
        s_cells[cell].nodes = nodes;
        s_cells[cell].nodeCount = s_nodeCount[cell];
    }
    // Every road's end points must be nodes of its cell.
    for (int cell = 0; cell < MAP_CELLS; ++cell) {
        const TCellData& c = s_cells[cell];
        for (int j = 0; j < BlockCount(c, LAYER_ROAD, 0); ++j) {
            // A road without points never looks up its end nodes.
            if (RoadRec(Record(cell, LAYER_ROAD, j)).count < 1) continue;
            const uint8_t* a = Record(cell, LAYER_ROAD_ATTR, j);
            // The attribute record begins with the numbers of the start and end node, the same
            // fields that GetRoadPoint follows.
            const int32_t start = Field16(a, 0), end = Field16(a, 2);
            if (start < 0 || start >= c.nodeCount || end < 0 || end >= c.nodeCount) {
                return Damage(cell, LAYER_ROAD_ATTR, "cell %d road %d: nodes %d and %d, the cell has %d", cell, j,
                              start, end, c.nodeCount);
            }
        }
        ComputeRoadBoxes(cell);
    }
    return true;
}

// Splits a cell's sub-cell block into its lists; a block too short for what it
// announces is dropped. False when a list names a road the cell does not have.
bool IndexSubCells(int cell, uint8_t* block, int64_t size) {
    // Takes over the block: on every path it is either attached to the cell or freed here, so the
    // caller must not touch it afterwards.
    TCellData& c = s_cells[cell];
    int64_t at = 2 * MAP_SUBCELLS;
    if (size < at) {
        std::free(block);
        return true;
    }
    int32_t start[MAP_SUBCELLS];
    for (int s = 0; s < MAP_SUBCELLS; ++s) {
        const uint32_t count = FieldU16(block, 2 * s);
        // The lists follow the counts without gaps. Counts of 3, 0 and 2 give starts at L, -1 and
        // L + 6, where L is the length of the count table.
        start[s] = count > 0 ? int32_t(at) : -1;
        at += 2 * int64_t(count);
    }
    // By now this is the length that the counts call for. The cell then simply has no sub-cell
    // lists.
    if (at > size) {
        std::free(block);
        return true;
    }
    const int roads = BlockCount(c, LAYER_ROAD, 0);
    for (int64_t p = 2 * MAP_SUBCELLS; p < at; p += 2) {
        // Lets users of GetSubCellRoad take the result as an existing road of the cell.
        if (int(FieldU16(block, int(p))) >= roads) {
            std::free(block);
            return Fail("sub-cell index names a road the cell does not have", cell);
        }
    }
    c.subBlock = block;
    std::memcpy(c.subStart, start, sizeof start);
    return true;
}

bool LoadSubCellIndex(FILE* file) {
    for (TCellData& c : s_cells) {
        std::free(c.subBlock);
        c.subBlock = nullptr;
    }
    const int64_t fileSize = fp_GetSize(file);
    // An empty file is accepted: the map then has no sub-cell lists and each count is 0.
    if (fileSize == 0) return true;
    int32_t subOffset[MAP_CELLS];
    if (!ReadTable(file, subOffset)) return Fail("RSpeedIdx table is short", -1);
    for (int cell = 0; cell < MAP_CELLS; ++cell) {
        if (subOffset[cell] < 0) continue;
        // Block sizes are not stored, so a block runs to the next cell that has one, or to the end
        // of the file. With offsets 0, -1 and 600, cell 0 gets 600 bytes.
        int next = cell + 1;
        while (next < MAP_CELLS && subOffset[next] < 0) ++next;
        const int64_t size =
            next < MAP_CELLS ? int64_t(subOffset[next]) - subOffset[cell] : fileSize - MAP_TABLE_SIZE - subOffset[cell];
        // Where the next offset is smaller, the cell goes without lists instead of failing the
        // load.
        if (size < 0) continue;
        const int64_t at = MAP_TABLE_SIZE + int64_t(subOffset[cell]);
        if (at + size > fileSize) return Fail("sub-cell block lies beyond the RSpeedIdx file", cell);
        if (!Charge(size, cell, -1)) return false;
        // At least one byte, because malloc(0) may return null, which would look like a lack of
        // memory.
        auto* block = static_cast<uint8_t*>(std::malloc(size_t(size > 0 ? size : 1)));
        if (!block) return Fail("out of memory for a sub-cell block", cell);
        if (size > 0 && (fp_Seek(file, at, SEEK_SET) != 0 || !ReadExactly(file, block, size))) {
            std::free(block);
            return Fail("sub-cell block could not be read", cell);
        }
        if (!IndexSubCells(cell, block, size)) return false;
    }
    return true;
}

// The buffer must hold MAP_NAME_BUFFER bytes; longer names are cut to leave room for the zero. A
// reference outside the text gives an empty name.
void CopyName(uint32_t reference, char* buffer) {
    if (!buffer) return;
    buffer[0] = 0;
    if (!s_names || reference >= s_namesSize) return;
    const char* name = s_names + reference;
    size_t n = 0;
    while (n < MAP_NAME_BUFFER - 1 && reference + n < s_namesSize && name[n]) ++n;
    std::memcpy(buffer, name, n);
    buffer[n] = 0;
}

}  // namespace

// Each minimum reaches to the end of the last field read from such a record: water's is at byte 6
// with 2 bytes, so 8; the attributes' is at 12 with 4 bytes, so 16. A minimum of 1 still refuses
// zero and negative sizes.
int GetMinRecordSize(int layer, int level) {
    if (level == 1) return layer == LAYER_ROAD_ATTR ? 1 : 4;
    switch (layer) {
    case LAYER_WATER: return 8;
    case LAYER_ROAD: return 8;
    case LAYER_DASHED: return 12;
    case LAYER_SHAPE: return 12;
    case LAYER_ROAD_ATTR: return 16;
    default: return 1;
    }
}

// The index is noted first so that Damage can name the file. An index without a loader counts as a
// failure.
int LoadMapFile(int index) {
    s_loadingFile = index;
    FILE* file = fp_Open(GetMapFileName(index), "rb");
    if (!file) {
        Damage(-1, -1, "'%s' cannot be opened", GetMapFileName(index));
        return 0;
    }
    bool ok = false;
    switch (index) {
    case MAPFILE_MAP: ok = LoadMap(file); break;
    case MAPFILE_ROADNAME: ok = LoadRoadNames(file); break;
    case MAPFILE_ROADNODE: ok = LoadRoadNodes(file); break;
    case MAPFILE_RSPEEDIDX: ok = LoadSubCellIndex(file); break;
    default: break;
    }
    fp_Close(&file);
    return ok ? 1 : 0;
}

// Returns 1 only with every file loaded. Otherwise nothing stays in memory, and any map that was
// open before is gone as well.
int OpenMapFiles() {
    FreeMapData();
    s_damage = {-1, -1, -1, ""};
    s_memoryUsed = 0;
    s_memoryBudget = 0;
    // The budget has to be complete before the first Charge. A file that cannot be found adds
    // nothing here and fails when it is opened.
    for (int index = MAPFILE_MAP; index <= MAPFILE_RSPEEDIDX; ++index) {
        struct stat info;
        const char* path = MakeMapPath(GetMapFileName(index));
        if (path && *GetMapFileName(index) && stat(path, &info) == 0) s_memoryBudget += int64_t(info.st_size);
    }
    s_memoryBudget *= MAP_MEMORY_FACTOR;
    if (!s_scratch) s_scratch = static_cast<uint8_t*>(std::malloc(MAP_SCRATCH_SIZE));
    if (!s_scratch) {
        DebugPrint("OpenMapFiles: no memory for the block buffer\n");
        return 0;
    }
    // Ascending order is required, as the later files are checked against what the map file
    // brought in.
    for (int index = MAPFILE_MAP; index <= MAPFILE_RSPEEDIDX; ++index) {
        if (!LoadMapFile(index)) {
            DebugPrint("OpenMapFiles: '%s' could not be loaded\n", GetMapFileName(index));
            FreeMapData();
            return 0;
        }
    }
    std::free(s_scratch);
    s_scratch = nullptr;
    s_loaded = true;
    return 1;
}

// Returns to the state without a map, in which queries find no cells, objects or names. It may be
// called repeatedly and leaves the damage report alone.
void FreeMapData() {
    for (TCellData& c : s_cells) FreeCell(c);
    std::free(s_scratch);
    std::free(s_names);
    std::free(s_nameMarks);
    s_scratch = nullptr;
    s_names = nullptr;
    s_nameMarks = nullptr;
    s_namesSize = 0;
    s_nameMarksSize = 0;
    s_loaded = false;
    // No cell has data and no point lies in a cell until the next load.
    for (int32_t& offset : s_cellOffset) offset = -1;
    std::memset(s_nodeCount, 0, sizeof s_nodeCount);
    std::memset(&s_header, 0, sizeof s_header);
    s_columns = 0;
}

TMapDamage GetMapDamage() { return s_damage; }

// Builds text such as "name, cell 12, layer 3: reason", leaving out a cell or layer that is
// negative. snprintf returns the length it wanted, so n reaches size once the text is cut off, and
// the later pieces are skipped.
void FormatMapDamage(const TMapDamage& damage, char* buffer, int size) {
    const char* name = damage.file >= 0 ? GetMapFileName(damage.file) : "";
    int n = std::snprintf(buffer, size_t(size), "%s", *name ? name : "map files");
    if (damage.cell >= 0 && n >= 0 && n < size)
        n += std::snprintf(buffer + n, size_t(size - n), ", cell %d", damage.cell);
    if (damage.layer >= 0 && n >= 0 && n < size)
        n += std::snprintf(buffer + n, size_t(size - n), ", layer %d", damage.layer);
    if (n >= 0 && n < size) std::snprintf(buffer + n, size_t(size - n), ": %s", damage.what);
}

int64_t GetMapMemoryUsed() { return s_memoryUsed; }

int IsMapLoaded() { return s_loaded ? 1 : 0; }

int GetCellCapacity() { return MAP_CELLS; }

int GetGridColumns() { return s_columns; }

// In cells, whereas GetCellOrigin answers in world units.
TPoint GetGridOrigin() { return {s_header.minX, s_header.minY}; }

TPoint GetCellOrigin(int cell) { return ValidCell(cell) ? s_origin[cell] : TPoint{0, 0}; }

// With minX 10, minY 20 and 4 columns, a point in column 12 of row 21 gives 1 * 4 + 2 = 6. The
// result is not compared with the number of cells; the functions that take a cell number do that.
int GetCellIndex(int x, int y) {
    if (s_columns == 0) return -1;
    const int64_t index =
        (int64_t(y / MAP_CELL_UNITS) - s_header.minY) * s_columns + x / MAP_CELL_UNITS - s_header.minX;
    return index < INT32_MIN || index > INT32_MAX ? -1 : int(index);
}

// Sub-cells are numbered 10 to a row: for coordinates that are not negative, the third column of
// the second row is 2 + 10 = 12.
int GetSubCellIndex(int x, int y) {
    return (x % MAP_CELL_UNITS) / MAP_SUBCELL_UNITS + (y % MAP_CELL_UNITS) / MAP_SUBCELL_UNITS * 10;
}

// Answers for the cell as a whole and ignores the layer. A layer may still be empty, which
// GetLayerCount shows.
int HasLayerData(int cell, int /*layer*/) {
    return ValidCell(cell) && s_columns > 0 && s_cellOffset[cell] >= 0 ? 1 : 0;
}

// Here the layer comes from outside, so it is checked before it indexes the block table.
int GetLayerCount(int cell, int layer) {
    if (!ValidCell(cell) || layer < 0 || layer >= MapLayerQty) return 0;
    return BlockCount(s_cells[cell], layer, 0);
}

int GetAreaPointCount(int cell, int object) { return PolyCount(LAYER_WATER, cell, object); }
int GetShapePointCount(int cell, int object) { return PolyCount(LAYER_SHAPE, cell, object); }
int GetLinePointCount(int cell, int object) { return PolyCount(LAYER_DASHED, cell, object); }

void GetAreaBounds(int cell, int object, TPoint* nw, TPoint* se) { PolyBounds(LAYER_WATER, cell, object, nw, se); }
void GetShapeBounds(int cell, int object, TPoint* nw, TPoint* se) { PolyBounds(LAYER_SHAPE, cell, object, nw, se); }
void GetLineBounds(int cell, int object, TPoint* nw, TPoint* se) { PolyBounds(LAYER_DASHED, cell, object, nw, se); }

void GetAreaPoint(int cell, int object, int k, TPoint* point) { *point = PolyPoint(LAYER_WATER, cell, object, k); }

void GetShapePoint(int cell, int object, int k, TPoint* point) { *point = PolyPoint(LAYER_SHAPE, cell, object, k); }

TPoint GetLinePoint(int cell, int object, int k) { return PolyPoint(LAYER_DASHED, cell, object, k); }

int GetRoadPointCount(int cell, int road) {
    const uint8_t* r = Record(cell, LAYER_ROAD, road);
    return r ? RoadRec(r).count : 0;
}

// The first and last points come from the node table through the attribute record, the others from
// the point block. With 5 points starting at 20, k = 1 to 3 read points 20 to 22. Whatever cannot
// be found leaves (0, 0).
void GetRoadPoint(int cell, int road, int k, TPoint* point) {
    *point = {0, 0};
    const uint8_t* r = Record(cell, LAYER_ROAD, road);
    const uint8_t* a = Record(cell, LAYER_ROAD_ATTR, road);
    if (!r || !a) return;
    const TRoadRec rec = RoadRec(r);
    if (k < 0 || k >= rec.count) return;
    const TCellData& c = s_cells[cell];
    if (k == 0 || k == rec.count - 1) {
        const int32_t node = Field16(a, k == 0 ? 0 : 2);
        if (node >= 0 && node < c.nodeCount) *point = c.nodes[node];
        return;
    }
    Level1Point(cell, LAYER_ROAD, rec.first + k - 1, point);
}

// The array must have room for count points. Entries past the road's own points become (0, 0).
void GetRoadPoints(int cell, int road, int count, TPoint* points) {
    if (!points) return;
    for (int k = 0; k < count; ++k) GetRoadPoint(cell, road, k, &points[k]);
}

// Uses the stored box if the cell has one and otherwise walks the points, the path by which
// ComputeRoadBoxes fills the boxes.
void GetRoadBounds(int cell, int road, TPoint* topLeft, TPoint* bottomRight) {
    if (ValidCell(cell) && s_cells[cell].roadBoxes && road >= 0 && road < BlockCount(s_cells[cell], LAYER_ROAD, 0)) {
        *topLeft = s_cells[cell].roadBoxes[road].topLeft;
        *bottomRight = s_cells[cell].roadBoxes[road].bottomRight;
        return;
    }
    int32_t minX = 99999999, minY = 99999999, maxX = 0, maxY = 0;
    const int n = GetRoadPointCount(cell, road);
    for (int k = 0; k < n; ++k) {
        TPoint p;
        GetRoadPoint(cell, road, k, &p);
        if (p.x < minX) minX = p.x;
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.y > maxY) maxY = p.y;
    }
    *topLeft = {minX, maxY};
    *bottomRight = {maxX, minY};
}

// The class has 3 bits and so runs from 0 to 7, which leaves 9 free to mean that there is no such
// road.
int GetRoadClass(int cell, int road) {
    if (cell < 0 || road < 0) {
        DebugPrint(" GridNum < 0 || ObjNum < 0\n");
        return 9;
    }
    const uint8_t* a = Record(cell, LAYER_ROAD_ATTR, road);
    return a ? int(Field32(a, 4) >> 23 & 7) : 9;
}

// Four bits, 0 to 15; factor B sits in the three bits directly below.
int GetRoadWidthFactorA(int cell, int road) {
    const uint8_t* a = Record(cell, LAYER_ROAD_ATTR, road);
    return a ? int(Field32(a, 12) >> 24 & 0xF) : 0;
}

int GetRoadWidthFactorB(int cell, int road) {
    const uint8_t* a = Record(cell, LAYER_ROAD_ATTR, road);
    return a ? int(Field32(a, 12) >> 21 & 7) : 0;
}

int GetRoadLabelType(int cell, int road) {
    const uint8_t* a = Record(cell, LAYER_ROAD_ATTR, road);
    return a ? int(Field32(a, 8) >> 29 & 7) : 0;
}

// A reference outside the text becomes 0, whereas GetRoadName gives an empty name for it.
uint32_t GetRoadNameRef(int cell, int road) {
    const uint8_t* r = Record(cell, LAYER_ROAD, road);
    if (!r) return 0;
    const uint32_t reference = RoadRec(r).nameRef;
    return reference < s_namesSize ? reference : 0;
}

void GetRoadName(int cell, int road, char* buffer) {
    const uint8_t* r = Record(cell, LAYER_ROAD, road);
    if (!r) {
        if (buffer) buffer[0] = 0;
        return;
    }
    CopyName(RoadRec(r).nameRef, buffer);
}

void GetNameText(uint32_t reference, char* buffer) { CopyName(reference, buffer); }

void ClearNameMarks() {
    if (s_nameMarks) std::memset(s_nameMarks, 0, s_nameMarksSize);
}

// Only 1 sets the mark; other values clear it. Reference 19 is bit 3 of byte 2. References beyond
// the marks are ignored.
void SetNameMark(uint32_t reference, int value) {
    if (!s_nameMarks || reference / 8 >= s_nameMarksSize) return;
    const uint8_t bit = uint8_t(1u << (reference % 8));
    if (value == 1)
        s_nameMarks[reference / 8] |= bit;
    else
        s_nameMarks[reference / 8] &= uint8_t(~bit);
}

int IsNameMarked(uint32_t reference) {
    if (!s_nameMarks || reference / 8 >= s_nameMarksSize) return 0;
    return s_nameMarks[reference / 8] >> (reference % 8) & 1;
}

// Read straight from the count table at the head of the block; 0 when the cell has no lists.
int GetSubCellCount(int cell, int subCell) {
    if (!ValidCell(cell) || subCell < 0 || subCell >= MAP_SUBCELLS) return 0;
    const TCellData& c = s_cells[cell];
    return c.subBlock ? int(FieldU16(c.subBlock, 2 * subCell)) : 0;
}

// The count check also covers the cell and sub-cell numbers. Passing it means the list is not
// empty, so its start cannot be -1.
int GetSubCellRoad(int cell, int subCell, int k) {
    if (k < 0 || k >= GetSubCellCount(cell, subCell)) return -1;
    const TCellData& c = s_cells[cell];
    return int(FieldU16(c.subBlock, c.subStart[subCell] + 2 * k));
}
