/*
 * Checks how spans of time become marked minutes and hours of one day, and how wall-clock times
 * convert to UTC around clock changes. The span tests clear a map, fill it and compare it with one
 * that Expected builds from hand-written minute runs. The UTC tests hold a Berlin zone while they
 * convert, since their expected values belong to that zone.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "AvailabilityMap.h"
#include "SegmentTestSupport.h"

namespace {

// Central European time with its summer time, written out so that no zone files are needed.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

struct MinuteRun {
    int hour, from, to;  // minutes from..to of the hour, both included
};

struct FillRow {
    const char* name;
    WallTime start, end;
    std::vector<MinuteRun> marked;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name as the parameter.
void PrintTo(const FillRow& row, std::ostream* os) { *os << row.name; }

const WallTime D0 = WallOfDate(2023, 7, 14);
// The day's last second, 23:59:59, so the day bounds include both ends.
const WallTime D1 = D0 + 86399;
// Hours outside 0 to 23 reach the neighbouring days: At(-1, 58, 30) is D0 - 90, or 23:58:30 the
// day before.
WallTime At(int h, int m, int s) { return D0 + h * 3600 + m * 60 + s; }

// A run marks its hour cell even when it covers a single minute: {10, 15, 15} sets hours[10] and
// minutes[615].
AvailabilityMap Expected(const std::vector<MinuteRun>& runs, std::int32_t v) {
    AvailabilityMap map;
    map.Clear();
    for (const MinuteRun& r : runs) {
        map.hours[static_cast<std::size_t>(r.hour)] = v;
        for (int m = r.from; m <= r.to; ++m) map.minutes[static_cast<std::size_t>(r.hour * 60 + m)] = v;
    }
    return map;
}

std::vector<MinuteRun> WholeHours(int from, int to) {
    std::vector<MinuteRun> runs;
    for (int h = from; h <= to; ++h) runs.push_back({h, 0, 59});
    return runs;
}

class FillSpanTable : public ::testing::TestWithParam<FillRow> {};

TEST_P(FillSpanTable, MarksTheMinutesOfTheSpanInsideTheDay) {
    const FillRow& row = GetParam();
    AvailabilityMap map;
    map.Clear();
    FillSpan(map, row.start, row.end, D0, D1, 7);
    const AvailabilityMap expected = Expected(row.marked, 7);
    EXPECT_EQ(map.hours, expected.hours);
    for (int k = 0; k < 1440; ++k)
        EXPECT_EQ(map.minutes[static_cast<std::size_t>(k)], expected.minutes[static_cast<std::size_t>(k)])
            << "minute " << k / 60 << ":" << k % 60;
}

// Both ends count, and a minute touched for one second is marked: an end at 10:40:00 marks minute
// 40. Reversed spans and spans outside the day mark nothing.
INSTANTIATE_TEST_SUITE_P(
    Spans, FillSpanTable,
    ::testing::Values(FillRow{"whole_day", D0 - 100, D1 + 100, WholeHours(0, 23)},
                      FillRow{"exactly_the_day", D0, D1, WholeHours(0, 23)},
                      FillRow{"entering_the_day", D0 - 3600, At(2, 30, 15), {{0, 0, 59}, {1, 0, 59}, {2, 0, 30}}},
                      FillRow{"ending_on_the_first_second", D0 - 100, D0, {{0, 0, 0}}},
                      FillRow{"leaving_the_day", At(22, 10, 59), D1 + 500, {{22, 10, 59}, {23, 0, 59}}},
                      FillRow{"starting_on_the_last_second", D1, D1 + 500, {{23, 59, 59}}},
                      FillRow{"inside_one_hour", At(10, 15, 5), At(10, 40, 0), {{10, 15, 40}}},
                      FillRow{"across_hours", At(10, 50, 30), At(12, 5, 0), {{10, 50, 59}, {11, 0, 59}, {12, 0, 5}}},
                      FillRow{"across_midnight_into_the_day", At(-1, 58, 30), At(0, 1, 10), {{0, 0, 1}}},
                      FillRow{"across_midnight_out_of_the_day", At(23, 58, 30), At(24, 1, 10), {{23, 58, 59}}},
                      FillRow{"inside_one_minute", At(10, 15, 5), At(10, 15, 40), {{10, 15, 15}}},
                      FillRow{"one_second", At(10, 15, 5), At(10, 15, 5), {{10, 15, 15}}},
                      FillRow{"start_after_end", At(10, 20, 0), At(10, 10, 0), {}},
                      FillRow{"before_the_day", D0 - 7200, D0 - 1, {}},
                      FillRow{"after_the_day", D1 + 1, D1 + 7200, {}}),
    [](const ::testing::TestParamInfo<FillRow>& info) { return std::string(info.param.name); });

TEST(FillUtcSpan, ASpanAcrossTheClockSetBackMarksBothPassesOfTheRepeatedHour) {
    const segtest::LocalZone zone(kBerlin);
    // 29 October 2023: at 01:00 UTC the clock goes from 03:00 summer time back to 02:00.
    const std::int64_t start = 1698540600;     // 00:50 UTC, 02:50 summer time
    // On the wall clock the end, 02:10, comes before the start, 02:50. Converting just the two
    // ends would give a reversed span, which FillSpan leaves unmarked, so the parts before and
    // after the change each need marking.
    const std::int64_t end = start + 20 * 60;  // 01:10 UTC, 02:10 winter time
    const WallTime d0 = WallOfDate(2023, 10, 29);
    AvailabilityMap map;
    map.Clear();
    FillUtcSpan(map, start, end, d0, d0 + 86399, AVAIL_SEGMENT);
    const AvailabilityMap expected = Expected({{2, 0, 10}, {2, 50, 59}}, AVAIL_SEGMENT);
    EXPECT_EQ(map.hours, expected.hours);
    EXPECT_EQ(map.minutes, expected.minutes);
}

// 02:30 on 29 October occurs twice, and the expected value is 00:30 UTC, an hour before the second
// pass. 02:30 on 26 March never occurs and maps to 01:00 UTC, when the clock jumps to 03:00.
TEST(UtcOfWall, RepeatedAndSkippedClockTimes) {
    const segtest::LocalZone zone(kBerlin);
    struct Row {
        const char* name;
        WallTime wall;
        std::int64_t utc;
    } rows[] = {
        {"summer_midnight", WallOfDate(2023, 7, 15), 1689372000},
        {"winter_noon", WallOfDate(2023, 1, 10, 12, 0, 0), 1673348400},
        {"repeated_hour_takes_the_first_pass", WallOfDate(2023, 10, 29, 2, 30, 0), 1698539400},
        {"skipped_hour_takes_the_end_of_the_gap", WallOfDate(2023, 3, 26, 2, 30, 0), 1679792400},
    };
    for (const Row& row : rows) EXPECT_EQ(UtcOfWall(row.wall), row.utc) << row.name;
}

}  // namespace
