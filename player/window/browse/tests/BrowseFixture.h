#pragma once
// The ring the browser's tests open: recorded from 23:58:30 summer time in Berlin on 14 July
// 2023 into 15 July, with one event run after the midnight, so that the first segment runs
// across the midnight and the second begins on the next day.
#include "SegmentTestSupport.h"
#include "recfixture/RecFixture.h"

namespace browsetest {

// Central European time with its summer time, written out so that no zone files are needed.
inline constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
inline constexpr std::int32_t kRingStart = 1689371910;      // 2023-07-14 21:58:30 UTC, 23:58:30 local
inline constexpr std::int32_t kLocalMidnight = 1689372000;  // 2023-07-15 00:00:00 local
inline constexpr std::int64_t kEventSecond = 100;           // 00:00:10 local

inline recfixture::RecFixtureSpec MidnightRing() {
    recfixture::RecFixtureSpec spec;
    spec.fileCount = 3;
    spec.blocksPerFile = 400;
    spec.recordedBlocks = 1100;
    spec.startTime = kRingStart;
    spec.events.push_back({kEventSecond, 4});
    return spec;
}

}  // namespace browsetest
