/*
 * Checks the text form of the event index, one line per entry with a file number and a block
 * number, from single lines up to whole files. The parse table settles which lines are accepted
 * and what a refused one leaves behind. The file tests work in a temporary folder of their own and
 * cover rewriting, a failed write, a stop request and the reading limits.
 */
#include "rec/EventIndFile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "SegmentTestSupport.h"

namespace {

// The entry is compared only when ok is true; refused rows leave it empty.
struct ParseCase {
    const char* name;
    const char* line;
    bool ok;
    EventIndEntry entry;
};

void PrintTo(const ParseCase& row, std::ostream* os) { *os << row.name; }

class ParsesLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsesLine, AsTheRecorderWritesIt) {
    const ParseCase& c = GetParam();
    // No accepted row yields -7, so a refused line that still wrote to the entry would show.
    EventIndEntry entry{-7, -7};
    EXPECT_EQ(EventIndFile::ParseLine(c.line, entry), c.ok);
    if (c.ok)
        EXPECT_EQ(entry, c.entry);
    else
        EXPECT_EQ(entry, (EventIndEntry{-7, -7}));
}

// A lone number is a block of file 0, which is why "-1" is refused while "-1 5" passes: file codes
// -1 to -4 are allowed, but a block lies between 0 and 2147483647.
INSTANTIATE_TEST_SUITE_P(
    EventIndFile, ParsesLine,
    ::testing::Values(
        ParseCase{"FileAndBlock", "2 500", true, {2, 500}}, ParseCase{"NoSpaceIsBlockOfFileZero", "40", true, {0, 40}},
        ParseCase{"CarriageReturn", "1 7\r", true, {1, 7}}, ParseCase{"PlusSign", "+1 +7", true, {1, 7}},
        ParseCase{"LargestBlock", "0 2147483647", true, {0, 2147483647}},
        ParseCase{"BlockOverflows", "0 2147483648", false, {}}, ParseCase{"FileCodeRangeStart", "-1 5", true, {-1, 5}},
        ParseCase{"FileCodePrevious", "-4 5", true, {-4, 5}}, ParseCase{"NegativeFileThatIsNoCode", "-5 5", false, {}},
        ParseCase{"PlusBeforeMinus", "+-1 5", false, {}}, ParseCase{"NegativeWithoutSpaceIsABlock", "-1", false, {}},
        ParseCase{"NegativeBlock", "1 -5", false, {}}, ParseCase{"TrailingLetters", "1 2x", false, {}},
        ParseCase{"LetterFile", "a 2", false, {}}, ParseCase{"ThirdNumber", "1 2 3", false, {}},
        ParseCase{"OnlySpace", " ", false, {}}, ParseCase{"Empty", "", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

TEST(EventIndFile, RewriteReplacesTheFileAndKeepsItsRights) {
    testsupport::TempDir folder;
    const std::string path = folder.File("EVENTIND");
    segtest::WriteText(path, "junk\n9 9\n");
    // Rights unlike the usual 0644 of a new file, so that the check below can tell kept rights
    // from default ones.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(EventIndFile::Write(path, {{0, 40}, {2, 7}}));
    EXPECT_EQ(segtest::ReadText(path), "0 40\n2 7\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The folder must hold the one name only, so a helper file left over from the rewrite would
    // fail here.
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"EVENTIND"});
    EXPECT_TRUE(EventIndFile::HoldsExactly(path, {{0, 40}, {2, 7}}));
    // One entry too few and, below, one too many: a matching beginning is not enough.
    EXPECT_FALSE(EventIndFile::HoldsExactly(path, {{0, 40}}));
    EXPECT_FALSE(EventIndFile::HoldsExactly(path, {{0, 40}, {2, 7}, {2, 8}}));
}

TEST(EventIndFile, FailedRewriteLeavesNothingBehind) {
    testsupport::TempDir folder;
    std::string error;
    // The parent folder does not exist, so the write cannot succeed, and it must not create that
    // folder either.
    EXPECT_FALSE(EventIndFile::Write(folder.File("missing/EVENTIND"), {{0, 1}}, &error));
    EXPECT_NE(error, "");
    EXPECT_TRUE(FolderNames(folder.Path()).empty());
}

TEST(EventIndFile, ReadStopsWhenAsked) {
    testsupport::TempDir folder;
    const std::string path = folder.File("EVENTIND");
    segtest::WriteText(path, "0 1\n0 2\n");
    std::vector<EventIndEntry> entries;
    // The callback asks for a stop at its first call. The read after it must still give exactly
    // two entries, with nothing doubled.
    EXPECT_EQ(EventIndFile::Read(path, entries, [] { return true; }), EventIndFile::ReadStatus::Stopped);
    EXPECT_EQ(EventIndFile::Read(path, entries), EventIndFile::ReadStatus::Ok);
    EXPECT_EQ(entries, (std::vector<EventIndEntry>{{0, 1}, {0, 2}}));
    EXPECT_EQ(EventIndFile::Read(folder.File("none"), entries), EventIndFile::ReadStatus::CannotOpen);
    // Linux lets a folder be opened for reading and fails only at the read itself, so this case
    // needs its own check.
    EXPECT_EQ(EventIndFile::Read(folder.Path(), entries), EventIndFile::ReadStatus::CannotOpen);
}

TEST(EventIndFile, ReadBoundsLinesAndLineLength) {
    testsupport::TempDir folder;
    const std::string path = folder.File("EVENTIND");
    segtest::WriteText(path, "0 1\n" + std::string(30, '5') + "\n0 2\nx\n0 3\n0 4\n");
    std::vector<EventIndEntry> entries;
    // Dropped lines use up the limit of five as well: the long one is the second and "x" the
    // fourth, which makes "0 3" the fifth and last.
    ASSERT_EQ(EventIndFile::Read(path, entries, {}, EventIndLimits{5, 16}), EventIndFile::ReadStatus::Ok);
    // The long line is dropped, the sixth line is past the limit.
    EXPECT_EQ(entries, (std::vector<EventIndEntry>{{0, 1}, {0, 2}, {0, 3}}));
}

}  // namespace
