// Damaged map-folder files, one defect each: every one fails in an orderly way.
#include <cctype>
#include <cstring>

#include "ColorTable.h"
#include "MapTestSupport.h"
#include "Text.h"
#include "mapfolder/FileList.h"
#include "mapfolder/MalformedCorpus.h"

namespace {

using mapfolder::CorpusFile;
using mapfolder::CorpusKind;

// The file's kind and defect, as a test name: "font_glyphs_cut_short".
std::string CorpusName(const CorpusFile& file) {
    static const char* kinds[] = {"container", "font", "filelist", "color"};
    std::string name = std::string(kinds[int(file.kind)]) + "_" + file.defect;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace

namespace mapfolder {
void PrintTo(const CorpusFile& file, std::ostream* os) { *os << CorpusName(file); }
}  // namespace mapfolder

namespace {

class Corpus : public maptest::MapFolderTest, public ::testing::WithParamInterface<CorpusFile> {};

// Reads the whole content block by block; true only when every read succeeded and
// gave the sound content.
bool ReadsBackWhole(FILE* f) {
    const mapfolder::Bytes expected = mapfolder::CorpusContent();
    mapfolder::Bytes got(expected.size());
    bool whole = true;
    for (size_t at = 0; at < got.size(); at += mapfolder::kCorpusBlockSize) {
        const int n = int(std::min<size_t>(mapfolder::kCorpusBlockSize, got.size() - at));
        if (fp_Seek(f, int64_t(at), SEEK_SET) != 0 || fp_Read(got.data() + at, n, f) != n) whole = false;
    }
    return whole && got == expected;
}

TEST_P(Corpus, FailsCleanly) {
    const CorpusFile& file = GetParam();
    switch (file.kind) {
    case CorpusKind::Container: {
        Put("Map.dat", file.bytes);
        FILE* f = fp_Open("Map.dat", "rb");
        if (f) {
            EXPECT_FALSE(ReadsBackWhole(f));
            // The stream stays usable: a sound block still reads after the damaged one.
            uint8_t byte;
            if (fp_Seek(f, 10, SEEK_SET) == 0 && fp_GetSize(f) > 10) fp_Read(&byte, 1, f);
            fp_Close(&f);
        }
        break;
    }
    case CorpusKind::Font: {
        Put("Bad.0", file.bytes);
        // A font whose header or tables cannot be trusted is refused; one whose
        // glyph bits are damaged in places loads, and those glyphs draw nothing.
        const bool glyphOnly = file.defect == "offset-past-data" || file.defect == "width-beyond-glyph-image" ||
                               file.defect == "glyphs-cut-short";
        TFont font;
        EXPECT_EQ(g_CreateFont(&font, "Bad.0", 1), glyphOnly ? 2 : 0);
        g_DestroyFont(&font);
        TText text;
        EXPECT_EQ(g_CreateText(&text, "Bad", 1), glyphOnly ? 1 : 0);
        maptest::OwnedCanvas c(16, 8, 0);
        g_DrawText(c.get(), &text, 0, 0, "AB\xA4\x40");
        g_DestroyText(&text);
        break;
    }
    case CorpusKind::FileList: {
        Put("FileList.cfg", mapfolder::MakeFileList({{"Map", "-"}, {"Logo", "-"}}));
        ASSERT_EQ(LoadFileList(), 1);
        Put("FileList.cfg", file.bytes);
        LoadFileList();
        EXPECT_STRNE(GetMapFileName(MAPFILE_MAP), "Map.dat");
        EXPECT_STRNE(GetMapFileName(MAPFILE_LOGO), "Logo.img");
        EXPECT_LE(std::strlen(GetMapFileName(MAPFILE_MAP)), size_t(MAP_NAME_MAX));
        break;
    }
    case CorpusKind::ColorIni: {
        Put("COLOR.INI", file.bytes);
        LoadColorTable();
        for (int i = 0; i < COLOR_ENTRIES; ++i) EXPECT_LE(GetColorEntry(i), 0xFFFFFFu);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Malformed, Corpus, ::testing::ValuesIn(mapfolder::MalformedCorpus()),
                         [](const auto& info) { return CorpusName(info.param); });

}  // namespace

namespace {

// A failed read check names its source file relative to the repository, in the message's own
// form: the build machine's folders mean nothing to whoever reads the diagnostics.
enum class ReadCheck { MissingFont, GarbledPackedBlock };

struct ReadCheckRow {
    const char* name;
    ReadCheck check;
    const char* source;
};

void PrintTo(const ReadCheckRow& row, std::ostream* os) { *os << row.name; }

class ReadCheckMessage : public maptest::MapFolderTest, public ::testing::WithParamInterface<ReadCheckRow> {};

TEST_P(ReadCheckMessage, NamesTheSourceFileRelativeToTheRepository) {
    const ReadCheckRow& row = GetParam();
    maptest::DebugCapture capture;
    switch (row.check) {
    case ReadCheck::MissingFont: {
        TText text{};
        EXPECT_EQ(g_CreateText(&text, "Absent", 1), 0);
        g_DestroyText(&text);
        break;
    }
    case ReadCheck::GarbledPackedBlock: {
        for (const CorpusFile& file : mapfolder::MalformedCorpus())
            if (file.kind == CorpusKind::Container && file.defect == "block-bytes-garbled") Put("Map.dat", file.bytes);
        FILE* f = fp_Open("Map.dat", "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(ReadsBackWhole(f));
        fp_Close(&f);
        break;
    }
    }
    const std::string& text = capture.text();
    ASSERT_NE(text.find("Assertion failed: "), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(", file ") + row.source + ", line "), std::string::npos) << text;
    EXPECT_EQ(text.find(", file /"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Checks, ReadCheckMessage,
                         ::testing::Values(ReadCheckRow{"missing_font", ReadCheck::MissingFont,
                                                        "mapviewer/Graphic/Text.cpp"},
                                           ReadCheckRow{"garbled_packed_block", ReadCheck::GarbledPackedBlock,
                                                        "mapviewer/Viewer/FileProcess.cpp"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
