// The map viewer feed: what reaches the viewer tick by tick (the append latch
// over an open or closed viewer, resets, seconds without a fix) and the record's
// date fields under a fixed time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "CMapViewerFeed.h"

namespace {

class RecordingSink : public IVehicleRecordSink {
public:
    bool IsViewerOpen() override { return open; }
    void PostRecord(VehicleRecord record) override { posted.push_back(record); }
    bool open = true;
    std::vector<VehicleRecord> posted;
};

// One step of a script: a tick with or without a fix, opening or closing the
// viewer, a reset of the track state (playback restarted, row or minute chosen,
// slider moved).
enum class Step { Fix, NoFix, Open, Close, Reset };

struct LatchRow {
    const char* name;
    std::vector<Step> steps;
    std::string posted;  // the append flag of every record posted, in order
    int latch;           // at the end
    int trackAfter;      // records a viewer that starts empty would hold at the end
};

void PrintTo(const LatchRow& row, std::ostream* os) { *os << row.name; }

class Latch : public ::testing::TestWithParam<LatchRow> {};

TEST_P(Latch, PostsTheseRecords) {
    const LatchRow& row = GetParam();
    RecordingSink sink;
    CMapViewerFeed feed(sink);
    CMapDlg fix, noFix;
    const std::string line = "$GPRMC,1,A,2503.0000,N,12130.0000,E,10.0,45.0,";
    fix.ParseGpsSentence(line.c_str(), line.size());
    int64_t t = 1418000000;
    for (Step step : row.steps) {
        switch (step) {
        case Step::Fix: feed.FeedVehicleRecord(fix, t++); break;
        case Step::NoFix: feed.FeedVehicleRecord(noFix, t++); break;
        case Step::Open: sink.open = true; break;
        case Step::Close: sink.open = false; break;
        case Step::Reset: feed.ResetTrackState(); break;
        }
    }
    std::string posted;
    int track = 0;
    for (const VehicleRecord& r : sink.posted) {
        posted += r.append ? '1' : '0';
        track = r.append ? track + 1 : 0;  // the viewer: 0 clears, else appends
        if (r.append) {
            EXPECT_FLOAT_EQ(r.latitude, 25.05f);
            EXPECT_FLOAT_EQ(r.longitude, 121.5f);
            EXPECT_FLOAT_EQ(r.speed, 18.52f);
            EXPECT_FLOAT_EQ(r.heading, 45.0f);
        }
    }
    EXPECT_EQ(posted, row.posted);
    EXPECT_EQ(feed.VehicleSent(), row.latch);
    EXPECT_EQ(track, row.trackAfter);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Scripts, Latch,
    ::testing::Values(
        LatchRow{"first_fix_starts_a_track_and_is_kept", {S::Fix, S::Fix, S::Fix}, "0111", 1, 3},
        LatchRow{"viewer_closed_posts_nothing_and_keeps_the_latch", {S::Close, S::Fix, S::Fix}, "", 0, 0},
        LatchRow{"opening_later_starts_a_new_track", {S::Close, S::Fix, S::Open, S::Fix, S::Fix}, "011", 1, 2},
        LatchRow{"after_a_reset_the_next_fix_starts_over", {S::Fix, S::Fix, S::Reset, S::Fix}, "01101", 1, 1},
        LatchRow{"slider_seek_between_ticks_starts_over", {S::Fix, S::Reset, S::Reset, S::Fix, S::Fix}, "01011", 1, 2},
        LatchRow{"a_tick_without_fix_leaves_the_track", {S::Fix, S::Fix, S::NoFix, S::Fix}, "0111", 1, 3},
        LatchRow{"no_fix_before_any_fix_posts_nothing", {S::NoFix, S::NoFix, S::Fix}, "01", 1, 1},
        LatchRow{"closing_keeps_the_latch", {S::Fix, S::Close, S::Fix, S::Open, S::Fix}, "011", 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedRecord, WithoutFixTheRecordHoldsZerosAndTheTime) {
    RecordingSink sink;
    CMapViewerFeed feed(sink);
    CMapDlg noFix;
    feed.FeedVehicleRecord(noFix, 0);
    EXPECT_EQ(feed.Record().latitude, 0);
    EXPECT_EQ(feed.Record().append, 0);
    EXPECT_TRUE(sink.posted.empty());
}

// The time zone for one test, put back afterwards.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

struct DateRow {
    const char* name;
    const char* tz;
    int64_t time;
    int32_t date, hour, minute, second;
};

void PrintTo(const DateRow& row, std::ostream* os) { *os << row.name; }

class DateFields : public ::testing::TestWithParam<DateRow> {};

TEST_P(DateFields, AreLocalTime) {
    const DateRow& row = GetParam();
    ScopedTz tz(row.tz);
    VehicleRecord r{};
    CMapViewerFeed::FillTimeFields(row.time, &r);
    EXPECT_EQ(r.date, row.date);
    EXPECT_EQ(r.hour, row.hour);
    EXPECT_EQ(r.minute, row.minute);
    EXPECT_EQ(r.second, row.second);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, DateFields,
    ::testing::Values(DateRow{"utc", "UTC0", 1418000000, 20141208, 0, 53, 20},
                      DateRow{"eight_hours_east", "CST-8", 1418000000, 20141208, 8, 53, 20},
                      DateRow{"crosses_midnight_backwards", "EST5", 1418000000, 20141207, 19, 53, 20},
                      DateRow{"epoch", "UTC0", 0, 19700101, 0, 0, 0},
                      DateRow{"no_local_form", "UTC0", std::numeric_limits<int64_t>::max(), 0, -1, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
