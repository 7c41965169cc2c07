// Bitmap fonts and text: measuring, drawing, centring and the BMP writer.
#include <QImage>

#include "MapTestSupport.h"
#include "Text.h"
#include "mapfolder/BitmapFont.h"

namespace {

using maptest::Joined;
using maptest::Mask;
using maptest::OwnedCanvas;

constexpr TColor kBack = 0x000000;
constexpr TColor kInk = 0x00FF00;
// Pixels are compared as text: in the expected pictures '.' is background and '#' is kInk, so a
// failing test shows both shapes side by side.
const std::map<TColor, char> kLegend = {{kInk, '#'}};

// Single-byte font: 'A' three wide, 'B' two wide, 'W' a solid bar ten wide, every
// other character one blank column.
mapfolder::FontSpec SingleByteSpec() {
    mapfolder::FontSpec font;
    font.cellWidth = 4;
    font.height = 3;
    // With tables, a letter advances by its own glyph width, not by the cell: "AB" measures 3 + 2
    // = 5, not 4 + 4.
    font.tables = true;
    // The order of insertion is the glyph index, so character c lands at c - 32: 'A' is 33 and '~'
    // is 94, the last of 95. The offset arithmetic in OneDamagedGlyphIsSkippedAndTheOthersDraw
    // relies on this range.
    for (int c = 32; c <= 126; ++c) {
        if (c == 'A')
            font.glyphs.push_back(mapfolder::GlyphFromRows({".#.", "#.#", "###"}));
        else if (c == 'B')
            font.glyphs.push_back(mapfolder::GlyphFromRows({"##", "#.", "##"}));
        else if (c == 'W')
            font.glyphs.push_back(
                mapfolder::GlyphFromRows({std::string(10, '#'), std::string(10, '#'), std::string(10, '#')}));
        else
            font.glyphs.push_back(mapfolder::GlyphFromRows({".", ".", "."}));
    }
    return font;
}

// Double-byte font without tables, 4 x 3 cells: glyphs 62, 63 and 471 are drawn.
mapfolder::FontSpec DoubleByteSpec() {
    mapfolder::FontSpec font;
    font.cellWidth = 4;
    font.height = 3;
    // The size is one more than the highest glyph drawn, so 471 is the last valid index and the
    // pair F9 FE lies well outside the font.
    font.glyphs.resize(472, mapfolder::GlyphFromRows({"....", "....", "...."}));
    font.glyphs[62] = mapfolder::GlyphFromRows({"...#", "..#.", ".#.."});
    font.glyphs[63] = mapfolder::GlyphFromRows({"#...", ".#..", "..#."});
    font.glyphs[471] = mapfolder::GlyphFromRows({"####", "#..#", "####"});
    return font;
}

// Gives each test a TText built from both fonts: Tiny.0 serves single bytes and Tiny.1 serves Big5
// pairs. Both files are written before g_CreateText, which has to find them.
class TextTest : public maptest::MapFolderTest {
protected:
    void SetUp() override {
        MapFolderTest::SetUp();
        Put("Tiny.0", mapfolder::EncodeFont(SingleByteSpec()));
        Put("Tiny.1", mapfolder::EncodeFont(DoubleByteSpec()));
        ASSERT_EQ(g_CreateText(&text_, "Tiny", 1), 1);
        // The two extra colours differ from both kInk and kBack, so a background or outline that
        // did get drawn could not pass for ink.
        g_SetTextStyle(&text_, 0, kInk, 0x0000FF, 0xFF0000);
    }
    void TearDown() override {
        g_DestroyText(&text_);
        MapFolderTest::TearDown();
    }
    TText text_{};
};

struct DrawRow {
    const char* name;
    uint32_t style;
    std::string string;
    int width;                          // measured
    std::vector<std::string> expected;  // 14 x 3 canvas, text at (1, 0)
};

// GoogleTest finds this overload through the parameter's own namespace and prints the row's name
// in failures. Without it the parameter would appear as a dump of raw bytes.
void PrintTo(const DrawRow& row, std::ostream* os) { *os << row.name; }

class TextDraw : public TextTest, public ::testing::WithParamInterface<DrawRow> {};

// Measuring and drawing are checked on the same string because they must agree on the advance.
// Bold gives the glyph laid over itself one column to the right: the middle row of 'A', "#.#",
// becomes "####", and "AB" measures 4 + 3 = 7. In the mixed string the Big5 pair takes its full
// cell, so the width is 3 + 4 + 2 = 9.
TEST_P(TextDraw, MeasuresAndDrawsThesePixels) {
    const DrawRow& row = GetParam();
    // Replaces the style from SetUp, since the style is kept in the TText and not passed to the
    // drawing call.
    g_SetTextStyle(&text_, row.style, kInk, 0x0000FF, 0xFF0000);
    EXPECT_EQ(g_GetTextWidth(&text_, row.string.c_str()), row.width);
    OwnedCanvas c(14, 3, kBack);
    g_DrawText(c.get(), &text_, 1, 0, row.string.c_str());
    EXPECT_EQ(Joined(Mask(c.canvas, kBack, kLegend)), Joined(row.expected));
}

// A Big5 lead byte claims the byte after it even when that byte is plain ASCII, such as 0x40 or
// 0x7E. The literal is split before "B" because a hex escape takes in every hex digit that
// follows, so "\x40B" would be read as one oversized character.
INSTANTIATE_TEST_SUITE_P(
    Strings, TextDraw,
    ::testing::Values(
        DrawRow{"two_letters", 0, "AB", 5, {"..#.##........", ".#.##.........", ".#####........"}},
        DrawRow{"bold_adds_one_column_per_letter",
                TEXT_BOLD,
                "AB",
                7,
                {"..##.###......", ".######.......", ".#######......"}},
        DrawRow{"background_and_outline_never_drawn",
                TEXT_OPAQUE | TEXT_OUTLINE,
                "AB",
                5,
                {"..#.##........", ".#.##.........", ".#####........"}},
        DrawRow{"control_bytes_skipped", 0, "A\t\nB", 5, {"..#.##........", ".#.##.........", ".#####........"}},
        DrawRow{"big5_pair_A440_is_glyph_471",
                0,
                "A\xA4\x40"
                "B",
                9,
                {"..#.######....", ".#.##..##.....", ".#########...."}},
        DrawRow{"big5_pair_A1A1_is_glyph_63", 0, "\xA1\xA1", 4, {".#............", "..#...........", "...#.........."}},
        DrawRow{"big5_pair_A17E_is_glyph_62", 0, "\xA1\x7E", 4, {"....#.........", "...#..........", "..#..........."}},
        DrawRow{
            "lone_lead_byte_ends_the_string", 0, "A\xA4", 3, {"..#...........", ".#.#..........", ".###.........."}},
        DrawRow{"bold_big5_measures_cell_plus_one",
                TEXT_BOLD,
                "\xA4\x40",
                5,
                {".#####........", ".##.##........", ".#####........"}}),
    [](const ::testing::TestParamInfo<DrawRow>& info) { return std::string(info.param.name); });

// Each lead byte covers 157 glyphs: 63 for trail bytes 40 to 7E, then 94 for A1 to FE. The index
// is therefore (lead - 0xA1) * 157 plus the position of the trail byte: A4 40 gives 3 * 157 + 0 =
// 471, and A1 FE gives 63 + 93 = 156.
TEST_F(TextTest, Big5IndexCoversBothTrailRanges) {
    EXPECT_EQ(g_Big5GlyphIndex(0xA4, 0x40), 471);
    EXPECT_EQ(g_Big5GlyphIndex(0xA1, 0xA1), 63);
    EXPECT_EQ(g_Big5GlyphIndex(0xA1, 0x7E), 62);
    EXPECT_EQ(g_Big5GlyphIndex(0xA1, 0xFE), 156);
    EXPECT_EQ(g_Big5GlyphIndex(0xA2, 0x40), 157);
    EXPECT_EQ(g_Big5GlyphIndex(0xA0, 0x40), -1);
    OwnedCanvas c(8, 3, kBack);
    // Lead byte 0x90 lies below the first valid lead 0xA1, so there is no index to draw.
    EXPECT_EQ(g_DrawDbcsGlyph(c.get(), &text_, 0, 0, 0x90, 0x40), 0);
    EXPECT_EQ(g_DrawDbcsGlyph(c.get(), &text_, 0, 0, 0xF9, 0xFE), 0);  // beyond the font
    // The single-byte font holds glyphs 0 to 94, so 95 is the first index past its end.
    EXPECT_EQ(g_DrawGlyph(c.get(), &text_.ASCII, 0, 0, 95), 0);
    EXPECT_EQ(g_DrawGlyph(c.get(), &text_.ASCII, 0, 0, -1), 0);
    // A refused glyph must leave the canvas untouched as well as return 0.
    EXPECT_EQ(Joined(Mask(c.canvas, kBack, kLegend)), "........\n........\n........\n");
}

struct CentreRow {
    const char* name;
    std::string string;
    int firstColumn, lastColumn;  // lit columns on a 130-wide canvas, rectangle 0..99
};

void PrintTo(const CentreRow& row, std::ostream* os) { *os << row.name; }

class TextCentre : public TextTest, public ::testing::WithParamInterface<CentreRow> {};

// The string is made of solid bars, so the lit columns are exactly the extent of the text. "WWW"
// is 30 wide in a rectangle of 100 columns and starts at (100 - 30) / 2 = 35. Twelve bars are 120
// wide and start at -10: the canvas cuts off the first ten columns, which leaves 0 to 109 lit, and
// the rectangle itself does not clip.
TEST_P(TextCentre, CentresInTheRectangle) {
    OwnedCanvas c(130, 12, kBack);
    g_DrawTextInRect(c.get(), &text_, 0, 0, 99, 9, 0, GetParam().string.c_str());
    int first = -1, last = -1, top = -1;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 130; ++x)
            if (maptest::PixelOf(c.canvas, x, y) == kInk) {
                if (first < 0 || x < first) first = x;
                if (x > last) last = x;
                // Rows are scanned from the top, so the first hit already gives the topmost row,
                // while first and last need the comparison across rows.
                if (top < 0) top = y;
            }
    EXPECT_EQ(first, GetParam().firstColumn);
    EXPECT_EQ(last, GetParam().lastColumn);
    EXPECT_EQ(top, 3);  // (9 - 0 + 1 - 3) / 2
}

INSTANTIATE_TEST_SUITE_P(Widths, TextCentre,
                         ::testing::Values(CentreRow{"thirty_pixels_start_at_35", "WWW", 35, 64},
                                           CentreRow{"wider_than_rectangle_starts_left_of_it", std::string(12, 'W'), 0,
                                                     109}),
                         [](const ::testing::TestParamInfo<CentreRow>& info) { return std::string(info.param.name); });

// The single-byte font is required and the double-byte font is optional: without Solo.0 creation
// fails, without Solo.1 it succeeds with a message. A Big5 pair then draws nothing and takes no
// width, so the 'A' after it starts at column 0.
TEST_F(TextTest, MissingDoubleByteFontLeavesSingleBytesWorking) {
    maptest::DebugCapture capture;
    TText text{};
    ASSERT_EQ(g_CreateText(&text, "Solo", 1), 0);  // no Solo.0 either
    Put("Solo.0", mapfolder::EncodeFont(SingleByteSpec()));
    // The failed text is destroyed before the same variable is used for the second attempt.
    g_DestroyText(&text);
    ASSERT_EQ(g_CreateText(&text, "Solo", 1), 1);
    EXPECT_TRUE(capture.Contains("Assertion failed: g_CreateFont(&text->ASCII, filename, cache)"));
    EXPECT_TRUE(capture.Contains("g_CreateText: DBCS font not available!?\n"));
    g_SetTextStyle(&text, 0, kInk, 0, 0);
    OwnedCanvas c(8, 3, kBack);
    g_DrawText(c.get(), &text, 0, 0,
               "\xA4\x40"
               "A");
    EXPECT_EQ(Joined(Mask(c.canvas, kBack, kLegend)), ".#......\n#.#.....\n###.....\n");
    EXPECT_EQ(g_GetTextHeight(&text), 3);
    g_DestroyText(&text);
}

// Damage to one glyph must not reject the whole font. The skipped 'A' also takes no width,
// although its entry in the width table is intact: the second 'B' follows the first directly, at
// column 2.
TEST_F(TextTest, OneDamagedGlyphIsSkippedAndTheOthersDraw) {
    mapfolder::Bytes font = mapfolder::EncodeFont(SingleByteSpec());
    // 'A' is glyph 33, so its offset entry begins at byte 8 + 95 + 132 = 235.
    const size_t offsetOfA = 8 + 95 + 4 * ('A' - 32);  // header, widths, then 32-bit offsets
    font[offsetOfA + 2] = 0xFF;                        // 'A' now starts far past the data
    Put("Dent.0", font);
    Put("Dent.1", mapfolder::EncodeFont(DoubleByteSpec()));
    TText text{};
    ASSERT_EQ(g_CreateText(&text, "Dent", 1), 1);
    g_SetTextStyle(&text, 0, kInk, 0, 0);
    OwnedCanvas c(8, 3, kBack);
    g_DrawText(c.get(), &text, 0, 0, "BAB");
    EXPECT_EQ(Joined(Mask(c.canvas, kBack, kLegend)), "####....\n#.#.....\n####....\n");
    g_DestroyText(&text);
}

// The clip box includes its corners: columns 2 to 3 and rows 0 to 1. 'A' covers columns 1 to 3, so
// its second row "#.#" loses the left pixel and keeps the one at column 3. 'B' starts at column 4
// and vanishes.
TEST_F(TextTest, GlyphsAreClippedByTheClipBox) {
    OwnedCanvas c(6, 3, kBack);
    g_SetClip(c.get(), 2, 0, 3, 1);
    g_DrawText(c.get(), &text_, 1, 0, "AB");
    EXPECT_EQ(Joined(Mask(c.canvas, kBack, kLegend)), "..#...\n...#..\n......\n");
}

// A BMP written by g_SaveBMP, read back by Qt's own reader.
struct BmpRow {
    const char* name;
    int width, height;
    // The size is 54 header bytes plus the rows, each padded to a multiple of four: 10 pixels take
    // 30 bytes, padded to 32, so three rows give 54 + 96 = 150.
    int64_t fileSize;
};

void PrintTo(const BmpRow& row, std::ostream* os) { *os << row.name; }

class BmpFile : public maptest::MapFolderTest, public ::testing::WithParamInterface<BmpRow> {};

TEST_P(BmpFile, OpensInQtWithTheSamePixels) {
    const BmpRow& row = GetParam();
    OwnedCanvas c(row.width, row.height, kBack);
    // The colours vary with both x and y, so swapped channels, flipped rows or a wrong row length
    // would show. The exact values don't matter, because the check below reads them back from the
    // canvas.
    for (int y = 0; y < row.height; ++y)
        for (int x = 0; x < row.width; ++x)
            g_PutPixel(c.get(), x, y, TColor(x * 23 + y * 7) | TColor(y * 40) << 8 | TColor(x ^ y) << 16);
    EXPECT_EQ(g_SaveBMP("shot.bmp", row.width, row.height, c->pData), row.fileSize);
    EXPECT_EQ(int64_t(Get("shot.bmp").size()), row.fileSize);
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(dir_ + "/shot.bmp"), "BMP"));
    ASSERT_EQ(image.width(), row.width);
    ASSERT_EQ(image.height(), row.height);
    for (int y = 0; y < row.height; ++y)
        for (int x = 0; x < row.width; ++x) {
            const QRgb q = image.pixel(x, y);
            const TColor v = maptest::PixelOf(c.canvas, x, y);
            // Red sits in the low byte of a TColor and blue in the third. The assertion ends the
            // test at the first wrong pixel, which avoids a failure for every pixel after it.
            ASSERT_EQ(TColor(qRed(q)) | TColor(qGreen(q)) << 8 | TColor(qBlue(q)) << 16, v) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BmpFile,
                         ::testing::Values(BmpRow{"rows_padded_to_32_bytes", 10, 3, 150},
                                           BmpRow{"odd_width", 37, 21, 54 + 21 * 112},
                                           BmpRow{"row_needs_no_padding", 4, 2, 54 + 2 * 12}),
                         [](const ::testing::TestParamInfo<BmpRow>& info) { return std::string(info.param.name); });

TEST_F(TextTest, BmpHeaderFields) {
    OwnedCanvas c(10, 3, kBack);
    ASSERT_EQ(g_SaveBMP("h.bmp", 10, 3, c->pData), 150);
    const mapfolder::Bytes b = Get("h.bmp");
    // Guards the fixed offsets read below against a short file.
    ASSERT_EQ(b.size(), 150u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(mapfolder::GetU32(b, 10), 54u);
    EXPECT_EQ(mapfolder::GetU32(b, 14), 40u);
    EXPECT_EQ(mapfolder::GetU32(b, 22), 3u);  // positive height: rows bottom-up
    EXPECT_EQ(b[28], 24);
    // The image size counts the padding: 3 rows of 32 bytes.
    EXPECT_EQ(mapfolder::GetU32(b, 34), 96u);
}

// Uses no folder fixture because it needs /dev as the root, where the name "full" reaches the
// device that refuses writes for lack of space. The second call fails earlier, as its folder does
// not exist.
TEST(BmpFailure, FailedWriteIsReported) {
    ASSERT_EQ(InitFileSystem("/dev"), 1);
    // Four pixels take 12 bytes, which needs no padding.
    uint8_t pixels[12 * 3] = {};
    maptest::DebugCapture capture;
    EXPECT_EQ(g_SaveBMP("full", 4, 3, pixels), 0);  // every write to /dev/full fails
    EXPECT_TRUE(capture.Contains("g_SaveBMP: writing 'full' failed (No space left on device)!\n"));
    EXPECT_EQ(g_SaveBMP("no/such/folder.bmp", 4, 3, pixels), 0);
    CloseFileSystem();
}

}  // namespace
