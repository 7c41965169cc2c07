// The GPS sentence reader: RMC fields into position, speed, course and fix, the
// checksum, lines that fill their 80-byte field without a terminator, and the
// real receivers' sentences kept in the repository.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CMapDlg.h"

namespace {

// What a sentence leaves behind, starting from a dialog that has read `before`.
struct ParseRow {
    // Also the last part of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::string before;  // read first (empty: nothing)
    std::string line;    // bytes handed over, exactly this many (no terminator added)
    bool fix;
    // Latitude and longitude in signed degrees, then km/h and degrees, as the dialog keeps them
    // and not as the sentence writes them.
    double x, y, speed, angle;
    const char* status;
    int pushes;  // pushes caused by `line`
};

// GoogleTest finds this by argument type and prints the name in failure messages instead of the
// row's raw bytes.
void PrintTo(const ParseRow& row, std::ostream* os) { *os << row.name; }

// The comma at the end matters: a field is read only when a comma follows it, so without it the
// course would stay 0. Rows that begin with this sentence can tell a value that was kept from one
// that was reset to 0.
const std::string kEarlier = "$GPRMC,1,A,2400.0000,N,12000.0000,E,1.0,90.0,";  // 24 N 120 E, 1.852 km/h, 90

class Parse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(Parse, LeavesTheseFields) {
    const ParseRow& row = GetParam();
    CMapPageRecorder page;
    CMapDlg dlg(&page);
    if (!row.before.empty()) dlg.ParseGpsSentence(row.before.c_str(), row.before.size());
    // Counted after the earlier sentence, whose own push must not be charged to the line under
    // test.
    const size_t pushed = page.pushes.size();
    // Exactly the line's bytes on the heap, so that a read past them is caught.
    std::unique_ptr<char[]> bytes(new char[row.line.size() ? row.line.size() : 1]);
    std::memcpy(bytes.get(), row.line.data(), row.line.size());
    dlg.ParseGpsSentence(bytes.get(), row.line.size());
    EXPECT_EQ(dlg.FixValid(), row.fix);
    // The tolerance covers expected values rounded to seven decimals, and lets the -0 that
    // negating an empty coordinate gives pass as 0.
    EXPECT_NEAR(dlg.Fields().map_x, row.x, 1e-6);
    EXPECT_NEAR(dlg.Fields().map_y, row.y, 1e-6);
    EXPECT_NEAR(dlg.Fields().SpeedBar, row.speed, 1e-9);
    EXPECT_NEAR(dlg.Fields().AngleBar, row.angle, 1e-9);
    EXPECT_EQ(dlg.Fields().map_status, row.status);
    EXPECT_EQ(int(page.pushes.size() - pushed), row.pushes);
    if (row.pushes) {
        // The push comes after the fields are updated, so the last one must already hold the new
        // position.
        EXPECT_EQ(page.pushes.back().map_x, dlg.Fields().map_x);
    }
}

// The text before the padding is 68 bytes, so 8 fillers and the 4 bytes of ",250" make exactly 80.
// The parser stops after field 11, the second empty field behind the date, so neither filler nor
// tail changes a value.
std::string EightyBytes() {
    std::string s = "$GPRMC,030719.000,A,3747.0873,S,17518.8938,E,0.69,181.39,311214,,,A,";
    s += std::string(80 - s.size() - 4, 'x') + ",250";  // ends inside a field, no terminator
    return s;
}

// Worked values: 2502.1234 has its point in fifth place, so it is 25 + 2.1234 / 60 = 25.03539,
// negative for S; 12130.0000 has not, so it is 121 + 30 / 60 = 121.5; 10 knots are 18.52 km/h.
// Fields that are not reached keep what the earlier sentence left: a line cut after the time keeps
// its fix too, and a course without a comma stays 90 while the speed before it becomes 9.26.
// Status V or an empty status returns before the push, hence 0 pushes.
INSTANTIATE_TEST_SUITE_P(
    Sentences, Parse,
    ::testing::Values(
        ParseRow{"south_latitude_and_east_longitude", "",
                 "$GPRMC,123519,A,2502.1234,S,12130.0000,E,10.0,84.4,230394,,,", true, -25.03539, 121.5, 18.52, 84.4,
                 "running", 1},
        ParseRow{"identifier_and_time_only", kEarlier, "$GPRMC,123519,", true, 24, 120, 1.852, 90, "running", 1},
        ParseRow{"ends_after_course_without_comma", kEarlier, "$GPRMC,1,A,2400.0000,N,12000.0000,E,5.0,180.0", true, 24,
                 120, 9.26, 90, "running", 1},
        ParseRow{"lower_case_hemispheres_are_south_and_west", "", "$GPRMC,1,A,2400.0000,n,12000.0000,e,0,0,", true, -24,
                 -120, 0, 0, "running", 1},
        ParseRow{"empty_fields_read_as_zero", kEarlier, "$GPRMC,1,A,,,,,,,,,,", true, 0, 0, 0, 0, "running", 1},
        ParseRow{"status_V_clears_the_fix_only", kEarlier, "$GPRMC,1,V,2502.1234,S,12130.0000,E,10.0,84.4,", false, 24,
                 120, 1.852, 90, "running", 0},
        ParseRow{"empty_status_clears_the_fix_only", kEarlier, "$GPRMC,1,,2502.1234,S,", false, 24, 120, 1.852, 90,
                 "running", 0},
        ParseRow{"wrong_checksum_changes_nothing", kEarlier,
                 "$GPRMC,030719.000,A,3747.0873,S,17518.8938,E,0.69,181.39,311214,,,A*7E", true, 24, 120, 1.852, 90,
                 "running", 0},
        ParseRow{"right_checksum_is_read", "", "$GPRMC,030719.000,A,3747.0873,S,17518.8938,E,0.69,181.39,311214,,,A*7D",
                 true, -37.7847883, 175.3148967, 0.69 * 1.852, 181.39, "running", 1},
        ParseRow{"lower_case_checksum_digits", "",
                 "$GPRMC,030719.000,A,3747.0873,S,17518.8938,E,0.69,181.39,311214,,,A*7d", true, -37.7847883,
                 175.3148967, 0.69 * 1.852, 181.39, "running", 1},
        ParseRow{"no_commas_sets_running_only", "", "$GPRMC", false, 0, 0, 0, 0, "running", 1},
        ParseRow{"empty_text_sets_running_only", "", "", false, 0, 0, 0, 0, "running", 1},
        ParseRow{"eighty_bytes_without_terminator", "", EightyBytes(), true, -37.7847883, 175.3148967, 0.69 * 1.852,
                 181.39, "running", 1},
        ParseRow{"short_latitude_ending_the_buffer", "", "$GPRMC,1,A,250,", true, 250, 0, 0, 0, "running", 1},
        ParseRow{"two_digit_latitude", "", "$GPRMC,1,A,25,N,121,E,", true, 25, 121, 0, 0, "running", 1},
        ParseRow{"three_digit_longitude_degrees", "", "$GPRMC,1,A,0000.0,N,00130.0000,W,", true, 0, -1.5, 0, 0,
                 "running", 1},
        ParseRow{"words_and_hex_are_no_numbers", "", "$GPRMC,1,A,nan,N,inf,E,0x10,nan,", true, 0, 0, 0, 0, "running",
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseLimit, ReadsNoMoreThanEightyBytesEvenWhenToldMore) {
    CMapPageRecorder page;
    CMapDlg dlg(&page);
    // 80 bytes end inside the course field; the comma after it lies beyond.
    std::string line = "$GPRMC,1,A,2400.0000,N,12000.0000,E,1.0,";
    // The text so far is 40 bytes, so 40 nines fill it to 80 and the comma is byte 81. Reading
    // that comma would complete the field and make the course a huge number.
    line += std::string(80 - line.size(), '9') + ",";
    // The extra byte is the string's own terminator, so the stated size of 82 is real memory and
    // only the parser's limit ends the reading at 80.
    dlg.ParseGpsSentence(line.c_str(), line.size() + 1);
    EXPECT_EQ(dlg.Fields().AngleBar, 0) << "the course field had no comma within 80 bytes";
    EXPECT_NEAR(dlg.Fields().SpeedBar, 1.852, 1e-9);
}

TEST(StopAndNewTrack, StoppedIsPushedAndANewTrackReloadsThePageAndClearsTheFix) {
    CMapPageRecorder page;
    CMapDlg dlg(&page);
    EXPECT_EQ(dlg.Fields().map_status, "stopped");
    dlg.ParseGpsSentence(kEarlier.c_str(), kEarlier.size());
    ASSERT_TRUE(dlg.FixValid());
    dlg.SetStopped();
    // One push from the sentence and one from the stop; the check also guards the back() that
    // follows.
    ASSERT_EQ(page.pushes.size(), 2u);
    EXPECT_EQ(page.pushes.back().map_status, "stopped");
    dlg.StartNewTrack();
    EXPECT_FALSE(dlg.FixValid());
    EXPECT_EQ(page.reloads, 1);
    EXPECT_EQ(dlg.Fields().map_x, 24) << "the values stay; only the flag says they are old";
}

// A file that can't be opened gives an empty list, which the caller's minimum counts turn into a
// failure.
std::vector<std::string> RealLines(const char* file) {
    std::ifstream in(std::string(VISTREL_SOURCE_DIR) + "/tools/recfixture/testdata/nmea/" + file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // getline removes only the newline, so lines ending in CR LF still carry the CR.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A blank line would count as a sentence and cause a push without any field being read.
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

TEST(RealSentences, EveryFixLineIsReadInTheSouthEastAndEveryNoFixLineClearsTheFlag) {
    const std::vector<std::string> fixes = RealLines("rmc-fix-south-east.nmea");
    const std::vector<std::string> noFixes = RealLines("rmc-nofix-north-west.nmea");
    // Without these minimums an empty list would skip its loop and pass unchecked.
    ASSERT_GE(fixes.size(), 5u);
    ASSERT_GE(noFixes.size(), 5u);
    CMapPageRecorder page;
    CMapDlg dlg(&page);
    for (const std::string& line : fixes) {
        const size_t before = page.pushes.size();
        dlg.ParseGpsSentence(line.c_str(), line.size());
        // A wrong checksum and a status other than A both return before the push, so one more push
        // shows that the line was accepted.
        ASSERT_EQ(page.pushes.size(), before + 1) << "checksum refused: " << line;
        EXPECT_TRUE(dlg.FixValid()) << line;
        EXPECT_NEAR(dlg.Fields().map_x, -37.78, 0.01) << line;
        EXPECT_NEAR(dlg.Fields().map_y, 175.31, 0.01) << line;
    }
    // The same dialog goes on, with the flag still set by the last fix line, so the first line
    // here has to clear it.
    for (const std::string& line : noFixes) {
        dlg.ParseGpsSentence(line.c_str(), line.size());
        EXPECT_FALSE(dlg.FixValid()) << line;
    }
    EXPECT_NEAR(dlg.Fields().map_x, -37.78, 0.01) << "no-fix lines leave the position";
}

}  // namespace
