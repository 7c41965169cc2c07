/*
 * Holds the latest record and a ring buffer of records, read by age from the oldest; once the ring
 * is full, an append overwrites the oldest slot and moves the start on by one.
 */
#include "VehicleTrack.h"

#include <cmath>
#include <cstring>

namespace {

VehicleRecord s_current;
VehicleRecord s_track[TRACK_CAPACITY];
int s_first = 0;  // ring start: the oldest record
int s_count = 0;

int32_t WorldUnits(float degrees) {
    const double v = std::trunc(double(degrees) * 100000.0);
    if (std::isnan(v)) return 0;
    constexpr double kEdge = 2000000000.0;
    // Clamped before the cast, because converting an out-of-range double to int32_t is undefined.
    return int32_t(v < -kEdge ? -kEdge : v > kEdge ? kEdge : v);
}

}  // namespace

TPoint RecordWorldPoint(const VehicleRecord& record) {
    return {WorldUnits(record.longitude), WorldUnits(record.latitude)};
}

const VehicleRecord& GetCurrentRecord() { return s_current; }

void AppendTrackRecord(const VehicleRecord& record) {
    s_current = record;
    if (s_count == TRACK_CAPACITY) {
        s_track[s_first] = record;
        s_first = (s_first + 1) % TRACK_CAPACITY;
        return;
    }
    s_track[(s_first + s_count) % TRACK_CAPACITY] = record;
    ++s_count;
}

void ClearTrack() {
    std::memset(&s_current, 0, sizeof s_current);
    std::memset(s_track, 0, sizeof s_track);
    s_first = 0;
    s_count = 0;
}

int GetTrackCount() { return s_count; }

const VehicleRecord* GetTrackRecord(int i) {
    if (i < 0 || i >= s_count) return nullptr;
    // With s_first at 28799, record 0 is in the last slot and record 1 in slot 0.
    return &s_track[(s_first + i) % TRACK_CAPACITY];
}
