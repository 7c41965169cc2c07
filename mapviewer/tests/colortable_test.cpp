// COLOR.INI: defaults written when missing, parsing of the file as it is found.
#include "ColorTable.h"
#include "MapTestSupport.h"
#include "mapfolder/ColorIni.h"

namespace {

using mapfolder::Bytes;

// Loads COLOR.INI from a temporary map folder and checks the resulting colour table, its outline
// colours and the file written back. The table is reached through free functions rather than an
// object, so tests that depend on earlier colours first load a file with a known colour for every
// entry, then replace the file and load again. This helper builds the expected values with red in
// the low byte; it does not clamp, so its arguments must lie within 0 to 255.
TColor Rgb(int r, int g, int b) { return TColor(r) | TColor(g) << 8 | TColor(b) << 16; }

class ColorTableTest : public maptest::MapFolderTest {
protected:
    // The bytes go out unchanged, with no line-end conversion, so a test decides exactly which
    // line ends the parser meets, or that there is none.
    void PutText(const std::string& text) { Put("COLOR.INI", Bytes(text.begin(), text.end())); }
    // Every entry set to a known colour first, so a row sees only what its own file changes.
    void LoadKnownColours() {
        std::vector<mapfolder::ColorLine> lines;
        // Entry i becomes (i, i + 1, i + 2). As no two entries share a colour, a value stored
        // under the wrong entry is noticed.
        for (int i = 0; i < COLOR_ENTRIES; ++i) lines.push_back({GetColorEntryName(i), i, i + 1, i + 2});
        Put("COLOR.INI", mapfolder::MakeColorIni(lines));
        LoadColorTable();
    }
};

TEST_F(ColorTableTest, MissingFileGetsDefaultsAndIsWritten) {
    LoadColorTable();
    EXPECT_EQ(GetColorEntry(1), Rgb(255, 196, 70));
    // An outline channel is v - v / 3 in whole numbers: 255 - 85 = 170, 196 - 65 = 131, 70 - 23 =
    // 47.
    EXPECT_EQ(GetOutlineColor(1), Rgb(170, 131, 47));
    EXPECT_EQ(GetMapBkColor(), Rgb(242, 239, 234));
    EXPECT_EQ(GetWaterColor(), Rgb(156, 182, 206));
    EXPECT_EQ(GetShapeColor(), Rgb(181, 215, 156));
    EXPECT_EQ(GetRdNameColor(), Rgb(0, 0, 0));
    EXPECT_EQ(GetRdFrameColor(), Rgb(128, 128, 128));
    const Bytes written = Get("COLOR.INI");
    const std::string text(written.begin(), written.end());
    // 22 characters are the first line with its end: 19 of text, then two carriage returns and a
    // line feed.
    EXPECT_EQ(text.substr(0, 22), "AlleyRd=255,255,255\r\r\n");
    const Bytes tool = mapfolder::MakeColorIni(mapfolder::DefaultColors());
    EXPECT_EQ(text, std::string(tool.begin(), tool.end()));
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 16u);
}

TEST_F(ColorTableTest, UnwritableFolderStillGetsDefaults) {
    // The fixture has already opened the real folder, so that is closed before switching to a
    // subfolder that was never created. Initialising still returns 1; it is saving that reports
    // the failure.
    CloseFileSystem();
    ASSERT_EQ(InitFileSystem((dir_ + "/absent").c_str()), 1);
    LoadColorTable();
    EXPECT_EQ(GetColorEntry(0), Rgb(255, 255, 255));
    EXPECT_EQ(SaveColorTable(), 0);
}

struct ColorRow {
    const char* name;
    std::string file;
    int entry;
    TColor colour;
    TColor outline;  // entries 0-9 only
};

void PrintTo(const ColorRow& row, std::ostream* os) { *os << row.name; }

// The fixture already derives from GoogleTest's Test class, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class ColorLines : public ColorTableTest, public ::testing::WithParamInterface<ColorRow> {};

TEST_P(ColorLines, SetOnlyWhatTheyName) {
    LoadKnownColours();
    PutText(GetParam().file);
    LoadColorTable();
    const int e = GetParam().entry;
    EXPECT_EQ(GetColorEntry(e), GetParam().colour);
    if (e < COLOR_OUTLINED) {
        EXPECT_EQ(GetOutlineColor(e), GetParam().outline);
    }
    // The other entries must keep their known colours, which catches a line that spills into a
    // neighbour.
    for (int i = 0; i < COLOR_ENTRIES; ++i) {
        if (i != e) {
            EXPECT_EQ(GetColorEntry(i), Rgb(i, i + 1, i + 2)) << GetColorEntryName(i);
        }
    }
}

const TColor kFreeWayKnown = Rgb(1, 2, 3);

// Digits after a third comma extend blue, so 1,2,3,4 gives blue 34 and outline 34 - 11 = 23. Text
// without an equals sign runs on into the next line's name, so FreeWay is not recognised and keeps
// its known colour. A minus sign is dropped, turning -5 into 5, and 300 is cut to 255. The zero
// outlines of entries 13 and 14 are placeholders that the test does not compare.
INSTANTIATE_TEST_SUITE_P(
    Files, ColorLines,
    ::testing::Values(
        ColorRow{"out_of_range_clamped_and_sign_ignored", "FreeWay=300,-5,70\r\r\n", 1, Rgb(255, 5, 70),
                 Rgb(170, 4, 47)},
        ColorRow{"wrong_case_changes_nothing", "freeway=9,9,9\r\r\n", 1, kFreeWayKnown, Rgb(1, 2, 2)},
        ColorRow{"last_line_without_line_end", "Shape=10,20,30", 13, Rgb(10, 20, 30), 0},
        ColorRow{"blank_inside_number_counts_as_digit", "FastRd=25 5,0,1\n", 2, Rgb(255, 0, 1), Rgb(170, 0, 1)},
        ColorRow{"outline_of_small_values", "ProvRd=2,1,0\n", 3, Rgb(2, 1, 0), Rgb(2, 1, 0)},
        ColorRow{"third_comma_keeps_building_blue", "ImpRd=1,2,3,4\n", 5, Rgb(1, 2, 34), Rgb(1, 2, 23)},
        ColorRow{"line_without_equals_spoils_next_name", "# colours\nFreeWay=9,9,9\n", 1, kFreeWayKnown, Rgb(1, 2, 2)},
        ColorRow{"huge_number_saturates", "HsienRd=99999999999999999999999999999,7,8\n", 4, Rgb(255, 7, 8),
                 Rgb(170, 5, 6)},
        ColorRow{"entry_past_outlines", "RdName=12,34,56\n", 14, Rgb(12, 34, 56), 0}),
    [](const ::testing::TestParamInfo<ColorRow>& info) { return std::string(info.param.name); });

TEST_F(ColorTableTest, KnownColoursSurviveAFileNamingOnlyOne) {
    LoadKnownColours();
    PutText("Water=1,2,3");
    LoadColorTable();
    EXPECT_EQ(GetWaterColor(), Rgb(1, 2, 3));
    EXPECT_EQ(GetColorEntry(0), Rgb(0, 1, 2));
    EXPECT_EQ(GetOutlineColor(0), Rgb(0, 1, 2));
}

TEST_F(ColorTableTest, SaveWritesCurrentColours) {
    LoadKnownColours();
    // The file written by the setup is removed first, so the text read back can only come from the
    // save.
    std::remove((dir_ + "/COLOR.INI").c_str());
    ASSERT_EQ(SaveColorTable(), 1);
    const Bytes written = Get("COLOR.INI");
    const std::string text(written.begin(), written.end());
    // The 17th character is the start of the second line, which shows that the next entry follows
    // directly after the line end.
    EXPECT_EQ(text.substr(0, 17), "AlleyRd=0,1,2\r\r\nF");
}

}  // namespace
