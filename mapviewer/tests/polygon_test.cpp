// Scan-line polygon fill and thick lines, as hand-made masks.
#include <algorithm>
#include <functional>

#include "MapTestSupport.h"

using maptest::Joined;
using maptest::Mask;
using maptest::OwnedCanvas;

namespace {

constexpr TColor kBack = 0x000000;
// Red sits in the low byte, which is why LevelMask reads the blend level as v & 0xFF and treats a
// value above 0xFF as a foreign colour.
constexpr TColor kInk = 0x0000FF;
// No row of the polygon table expects '+', the half blend: these fills must have hard edges.
const std::map<TColor, char> kLegend = {{kInk, '#'}, {0x00007F, '+'}};

// Points around the rectangle's border, clockwise from the top-left corner; with
// more points than border pixels the same points repeat.
std::vector<TPoint> RectangleOutline(int n, int l, int t, int r, int b) {
    // Each loop stops one short of its far corner, because the next loop begins there, so no
    // corner is stored twice. The square from 1 to 5 gives 4 x 4 = 16 points. The caller must pass
    // r > l or b > t, since an empty border leaves nothing to index.
    std::vector<TPoint> border;
    for (int x = l; x < r; ++x) border.push_back({x, t});
    for (int y = t; y < b; ++y) border.push_back({r, y});
    for (int x = r; x > l; --x) border.push_back({x, b});
    for (int y = b; y > t; --y) border.push_back({l, y});
    std::vector<TPoint> points;
    // i stays below n, so the index stays below the border's size. With 16 border points, n = 4
    // picks indexes 0, 4, 8 and 12, the four corners; n = 512 gives each point 32 times in a row,
    // which makes 496 of the 512 edges zero-length.
    for (int i = 0; i < n; ++i) points.push_back(border[size_t(i) * border.size() / size_t(n)]);
    return points;
}

struct FillRow {
    const char* name;
    std::vector<TPoint> points;
    std::vector<std::string> expected;  // 8 x 7 canvas
};

// GoogleTest finds this function through the argument's type, so it has to stay in FillRow's
// namespace; a failure then shows the row's name instead of raw bytes.
void PrintTo(const FillRow& row, std::ostream* os) { *os << row.name; }

class PolygonFill : public ::testing::TestWithParam<FillRow> {};

TEST_P(PolygonFill, FillsExactlyThesePixels) {
    // The size must agree with the masks in the table, 7 strings of 8 characters, or the
    // comparison fails on shape alone.
    OwnedCanvas c(8, 7, kBack);
    const FillRow& row = GetParam();
    g_FillPolygon(c.get(), row.points.data(), int(row.points.size()), kInk, 0);
    EXPECT_EQ(Joined(Mask(c.canvas, kBack, kLegend)), Joined(row.expected));
}

// The square from 1 to 5 is five pixels wide and five high, because a fill takes in its right and
// bottom borders as well as the left and top ones.
const std::vector<std::string> kRect = {"........", ".#####..", ".#####..", ".#####..",
                                        ".#####..", ".#####..", "........"};
const std::vector<std::string> kEmpty(7, "........");

// In the triangle, row y runs from x = 1 to 6 - y, so row 5 is a single pixel. In the hole case
// the path goes from (0, 0) to (2, 2) and back along the same line, so that edge cancels out;
// spans keep their end columns, so just column 3 of rows 2 to 4 stays empty. Outlines of 512 and
// 513 points must look alike, and 1000 is the largest count that is filled. The far-off box is
// 4000000000 wide, more than a 32-bit int can hold.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PolygonFill,
    ::testing::Values(FillRow{"triangle_spans_leftmost_to_rightmost_edge",
                              {{1, 0}, {6, 0}, {1, 5}},
                              {".######.", ".#####..", ".####...", ".###....", ".##.....", ".#......", "........"}},
                      FillRow{"pass_through_vertex_counts_once",
                              {{1, 0}, {6, 2}, {4, 6}, {1, 3}},
                              {".#......", ".####...", ".######.", ".######.", "..####..", "...###..", "....#..."}},
                      FillRow{"one_row_box_is_one_span",
                              {{2, 3}, {6, 3}, {4, 3}, {3, 3}},
                              {"........", "........", "........", "..#####.", "........", "........", "........"}},
                      FillRow{"cut_by_the_canvas",
                              {{-20, -20}, {3, -20}, {3, 30}, {-20, 30}},
                              {"####....", "####....", "####....", "####....", "####....", "####....", "####...."}},
                      FillRow{"even_odd_hole",
                              {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}},
                              {"#######.", "#######.", "###.###.", "###.###.", "###.###.", "#######.", "#######."}},
                      FillRow{"square_of_four_points", RectangleOutline(4, 1, 1, 5, 5), kRect},
                      FillRow{"512_points_static_table", RectangleOutline(512, 1, 1, 5, 5), kRect},
                      FillRow{"513_points_heap_table", RectangleOutline(513, 1, 1, 5, 5), kRect},
                      FillRow{"600_points_heap_table", RectangleOutline(600, 1, 1, 5, 5), kRect},
                      FillRow{"1000_points_still_filled", RectangleOutline(1000, 1, 1, 5, 5), kRect},
                      FillRow{"1001_points_draw_nothing", RectangleOutline(1001, 1, 1, 5, 5), kEmpty},
                      FillRow{"wholly_outside_draws_nothing", {{20, 1}, {30, 1}, {25, 5}}, kEmpty},
                      FillRow{"far_off_vertices_do_not_overflow",
                              {{-2000000000, 3}, {2000000000, 3}, {2000000000, 2000000000}, {-2000000000, 2000000000}},
                              {"........", "........", "........", "########", "########", "########", "########"}}),
    [](const ::testing::TestParamInfo<FillRow>& info) { return std::string(info.param.name); });

// The canvas size is part of the row, so expected must hold height strings of width characters.
// draw keeps the whole call, which lets each row choose its own end points and thickness.
struct ThickRow {
    const char* name;
    int width, height;
    std::function<void(TCanvas*)> draw;
    std::vector<std::string> expected;
};

void PrintTo(const ThickRow& row, std::ostream* os) { *os << row.name; }

class ThickLine : public ::testing::TestWithParam<ThickRow> {};

// Red over black, one character per pixel: '.' untouched, '#' full colour, '+' the
// exact half blend, digits 1-9 the red level in tenths for every other blend.
std::vector<std::string> LevelMask(const TCanvas& c) {
    std::vector<std::string> rows;
    for (int y = 0; y < c.height; ++y) {
        std::string row;
        for (int x = 0; x < c.width; ++x) {
            const TColor v = maptest::PixelOf(c, x, y);
            const int red = int(v & 0xFF);
            // The order of the branches matters. Green or blue gives '?', which no expected mask
            // contains. 127 has to be caught before the digits, where 1270 / 255 would turn it
            // into a 4. A faint red such as 20 would come out as 0 and is raised to 1.
            if (v > 0xFF)
                row += '?';
            else if (red == 0)
                row += '.';
            else if (red == 255)
                row += '#';
            else if (red == 127)
                row += '+';
            else
                row += char('0' + std::max(1, std::min(9, red * 10 / 255)));
        }
        rows.push_back(row);
    }
    return rows;
}

TEST_P(ThickLine, DrawsExactlyThesePixels) {
    const ThickRow& row = GetParam();
    OwnedCanvas c(row.width, row.height, kBack);
    row.draw(c.get());
    EXPECT_EQ(Joined(LevelMask(c.canvas)), Joined(row.expected));
}

// The vertical line of width 4 at x = 10 fills columns 8 to 11, with a half blend in columns 7 and
// 12, and both end rows are drawn. The line of width 3 runs from x = 4 back to 1, so swapped ends
// must not change the picture. The far-off ends are 4294966000 apart, beyond a signed 32-bit int,
// yet the visible part must be exact.
INSTANTIATE_TEST_SUITE_P(
    Lines, ThickLine,
    ::testing::Values(
        ThickRow{"vertical_width_4_with_half_tone_sides",
                 16,
                 4,
                 [](TCanvas* c) { g_DrawThickLine(c, 10, 0, 10, 2, kInk, 4); },
                 {".......+####+...", ".......+####+...", ".......+####+...", "................"}},
        ThickRow{"horizontal_width_3_either_direction",
                 6,
                 7,
                 [](TCanvas* c) { g_DrawThickLine(c, 4, 3, 1, 3, kInk, 3); },
                 {"......", ".++++.", ".####.", ".####.", ".####.", ".++++.", "......"}},
        ThickRow{"diagonal_grows_by_one",
                 12,
                 12,
                 [](TCanvas* c) { g_DrawThickLine(c, 3, 3, 8, 8, kInk, 1); },
                 {"............", "...+........", "...#37......", "...#987.....", "...##987....", "...+99987...",
                  "....39998...", ".....3999...", "......399...", "........#...", "............", "............"}},
        ThickRow{"far_off_vertical_ends_do_not_overflow",
                 8,
                 4,
                 [](TCanvas* c) { g_DrawThickLine(c, 3, -2147483000, 3, 2147483000, kInk, 2); },
                 {".+##+...", ".+##+...", ".+##+...", ".+##+..."}},
        ThickRow{"far_off_sloped_ends_do_not_overflow",
                 8,
                 8,
                 [](TCanvas* c) { g_DrawThickLine(c, -2147483000, -2147483000, 2147483000, 2147483000, kInk, 3); },
                 {"...+....", ".###3...", ".###9...", ".#####..", ".+99###.", "...####.", "....###.", "........"}}),
    [](const ::testing::TestParamInfo<ThickRow>& info) { return std::string(info.param.name); });

TEST(SmoothLine, EvenDiagonalUsesFixedWeights) {
    OwnedCanvas c(8, 8, kBack);
    // The levels are set apart from the drawing call and outlive it, so each smooth-line test sets
    // them itself before it draws.
    g_SetSmoothLevels(8, 256);
    g_DrawSmoothLine(c.get(), 1, 1, 3, 3, 0x0000FF);
    auto red = [&](int x, int y) { return int(maptest::PixelOf(c.canvas, x, y) & 0xFF); };
    EXPECT_EQ(red(1, 1), 255);             // first pixel at the full weight
    // The product is formed before the shift, so the expected values are 25500 / 256 = 99 and
    // 51000 / 256 = 199, rounded down.
    EXPECT_EQ(red(2, 2), 255 * 100 >> 8);  // one row down: weight 100
    EXPECT_EQ(red(3, 2), 255 * 200 >> 8);  // one column right: weight 200
    // Row 3 repeats the pair of row 2 one column further on, so the line reaches x = 4, one past
    // its end point.
    EXPECT_EQ(red(3, 3), 255 * 100 >> 8);
    EXPECT_EQ(red(4, 3), 255 * 200 >> 8);
    EXPECT_EQ(red(2, 1), 0);
}

TEST(SmoothLine, SteepLineSplitsWeightBetweenNeighbours) {
    OwnedCanvas c(10, 12, kBack);
    g_SetSmoothLevels(8, 256);
    g_DrawSmoothLine(c.get(), 2, 1, 4, 9, 0x0000FF);
    // Every row between the ends holds two pixels whose weights add up to the maximum.
    for (int y = 2; y < 9; ++y) {
        // Each blended value is rounded down, so two pixels together can lose almost 2: weights
        // 192 and 64 of 256 would give 191 + 63 = 254. The tolerance of 2 on the sum covers this.
        int sum = 0, lit = 0;
        for (int x = 0; x < 10; ++x) {
            const int red = int(maptest::PixelOf(c.canvas, x, y) & 0xFF);
            sum += red;
            lit += red > 0;
        }
        EXPECT_LE(lit, 2) << "row " << y;
        EXPECT_NEAR(sum, 255, 2) << "row " << y;
    }
    EXPECT_EQ(maptest::PixelOf(c.canvas, 4, 9), 0u);  // the far end gets no pixel of its own
}

TEST(ThickLineGeometry, SlopedWidthFiveRunsThreePixelsEachSide) {
    OwnedCanvas c(260, 260, kBack);
    g_DrawThickLine(c.get(), 100, 100, 150, 160, kInk, 5);
    // On row 130 the centre line is at x = 125; the full-colour span reaches from the
    // left edge 3 pixels left of it to the right edge 3 pixels right of it.
    int first = -1, last = -1;
    // The line moves 50 columns in 60 rows, so 30 rows down it is 25 columns right of 100. A band
    // 5 thick at this slope measures 5 x sqrt(1 + (50/60)^2), about 6.5 pixels, along a row: a
    // little over 3 on each side. If no pixel has the full colour, first and last stay -1 and both
    // checks fail.
    for (int x = 0; x < 260; ++x) {
        if (maptest::PixelOf(c.canvas, x, 130) == kInk) {
            if (first < 0) first = x;
            last = x;
        }
    }
    EXPECT_EQ(first, 125 - 3);
    EXPECT_EQ(last, 125 + 3);
    // The fringe outside the edges never exceeds half intensity, and nothing is drawn further out.
    for (int x = 0; x < 260; ++x) {
        const TColor v = maptest::PixelOf(c.canvas, x, 130);
        // With first = 122 and last = 128 the fringe may use columns 120, 121, 129 and 130;
        // further out the background must be untouched.
        if (x < first - 2 || x > last + 2) {
            EXPECT_EQ(v, 0u) << x;
        }
    }
}

}  // namespace
