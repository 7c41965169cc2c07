/*
 * Stores the lists back to back in one array: ending cell i fixes where cell i + 1 starts, so
 * cells must be begun, filled and ended in ascending order after a reset.
 */
#include "RoadRefs.h"

#include <cstring>

#include "View.h"

namespace {

TRoadRef s_refs[MAX_ROAD_REFS];
int16_t s_refCount[MAX_VISIBLE_CELLS + 1];
int16_t s_refOffset[MAX_VISIBLE_CELLS + 1];

bool ValidIndex(int i) { return i >= 0 && i < MAX_VISIBLE_CELLS; }

}  // namespace

void ResetRoadRefs() {
    std::memset(s_refOffset, 0, sizeof s_refOffset);
    std::memset(s_refCount, 0, sizeof s_refCount);
}

void BeginCellRoadRefs(int i) {
    if (ValidIndex(i)) s_refCount[i] = 0;
}

void EndCellRoadRefs(int i) {
    // A cell at offset 100 with 7 references puts the next one at 107. The arrays have one spare
    // element so that the last valid cell can store this too.
    if (ValidIndex(i)) s_refOffset[i + 1] = int16_t(s_refOffset[i] + s_refCount[i]);
}

int RoadRefsFull(int i) { return !ValidIndex(i) || s_refOffset[i] + s_refCount[i] >= MAX_ROAD_REFS ? 1 : 0; }

int AddRoadRef(int i, TRoadRef ref) {
    if (RoadRefsFull(i)) return 0;
    s_refs[s_refOffset[i] + s_refCount[i]] = ref;
    ++s_refCount[i];
    return 1;
}

TRoadRef* CellRoadRefs(int i, int* count) {
    if (!ValidIndex(i)) {
        *count = 0;
        return s_refs;
    }
    *count = s_refCount[i];
    return s_refs + s_refOffset[i];
}

int GetCellRoadRefs(int i, const TRoadRef** refs) {
    if (!ValidIndex(i)) {
        *refs = nullptr;
        return 0;
    }
    *refs = s_refs + s_refOffset[i];
    return s_refCount[i];
}
