/*
 * Builds small four-byte-per-pixel images, passes them to BitmapToDib and reads the returned bytes
 * at fixed offsets. The first test checks a 40-byte header and then walks the rows behind it; the
 * second checks which inputs give an empty vector. Header fields go through U32, which has no
 * bounds check, so the size is asserted before it is used.
 */
#include "BitmapToDib.h"

#include <gtest/gtest.h>

namespace {
std::uint32_t U32(const std::vector<std::uint8_t>& v, std::size_t at) {
    // Lowest byte first. The top byte is cast because a byte of 128 or more shifted by 24 would
    // reach the sign bit of int.
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | std::uint32_t(v[at + 3]) << 24;
}
}  // namespace

// Rows padded to 4 bytes, the last picture row stored first, B G R order kept.
TEST(BitmapToDibTest, TwentyFourBitRowsArePaddedAndBottomUp) {
    struct Row {
        const char* edge;
        int width;
        std::uint32_t rowBytes;
    } rows[] = {{"width_multiple_of_four", 4, 12}, {"width_needs_one_pad_byte", 5, 16}, {"width_one", 1, 4}};
    for (const Row& row : rows) {
        const int h = 3;
        std::vector<std::uint8_t> px(static_cast<std::size_t>(row.width) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < row.width; ++x) {
                std::uint8_t* p = &px[(static_cast<std::size_t>(y) * row.width + x) * 4];
                // Blue differs for every pixel, 0 to 24 at the widest, so a swapped row or column
                // shows.
                p[0] = static_cast<std::uint8_t>(10 * y + x);  // B
                p[1] = 100;
                p[2] = 200;
                p[3] = 7;
            }
        const auto dib = BitmapToDib(24, {px.data(), row.width, h, row.width * 4, 4});
        ASSERT_EQ(dib.size(), 40u + row.rowBytes * h) << row.edge;
        EXPECT_EQ(U32(dib, 0), 40u) << row.edge;
        EXPECT_EQ(U32(dib, 4), static_cast<std::uint32_t>(row.width)) << row.edge;
        EXPECT_EQ(U32(dib, 8), 3u) << row.edge;
        EXPECT_EQ(dib[14], 24) << row.edge;
        EXPECT_EQ(U32(dib, 20), row.rowBytes * h) << row.edge;
        for (int stored = 0; stored < h; ++stored) {
            // Stored row 0 is picture row 2, so its first blue byte is 20.
            const int pictureRow = h - 1 - stored;
            const std::uint8_t* r = &dib[40 + stored * row.rowBytes];
            for (int x = 0; x < row.width; ++x) {
                EXPECT_EQ(r[3 * x], 10 * pictureRow + x) << row.edge;
                EXPECT_EQ(r[3 * x + 1], 100) << row.edge;
                EXPECT_EQ(r[3 * x + 2], 200) << row.edge;
            }
            for (std::uint32_t pad = static_cast<std::uint32_t>(row.width) * 3; pad < row.rowBytes; ++pad)
                EXPECT_EQ(r[pad], 0) << row.edge;
        }
    }
}

TEST(BitmapToDibTest, UnsupportedDepthsAndEmptyImagesGiveNothing) {
    std::vector<std::uint8_t> px(16, 1);
    EXPECT_TRUE(BitmapToDib(8, {px.data(), 2, 2, 8, 4}).empty());
    EXPECT_TRUE(BitmapToDib(24, {nullptr, 2, 2, 8, 4}).empty());
    EXPECT_TRUE(BitmapToDib(24, {px.data(), 2, 2, 4, 4}).empty());  // stride shorter than a row
    // Two rows of 2 * 4 bytes need no padding: 16.
    EXPECT_EQ(BitmapToDib(32, {px.data(), 2, 2, 8, 4}).size(), 40u + 16u);
}
