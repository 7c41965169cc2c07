// The search for the start code that ends a frame: whichever way the processor allows (byte
// search, 16- or 32-byte vectors), wherever the code lies relative to the vectors and to the
// 64-byte stretches the search takes at a time, and whatever surrounds it, the result is the
// first position a byte-by-byte look finds.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "CFrameSplitter.h"

namespace {

// Bytes read after the last position the search may return.
constexpr std::size_t kReadable = 4;

std::ptrdiff_t ByteByByte(const FrameEndCodes& codes, const std::vector<std::uint8_t>& bytes, std::size_t positions) {
    for (std::size_t i = 0; i < positions; ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && codes.EndsFrame(bytes[i + 3]))
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Searches `positions` positions of `bytes`; the vector holds exactly the readable bytes after
// them, so that AddressSanitizer catches a read past them.
std::ptrdiff_t Search(BorderSearchWay way, const FrameEndCodes& codes, const std::vector<std::uint8_t>& bytes,
                      std::size_t positions) {
    return FindFrameBorderWith(way, codes, bytes.data(), bytes.data() + positions - 1);
}

// The ways this processor has; the default search is one of them.
std::vector<BorderSearchWay> Ways() {
    std::vector<BorderSearchWay> ways;
    for (const BorderSearchWay way : {BorderSearchWay::Bytes, BorderSearchWay::Sse2, BorderSearchWay::Avx2})
        if (CanSearchBordersWith(way)) ways.push_back(way);
    return ways;
}

const char* NameOf(BorderSearchWay way) {
    switch (way) {
    case BorderSearchWay::Bytes: return "bytes";
    case BorderSearchWay::Sse2: return "sse2";
    case BorderSearchWay::Avx2: return "avx2";
    }
    return "?";
}

struct BorderRow {
    const char* name;
    std::size_t positions;                                    // positions searched
    std::vector<std::pair<std::size_t, std::uint8_t>> codes;  // start codes: (position, value)
    std::ptrdiff_t expected;
};

void PrintTo(const BorderRow& row, std::ostream* os) { *os << row.name; }

class FrameBorder : public testing::TestWithParam<BorderRow> {};

TEST_P(FrameBorder, FindsTheFirstCodeThatEndsAFrame) {
    const BorderRow& row = GetParam();
    std::vector<std::uint8_t> bytes(row.positions + kReadable, 0x55);
    for (const auto& [at, value] : row.codes) {
        bytes[at] = 0;
        bytes[at + 1] = 0;
        bytes[at + 2] = 1;
        bytes[at + 3] = value;
    }
    const FrameEndCodes codes = FrameEndCodes::HeadersAndPictures();
    EXPECT_EQ(ByteByByte(codes, bytes, row.positions), row.expected);
    for (const BorderSearchWay way : Ways())
        EXPECT_EQ(Search(way, codes, bytes, row.positions), row.expected) << NameOf(way);
    EXPECT_EQ(FindFrameBorder(codes, bytes.data(), bytes.data() + row.positions - 1), row.expected) << "default";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FrameBorder,
    testing::Values(
        BorderRow{"none", 64, {}, -1}, BorderRow{"at_the_first_position", 64, {{0, 0xB6}}, 0},
        BorderRow{"last_position_of_a_lane", 64, {{15, 0xB6}}, 15},
        BorderRow{"prefix_across_two_lanes", 64, {{14, 0xB6}}, 14},
        BorderRow{"first_position_of_the_second_lane", 64, {{16, 0xB6}}, 16},
        BorderRow{"last_position_of_a_double_lane", 80, {{31, 0xB6}}, 31},
        BorderRow{"prefix_across_two_double_lanes", 80, {{30, 0xB6}}, 30},
        BorderRow{"first_position_of_the_second_double_lane", 80, {{32, 0xB6}}, 32},
        BorderRow{"at_the_last_position", 64, {{63, 0xB6}}, 63},
        BorderRow{"at_the_last_position_after_whole_lanes", 48, {{47, 0x00}}, 47},
        BorderRow{"in_the_tail_after_whole_lanes", 50, {{48, 0xB3}}, 48},
        BorderRow{"value_past_the_last_position", 64, {{61, 0xB6}}, 61},
        BorderRow{"shorter_than_a_lane", 7, {{3, 0xB2}}, 3}, BorderRow{"single_position", 1, {{0, 0xB6}}, 0},
        BorderRow{"value_that_ends_no_frame_is_passed", 64, {{4, 0x20}, {30, 0xB6}}, 30},
        BorderRow{"only_values_that_end_no_frame", 64, {{4, 0x20}, {30, 0x01}, {50, 0xC5}}, -1},
        BorderRow{"two_in_one_lane_gives_the_first", 64, {{5, 0xB6}, {9, 0xB3}}, 5},
        // Stretches of 64 bytes: a prefix is seen from its 01 byte, so one whose 00
        // bytes end a stretch is found in the next, or in the bytes after the last.
        BorderRow{"zeros_end_a_stretch", 200, {{62, 0xB6}}, 62},
        BorderRow{"one_zero_ends_a_stretch", 200, {{63, 0xB6}}, 63},
        BorderRow{"first_position_of_the_second_stretch", 200, {{64, 0xB6}}, 64},
        BorderRow{"one_byte_ends_a_stretch", 200, {{61, 0xB6}}, 61},
        BorderRow{"past_the_last_position_after_two_stretches", 126, {{126, 0xB6}}, -1},
        BorderRow{"after_the_last_whole_stretch", 127, {{126, 0xB6}}, 126},
        BorderRow{"zeros_end_the_stretches_at_the_last_position", 127, {{125, 0xB6}}, 125},
        BorderRow{"in_a_later_stretch_after_values_that_end_none", 300, {{10, 0x20}, {62, 0x20}, {200, 0xB3}}, 200}),
    [](const testing::TestParamInfo<BorderRow>& info) { return info.param.name; });

TEST(FrameBorderOnNoise, AgreesWithAByteByByteLook) {
    // Bytes drawn mostly from 00, 01 and the frame-ending values, so that prefixes, broken
    // prefixes and runs of zeros before a prefix (00 00 00 01) are everywhere.
    const std::uint8_t alphabet[] = {0x00, 0x00, 0x00, 0x01, 0xB6, 0xB3, 0x20, 0x55};
    std::mt19937 random(20261217);
    const FrameEndCodes codes = FrameEndCodes::StreamHeadersAndPictures();
    for (int round = 0; round < 2000; ++round) {
        const std::size_t positions = 1 + random() % 300;
        std::vector<std::uint8_t> bytes(positions + kReadable);
        for (auto& b : bytes) b = alphabet[random() % sizeof alphabet];
        for (std::size_t from = 0; from < positions; from += 1 + random() % 5) {
            const std::vector<std::uint8_t> tail(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
            const std::ptrdiff_t expected = ByteByByte(codes, tail, positions - from);
            for (const BorderSearchWay way : Ways())
                ASSERT_EQ(Search(way, codes, tail, positions - from), expected)
                    << NameOf(way) << " round " << round << " from " << from;
        }
    }
}

}  // namespace
