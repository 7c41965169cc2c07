// The stretch to the pane: four pixels at a time and pixel by pixel give the same picture, the
// one the column and row maps name, at the sizes the pane takes (wider, narrower, odd, tiny).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "PaneStretch.h"

namespace {

struct StretchRow {
    const char* name;
    int sw, sh, tw, th;
    bool grouped;  // four pixels a load (where the processor can)
};

void PrintTo(const StretchRow& row, std::ostream* os) { *os << row.name; }

class Stretch : public ::testing::TestWithParam<StretchRow> {};

// Random bytes: every pixel of a picture made of them differs from its neighbours.
std::vector<std::uint8_t> RandomBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

TEST_P(Stretch, GivesThePixelsTheMapsName) {
    const StretchRow& row = GetParam();
    // Source rows with a few bytes of slack, as images have; every pixel different.
    const int srcStride = row.sw * 4 + 12, dstStride = row.tw * 4 + 4;
    const std::vector<std::uint8_t> src = RandomBytes(static_cast<std::size_t>(srcStride) * row.sh);
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(dstStride) * row.th, 0xEE);

    PaneStretch stretch;
    stretch.Prepare(row.sw, row.sh, row.tw, row.th);
    if (row.grouped && __builtin_cpu_supports("ssse3")) {
        EXPECT_TRUE(stretch.Vectorised());
    }
    if (!row.grouped) {
        EXPECT_FALSE(stretch.Vectorised());
    }
    stretch.Run(src.data(), srcStride, dst.data(), dstStride);

    std::vector<int> columns, rows;
    PaneStretch::Map(columns, row.tw, 0, row.sw);
    PaneStretch::Map(rows, row.th, 0, row.sh);
    const auto pixel = [](const std::vector<std::uint8_t>& image, int stride, int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, image.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, 4);
        return v;
    };
    int wrong = 0;
    for (int y = 0; y < row.th; ++y)
        for (int x = 0; x < row.tw; ++x)
            if (pixel(dst, dstStride, x, y) != pixel(src, srcStride, columns[x], rows[y]) && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y;
    EXPECT_EQ(wrong, 0);
    // Nothing beyond the target's rows is written.
    for (int y = 0; y < row.th; ++y)
        for (int b = row.tw * 4; b < dstStride; ++b)
            ASSERT_EQ(dst[static_cast<std::size_t>(y) * dstStride + b], 0xEE) << "row " << y;

    // Pixel by pixel gives the same picture.
    std::vector<std::uint8_t> pixels(dst.size(), 0xEE);
    stretch.SetPixelByPixel(true);
    stretch.Run(src.data(), srcStride, pixels.data(), dstStride);
    EXPECT_EQ(pixels, dst);
}

// A picture whose rows end where its buffer ends (no slack after the last row): the loads near
// the right edge start early enough that none reaches past the last pixel (under the address
// sanitizer a read past the buffer fails the test).
TEST_P(Stretch, ReadsNothingPastAnUnpaddedSource) {
    const StretchRow& row = GetParam();
    const std::vector<std::uint8_t> src = RandomBytes(static_cast<std::size_t>(row.sw) * 4 * row.sh);
    PaneStretch stretch;
    stretch.Prepare(row.sw, row.sh, row.tw, row.th);
    std::vector<std::uint8_t> grouped(static_cast<std::size_t>(row.tw) * 4 * row.th), pixels(grouped.size());
    stretch.Run(src.data(), row.sw * 4, grouped.data(), row.tw * 4);
    stretch.SetPixelByPixel(true);
    stretch.Run(src.data(), row.sw * 4, pixels.data(), row.tw * 4);
    EXPECT_EQ(pixels, grouped);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Stretch,
    ::testing::Values(StretchRow{"PalIntoThePaneOfA1024x768Window", 720, 576, 789, 590, true},
                      StretchRow{"PalIntoThePaneOfA1280x1024Window", 720, 576, 1045, 846, true},
                      StretchRow{"PalFullScreen", 720, 576, 1920, 1080, true},
                      StretchRow{"WidthNotAMultipleOfFour", 720, 480, 1023, 767, true},
                      StretchRow{"SameWidthTallerPane", 720, 576, 720, 600, true},
                      StretchRow{"SourceOfFourColumns", 4, 3, 9, 5, true},
                      StretchRow{"NarrowerPane", 720, 576, 360, 288, false},
                      StretchRow{"SourceNarrowerThanOneLoad", 3, 2, 11, 4, false}),
    [](const ::testing::TestParamInfo<StretchRow>& info) { return std::string(info.param.name); });

// The source columns a target row takes, written out: every source pixel holds its own column
// number, so the target row reads as the columns it was taken from. Both ways (four pixels a
// load where the processor can, and pixel by pixel) give them; the source is exactly one row.
struct ColumnsRow {
    const char* name;
    int sw, tw;
    std::vector<std::uint32_t> columns;
};

void PrintTo(const ColumnsRow& row, std::ostream* os) { *os << row.name; }

class StretchColumns : public ::testing::TestWithParam<ColumnsRow> {};

TEST_P(StretchColumns, TakesTheseSourceColumns) {
    const ColumnsRow& row = GetParam();
    std::vector<std::uint32_t> src(static_cast<std::size_t>(row.sw));
    for (int x = 0; x < row.sw; ++x) src[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(x);
    PaneStretch stretch;
    stretch.Prepare(row.sw, 1, row.tw, 1);
    for (const bool pixelByPixel : {false, true}) {
        std::vector<std::uint32_t> dst(static_cast<std::size_t>(row.tw), 0xEEEEEEEE);
        stretch.SetPixelByPixel(pixelByPixel);
        stretch.Run(reinterpret_cast<const std::uint8_t*>(src.data()), row.sw * 4,
                    reinterpret_cast<std::uint8_t*>(dst.data()), row.tw * 4);
        EXPECT_EQ(dst, row.columns) << (pixelByPixel ? "pixel by pixel" : "four at a time");
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, StretchColumns,
                         ::testing::Values(ColumnsRow{"FourColumnsWidenedToNine", 4, 9, {0, 0, 0, 1, 1, 2, 2, 3, 3}},
                                           ColumnsRow{"TenColumnsNarrowedToFour", 10, 4, {0, 2, 5, 7}}),
                         [](const ::testing::TestParamInfo<ColumnsRow>& info) { return std::string(info.param.name); });

}  // namespace
