// The map database: the vector map of the map folder decoded into memory at open
// and answered from memory while drawing. A grid of cells of 0.1 degree, each with
// layered objects (water areas, roads, dashed lines, land-use shapes, road
// attributes), the shared road end points, the road names and a 10 x 10 sub-cell
// index of the roads of every cell. All state is global: one map per process.
//
// Every table, count, offset and index of the files is checked while loading; a map
// that loads is consistent, so the accessors can trust it. The accessors still
// answer zero for anything outside what was loaded.
#pragma once

#include <cstdint>

#include "Canvas.h"

enum {
    MapLayerQty = 18,
    MAP_CELLS = 1064,
    MAP_SUBCELLS = 100,
    MAP_HEADER_SIZE = 84,
    MAP_TABLE_SIZE = MAP_CELLS * 4,  // cellOffset, nodeCount, nodeOffset and subOffset tables
    MAP_CELL_RECORD_SIZE = 24 + 2 * MapLayerQty * 12,
    MAP_SCRATCH_SIZE = 0x100000,  // largest packed layer block
    MAP_NAME_BUFFER = 128,        // names are copied into buffers of this size
    MAP_CELL_UNITS = 10000,       // world units per cell side
    MAP_SUBCELL_UNITS = 1000,
    MAP_MAX_ROADS_PER_CELL = 16383,  // road indices must stay positive in a 15-bit field
};

// The layers the viewer reads.
enum { LAYER_WATER = 0, LAYER_ROAD = 1, LAYER_DASHED = 7, LAYER_SHAPE = 13, LAYER_ROAD_ATTR = 16 };

// Offset (from the cell record), record count and packed length of one layer block.
struct TMapDataIdx {
    int32_t offset;
    int32_t count;
    int32_t packedLength;
};

// Smallest record size of each layer's level-0 records: what the accessors read.
int GetMinRecordSize(int layer, int level);

// A loaded map may take at most this many times the bytes of its four files on
// disk (real maps need a few times at most); a map that would take more is refused.
enum { MAP_MEMORY_FACTOR = 32 };

// Where the last load found damage: the file (MAPFILE_ index), the cell and the
// layer (-1 where the damage lies in none) and what was wrong.
struct TMapDamage {
    int file;
    int cell;
    int layer;
    char what[160];
};

// 1 when the map folder's map loaded; else 0 and GetMapDamage says why.
int OpenMapFiles();
TMapDamage GetMapDamage();
// "<file>, cell <n>, layer <n>: <what>", leaving out what is not known.
void FormatMapDamage(const TMapDamage& damage, char* buffer, int size);
// Bytes the loaded map takes, as counted against its budget.
int64_t GetMapMemoryUsed();
int LoadMapFile(int index);
void FreeMapData();
// 1 while a map is loaded.
int IsMapLoaded();

int GetCellCapacity();
int GetGridColumns();
TPoint GetGridOrigin();
// South-west corner of a cell of the grid in world units; (0, 0) outside the grid.
TPoint GetCellOrigin(int cell);
int GetCellIndex(int x, int y);
int GetSubCellIndex(int x, int y);

int HasLayerData(int cell, int layer);
int GetLayerCount(int cell, int layer);

int GetAreaPointCount(int cell, int object);
int GetShapePointCount(int cell, int object);
int GetLinePointCount(int cell, int object);
void GetAreaBounds(int cell, int object, TPoint* northWest, TPoint* southEast);
void GetShapeBounds(int cell, int object, TPoint* northWest, TPoint* southEast);
void GetLineBounds(int cell, int object, TPoint* northWest, TPoint* southEast);
void GetAreaPoint(int cell, int object, int k, TPoint* point);
void GetShapePoint(int cell, int object, int k, TPoint* point);
TPoint GetLinePoint(int cell, int object, int k);

int GetRoadPointCount(int cell, int road);
void GetRoadPoint(int cell, int road, int k, TPoint* point);
void GetRoadPoints(int cell, int road, int count, TPoint* points);
void GetRoadBounds(int cell, int road, TPoint* topLeft, TPoint* bottomRight);
int GetRoadClass(int cell, int road);
int GetRoadWidthFactorA(int cell, int road);
int GetRoadWidthFactorB(int cell, int road);
int GetRoadLabelType(int cell, int road);
uint32_t GetRoadNameRef(int cell, int road);
void GetRoadName(int cell, int road, char* buffer);
void GetNameText(uint32_t reference, char* buffer);

void ClearNameMarks();
void SetNameMark(uint32_t reference, int value);
int IsNameMarked(uint32_t reference);

int GetSubCellCount(int cell, int subCell);
int GetSubCellRoad(int cell, int subCell, int k);
