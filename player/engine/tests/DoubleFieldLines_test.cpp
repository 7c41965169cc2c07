// Line doubling of a field picture into a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "DoubleFieldLines.h"

namespace {

struct Probe {
    int row, column, value;  // luma of the output frame
};

struct Case {
    const char* name;
    int width, height, offset;
    std::vector<std::vector<int>> luma;  // field rows
    std::vector<Probe> probes;
};

void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }

std::vector<std::uint8_t> Field(const Case& c, int chroma) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(c.width * c.height * 3 / 2),
                                static_cast<std::uint8_t>(chroma));
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            f[static_cast<std::size_t>(y * c.width + x)] = static_cast<std::uint8_t>(c.luma[y][x]);
    return f;
}

class DoubleFieldLinesTable : public ::testing::TestWithParam<Case> {};

TEST_P(DoubleFieldLinesTable, GivesTheExpectedLuma) {
    const Case& c = GetParam();
    const auto src = Field(c, 128);
    const int stride = c.width;
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(stride * 2 * c.height * 3 / 2), 0xEE);
    DoubleFieldLines(src.data(), dst.data(), c.width, c.height, stride, c.offset);
    for (const Probe& p : c.probes)
        EXPECT_EQ(dst[static_cast<std::size_t>(p.row * stride + p.column)], p.value)
            << "row " << p.row << " column " << p.column;
}

std::vector<int> Row(int width, int value) { return std::vector<int>(static_cast<std::size_t>(width), value); }
// 10, 20, 30, ... shifted by `shift` columns (to the right when positive); ends hold the edge value.
std::vector<int> Ramp(int width, int shift) {
    std::vector<int> r(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) r[static_cast<std::size_t>(x)] = 10 * std::clamp(x + 1 - shift, 0, width);
    return r;
}

INSTANTIATE_TEST_SUITE_P(Edges, DoubleFieldLinesTable,
                         ::testing::Values(
                             // Flat grey: every output row is the grey plus the offset.
                             Case{"FlatGreyGetsTheOffset",
                                  8,
                                  4,
                                  20,
                                  {Row(8, 100), Row(8, 100), Row(8, 100), Row(8, 100)},
                                  {{0, 0, 120}, {1, 3, 120}, {4, 7, 120}, {7, 5, 120}}},
                             // Uniform rows 10, 50, 90, 130: the four-tap filter; the last row repeats the bottom edge.
                             Case{"VerticalFourTapAndBottomEdge",
                                  4,
                                  4,
                                  0,
                                  {Row(4, 10), Row(4, 50), Row(4, 90), Row(4, 130)},
                                  {{0, 1, 10}, {1, 1, 28}, {3, 1, 70}, {5, 1, 113}, {7, 1, 133}, {6, 2, 130}}},
                             // C[2] = N[4] while C[3] != N[3]: down to the right, (9 * 60 - 0 - 40 + 8) / 16 = 31
                             // (rounded toward zero); the vertical filter would give 33.
                             Case{"DiagonalDownRightWhenItMatches",
                                  8,
                                  3,
                                  0,
                                  {Row(8, 0), {10, 20, 30, 40, 50, 60, 70, 80}, {0, 0, 10, 20, 30, 40, 50, 60}},
                                  {{3, 3, 31}}},
                             // t = u = 20 < w = 80: the vertical direction goes first, 33 (down to the right gives 23).
                             Case{"TieBetweenVerticalAndDiagonalIsVertical",
                                  8,
                                  3,
                                  0,
                                  {Row(8, 0), {0, 0, 30, 40, 90, 0, 0, 0}, {0, 0, 10, 20, 10, 0, 0, 0}},
                                  {{3, 3, 33}}},
                             // Column 1 is an edge column: t = u = 20 < w = 80 there too, and vertical goes first, 22
                             // (down to the right gives 11).
                             Case{"EdgeColumnTieBetweenVerticalAndDiagonalIsVertical",
                                  8,
                                  3,
                                  0,
                                  {Row(8, 0), {0, 30, 90, 0, 0, 0, 0, 0}, {10, 10, 20, 0, 0, 0, 0, 0}},
                                  {{3, 1, 22}}},
                             // Edge column 1 with u = w = 20 < t = 200: down to the right goes before down to the left,
                             // 11 (down to the left gives 33).
                             Case{"EdgeColumnTieBetweenDiagonalsIsDownRight",
                                  8,
                                  3,
                                  0,
                                  {Row(8, 0), {0, 200, 40, 0, 0, 0, 0, 0}, {20, 0, 20, 0, 0, 0, 0, 0}},
                                  {{3, 1, 11}}},
                             // The offset pushes bright samples past 255; the filter's undershoot goes below 0.
                             Case{"ClampsBothEnds",
                                  4,
                                  4,
                                  20,
                                  {Row(4, 255), Row(4, 0), Row(4, 0), Row(4, 255)},
                                  {{0, 0, 255}, {2, 0, 20}, {3, 2, 0}}},
                             // Rows 24 wide run through the eight-column path as well as the edges. (9 * 0 - 100 - 105
                             // + 8) / 16 = -12 (rounded toward zero, not down to -13), plus the offset 8.
                             Case{"WideNegativeFilterRoundsTowardZero",
                                  24,
                                  4,
                                  20,
                                  {Row(24, 100), Row(24, 0), Row(24, 0), Row(24, 105)},
                                  {{3, 2, 8}, {3, 9, 8}, {3, 13, 8}, {3, 19, 8}, {2, 11, 20}}},
                             // N is C moved two columns right: down to the right matches (u = 0), (170 x - 2) / 16.
                             Case{"WideDiagonalDownRight",
                                  24,
                                  3,
                                  0,
                                  {Row(24, 0), Ramp(24, 0), Ramp(24, 2)},
                                  {{3, 5, 53}, {3, 12, 127}, {3, 16, 169}, {3, 19, 201}}},
                             // N is C moved two columns left: down to the left matches (w = 0), (170 x + 358) / 16.
                             Case{"WideDiagonalDownLeft",
                                  24,
                                  3,
                                  0,
                                  {Row(24, 0), Ramp(24, 0), Ramp(24, -2)},
                                  {{3, 5, 75}, {3, 10, 128}, {3, 16, 192}, {3, 19, 224}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DoubleFieldLines, ChromaOddRowsAverageTheRowBelowAndTheLastRepeats) {
    const int width = 4, height = 4, stride = 4;
    std::vector<std::uint8_t> src(static_cast<std::size_t>(width * height * 3 / 2), 100);
    // Chroma planes: 2 rows of 2 bytes each; first plane rows 100 and 51, second 200 and 0.
    std::uint8_t* u = src.data() + width * height;
    u[0] = u[1] = 100;
    u[2] = u[3] = 51;
    std::uint8_t* v = u + 4;
    v[0] = v[1] = 200;
    v[2] = v[3] = 0;
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(stride * 2 * height * 3 / 2), 0xEE);
    DoubleFieldLines(src.data(), dst.data(), width, height, stride, 20);
    const std::uint8_t* du = dst.data() + 2 * height * stride;
    const std::uint8_t* dv = du + 2 * height * stride / 4;
    const int cstride = stride / 2;
    EXPECT_EQ(du[0 * cstride], 100);
    EXPECT_EQ(du[1 * cstride], 75);  // (100 + 51) >> 1, no offset
    EXPECT_EQ(du[2 * cstride], 51);
    EXPECT_EQ(du[3 * cstride + 1], 51);  // the last row averages with itself
    EXPECT_EQ(dv[1 * cstride], 100);
    EXPECT_EQ(dv[3 * cstride], 0);
}

// Every column of every interpolated row, whichever processor path takes it (edges, the
// 16- and 32-column paths, the columns left over), against the rule written out per pixel:
// the direction with the smallest difference (vertical, then down-right, then down-left on
// ties), (9 * (a + b) - p - q + 8) / 16 rounded towards zero, plus the offset, clamped.
TEST(DoubleFieldLines, EveryColumnFollowsTheRuleOnNoisyPictures) {
    struct Row {
        const char* name;
        int width, height, offset;
    };
    const Row rows[] = {{"RecorderField", 720, 8, 20},    {"NoOffset", 720, 6, 0},
                        {"NegativeOffset", 64, 6, -30},   {"LeftoverColumns", 101, 5, 20},
                        {"NarrowerThanAPath", 19, 4, 20}, {"TwoColumns", 2, 3, 20}};
    std::mt19937 random(7);
    for (const Row& r : rows) {
        const std::size_t lumaSize = static_cast<std::size_t>(r.width) * r.height;
        std::vector<std::uint8_t> src(lumaSize * 3 / 2);
        for (std::size_t i = 0; i < lumaSize; ++i)
            // Smooth areas and edges: ties between the directions are frequent.
            src[i] = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 256 : 16 * (random() % 3) + 100);
        std::vector<std::uint8_t> dst(lumaSize * 2 * 3 / 2);
        DoubleFieldLines(src.data(), dst.data(), r.width, r.height, r.width, r.offset);
        auto at = [&](int y, int x) {
            return static_cast<int>(src[static_cast<std::size_t>(std::clamp(y, 0, r.height - 1)) * r.width +
                                        std::clamp(x, 0, r.width - 1)]);
        };
        int wrong = 0;
        for (int i = 0; i < r.height; ++i) {
            for (int x = 0; x < r.width; ++x) {
                const int t = std::abs(at(i, x) - at(i + 1, x));
                const int u = std::abs(at(i, x - 1) - at(i + 1, x + 1));
                const int w = std::abs(at(i, x + 1) - at(i + 1, x - 1));
                int v;
                if (t <= u && t <= w)
                    v = 9 * (at(i, x) + at(i + 1, x)) - at(i - 1, x) - at(i + 2, x) + 8;
                else if (u <= w)
                    v = 9 * (at(i, x - 1) + at(i + 1, x + 1)) - at(i - 1, x - 2) - at(i + 2, x + 2) + 8;
                else
                    v = 9 * (at(i, x + 1) + at(i + 1, x - 1)) - at(i - 1, x + 2) - at(i + 2, x - 2) + 8;
                const int want = std::clamp(v / 16 + r.offset, 0, 255);
                const int even = std::clamp(at(i, x) + r.offset, 0, 255);
                const std::size_t o = static_cast<std::size_t>(2 * i) * r.width + x;
                wrong += (dst[o + r.width] != want) + (dst[o] != even);
            }
        }
        EXPECT_EQ(wrong, 0) << r.name;
    }
}

}  // namespace
