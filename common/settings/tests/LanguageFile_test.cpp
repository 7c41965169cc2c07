/*
 * Tests the language file reader at two levels: Parse on bytes held in memory, and Load on paths
 * in a temporary folder. Parse gives null and an error text when the first line is not the
 * expected one; after a good first line, a bad row is dropped and counted as a problem while the
 * rows after it are still read. Load adds the checks on the kind and size of the file.
 */
#include "LanguageFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <ostream>
#include <string>

#include "SettingsTestSupport.h"

using namespace settingstest;

namespace {

const std::string kHead = std::string(LanguageFile::kMagic) + "\n";

// `texts` and `problems` are compared only when isLanguageFile is true, since otherwise there is
// no object to ask.
struct ParseRow {
    const char* name;
    std::string bytes;
    bool isLanguageFile;
    std::map<unsigned, std::string> texts;
    std::size_t problems;
};

void PrintTo(const ParseRow& row, std::ostream* os) { *os << row.name; }

class LanguageFileParse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(LanguageFileParse, KeepsGoodRowsOnly) {
    const ParseRow& row = GetParam();
    std::string error;
    const auto file = LanguageFile::Parse(row.bytes, &error);
    ASSERT_EQ(file != nullptr, row.isLanguageFile) << error;
    if (!file) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(file->Texts(), row.texts);
    EXPECT_EQ(file->Problems().size(), row.problems);
}

// "101\t" takes 4 bytes, so kMaxLineBytes - 4 characters of text fill a line exactly and one more
// exceeds the limit; the newline is not counted. 18446744073709551717 is 2^64 + 101 and would
// become id 101 if the number wrapped. In InvalidUtf8, C3 lacks its continuation byte and ED A0 80
// encodes a surrogate. The explicit lengths 8 and 15 keep the zero bytes inside the strings.
INSTANTIATE_TEST_SUITE_P(
    Rows, LanguageFileParse,
    ::testing::Values(
        ParseRow{"PlainRows",
                 kHead + "101\tÜber Vistrel\n130 Formatieren\n",
                 true,
                 {{101, "Über Vistrel"}, {130, "Formatieren"}},
                 0},
        ParseRow{"CrlfAndByteOrderMark",
                 "\xEF\xBB\xBF" + std::string(LanguageFile::kMagic) + "\r\n101\tA\r\n",
                 true,
                 {{101, "A"}},
                 0},
        ParseRow{"CommentsAndBlankLines", kHead + "# note\n\n   \n  101  A b  \n", true, {{101, "A b  "}}, 0},
        ParseRow{
            "Escapes", kHead + "145\t\\sYes\\tNo\\nLine\\\\end\\r\\s\n", true, {{145, " Yes\tNo\nLine\\end\r "}}, 0},
        ParseRow{"EmptyTextIsMissing", kHead + "101\n102\t\n", true, {}, 0},
        ParseRow{"FirstRowOfAnIdWins", kHead + "101\tfirst\n101\tsecond\n", true, {{101, "first"}}, 0},
        ParseRow{"UnterminatedEscape",
                 kHead + "101\tgood\n102\tbad\\\n103\tgood too\n",
                 true,
                 {{101, "good"}, {103, "good too"}},
                 1},
        ParseRow{"UnknownEscape", kHead + "101\t\\q\n", true, {}, 1},
        ParseRow{"HugeLine",
                 kHead + "101\t" + std::string(LanguageFile::kMaxLineBytes, 'x') + "\n102\tafter\n",
                 true,
                 {{102, "after"}},
                 1},
        ParseRow{"LineOfExactlyTheLimit",
                 kHead + "101\t" + std::string(LanguageFile::kMaxLineBytes - 4, 'x') + "\n",
                 true,
                 {{101, std::string(LanguageFile::kMaxLineBytes - 4, 'x')}},
                 0},
        ParseRow{"LineOneByteOverTheLimit",
                 kHead + "101\t" + std::string(LanguageFile::kMaxLineBytes - 3, 'x') + "\n102\tafter\n",
                 true,
                 {{102, "after"}},
                 1},
        ParseRow{"IdOfTwoToTheSixtyFourPlus101", kHead + "18446744073709551717\twrapped\n", true, {}, 1},
        ParseRow{"InvalidUtf8", kHead + "101\t\xc3\x28\n102\t\xed\xa0\x80\n103\tok\n", true, {{103, "ok"}}, 2},
        ParseRow{"BadIds",
                 kHead + "0\tzero\n65536\ttoo big\n99999999999999999999\tlong\n12a\tletters\n-5\tneg\n",
                 true,
                 {},
                 5},
        ParseRow{"NulInText", kHead + std::string("101\ta\0b\n", 8), true, {}, 1},
        ParseRow{"BinaryJunk", std::string("MZ\x90\x00\x03\x00\xff\xfe\n101\tA\n", 15), false, {}, 0},
        ParseRow{"WrongMagic", "VISTREL-LANG 2\n101\tA\n", false, {}, 0}, ParseRow{"Empty", "", false, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// One error string serves all the calls, so the message checks rely on each failing Load to set it
// anew.
TEST(LanguageFileLoad, RefusesWhatIsNoRegularFileOrTooLarge) {
    testsupport::TempDir tmp;
    std::string error;
    EXPECT_EQ(LanguageFile::Load((tmp.Path() + "/") + "missing.dll", &error), nullptr);
    EXPECT_NE(error.find("missing.dll"), std::string::npos) << error;

    fs::create_directory(tmp / "folder.dll");
    EXPECT_EQ(LanguageFile::Load((tmp.Path() + "/") + "folder.dll", &error), nullptr);

    // Opening a pipe for reading normally waits for a writer, and none exists here: a Load that
    // simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo(((tmp.Path() + "/") + "pipe.dll").c_str(), 0600), 0);
    EXPECT_EQ(LanguageFile::Load((tmp.Path() + "/") + "pipe.dll", &error), nullptr);

    // The content has a valid first line followed by comments, and the loop stops just past
    // kMaxFileBytes, so size is the reason for refusal. The check for "too large" confirms it.
    std::string big = kHead;
    while (big.size() <= LanguageFile::kMaxFileBytes) big += "# " + std::string(1000, 'x') + "\n";
    WriteText(tmp / "big.dll", big);
    EXPECT_EQ(LanguageFile::Load((tmp.Path() + "/") + "big.dll", &error), nullptr);
    EXPECT_NE(error.find("too large"), std::string::npos) << error;

    WriteText(tmp / "ok.dll", kHead + "101\tA\n");
    const auto ok = LanguageFile::Load((tmp.Path() + "/") + "ok.dll", &error);
    ASSERT_NE(ok, nullptr) << error;
    EXPECT_EQ(ok->Text(101), "A");
    // An id without a row gives an empty text, not an error.
    EXPECT_EQ(ok->Text(102), "");
}

}  // namespace
