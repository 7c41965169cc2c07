#pragma once
// Where a block of the ring lies in the recorded range.
#include <cstdint>

#include "RecRingInfo.h"

// The distance of (file, block) from range.start, walking forward through the ring (0 for the
// range start, totalBlocks - 1 for the range end), or -1 when the block lies outside the
// recorded range or outside the listed files.
std::int64_t RecRangeOffset(const RecRingInfo& info, std::int32_t file, std::int32_t block);
