/*
 * Runs the rate file and clock file functions on temporary folders used as cards and compares the
 * bytes left on disk. Table rows carry an `edge` name that is streamed into the expectations, so a
 * failure tells which row broke. Rows that touch the disk get a temporary folder of their own, so
 * nothing passes from one row to the next. The last two groups inject write faults and plant
 * symbolic links, and there the point is what must stay unchanged.
 */
#include "CardFiles.h"
#include "io/FileIo.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;
using vistrel::CardFileResult;

namespace {

// Reads the fields as UTC whatever TZ says, which the rows with a foreign zone rely on; mktime
// would shift them. The year counts from 1900 and the month from 0, so December 2009 is stored as
// 109 and 11.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return ::timegm(&t);
}

// Keeps line ends and other bytes as they are, so a stray "\n" after the text fails a comparison.
std::string ReadText(const fs::path& p) {
    const auto bytes = testsupport::ReadBytes(p);
    return {bytes.begin(), bytes.end()};
}

// Sets TZ for one scope.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The text is copied before setenv runs, because setenv may invalidate the pointer that
        // getenv returned.
        const char* old = std::getenv("TZ");
        m_old = old ? old : "";
        // An unset TZ is kept apart from an empty one: unset means the system's local zone, so it
        // has to be removed again and not set to "".
        m_had = old != nullptr;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // tzset follows the restore so that the C library's zone data go back together with the
    // variable.
    ~ScopedTimeZone() {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_had;
};

}  // namespace

TEST(TimeConfigTest, LineIsUtcTwoMinutesLaterWithCarries) {
    // The carry rows add 120 seconds: 23:58:30 on 28 February 2012 becomes 00:00:30 on the 29th,
    // written 022900002012. 09:58:59 becomes 10:00:59 and is written as 1000, so the seconds are
    // cut and not rounded. "local_zone_ignored" takes the instant of "plain" in a zone eight hours
    // ahead and must give the same line.
    struct Row {
        const char* edge;
        std::time_t now;
        const char* zone;
        const char* line;
    } rows[] = {
        {"plain", Utc(2009, 12, 29, 8, 5, 30), "UTC", "date 122908072009; hwclock -w"},
        {"year_end_carry", Utc(2009, 12, 31, 23, 59, 0), "UTC", "date 010100012010; hwclock -w"},
        {"hour_carry_seconds_dropped", Utc(2010, 3, 7, 9, 58, 59), "UTC", "date 030710002010; hwclock -w"},
        {"leap_day_carry", Utc(2012, 2, 28, 23, 58, 30), "UTC", "date 022900002012; hwclock -w"},
        {"local_zone_ignored", Utc(2009, 12, 29, 8, 5, 30), "Asia/Shanghai", "date 122908072009; hwclock -w"},
        {"leading_zeros", Utc(2001, 1, 2, 3, 2, 0), "America/New_York", "date 010203042001; hwclock -w"},
    };
    for (const Row& row : rows) {
        // Lives for one row, so the next row saves and changes the original zone again.
        ScopedTimeZone zone(row.zone);
        EXPECT_EQ(TimeConfigLine(row.now), row.line) << row.edge;
    }
}

TEST(TimeConfigTest, FileHoldsOnlyTheLineAndFoldersAreMade) {
    testsupport::TempDir card;
    // An existing, longer file of another case is replaced by exactly the one line.
    fs::create_directories(card / "SYSTEM" / "programs" / "UPDATES");
    // The line has 29 characters, so a file overwritten without being shortened would still show
    // 171 of these 200 bytes.
    testsupport::WriteBytes(card / "SYSTEM" / "programs" / "UPDATES" / "TIME.CFG", std::vector<std::uint8_t>(200, 'x'));
    const CardFileResult result = WriteTimeConfigFile(card.Path(), Utc(2009, 12, 31, 23, 59, 0));
    ASSERT_TRUE(result.ok) << result.what;
    EXPECT_EQ(ReadText(card / "SYSTEM" / "programs" / "UPDATES" / "TIME.CFG"), "date 010100012010; hwclock -w");
    // Three folders and one file. A second folder in another spelling or a left-over temporary
    // file would raise the number.
    EXPECT_EQ(testsupport::ListNames(card.Path()).size(), 4u);

    // With nothing to match on the card, the folders and the file get the standard spelling.
    testsupport::TempDir blank;
    ASSERT_TRUE(WriteTimeConfigFile(blank.Path(), Utc(2009, 12, 29, 8, 5, 30)).ok);
    EXPECT_EQ(ReadText(blank / "System" / "Programs" / "Updates" / "time.cfg"), "date 122908072009; hwclock -w");
}

TEST(RecordRateTest, ReadsTheLeadingNumberOfTheFirstLine) {
    // Index 0 stands both for 30 and for a rate that is not in the list, so the rate is checked
    // beside it: 15 is read as 15 but gives position 0. A number too large for int ends at the int
    // maximum. "\n25" gives 0 because the line end closes the first line and is not skipped as a
    // blank.
    struct Row {
        const char* edge;
        const char* content;  // null: no file
        int rate;
        int index;
    } rows[] = {
        {"digits", "25", 25, 1},
        {"digits_and_line_end", "25\n", 25, 1},
        {"digits_and_crlf", "20\r\n", 20, 2},
        {"leading_blanks", "  10", 10, 3},
        {"trailing_text", "5fps", 5, 4},
        {"letters", "abc", 0, 0},
        {"empty_file", "", 0, 0},
        {"number_not_in_list", "15", 15, 0},
        {"negative", "-4", -4, 0},
        {"huge_number", "99999999999999999999", 2147483647, 0},
        {"second_line_ignored", "\n25", 0, 0},
        {"no_file", nullptr, 0, 0},
    };
    for (const Row& row : rows) {
        testsupport::TempDir card;
        fs::create_directories(card / "System" / "Programs");
        // "no_file" still has its folders, so it tests a missing file only, while "" makes a file
        // of zero bytes.
        if (row.content)
            testsupport::WriteBytes(card / "System" / "Programs" / "RecRate",
                                    std::vector<std::uint8_t>(row.content, row.content + std::strlen(row.content)));
        const int rate = ReadRecordRate(card.Path());
        EXPECT_EQ(rate, row.rate) << row.edge;
        EXPECT_EQ(RateToIndex(rate), row.index) << row.edge;
    }
}

TEST(RecordRateTest, FindsNamesOfAnyCaseAndToleratesMissingFolders) {
    testsupport::TempDir card;
    EXPECT_EQ(ReadRecordRate(card.Path()), 0);
    // An empty root path has to give 0 as well, not an exception.
    EXPECT_EQ(ReadRecordRate(fs::path()), 0);
    fs::create_directories(card / "system" / "PROGRAMS");
    testsupport::WriteBytes(card / "system" / "PROGRAMS" / "recrate", {'4'});
    EXPECT_EQ(ReadRecordRate(card.Path()), 4);
}

TEST(RecordRateTest, PositionsWriteTheirRateText) {
    struct Row {
        const char* edge;
        int position;
        const char* text;
    } rows[] = {
        {"standard_speed", 0, "30"},
        {"p25", 1, "25"},
        {"p20", 2, "20"},
        {"p10", 3, "10"},
        {"p5", 4, "5"},
        {"p4", 5, "4"},
        {"p2", 6, "2"},
        {"p1", 7, "1"},
        {"past_the_end", 8, "30"},
        {"negative", -1, "30"},
    };
    // Goes the whole way round: position 8 writes "30", which reads back as 30, maps to 0 and
    // gives "30" again. Positions outside the list therefore come back as position 0.
    for (const Row& row : rows) {
        testsupport::TempDir card;
        const CardFileResult result = WriteRecordRateFile(card.Path(), IndexToRateText(row.position));
        ASSERT_TRUE(result.ok) << row.edge << ": " << result.what;
        EXPECT_EQ(ReadText(card / "System" / "Programs" / "RecRate"), row.text) << row.edge;
        const int rate = ReadRecordRate(card.Path());
        EXPECT_EQ(IndexToRateText(RateToIndex(rate)), row.text) << row.edge;
    }
}

TEST(RecordRateTest, FailedWriteIsReported) {
    testsupport::TempDir card;
    fs::create_directories(card / "System");
    // The folder can be neither opened nor created under this name, so the write has to fail with
    // a text.
    testsupport::WriteBytes(card / "System" / "Programs", {'x'});  // a file where the folder should be
    const CardFileResult result = WriteRecordRateFile(card.Path(), "25");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.what.empty());
}

namespace {

// A failed write or close of either card file is reported; the file on the card keeps its bytes
// and no temporary file stays beside it.
TEST(CardFileWriteTest, FaultIsReportedWithTheFileUnchanged) {
    struct Row {
        const char* edge;
        // The close rows set no error of their own; the expected text then comes from the plan's
        // default error.
        FileFaultPlan plan;
        bool timeConfig;  // time.cfg, else RecRate
    } rows[] = {
        {"rec_rate_write_fails", {.failingWrite = 1, .error = ENOSPC}, false},
        {"rec_rate_close_fails", {.failingClose = 1}, false},
        {"time_cfg_write_fails", {.failingWrite = 1, .error = ENOSPC}, true},
        {"time_cfg_close_fails", {.failingClose = 1}, true},
    };
    for (const Row& row : rows) {
        testsupport::TempDir card;
        const fs::path folder =
            row.timeConfig ? card / "System" / "Programs" / "Updates" : card / "System" / "Programs";
        const fs::path file = folder / (row.timeConfig ? "time.cfg" : "RecRate");
        fs::create_directories(folder);
        testsupport::WriteBytes(file, {'o', 'l', 'd'});
        // Created after the set-up has written "old", so that write is done before the fault is in
        // place. It stays until the row ends.
        ScopedFileFault fault(row.plan);
        const CardFileResult result = row.timeConfig ? WriteTimeConfigFile(card.Path(), Utc(2010, 1, 2, 3, 4, 5))
                                                     : WriteRecordRateFile(card.Path(), "25");
        EXPECT_FALSE(result.ok) << row.edge;
        EXPECT_NE(result.what.find(std::strerror(row.plan.error)), std::string::npos)
            << row.edge << ": " << result.what;
        EXPECT_EQ(ReadText(file), "old") << row.edge;
        // Exactly one name may remain: a temporary file left behind by the failed write would be a
        // second one.
        EXPECT_EQ(testsupport::ListNames(folder), std::vector<std::string>{file.filename().string()}) << row.edge;
    }
}

}  // namespace

// A symbolic link on the card pointing outside it, at any part of the way: nothing is read or
// written through it, the link stays, and the failure names it.
TEST(CardFileLinkTest, NothingIsWrittenThroughASymbolicLink) {
    // The rows put the link at each folder on the way, at the final file and at the temporary name
    // RecRate.new. A link in that last place must be refused too, although it is not the file
    // asked for.
    struct Row {
        const char* edge;
        const char*
            link;  // below the card root; a folder link points at the outside folder, a file link at its RecRate
        bool isFile;
        bool timeConfig;  // write time.cfg, else RecRate
    } rows[] = {
        {"system_folder", "System", false, false},
        {"programs_folder", "System/Programs", false, false},
        {"programs_folder_of_another_case", "SYSTEM/programs", false, true},
        {"updates_folder", "System/Programs/Updates", false, true},
        {"rec_rate_file", "System/Programs/RecRate", true, false},
        {"time_cfg_file", "System/Programs/Updates/time.cfg", true, true},
        {"temporary_file", "System/Programs/RecRate.new", true, false},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        const fs::path card = dir / "card", outside = dir / "outside", link = card / row.link;
        fs::create_directories(outside);
        testsupport::WriteBytes(outside / "RecRate", {'2', '5'});
        // For the row "System" the parent is the card root itself, so this call also creates the
        // card folder.
        fs::create_directories(link.parent_path());
        if (row.isFile)
            fs::create_symlink(outside / "RecRate", link);
        else
            fs::create_directory_symlink(outside, link);

        const CardFileResult result =
            row.timeConfig ? WriteTimeConfigFile(card, Utc(2010, 1, 2, 3, 4, 5)) : WriteRecordRateFile(card, "30");
        EXPECT_FALSE(result.ok) << row.edge;
        // The cause must be named: a general failure, such as a missing folder, would not prove
        // that the link was noticed.
        EXPECT_NE(result.what.find("symbolic link"), std::string::npos) << row.edge << ": " << result.what;
        EXPECT_EQ(testsupport::ListNames(outside), std::vector<std::string>{"RecRate"}) << row.edge;
        // The rate rows write "30", so a write through the link would replace this "25".
        EXPECT_EQ(ReadText(outside / "RecRate"), "25") << row.edge;
        EXPECT_TRUE(fs::is_symlink(link)) << row.edge;
        // Where the link stands for Programs or for RecRate itself, following it would find the
        // outside file and give 25 instead of 0.
        EXPECT_EQ(ReadRecordRate(card), 0) << row.edge << ": read through the link";
    }
}
