/*
 * Checks that RecRangeOffset counts blocks forward from the range's start and gives -1 for a
 * position outside the range or the files. One ring runs straight through the file list; the other
 * wraps past its end and finishes in the file where it began.
 */
#include "RecRangeOffset.h"

#include <gtest/gtest.h>

namespace {

// Three files of 10 blocks each.
RecRingInfo Ring(RecPosition start, RecPosition end, std::int32_t total) {
    RecRingInfo info;
    info.fileCount = 3;
    info.totalBlocks = total;
    for (int i = 0; i < 3; ++i) info.files.push_back(RecFileEntry{"f" + std::to_string(i), 0, 10});
    info.range = RecRange{start, end};
    return info;
}

struct OffsetCase {
    const char* name;
    RecRingInfo info;
    std::int32_t file, block;
    std::int64_t offset;
};

void PrintTo(const OffsetCase& row, std::ostream* os) { *os << row.name; }

class OffsetInRange : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetInRange, WalksForwardFromTheRangeStart) {
    const OffsetCase& c = GetParam();
    EXPECT_EQ(RecRangeOffset(c.info, c.file, c.block), c.offset);
}

// The total is 7 blocks of file 0, 10 of file 1 and 6 of file 2.
const RecRingInfo kPlain = Ring({0, 0, 3, 0}, {1, 2, 5, 0}, 23);    // (0,3) .. (2,5)
// 6 + 10 + 10 + 3 blocks: file 1 is entered twice, and its block 3 lies between newest and oldest,
// outside the range.
const RecRingInfo kWrapped = Ring({0, 1, 4, 0}, {1, 1, 2, 0}, 29);  // (1,4) .. around .. (1,2)

INSTANTIATE_TEST_SUITE_P(
    RecRangeOffset, OffsetInRange,
    ::testing::Values(OffsetCase{"RangeStart", kPlain, 0, 3, 0}, OffsetCase{"BeforeStart", kPlain, 0, 2, -1},
                      OffsetCase{"NextFile", kPlain, 1, 0, 7}, OffsetCase{"RangeEnd", kPlain, 2, 5, 22},
                      OffsetCase{"AfterEnd", kPlain, 2, 6, -1}, OffsetCase{"FileNotListed", kPlain, 3, 0, -1},
                      OffsetCase{"NegativeFile", kPlain, -1, 0, -1}, OffsetCase{"PastFileEnd", kPlain, 1, 10, -1},
                      OffsetCase{"WrappedStart", kWrapped, 1, 4, 0},
                      OffsetCase{"WrappedAcrossListEnd", kWrapped, 0, 0, 16},
                      OffsetCase{"WrappedBackInStartFile", kWrapped, 1, 0, 26},
                      OffsetCase{"WrappedEnd", kWrapped, 1, 2, 28}, OffsetCase{"WrappedGap", kWrapped, 1, 3, -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
