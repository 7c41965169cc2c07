// The vehicle track: records in arrival order, the oldest giving way when full,
// and world points of positions that no map can hold.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "VehicleTrack.h"

namespace {

VehicleRecord At(float lon, float lat) {
    VehicleRecord r{};
    r.longitude = lon;
    r.latitude = lat;
    r.append = 1;
    return r;
}

// The product must be formed in double and then truncated. 23.05f is really about 23.0499992, so
// the result is 2304999, while rounding would give 2305000. A NaN zeroes only its own coordinate,
// and huge values are limited to 2000000000, which still fits an int.
TEST(VehicleTrack, WorldPointsOfRecords) {
    struct Row {
        const char* name;
        float lon, lat;
        int x, y;
    } rows[] = {
        {"truncated toward zero", 120.05f, 23.05f, int(std::trunc(double(120.05f) * 100000)),
         int(std::trunc(double(23.05f) * 100000))},
        {"west and south stay negative", -0.5f, -1.25f, -50000, -125000},
        {"not a number is zero", std::numeric_limits<float>::quiet_NaN(), 1.0f, 0, 100000},
        {"beyond the 32-bit world is held at its edge", 1e30f, -1e30f, 2000000000, -2000000000},
    };
    for (const Row& row : rows) {
        const TPoint p = RecordWorldPoint(At(row.lon, row.lat));
        EXPECT_EQ(p.x, row.x) << row.name;
        EXPECT_EQ(p.y, row.y) << row.name;
    }
}

// Longitudes 0 to TRACK_CAPACITY + 1 go in and the first two are pushed out, so index 0 holds 2.
// An index past the end gives nullptr, while the current record of an empty track reads as zero.
TEST(VehicleTrack, FullTrackDropsItsOldestRecord) {
    // The track is shared by the whole program, so records from earlier tests must go first.
    ClearTrack();
    for (int i = 0; i < TRACK_CAPACITY + 2; ++i) AppendTrackRecord(At(float(i), 0));
    EXPECT_EQ(GetTrackCount(), TRACK_CAPACITY);
    EXPECT_EQ(GetTrackRecord(0)->longitude, 2.0f);
    EXPECT_EQ(GetTrackRecord(TRACK_CAPACITY - 1)->longitude, float(TRACK_CAPACITY + 1));
    EXPECT_EQ(GetTrackRecord(TRACK_CAPACITY), nullptr);
    EXPECT_EQ(GetCurrentRecord().longitude, float(TRACK_CAPACITY + 1));
    ClearTrack();
    EXPECT_EQ(GetTrackCount(), 0);
    EXPECT_EQ(GetTrackRecord(0), nullptr);
    EXPECT_EQ(GetCurrentRecord().longitude, 0.0f);
}

}  // namespace
