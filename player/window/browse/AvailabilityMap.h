#pragma once
// What the hour and minute grids of the main dialog show for one day: for each hour and each
// minute whether it holds recordings, and of which kind. Built on the user-interface thread
// from the segments' stored times (never from the list's display text).
//
// Times of day are wall-clock values: seconds of the local calendar since 1970-01-01 00:00,
// counted without a zone, so every day has 24 hours of 60 minutes here, also on the days the
// clock changes. A recorded span (UTC seconds) becomes one or two wall-clock pieces: two when
// the clock was set back inside it and its end reads earlier than its start.
#include <array>
#include <cstdint>

using WallTime = std::int64_t;

inline constexpr std::int32_t AVAIL_NONE = 0;     // nothing recorded
inline constexpr std::int32_t AVAIL_SEGMENT = 1;  // a recording segment (a list row after the first)
inline constexpr std::int32_t AVAIL_RANGE = 2;    // the whole recorded range (the first list row)

struct AvailabilityMap {
    std::array<std::int32_t, 1440> minutes{};  // hour x 60 + minute
    std::array<std::int32_t, 24> hours{};
    void Clear() {
        minutes.fill(AVAIL_NONE);
        hours.fill(AVAIL_NONE);
    }
};

// Grid colours (0x00BBGGRR) of the values: none white, the whole range green, a segment red.
std::uint32_t AvailabilityColour(std::int32_t value);

// Wall-clock helpers.
WallTime WallOfDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
WallTime WallFromUtc(std::int64_t utc);  // local time of a UTC instant (TZ decides)
int WallHour(WallTime t);
int WallMinute(WallTime t);
WallTime WallDayStart(WallTime t);
// Days since 1970-01-01 of the wall time's date.
std::int64_t WallDayNumber(WallTime t);
// The earliest instant the local clock shows as `wall`; for a wall time the clock skipped
// (a spring-forward gap), the first instant after the gap.
std::int64_t UtcOfWall(WallTime wall);

// Marks the part of the span S..E (wall clock, both ends included) that lies in the day
// D0..D1 (its 00:00:00 and 23:59:59) with value v, to the minute: a minute is marked when any
// of its seconds lies in the span. Nothing when S > E or the span misses the day.
void FillSpan(AvailabilityMap& map, WallTime S, WallTime E, WallTime D0, WallTime D1, std::int32_t v);

// The same for a span of UTC seconds, both ends included; a span that the clock's setting back
// turned around on the wall clock is marked as its two pieces.
void FillUtcSpan(AvailabilityMap& map, std::int64_t start, std::int64_t end, WallTime D0, WallTime D1, std::int32_t v);

// The first and last calendar day (as day numbers) a UTC span touches; false when start > end.
bool UtcSpanDays(std::int64_t start, std::int64_t end, std::int64_t& firstDay, std::int64_t& lastDay);
