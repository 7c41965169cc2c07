// Pixel-exact behaviour of the canvas primitives, as hand-made masks.
#include <functional>

#include "MapTestSupport.h"

using maptest::Joined;
using maptest::Mask;
using maptest::OwnedCanvas;

namespace {

// Draws on small canvases with the canvas primitives and compares the outcome pixel by pixel. A
// mask row supplies a size, a drawing function and the expected picture as text; the test body
// fills a canvas with black, runs the function and turns the pixels into characters through the
// legend. Blend rows instead read the three bytes of a single pixel and compare them with a
// number. The remaining tests cover clip boxes, ownership of pixel memory, canvases without pixels
// and the text of failed checks.
constexpr TColor kBack = 0x000000;
constexpr TColor kInk = 0x0000FF;   // red
constexpr TColor kInk2 = 0x00FF00;  // green
// A colour missing here shows as '?' in a mask. The thick-line rows rely on that: their expected
// pictures contain '?' where the drawing leaves a colour that is neither pure red nor background.
const std::map<TColor, char> kLegend = {{kInk, '#'}, {kInk2, 'o'}};

// The expected picture needs `height` strings of `width` characters, because the comparison covers
// the whole canvas. The name becomes part of the test's name, so it must be unique and keep to
// letters, digits and underscores.
struct MaskRow {
    const char* name;
    int width, height;
    std::function<void(TCanvas*)> draw;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload through the argument's namespace when it prints a parameter;
// without it the struct would be shown as raw bytes.
void PrintTo(const MaskRow& row, std::ostream* os) { *os << row.name; }

class CanvasMask : public ::testing::TestWithParam<MaskRow> {};

TEST_P(CanvasMask, DrawsExactlyThesePixels) {
    const MaskRow& row = GetParam();
    OwnedCanvas c(row.width, row.height, kBack);
    row.draw(c.get());
    // Joining gives one string with a line per canvas row, so a mismatch prints as two pictures
    // that can be compared by eye.
    EXPECT_EQ(Joined(Mask(c.canvas, kBack, kLegend)), Joined(row.expected));
}

// An image of the given pixels, rows top first.
std::vector<uint8_t> MakeImage(int w, int h, const std::vector<TColor>& px) {
    // The buffer is sized from w and h, but the loop below runs over px, so px must not hold more
    // than w * h colours. With fewer, the remaining pixels stay zero, which is black.
    std::vector<uint8_t> bytes(g_ImageBytes(uint32_t(w), uint32_t(h)));
    auto* image = reinterpret_cast<TImage*>(bytes.data());
    image->width = uint16_t(w);
    image->height = uint16_t(h);
    for (size_t i = 0; i < px.size(); ++i) {
        // Pixel bytes go blue, green, red, while a TColor keeps red in its low byte: kInk,
        // 0x0000FF, is stored as 00 00 FF. Rows follow one another without padding, so pixel i
        // starts at byte i * 3.
        image->pixels()[i * 3] = uint8_t(px[i] >> 16);
        image->pixels()[i * 3 + 1] = uint8_t(px[i] >> 8);
        image->pixels()[i * 3 + 2] = uint8_t(px[i]);
    }
    return bytes;
}

// A 3 x 2 image: red, green, key / key, green, red.
std::vector<uint8_t> SmallImage(TColor key) { return MakeImage(3, 2, {kInk, kInk2, key, key, kInk2, kInk}); }

// The key differs from the background and both inks and is not in the legend, so a key pixel
// copied by mistake shows up as '?'.
constexpr TColor kKey = 0xFF00FF;

// Lines treat the far edges differently from fills. On 8 x 6, the line from (0,0) to (7,0) covers
// columns 0 to 6, and the one from (0,0) to (7,5) leaves rows 4 and 5 empty. A horizontal line on
// row 4 that needs no cutting draws nothing, yet one on row 5 from column 1 to 9, which is cut at
// the right, draws columns 1 to 6. Filled rectangles include both of their corners.
INSTANTIATE_TEST_SUITE_P(
    Primitives, CanvasMask,
    ::testing::Values(
        MaskRow{"line_full_width_stops_before_last_column", 8, 6,
                [](TCanvas* c) { g_DrawLine(c, 0, 0, 7, 0, kInk); },
                {"#######.", "........", "........", "........", "........", "........"}},
        MaskRow{"diagonal_leaves_last_two_rows_and_columns", 8, 6,
                [](TCanvas* c) { g_DrawLine(c, 0, 0, 7, 5, kInk); },
                {"#.......", ".##.....", "...#....", "....#...", "........", "........"}},
        MaskRow{"vertical_line_stops_two_rows_short", 8, 6,
                [](TCanvas* c) { g_DrawLine(c, 2, 5, 2, 0, kInk); },
                {"..#.....", "..#.....", "..#.....", "..#.....", "........", "........"}},
        MaskRow{"steep_line_either_direction", 8, 6,
                [](TCanvas* c) { g_DrawLine(c, 3, 5, 1, 0, kInk); },
                {".#......", ".#......", "..#.....", "..#.....", "........", "........"}},
        MaskRow{"rising_line", 8, 6, [](TCanvas* c) { g_DrawLine(c, 0, 5, 5, 0, kInk); },
                {".....#..", "....#...", "...#....", "..#.....", "........", "........"}},
        MaskRow{"uncut_run_on_guard_row_is_not_drawn", 8, 6,
                [](TCanvas* c) { g_DrawLine(c, 1, 4, 3, 4, kInk); },
                {"........", "........", "........", "........", "........", "........"}},
        MaskRow{"cut_run_on_last_row_is_drawn", 8, 6,
                [](TCanvas* c) { g_DrawLine(c, 1, 5, 9, 5, kInk); },
                {"........", "........", "........", "........", "........", ".######."}},
        MaskRow{"far_off_ends_clip_without_overflow", 8, 6,
                [](TCanvas* c) { g_DrawLine(c, -2000000000, -2000000000, 2000000000, 2000000000, kInk); },
                {"#.......", ".#......", "..#.....", "...#....", "........", "........"}},
        MaskRow{"extreme_ends_clip_without_overflow", 8, 6,
                [](TCanvas* c) { g_DrawLine(c, INT32_MIN, 2, INT32_MAX, 2, kInk); },
                {"........", "........", "#######.", "........", "........", "........"}},
        MaskRow{"extreme_sloped_ends_clip_without_overflow", 8, 6,
                [](TCanvas* c) { g_DrawLine(c, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, kInk); },
                {"........", "........", "........", "........", "........", "........"}},
        MaskRow{"line_wholly_outside_draws_nothing", 8, 6,
                [](TCanvas* c) { g_DrawLine(c, -5, -1, 20, -3, kInk); },
                {"........", "........", "........", "........", "........", "........"}},
        MaskRow{"rectangle_outline", 8, 6, [](TCanvas* c) { g_DrawRect(c, 1, 1, 5, 4, kInk); },
                {"........", ".#####..", ".#...#..", ".#...#..", ".#####..", "........"}},
        MaskRow{"filled_rectangle_cut_at_canvas_edge", 8, 6,
                [](TCanvas* c) { g_FillRect(c, -3, -3, 2, 1, kInk); },
                {"###.....", "###.....", "........", "........", "........", "........"}},
        MaskRow{"filled_rectangle_cut_to_clip_box", 8, 6,
                [](TCanvas* c) {
                  // The clip box is inclusive on all four sides: columns 2 to 4 and rows 2 to 3
                  // remain of a fill that covers the whole canvas.
                  g_SetClip(c, 2, 2, 4, 3);
                  g_FillRect(c, 0, 0, 7, 5, kInk);
                },
                {"........", "........", "..###...", "..###...", "........", "........"}},
        MaskRow{"runs_in_either_order_clipped", 8, 6,
                [](TCanvas* c) {
                  // The arguments are x, y, x for the horizontal run and x, y, y for the vertical
                  // one. Both are given far end first and past the edge: 10 to 5 becomes columns 5
                  // to 7, and 9 to 3 becomes rows 3 to 5.
                  g_DrawHLine(c, 10, 1, 5, kInk);
                  g_DrawVLine(c, 1, 9, 3, kInk2);
                },
                {"........", ".....###", "........", ".o......", ".o......", ".o......"}},
        MaskRow{"circle_radius_two", 8, 6, [](TCanvas* c) { g_FillCircle(c, 3, 2, 2, kInk); },
                {"...#....", ".#####..", ".#####..", ".#####..", "...#....", "........"}},
        MaskRow{"circle_cut_by_clip_box", 8, 6,
                [](TCanvas* c) {
                  // Uncut, the circle spans rows 0 to 4 and columns 1 to 5. The box drops the rows
                  // above its centre and the columns right of it, so the widest row keeps columns
                  // 1 to 3.
                  g_SetClip(c, 0, 2, 3, 5);
                  g_FillCircle(c, 3, 2, 2, kInk);
                },
                {"........", "........", ".###....", ".###....", "...#....", "........"}},
        MaskRow{"polygon_outline", 8, 6,
                [](TCanvas* c) {
                  // The first point is not repeated at the end: the closing edge from (1,3) back
                  // to (1,0) is drawn by the call itself and gives the pixels in column 1.
                  const TPoint p[3] = {{1, 0}, {5, 0}, {1, 3}};
                  g_DrawPolygon(c, p, 3, kInk);
                },
                {".#####..", ".#..#...", ".###....", ".#......", "........", "........"}},
        MaskRow{"keyed_image_cut_at_left_and_bottom", 8, 6,
                [](TCanvas* c) {
                  static const std::vector<uint8_t> img = SmallImage(kKey);
                  // The image's first row lands on the last canvas row and its red pixel on column
                  // -1, so green at column 0 is the only pixel left; the key pixel at column 1 is
                  // skipped.
                  g_BlitImageKeyed(c, -1, 5, reinterpret_cast<const TImage*>(img.data()), kKey);
                },
                {"........", "........", "........", "........", "........", "o......."}},
        MaskRow{"keyed_image_skips_key_pixels", 8, 6,
                [](TCanvas* c) {
                  static const std::vector<uint8_t> img = SmallImage(kKey);
                  // On a red ground the image's red pixels blend in and skipped key pixels leave
                  // red behind, so just the two green pixels in column 3 stand out.
                  g_FillRect(c, 0, 0, 7, 5, kInk);
                  g_BlitImageKeyed(c, 2, 1, reinterpret_cast<const TImage*>(img.data()), kKey);
                },
                {"########", "###o####", "###o####", "########", "########", "########"}},
        MaskRow{"plain_image_copies_key_pixels_too", 8, 6,
                [](TCanvas* c) {
                  // Black takes the key's place here. It must be copied like any other colour,
                  // which leaves a '.' at column 6 of row 1 in the green ground.
                  static const std::vector<uint8_t> img = SmallImage(kBack);
                  g_FillRect(c, 0, 0, 7, 5, kInk2);
                  g_BlitImage(c, 6, 0, reinterpret_cast<const TImage*>(img.data()));
                },
                {"oooooo#o", "oooooo.o", "oooooooo", "oooooooo", "oooooooo", "oooooooo"}},
        MaskRow{"image_starting_above_the_clip_box_writes_only_inside_it", 8, 6,
                [](TCanvas* c) {
                  // The image rows differ so that the mask tells which one was drawn. Placed at y
                  // = -1 with the clip box starting at row 2, image rows 0 to 2 fall above the box
                  // and row 3, red green red, is the first visible one.
                  static const auto img = MakeImage(3, 4, {kInk, kInk, kInk, kInk2, kInk2, kInk2, kInk, kInk, kInk,
                                                           kInk, kInk2, kInk});
                  g_SetClip(c, 0, 2, 7, 5);
                  g_BlitImage(c, 2, -1, reinterpret_cast<const TImage*>(img.data()));
                },
                {"........", "........", "..#o#...", "........", "........", "........"}},
        MaskRow{"thick_line_clipped_at_the_top", 16, 12,
                [](TCanvas* c) { g_DrawThickLine(c, 12, -6, -29, 15, kInk, 5); },
                {"................", ".###?#..........", ".#?#?...........", ".#???...........", ".??.............",
                 "................", "................", "................", "................", "................",
                 "................", "................"}},
        MaskRow{"thick_line_clipped_at_the_bottom", 16, 12,
                [](TCanvas* c) { g_DrawThickLine(c, 12, 17, -29, -4, kInk, 5); },
                {"................", "................", "................", "................", "................",
                 "................", "................", ".??.............", ".#???...........", ".###............",
                 ".#####..........", "................"}},
        MaskRow{"image_only_of_key_changes_nothing", 8, 6,
                [](TCanvas* c) {
                  const auto bytes = MakeImage(2, 2, {kKey, kKey, kKey, kKey});
                  const auto* image = reinterpret_cast<const TImage*>(bytes.data());
                  g_BlitImageKeyed(c, 1, 1, image, kKey);
                },
                {"........", "........", "........", "........", "........", "........"}}),
    [](const ::testing::TestParamInfo<MaskRow>& info) { return std::string(info.param.name); });

// Blends on one pixel of a known colour: d = 200 in every channel, s = 100.
struct BlendRow {
    const char* name;
    std::function<void(TCanvas*)> draw;
    int expected;  // every channel
};

void PrintTo(const BlendRow& row, std::ostream* os) { *os << row.name; }

class CanvasBlend : public ::testing::TestWithParam<BlendRow> {};

// 0xC8 is 200 and 0x64 is 100. Greys give the same result in all three channels, so one expected
// number per row is enough.
constexpr TColor kGrey200 = 0xC8C8C8;
constexpr TColor kGrey100 = 0x646464;

TEST_P(CanvasBlend, GivesThisChannelValue) {
    OwnedCanvas c(4, 4, kGrey200);
    GetParam().draw(c.get());
    // One stride skips row 0 and 3 bytes skip column 0. Each row's drawing must therefore cover
    // pixel (1, 1), or the test reads the untouched 200.
    const uint8_t* p = c->pData + c->stride + 3;  // pixel (1, 1)
    EXPECT_EQ(p[0], GetParam().expected);
    EXPECT_EQ(p[1], GetParam().expected);
    EXPECT_EQ(p[2], GetParam().expected);
}

std::vector<uint8_t> OnePixelImage(TColor v) { return MakeImage(1, 1, {v}); }

// Alpha blending is (s * alpha + d * (255 - alpha)) >> 8, so alpha 127 gives 38300 >> 8 = 149,
// while the half blends give exactly 150. Alpha 64 gives 44600 >> 8 = 174. The ends need their own
// handling: the formula would turn alpha 255 into 99 and alpha 0 into 199, but the rows demand 100
// and 200. A pixel blended twice at alpha 64 would drop to 154, so the circle must touch it once.
INSTANTIATE_TEST_SUITE_P(
    Blends, CanvasBlend,
    ::testing::Values(
        BlendRow{"half_rect_halves_each_side", [](TCanvas* c) { g_BlendRect(c, 1, 1, 1, 1, kGrey100); }, 150},
        BlendRow{"half_hline", [](TCanvas* c) { g_BlendHLine(c, 3, 1, 0, kGrey100); }, 150},
        BlendRow{"half_vline", [](TCanvas* c) { g_BlendVLine(c, 1, 0, 3, kGrey100); }, 150},
        BlendRow{"run_alpha_127_is_not_half", [](TCanvas* c) { g_FillHLineAlpha(c, 0, 1, 3, kGrey100, 127); },
                 (100 * 127 + 200 * 128) >> 8},
        BlendRow{"run_alpha_255_copies", [](TCanvas* c) { g_FillHLineAlpha(c, 0, 1, 3, kGrey100, 255); }, 100},
        BlendRow{"run_alpha_0_keeps", [](TCanvas* c) { g_FillHLineAlpha(c, 0, 1, 3, kGrey100, 0); }, 200},
        BlendRow{"run_alpha_64", [](TCanvas* c) { g_FillHLineAlpha(c, 0, 1, 3, kGrey100, 64); },
                 (100 * 64 + 200 * 191) >> 8},
        BlendRow{"alpha_circle_rows", [](TCanvas* c) { g_FillCircleAlpha(c, 1, 1, 1, kGrey100, 64); },
                 (100 * 64 + 200 * 191) >> 8},
        BlendRow{"keyed_image_alpha_64",
                 [](TCanvas* c) {
                     static const auto img = OnePixelImage(kGrey100);
                     g_BlitImageKeyedAlpha(c, 1, 1, reinterpret_cast<const TImage*>(img.data()), kKey, 64);
                 },
                 (200 * 191 + 100 * 64) >> 8},
        BlendRow{"keyed_image_alpha_0_keeps",
                 [](TCanvas* c) {
                     static const auto img = OnePixelImage(kGrey100);
                     g_BlitImageKeyedAlpha(c, 1, 1, reinterpret_cast<const TImage*>(img.data()), kKey, 0);
                 },
                 200},
        BlendRow{"smooth_pixel_weight_127_is_half",
                 [](TCanvas* c) {
                     // The levels are set without naming a canvas, so they are set right before
                     // the line that depends on them. The line starts and ends on the tested
                     // pixel, and 150 is the exact half, not the 149 of the run formula.
                     g_SetSmoothLevels(7, 128);
                     g_DrawSmoothLine(c, 1, 1, 1, 1, kGrey100);
                 },
                 150}),
    [](const ::testing::TestParamInfo<BlendRow>& info) { return std::string(info.param.name); });

TEST(CanvasClip, SetClipClampsOnlyToTheCanvas) {
    OwnedCanvas c(10, 8, kBack);
    // One past the last column and row is asked for on purpose: 10 and 8 must come back as 9 and
    // 7, the last valid indexes.
    g_SetClip(c.get(), -5, -1, 10, 8);
    EXPECT_EQ(c->clipLeft, 0);
    EXPECT_EQ(c->clipTop, 0);
    EXPECT_EQ(c->clipRight, 9);
    EXPECT_EQ(c->clipBottom, 7);
    // A reversed box stays as set and then draws nothing.
    g_SetClip(c.get(), 6, 5, 2, 1);
    EXPECT_EQ(c->clipLeft, 6);
    EXPECT_EQ(c->clipRight, 2);
    // These shapes would all leave pixels on this canvas under a full clip box, so an empty mask
    // shows that a left edge of 6 beyond a right edge of 2 stops them.
    g_FillRect(c.get(), 0, 0, 9, 7, kInk);
    g_FillCircle(c.get(), 4, 4, 3, kInk);
    g_DrawLine(c.get(), 0, 0, 9, 7, kInk);
    EXPECT_EQ(Joined(Mask(c.canvas, kBack, kLegend)), Joined(std::vector<std::string>(8, "..........")));
}

TEST(CanvasClip, ShrinkingATinyCanvasNeverWritesOutside) {
    OwnedCanvas c(1, 1, kBack);
    // With a single pixel the clip edges all start at 0, so moving them inwards by one asks for a
    // left edge of 1 and a right edge of -1. The drawing in between must cope with such a box, and
    // the opposite offsets then bring the right edge back to 0.
    g_OffsetClip(c.get(), 1, 1, -1, -1);
    g_FillRect(c.get(), -100, -100, 100, 100, kInk);
    g_DrawThickLine(c.get(), -50, -40, 60, 70, kInk, 9);
    g_OffsetClip(c.get(), -1, -1, 1, 1);
    EXPECT_EQ(c->clipRight, 0);
    EXPECT_EQ(Joined(Mask(c.canvas, kBack, kLegend)), ".\n");
}

TEST(CanvasLifecycle, CopyTakesTheCommonTopLeftPart) {
    OwnedCanvas small(3, 2, kInk);
    // Zeroed memory reads as kBack, so whatever the copy leaves alone shows as '.'. The stride is
    // 12 because 4 pixels of 3 bytes need no padding. The buffer belongs to the test and has to
    // outlive the canvas.
    std::vector<uint8_t> memory(5 * 12, 0);  // 5 rows of 4 pixels
    TCanvas borrowed{};
    ASSERT_EQ(g_DefineCanvas(&borrowed, memory.data(), 4, 5, 12), 1);
    EXPECT_EQ(borrowed.owner, CANVAS_BORROWED);
    g_CopyCanvas(&borrowed, small.get());
    EXPECT_EQ(Joined(Mask(borrowed, kBack, kLegend)), "###.\n###.\n....\n....\n....\n");
    g_DestroyCanvas(&borrowed);
    EXPECT_EQ(borrowed.pData, nullptr);
    EXPECT_EQ(memory[0], 0x00);  // borrowed memory is the caller's: still there
    EXPECT_EQ(memory[2], 0xFF);
}

TEST(CanvasLifecycle, ACanvasWithoutPixelsIgnoresDrawing) {
    TCanvas c{};
    // Creation is refused at this width and leaves no pixel memory. The calls that follow have
    // nothing to compare; they pass by returning without touching the null pointer, even with a
    // null point list of length zero.
    EXPECT_EQ(g_CreateCanvas(&c, 70000, 2), 0);
    EXPECT_EQ(c.pData, nullptr);
    g_FillRect(&c, 0, 0, 10, 10, kInk);
    g_DrawLine(&c, 0, 0, 10, 10, kInk);
    g_FillPolygon(&c, nullptr, 0, kInk, 0);
    g_DrawThickLine(&c, 0, 0, 10, 10, kInk, 3);
    g_DestroyCanvas(&c);
}

TEST(Diagnostics, AssertionTextGoesToTheDebugOutput) {
    maptest::DebugCapture capture;
    // Called directly, the function reports and returns 1, so the test can carry on and read the
    // captured text.
    EXPECT_EQ(AssertFail("Canvas.cpp", 42, "x < y"), 1);
    EXPECT_EQ(capture.text(), "Assertion failed: x < y, file Canvas.cpp, line 42\n");
}

TEST(Diagnostics, BrokenInvariantEndsTheProcessWithCodeOne) {
    // The check ends the process, so GoogleTest runs it in a child process and matches the pattern
    // against that child's error output. The plus sign is escaped because the text is a regular
    // expression.
    EXPECT_EXIT(MV_VERIFY(1 + 1 == 3), ::testing::ExitedWithCode(1),
                "Assertion failed: 1 \\+ 1 == 3.*\n\\*\\*\\* abnormal program termination");
}

}  // namespace
