#pragma once
// One continuous recording of the ring: from the first block of an event run (or the start of
// the recorded range) to the last valid block before the next event run (or the range end).
#include <cstdint>

struct RecSegment {
    std::int32_t startTime = 0;  // UTC seconds of the first block
    std::int32_t endTime = 0;    // UTC seconds of the last block
    std::int32_t duration = 0;   // endTime - startTime + 1
    std::int32_t startFile = 0;  // index into the ring's file list
    std::int32_t startBlock = 0;
    std::int32_t endFile = 0;
    std::int32_t endBlock = 0;
    bool operator==(const RecSegment&) const = default;
};
