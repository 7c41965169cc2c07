// A stream header is the first thing the decoder trusts: the picture size it announces decides
// what xvidcore allocates. Sizes beyond what a recorder makes, and a size of nothing, are turned
// down with a reason before xvidcore sees them.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "CXvidDecoder.h"
#include "rec/Mpeg4Headers.h"
#include "rec/RecBlock.h"

namespace {

// Where the video object layer's start code lies (the table headers open with a video object's).
std::size_t VolStart(std::span<const std::uint8_t> bytes) {
    for (std::size_t at = FindStartCode(bytes, 0); at + 3 < bytes.size(); at = FindStartCode(bytes, at + 3))
        if (bytes[at + 3] >= MPEG4_VOL_FIRST && bytes[at + 3] <= MPEG4_VOL_LAST) return at;
    ADD_FAILURE() << "no stream header";
    return 0;
}

// The recorder's full-frame PAL header (mode 13, 720 x 576) with its size fields rewritten.
std::vector<std::uint8_t> HeaderOfSize(int width, int height) {
    const VolHeader& table = VOL_HEADER_TABLE[13];
    std::vector<std::uint8_t> bytes(table.begin(), table.end());
    const std::size_t vol = VolStart(bytes);
    const auto fields = ParseVolFields(std::span<const std::uint8_t>(bytes).subspan(vol));
    EXPECT_TRUE(fields.has_value());
    if (!fields) return bytes;
    const auto put = [&](std::size_t bit, int count, std::uint32_t value) {
        for (int i = 0; i < count; ++i, ++bit) {
            const auto mask = static_cast<std::uint8_t>(0x80u >> (bit & 7));
            if ((value >> (count - 1 - i)) & 1u)
                bytes[bit >> 3] |= mask;
            else
                bytes[bit >> 3] &= static_cast<std::uint8_t>(~mask);
        }
    };
    // marker, 13 bits width, marker, 13 bits height
    const std::size_t widthBit = vol * 8 + fields->bitsBeforeWidth + 1;
    put(widthBit, 13, static_cast<std::uint32_t>(width));
    put(widthBit + 14, 13, static_cast<std::uint32_t>(height));
    return bytes;
}

struct SizeRow {
    std::string name;
    int width;
    int height;
    bool accepted;
};

void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.name; }

class StreamHeaderSize : public testing::TestWithParam<SizeRow> {};

TEST_P(StreamHeaderSize, IsDecodedOnlyUpToTheLargestPictureARecorderMakes) {
    const SizeRow& row = GetParam();
    const std::vector<std::uint8_t> header = HeaderOfSize(row.width, row.height);
    const auto fields = ParseVolFields(std::span<const std::uint8_t>(header).subspan(VolStart(header)));
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->width, row.width);
    ASSERT_EQ(fields->height, row.height);

    ASSERT_TRUE(XvidEnsureInitialised());
    CXvidDecoder decoder;
    ASSERT_TRUE(decoder.Create());
    XvidDecodeStats stats;
    const int used = decoder.Decode(header.data(), static_cast<int>(header.size()), nullptr, 0, &stats);
    if (row.accepted) {
        EXPECT_GE(used, 0);
        EXPECT_TRUE(decoder.LastError().empty()) << decoder.LastError();
        EXPECT_EQ(stats.type, XVID_OUTPUT_VOL);
        EXPECT_EQ(stats.width, row.width);
        EXPECT_EQ(stats.height, row.height);
    } else {
        EXPECT_EQ(used, XVID_REFUSED_HEADER);
        EXPECT_NE(decoder.LastError().find(std::to_string(row.width) + " x " + std::to_string(row.height)),
                  std::string::npos)
            << decoder.LastError();
        EXPECT_EQ(stats.type, XVID_OUTPUT_NOTHING);
        // The decoder is still usable: the recorder's own header decodes next.
        const VolHeader& pal = VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD];
        EXPECT_GE(decoder.Decode(pal.data(), static_cast<int>(pal.size()), nullptr, 0, &stats), 0);
        EXPECT_EQ(stats.type, XVID_OUTPUT_VOL);
        EXPECT_EQ(stats.height, 288);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamHeaderSize,
                         testing::Values(SizeRow{"largest_accepted_720x576", 720, 576, true},
                                         SizeRow{"pal_field_720x288", 720, 288, true},
                                         SizeRow{"one_macroblock_wider_736x576", 736, 576, false},
                                         SizeRow{"one_macroblock_taller_720x592", 720, 592, false},
                                         SizeRow{"zero_size", 0, 0, false}, SizeRow{"zero_height", 720, 0, false},
                                         SizeRow{"largest_the_header_can_hold", 8191, 8191, false}),
                         [](const testing::TestParamInfo<SizeRow>& info) { return info.param.name; });

TEST(StreamHeaderSize, AHeaderThatCannotBeReadIsRefused) {
    // The recorder's header cut inside its size fields.
    const VolHeader& pal = VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD];
    const std::vector<std::uint8_t> cut(pal.begin(), pal.begin() + 12);
    CXvidDecoder decoder;
    ASSERT_TRUE(XvidEnsureInitialised());
    ASSERT_TRUE(decoder.Create());
    EXPECT_EQ(decoder.Decode(cut.data(), static_cast<int>(cut.size()), nullptr, 0, nullptr), XVID_REFUSED_HEADER);
    EXPECT_NE(decoder.LastError().find("unreadable"), std::string::npos) << decoder.LastError();
}

}  // namespace
