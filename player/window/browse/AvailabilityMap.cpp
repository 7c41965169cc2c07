/*
 * Converts between UTC seconds and zone-free wall-clock seconds and marks recorded spans on one
 * day's hour and minute cells. FillUtcSpan maps a span's ends to the wall clock and splits it
 * where the clock was set back; FillSpan clips each piece to the day and FillHour writes the
 * cells. UtcOfWall goes the other way, from a wall time to an instant. Marks overwrite what the
 * map held, so the order of calls decides which value stays.
 */
#include "AvailabilityMap.h"

#include <algorithm>
#include <ctime>

namespace {

constexpr std::int64_t kDay = 86400;

// Rounds down where C++ division rounds towards zero, so times before 1970 fall in the right day:
// -1 / 86400 gives 0 with remainder -1, the signs differ, and the result is -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March, so the leap day comes last and the month formula needs no
    // leap-year case. 1970-01-01 becomes year 1969 with doy 306, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = FloorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t OffsetAt(std::int64_t utc) {
    const std::time_t t = static_cast<std::time_t>(utc);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

void FillHour(AvailabilityMap& map, int hour, int fromMinute, int toMinute, std::int32_t v) {
    map.hours[static_cast<std::size_t>(hour)] = v;
    for (int m = fromMinute; m <= toMinute; ++m) map.minutes[static_cast<std::size_t>(hour * 60 + m)] = v;
}

}  // namespace

std::uint32_t AvailabilityColour(std::int32_t value) {
    if (value == AVAIL_NONE) return 0xFFFFFF;
    if (value == AVAIL_RANGE) return 0x00FF00;
    return 0x0000FF;
}

WallTime WallOfDate(int year, int month, int day, int hour, int minute, int second) {
    return DaysFromCivil(year, month, day) * kDay + hour * 3600 + minute * 60 + second;
}

WallTime WallFromUtc(std::int64_t utc) {
    const std::time_t t = static_cast<std::time_t>(utc);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return utc;
    return WallOfDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

int WallHour(WallTime t) { return static_cast<int>((t - FloorDiv(t, kDay) * kDay) / 3600); }
int WallMinute(WallTime t) { return static_cast<int>((t - FloorDiv(t, kDay) * kDay) % 3600 / 60); }
WallTime WallDayStart(WallTime t) { return FloorDiv(t, kDay) * kDay; }
std::int64_t WallDayNumber(WallTime t) { return FloorDiv(t, kDay); }

std::int64_t UtcOfWall(WallTime wall) {
    // Offsets in force a day before and a day after: clock changes lie months apart, so these
    // are the only two offsets that can apply to this wall time.
    const std::int64_t offsets[2] = {OffsetAt(wall - kDay), OffsetAt(wall + kDay)};
    std::int64_t best = 0;
    bool found = false;
    // A candidate counts only if it reads back as the wanted time. When +2 h changes to +1 h,
    // 02:30 occurs twice: wall - 7200 and wall - 3600 both match, and the smaller is kept.
    for (std::int64_t off : offsets) {
        const std::int64_t t = wall - off;
        if (WallFromUtc(t) == wall && (!found || t < best)) {
            best = t;
            found = true;
        }
    }
    if (found) return best;
    // The clock skipped this time: the first instant that reads later than it.
    std::int64_t lo = std::min(wall - offsets[0], wall - offsets[1]);
    std::int64_t hi = std::max(wall - offsets[0], wall - offsets[1]);
    // If +1 h changes to +2 h at 02:00, the candidates for 02:30 read 01:30 and 03:30, and the
    // search between them ends at 03:00.
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (WallFromUtc(mid) > wall)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

void FillSpan(AvailabilityMap& map, WallTime S, WallTime E, WallTime D0, WallTime D1, std::int32_t v) {
    if (!(S <= E && S <= D1 && E >= D0)) return;
    if (S <= D0 && E >= D1) {
        map.hours.fill(v);
        map.minutes.fill(v);
        return;
    }
    // E lies before D1 here, so its hour belongs to this day: an end at 02:10:05 fills hours 0 and
    // 1 and minutes 0 to 10 of hour 2.
    if (S <= D0) {
        const int he = WallHour(E);
        for (int h = 0; h < he; ++h) FillHour(map, h, 0, 59, v);
        FillHour(map, he, 0, WallMinute(E), v);
        return;
    }
    const int hs = WallHour(S);
    if (E >= D1) {
        FillHour(map, hs, WallMinute(S), 59, v);
        for (int h = hs + 1; h < 24; ++h) FillHour(map, h, 0, 59, v);
        return;
    }
    const int he = WallHour(E);
    if (hs < he) {
        FillHour(map, hs, WallMinute(S), 59, v);
        for (int h = hs + 1; h < he; ++h) FillHour(map, h, 0, 59, v);
        FillHour(map, he, 0, WallMinute(E), v);
    } else {
        FillHour(map, hs, WallMinute(S), WallMinute(E), v);
    }
}

void FillUtcSpan(AvailabilityMap& map, std::int64_t start, std::int64_t end, WallTime D0, WallTime D1, std::int32_t v) {
    if (start > end) return;
    const WallTime S = WallFromUtc(start), E = WallFromUtc(end);
    if (S <= E) {
        // A clock change inside leaves the wall-clock pieces joined or overlapping: one span.
        FillSpan(map, S, E, D0, D1, v);
        return;
    }
    // The clock was set back inside the span: the first instant of the later offset.
    std::int64_t lo = start, hi = end;
    const std::int64_t endOffset = OffsetAt(end);
    // S > E means the span is shorter than the set-back, so one change lies inside and bisecting
    // on the offset finds it. 02:50 to the second 02:10 becomes 02:50-02:59 and 02:00-02:10.
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (OffsetAt(mid) == endOffset)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo > start) FillSpan(map, S, WallFromUtc(lo - 1), D0, D1, v);
    FillSpan(map, WallFromUtc(lo), E, D0, D1, v);
}

bool UtcSpanDays(std::int64_t start, std::int64_t end, std::int64_t& firstDay, std::int64_t& lastDay) {
    if (start > end) return false;
    const WallTime S = WallFromUtc(start), E = WallFromUtc(end);
    // After a set-back across midnight the end can read a day earlier than the start, so the two
    // are ordered first.
    firstDay = WallDayNumber(std::min(S, E));
    lastDay = WallDayNumber(std::max(S, E));
    return true;
}
