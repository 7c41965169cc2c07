#include "RecRangeOffset.h"

std::int64_t RecRangeOffset(const RecRingInfo& info, std::int32_t file, std::int32_t block) {
    const std::int32_t count = static_cast<std::int32_t>(info.files.size());
    const RecPosition& start = info.range.start;
    if (file < 0 || file >= count || block < 0 || start.file < 0 || start.file >= count) return -1;
    const auto blocksOf = [&](std::int32_t i) -> std::int64_t {
        return info.files[static_cast<std::size_t>(i)].blockCount;
    };
    if (block >= blocksOf(file)) return -1;

    std::int64_t offset = 0;
    if (file == start.file && block >= start.block) {
        offset = block - start.block;
    } else {
        // The rest of the start file, then whole files up to the one asked for; a block before
        // the start in the start file itself is reached after going once around the ring.
        offset = blocksOf(start.file) - start.block;
        std::int32_t i = start.file + 1 >= count ? 0 : start.file + 1;
        for (std::int32_t steps = 0; i != file && steps < count; ++steps) {
            offset += blocksOf(i);
            i = i + 1 >= count ? 0 : i + 1;
        }
        offset += block;
    }
    return offset < info.totalBlocks ? offset : -1;
}
