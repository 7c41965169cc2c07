/*
 * Checks reading, number conversion and writing of profile files, using real files on disk. Tables
 * of rows drive the parameterized tests: a row gives the starting bytes or text and the value,
 * bytes or error text expected after the call. The fixture classes hold no state, and each test
 * that touches a file makes its own temporary folder, so the order of tests does not matter. Files
 * are set up and compared through plain streams, not the profile functions, so a read and a write
 * that are wrong in the same way cannot cancel out. Single tests cover injected faults, folder
 * permissions, links and batch writes.
 */
#include "ProfileFile.h"
#include "io/FileIo.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vistrel;

namespace {

// Binary mode keeps "\r\n" and NUL bytes exactly as the row gives them. The stream closes on
// return, so the bytes are in the file before the next call opens it.
void WriteText(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Returns the raw bytes, line ends included. A file that cannot be opened gives an empty string,
// not an error.
std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The count is in units, not bytes: 300 times the two-byte "\xD0\x96" is 600 bytes but 300
// characters. A count of zero or less gives an empty string.
std::string Repeat(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

struct ReadRow {
    const char* name;
    // Held as a string with its own length so that a row can contain NUL bytes; such a row has to
    // pass the length itself, as NulEndsValue does with 12.
    std::optional<std::string> file;  // no file at all when empty
    const char* section;
    const char* key;
    std::string defaultValue;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type. Without it a failing row would be shown as a dump of its bytes.
void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }

class ProfileRead : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ProfileRead, GivesValueOrDefault) {
    const ReadRow& row = GetParam();
    testsupport::TempDir dir;
    const fs::path file = fs::path(dir.Path()) / "config.ini";
    // With std::nullopt the path is never created, which differs from an empty file.
    if (row.file) WriteText(file, *row.file);
    EXPECT_EQ(ReadProfileString(file, row.section, row.key, row.defaultValue), row.expected);
}

// Row names become part of the test names, so they must be unique and made of letters, digits or
// underscores. KeyOfASecondSameNamedSection pins that the search stays in the first match: "[s]"
// also matches S, but its B=2 is not found and the default comes back.
// LongNonAsciiValueCutByCharacters expects 259 two-byte characters, 518 bytes; a cut at 259 bytes
// would split a character in half.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileRead,
    ::testing::Values(
        ReadRow{"MissingFile", std::nullopt, "S", "A", "dflt", "dflt"},
        ReadRow{"MissingSection", "[T]\nA=1\n", "S", "A", "dflt", "dflt"},
        ReadRow{"MissingKey", "[S]\nB=1\n", "S", "A", "dflt", "dflt"},
        ReadRow{"KeyOfAnotherSection", "[T]\nA=1\n[S]\nB=2\n", "S", "A", "dflt", "dflt"},
        ReadRow{"KeyOfASecondSameNamedSection", "[S]\nA=1\n[T]\nX=1\n[s]\nB=2\nA=3\n", "S", "B", "dflt", "dflt"},
        ReadRow{"NamesIgnoreCase", "[globalkestrin]\nversion=1.2\n", "GlobalKestrin", "VERSION", "", "1.2"},
        ReadRow{"ValueTrimmed", "[S]\n  A  =  some text \t\n", "S", "A", "", "some text"},
        ReadRow{"DoubleQuotesRemoved", "[S]\nA=\" padded \"\n", "S", "A", "", " padded "},
        ReadRow{"SingleQuotesRemoved", "[S]\nA='x'\n", "S", "A", "", "x"},
        ReadRow{"UnmatchedQuoteKept", "[S]\nA=\"x'\n", "S", "A", "", "\"x'"},
        ReadRow{"EmptyValueIsNotDefault", "[S]\nA=\n", "S", "A", "dflt", ""},
        ReadRow{"CrlfFile", "[S]\r\nA=1\r\nB=two\r\n", "S", "B", "", "two"},
        ReadRow{"FirstOfDuplicates", "[S]\nA=1\nA=2\n", "S", "A", "", "1"},
        ReadRow{"CommentIsNoKey", "[S]\n;A=1\n#A=2\n", "S", "A", "dflt", "dflt"},
        ReadRow{"ByteOrderMark", "\xEF\xBB\xBF[S]\nA=1\n", "S", "A", "", "1"},
        ReadRow{"LongValueCut", "[S]\nA=" + Repeat("x", 300) + "\n", "S", "A", "", Repeat("x", 259)},
        ReadRow{"LongNonAsciiValueCutByCharacters", "[S]\nA=" + Repeat("\xD0\x96", 300) + "\n", "S", "A", "",
                Repeat("\xD0\x96", 259)},
        ReadRow{"LongDefaultCut", std::nullopt, "S", "A", Repeat("y", 270), Repeat("y", 259)},
        ReadRow{"NulEndsValue", std::string("[S]\nA=ab\0cd\n", 12), "S", "A", "", "ab"},
        ReadRow{"LastLineWithoutEnd", "[S]\nA=end", "S", "A", "", "end"},
        ReadRow{"BinaryJunk", std::string("\x00\xff\x13[S\n=\n\xfe", 10), "S", "A", "dflt", "dflt"}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntRow {
    const char* name;
    const char* text;
    int expected;
};

void PrintTo(const IntRow& row, std::ostream* os) { *os << row.name; }

class ProfileInt : public ::testing::TestWithParam<IntRow> {};

TEST_P(ProfileInt, ReadsLeadingDecimalDigits) { EXPECT_EQ(ProfileTextToInt(GetParam().text), GetParam().expected); }

// The too-large rows come in two sizes: 99999999999 exceeds int but fits in 64 bits, while the
// 23-digit numbers exceed 64 bits as well. Both must stop at the int limit on the side of their
// sign.
INSTANTIATE_TEST_SUITE_P(Rows, ProfileInt,
                         ::testing::Values(IntRow{"Letters", "abc", 0}, IntRow{"Negative", "-3", -3},
                                           IntRow{"LeadingBlanks", "  42", 42}, IntRow{"TrailingText", "12abc", 12},
                                           IntRow{"PlusSign", "+7", 7}, IntRow{"Empty", "", 0},
                                           IntRow{"SignOnly", "-", 0}, IntRow{"TooLarge", "99999999999", INT_MAX},
                                           IntRow{"TooSmall", "-99999999999", INT_MIN},
                                           IntRow{"TwentyThreeDigits", "12345678901234567890123", INT_MAX},
                                           IntRow{"TwentyThreeDigitsNegative", "-98765432109876543210987", INT_MIN},
                                           // 2^64 + 1: digits gathered without a bound wrap to 1.
                                           IntRow{"TwoToTheSixtyFourPlusOne", "18446744073709551617", INT_MAX}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WriteRow {
    const char* name;
    std::optional<std::string> before;
    ProfileValues writes;  // all to section "S"
    std::string after;
};

void PrintTo(const WriteRow& row, std::ostream* os) { *os << row.name; }

class ProfileWrite : public ::testing::TestWithParam<WriteRow> {};

TEST_P(ProfileWrite, ChangesOnlyWhatIsWritten) {
    const WriteRow& row = GetParam();
    testsupport::TempDir dir;
    const fs::path file = fs::path(dir.Path()) / "config.ini";
    if (row.before) WriteText(file, *row.before);
    // Each pair is a separate rewrite of the file, so later pairs work on the output of earlier
    // ones. The assertion ends the test at the first failed write.
    for (const auto& [key, value] : row.writes) {
        const ProfileStatus st = WriteProfileString(file, "S", key, value);
        ASSERT_TRUE(st) << st.what;
    }
    EXPECT_EQ(ReadText(file), row.after);
    // Building a map from a range keeps the first value of a repeated key, so the next loop
    // assigns again to let the last one win: A=1, B=2, A=3 ends as A=3, B=2. The map tells upper
    // from lower case, so a row must not write one key in two spellings.
    std::map<std::string, std::string> last(row.writes.begin(), row.writes.end());
    for (const auto& [key, value] : row.writes) last[key] = value;
    // The default "?" tells a key that is missing from one that is present but empty, which the
    // EmptyValueKeepsKey row needs.
    for (const auto& [key, value] : last) EXPECT_EQ(ReadProfileString(file, "S", key, "?"), value) << key;
    // Nothing but the new file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(dir.Path())), fs::directory_iterator()), 1);
}

// Values that reading would alter get a pair of quotes: " x " would lose its blanks, and "q" its
// own quotes. A replaced value keeps everything up to the equals sign, so "  Key = 1" becomes "
// Key =2". A last line without a full line end is completed first: "A=v\r" gains "\n" before N=1
// is added, and that new line ends in plain "\n".
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileWrite,
    ::testing::Values(
        WriteRow{"CreatesFile", std::nullopt, {{"A", "1"}}, "[S]\nA=1\n"},
        WriteRow{"KeysInOrderOfFirstWriting", std::nullopt, {{"A", "1"}, {"B", "2"}, {"A", "3"}}, "[S]\nA=3\nB=2\n"},
        WriteRow{"NewKeyAtEndOfItsSection", "[S]\nA=1\n\n[T]\nX=1\n", {{"B", "2"}}, "[S]\nA=1\nB=2\n\n[T]\nX=1\n"},
        WriteRow{"MissingSectionAppended", "[T]\nX=1", {{"A", "1"}}, "[T]\nX=1\n[S]\nA=1\n"},
        WriteRow{"CommentsAndOtherSectionsKept",
                 "; top\n[T]\nX=1\n[S]\n; note\nA=1\n; tail\n",
                 {{"A", "2"}},
                 "; top\n[T]\nX=1\n[S]\n; note\nA=2\n; tail\n"},
        WriteRow{"CrlfKept", "[S]\r\nA=1\r\n", {{"B", "2"}}, "[S]\r\nA=1\r\nB=2\r\n"},
        WriteRow{"LastLineEndsWithCarriageReturnOnly", "[S]\nA=v\r", {{"N", "1"}}, "[S]\nA=v\r\nN=1\n"},
        WriteRow{"OnlyLineEndIsCarriageReturn", "[S]\r", {{"N", "1"}}, "[S]\r\nN=1\n"},
        WriteRow{"SpellingOfExistingNamesKept", "[s]\n  Key = 1\n", {{"KEY", "2"}}, "[s]\n  Key =2\n"},
        WriteRow{"EmptyValueKeepsKey", "[S]\nA=1\n", {{"A", ""}}, "[S]\nA=\n"},
        WriteRow{"PaddedValueQuoted", std::nullopt, {{"A", " x "}}, "[S]\nA=\" x \"\n"},
        WriteRow{"QuotedValueQuotedAgain", std::nullopt, {{"A", "\"q\""}}, "[S]\nA=\"\"q\"\"\n"},
        WriteRow{"NonAsciiValue", std::nullopt, {{"P", "/media/Снимки/写真/"}}, "[S]\nP=/media/Снимки/写真/\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The prepare member is a plain function pointer, so the lambdas in the rows cannot capture
// anything; all they need comes from the folder argument.
struct FailRow {
    const char* name;
    // Prepares the folder; returns the file to write.
    fs::path (*prepare)(const fs::path& dir);
    const char* key;
    const char* value;
    const char* whatContains;
};

void PrintTo(const FailRow& row, std::ostream* os) { *os << row.name; }

class ProfileWriteFailure : public ::testing::TestWithParam<FailRow> {};

TEST_P(ProfileWriteFailure, IsReportedAndLeavesFileAlone) {
    const FailRow& row = GetParam();
    testsupport::TempDir dir;
    const fs::path file = row.prepare(fs::path(dir.Path()));
    std::error_code ec;
    // The error_code overload gives false for a missing path instead of throwing. It is also false
    // for a folder, so only rows that start with a regular file have their bytes compared
    // afterwards.
    const bool existed = fs::is_regular_file(file, ec);
    const std::string before = existed ? ReadText(file) : "";
    const ProfileStatus st = WriteProfileString(file, "S", row.key, row.value);
    EXPECT_FALSE(st);
    EXPECT_NE(st.what.find(row.whatContains), std::string::npos) << st.what;
    if (existed) {
        EXPECT_EQ(ReadText(file), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProfileWriteFailure,
                         ::testing::Values(FailRow{"ReadOnlyFile",
                                                   [](const fs::path& d) {
                                                       WriteText(d / "config.ini", "[S]\nA=1\n");
                                                       // Replacing a file by rename needs write permission
                                                       // on the folder, not on the file, so the rename
                                                       // alone would not be stopped by these bits. The
                                                       // refusal has to come from looking at the file's
                                                       // permissions.
                                                       fs::permissions(d / "config.ini",
                                                                       fs::perms::owner_read | fs::perms::group_read);
                                                       return d / "config.ini";
                                                   },
                                                   "A", "2", "read-only"},
                                           FailRow{"MissingFolder",
                                                   [](const fs::path& d) { return d / "no-such" / "config.ini"; }, "A",
                                                   "1", "no-such"},
                                           FailRow{"PathIsFolder",
                                                   [](const fs::path& d) {
                                                       fs::create_directory(d / "config.ini");
                                                       return d / "config.ini";
                                                   },
                                                   "A", "1", "not a regular file"},
                                           FailRow{"ValueWithLineBreak",
                                                   [](const fs::path& d) {
                                                       // Written as it stands, the value "1\n[X]" would add
                                                       // a line that reads as a section header.
                                                       WriteText(d / "config.ini", "[S]\nA=1\n");
                                                       return d / "config.ini";
                                                   },
                                                   "A", "1\n[X]", "line break"},
                                           FailRow{"KeyWithEquals",
                                                   [](const fs::path& d) {
                                                       WriteText(d / "config.ini", "[S]\nA=1\n");
                                                       return d / "config.ini";
                                                   },
                                                   "A=B", "1", "key name"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write or close that fails (a full card, a late error of the file system) is reported; the
// file keeps its bytes and no temporary file stays beside it.
TEST(ProfileWriteFault, ReportedWithTheFileUnchanged) {
    // The edge text only labels failure messages. The second row leaves the error at the plan's
    // default, and the check below takes it from the plan, so the two stay in step.
    struct Row {
        const char* edge;
        FileFaultPlan plan;
    } rows[] = {
        {"write_fails", {.failingWrite = 1, .error = ENOSPC}},
        {"close_fails", {.failingClose = 1}},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        const fs::path file = dir / "config.ini";
        WriteText(file, "[S]\nA=1\n");
        // Set after the starting file is written, and ended with the loop body, so each row runs
        // under its own plan.
        ScopedFileFault fault(row.plan);
        const ProfileStatus st = WriteProfileString(file, "S", "A", "2");
        EXPECT_FALSE(st) << row.edge;
        EXPECT_NE(st.what.find(std::strerror(row.plan.error)), std::string::npos) << row.edge << ": " << st.what;
        EXPECT_NE(st.what.find("config.ini"), std::string::npos) << row.edge << ": " << st.what;
        EXPECT_EQ(ReadText(file), "[S]\nA=1\n") << row.edge;
        // Exactly one entry means config.ini alone; a leftover temporary file would make it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1) << row.edge;
    }
}

TEST(ProfileWriteFolder, ReadOnlyFolderReported) {
    // Permission bits do not hold back the superuser, so the write would succeed there.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
    testsupport::TempDir dir;
    const fs::path sub = fs::path(dir.Path()) / "ro";
    fs::create_directory(sub);
    WriteText(sub / "config.ini", "[S]\nA=1\n");
    // The execute bit stays so that the file inside can still be opened for the final read.
    // Without the write bit no new file can be created beside it, although config.ini itself is
    // writable.
    fs::permissions(sub, fs::perms::owner_read | fs::perms::owner_exec);
    const ProfileStatus st = WriteProfileString(sub / "config.ini", "S", "A", "2");
    EXPECT_FALSE(st);
    EXPECT_EQ(ReadProfileString(sub / "config.ini", "S", "A", ""), "1");
}

TEST(ProfileWriteFileKind, LinkAndPermissionsSurviveRewrite) {
    testsupport::TempDir dir;
    const fs::path real = fs::path(dir.Path()) / "real.ini";
    const fs::path link = fs::path(dir.Path()) / "config.ini";
    WriteText(real, "[S]\nA=1\n");
    // Set explicitly so that the final check notices a replacement file created with other default
    // permissions.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    // The link target is a bare file name, which is resolved from the link's own folder.
    fs::create_symlink(real.filename(), link);
    ASSERT_TRUE(WriteProfileString(link, "S", "A", "2"));
    // A rename onto the link's own path would leave a regular file here and the old value in
    // real.ini, so the write has to follow the link first.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(real), "[S]\nA=2\n");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ProfileWriteBatch, NonAsciiFolderAndAllKeysAtOnce) {
    testsupport::TempDir dir;
    const fs::path sub = fs::path(dir.Path()) / "Программа 程序";
    fs::create_directory(sub);
    const fs::path file = sub / "config.ini";
    ASSERT_TRUE(WriteProfileValues(file, "S", {{"A", "1"}, {"B", "2"}}));
    ASSERT_TRUE(WriteProfileInt(file, "S", "C", -3));
    EXPECT_EQ(ReadText(file), "[S]\nA=1\nB=2\nC=-3\n");
    EXPECT_EQ(ReadProfileInt(file, "S", "C", 0), -3);
    // D was never written, so 17 has to survive the trip through decimal text and back.
    EXPECT_EQ(ReadProfileInt(file, "S", "D", 17), 17);
}

}  // namespace
