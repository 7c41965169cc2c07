// The road references of one frame: the road pass collects, per visible cell,
// the roads it draws, and the names pass labels the same roads afterwards. Both
// read them from here; the table is emptied at the start of every frame.
// Single-threaded (the viewer window's thread).
#pragma once

#include <cstdint>

enum { MAX_ROAD_REFS = 9192 };

// Road class (bits 0-4), cell (bits 5-16) and road index (bits 17-31).
typedef int32_t TRoadRef;

inline TRoadRef MakeRoadRef(int cell, int road, int roadClass) {
    return TRoadRef(uint32_t(road) << 17 | uint32_t(cell & 0xFFF) << 5 | uint32_t(roadClass & 0x1F));
}
// Read back with sign-extending shifts.
inline int RoadRefClass(TRoadRef ref) { return int32_t(uint32_t(ref) << 27) >> 27; }
inline int RoadRefCell(TRoadRef ref) { return int32_t(uint32_t(ref) << 15) >> 20; }
inline int RoadRefRoad(TRoadRef ref) { return ref >> 17; }

// A new frame: no cell has references.
void ResetRoadRefs();
// Visible cell i's references start after those of cell i - 1; cells are
// collected in order.
void BeginCellRoadRefs(int i);
void EndCellRoadRefs(int i);
// 1 when the whole table is taken.
int RoadRefsFull(int i);
// Appends a reference to cell i's list; 0 when the table is full.
int AddRoadRef(int i, TRoadRef ref);
// Cell i's references of this frame (writable: the road pass sorts them).
TRoadRef* CellRoadRefs(int i, int* count);
// The road references the road pass collected for visible cell i in this frame.
int GetCellRoadRefs(int i, const TRoadRef** refs);
