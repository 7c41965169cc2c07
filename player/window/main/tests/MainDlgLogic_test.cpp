// The main dialog's arithmetic and texts as tables: speed steps of both standards, the status
// texts, the slider's per mille, the update record's scanner and its address.
#include <gtest/gtest.h>

#include "MainDlgLogic.h"
#include "engine/EngineValues.h"

namespace {

// The two video modes used in the tables below; NextSpeedStep chooses its list of rates by this
// value.
constexpr int kNtsc = 10;
constexpr int kPal = 14;

// One press of a speed button: `rate` is the rate before it, `faster` the direction and `expected`
// the rate after it.
struct StepRow {
    const char* name;
    int mode;
    double rate;
    bool faster;
    double expected;
};
// googletest prints a parameter through this function, and PrintToStringParamName makes the
// printed text part of the test's name. Row names must therefore be unique within a table and
// consist of letters, digits and underscores only.
void PrintTo(const StepRow& row, std::ostream* os) { *os << row.name; }

class SpeedSteps : public ::testing::TestWithParam<StepRow> {};
TEST_P(SpeedSteps, GoesToTheNextRateInTheButtonsDirection) {
    const StepRow& row = GetParam();
    EXPECT_DOUBLE_EQ(NextSpeedStep(row.rate, row.mode, row.faster), row.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Table, SpeedSteps,
    ::testing::Values(
        StepRow{"PalFasterFromStreamRate", kPal, 30, true, 50}, StepRow{"PalSlowerFromStreamRate", kPal, 30, false, 25},
        StepRow{"PalFasterAtTopStays", kPal, 240, true, 240}, StepRow{"PalSlowerAtBottomStays", kPal, 1, false, 1},
        StepRow{"PalSlowerFrom2GoesTo1", kPal, 2, false, 1},
        // 13.8 -> 25 -> 28 -> 30: the unsorted NTSC table never makes "Fast forward" slower.
        StepRow{"NtscFasterFrom13_8", kNtsc, 13.8, true, 25}, StepRow{"NtscFasterFrom25", kNtsc, 25, true, 28},
        StepRow{"NtscFasterFrom28", kNtsc, 28, true, 30}, StepRow{"NtscSlowerFrom30", kNtsc, 30, false, 28},
        StepRow{"NtscSlowerFrom28", kNtsc, 28, false, 25}, StepRow{"NtscSlowerFrom25", kNtsc, 25, false, 13.8},
        StepRow{"NtscSlowerAtBottomStays", kNtsc, 1.8, false, 1.8},
        StepRow{"NtscFasterAtTopStays", kNtsc, 240, true, 240},
        StepRow{"ToleranceUpperEndIncluded", kPal, 30.2, true, 50},
        StepRow{"ToleranceLowerEndIncluded", kPal, 29.8, false, 25},
        StepRow{"JustOutsideToleranceIsUnmatchedFaster", kPal, 30.25, true, 50},
        StepRow{"JustOutsideToleranceIsUnmatchedSlower", kPal, 29.75, false, 25},
        StepRow{"UnmatchedFasterGoesUp", kNtsc, 26.5, true, 28},
        StepRow{"UnmatchedSlowerGoesDown", kNtsc, 26.5, false, 25},
        StepRow{"UnmatchedAboveTopFasterStays", kPal, 300, true, 300},
        StepRow{"UnmatchedBelowBottomSlowerStays", kPal, 0.5, false, 0.5}), ::testing::PrintToStringParamName());

// The tolerance is 0.2 to either side: 29.8 and 30.2 still count as 30, while 30.3 does not.
TEST(SoundSwitch, OnlyAtTheStreamRateWithinTolerance) {
    EXPECT_TRUE(IsAtStreamRate(30, 30));
    EXPECT_TRUE(IsAtStreamRate(30.2, 30));
    EXPECT_TRUE(IsAtStreamRate(29.8, 30));
    EXPECT_FALSE(IsAtStreamRate(30.3, 30));
    EXPECT_FALSE(IsAtStreamRate(25, 30));
}

// Signed degrees, north and east positive, with the text expected for them.
struct PositionRow {
    const char* name;
    double lat, lon;
    const char* text;
};
void PrintTo(const PositionRow& row, std::ostream* os) { *os << row.name; }
class Position : public ::testing::TestWithParam<PositionRow> {};
TEST_P(Position, HemispheresAndDigits) { EXPECT_EQ(PositionText(GetParam().lat, GetParam().lon), GetParam().text); }
// The sign turns into the letter and the number is printed without it, with five decimals:
// -33.8688 gives "33.86880 S". Only values above zero are N or E, which puts exactly 0 on the S
// and W side.
INSTANTIATE_TEST_SUITE_P(Table, Position,
                         ::testing::Values(PositionRow{"NorthEast", 24.5, 121.25, "24.50000 N 121.25000 E"},
                                           PositionRow{"ZeroIsSouthAndWest", 0, 0, "0.00000 S 0.00000 W"},
                                           PositionRow{"NegativeIsSouthWest", -33.8688, -151.2093,
                                                       "33.86880 S 151.20930 W"},
                                           PositionRow{"NorthWest", 51.5, -0.125, "51.50000 N 0.12500 W"}), ::testing::PrintToStringParamName());

TEST(StatusTexts, BitFrameAndSpeed) {
    // The argument is a byte count and a kbit is 1024 bits, so the result is the count divided by
    // 128: 128000 / 128 = 1000.
    EXPECT_EQ(BitRateText(128000), "Bit Rate: 1000 kbit/s");
    EXPECT_EQ(BitRateText(127), "Bit Rate: 0 kbit/s");
    // The count is 131071, one byte short of 1024 kbit, and must not be rounded up.
    EXPECT_EQ(BitRateText(1023 * 128 + 127), "Bit Rate: 1023 kbit/s") << "cut towards zero";
    // The largest 32-bit count: multiplying it by 8 in an int would overflow before the division.
    // The right result is 2147483647 / 128, cut to 16777215.
    EXPECT_EQ(BitRateText(0x7FFFFFFF), "Bit Rate: 16777215 kbit/s") << "no overflow for a huge count";
    EXPECT_EQ(FrameRateText(25), "25 fps");
    // The leading blanks are part of the text, and 63.456 is rounded to two decimals, not cut.
    EXPECT_EQ(SpeedText(63.456), "     63.46 Km/Hr");
}

TEST(SliderPosition, RoundsAndIgnoresAnEmptyTotal) {
    EXPECT_EQ(SliderPermille(0, 1), 0);
    // 1 of 2000 is exactly 0.5 per mille and goes up to 1; 1 of 2001 in the next check is just
    // below a half and goes to 0.
    EXPECT_EQ(SliderPermille(1, 2000), 1) << "0.5 rounds up";
    EXPECT_EQ(SliderPermille(1, 2001), 0);
    EXPECT_EQ(SliderPermille(2000, 2000), 1000);
    // No value, rather than 0, lets the caller tell "do not move" from "move to the start". It
    // also keeps a zero total out of the division.
    EXPECT_EQ(SliderPermille(5, 0), std::nullopt) << "a total of 0 leaves the slider where it is";
    EXPECT_EQ(SliderPermille(5, -3), std::nullopt);
}

// A record and the parts expected from it, in order; an empty list means that no part is found at
// all.
struct SplitRow {
    const char* name;
    std::string record;
    std::vector<std::string> parts;
};
void PrintTo(const SplitRow& row, std::ostream* os) { *os << row.name; }
class RecordScanner : public ::testing::TestWithParam<SplitRow> {};
TEST_P(RecordScanner, SplitsAsThePartsScannerDoes) {
    EXPECT_EQ(SplitUpdateRecord(GetParam().record), GetParam().parts);
}
// One blank ends a part and whatever follows belongs to the next, so a second blank becomes the
// first character of " 1.2". The length rows count from the start of the record: 6 + 121
// characters end at 127 and are kept, while 15 + 130 end at 145, and then the last part is dropped
// whole instead of being shortened.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordScanner,
    ::testing::Values(SplitRow{"ThreeParts", "K 1.2 http://h/x", {"K", "1.2", "http://h/x"}},
                      SplitRow{"SecondBlankStartsTheNextPart", "K  1.2 a", {"K", " 1.2", "a"}},
                      SplitRow{"TrailingBlankGivesAnEmptyPart", "K 1.2 ", {"K", "1.2", ""}}, SplitRow{"Empty", "", {}},
                      SplitRow{"NoBlank", "single", {"single"}},
                      SplitRow{"EndBeyond128LosesTheLastPart", "K 1.2 http://h/" + std::string(130, 'x'), {"K", "1.2"}},
                      SplitRow{"EndAt127Kept", "K 1.2 " + std::string(121, 'y'), {"K", "1.2", std::string(121, 'y')}}), ::testing::PrintToStringParamName());

TEST(BuiltInRecord, GivesKeyVersionAndAnHttpAddress) {
    const auto parts = SplitUpdateRecord(BuiltInUpdateRecord());
    // An ASSERT, because the lines below index the parts and would read past the end of a shorter
    // list.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "VistrelDravik");
    EXPECT_EQ(parts[1], "1.2");
    const auto address = ParseUpdateAddress(parts[2]);
    ASSERT_TRUE(address.ok);
    EXPECT_EQ(address.scheme, "http");
    // The host's name is left open here; it only has to be present.
    EXPECT_FALSE(address.host.empty());
    EXPECT_EQ(address.object, "/zol/update/Update.ini");
    EXPECT_EQ(address.port, 80);
}

// The fields after `ok` count only for an accepted address; in the refused rows they are fillers.
struct AddressRow {
    const char* name;
    const char* address;
    bool ok;
    bool secure;
    const char* server;
    int port;
    const char* object;
};
void PrintTo(const AddressRow& row, std::ostream* os) { *os << row.name; }
class Address : public ::testing::TestWithParam<AddressRow> {};
TEST_P(Address, Parses) {
    const AddressRow& row = GetParam();
    const auto parsed = ParseUpdateAddress(row.address);
    // Stops at a wrong verdict, so the fields are compared only when both sides agree that the
    // address is good.
    ASSERT_EQ(parsed.ok, row.ok);
    if (!row.ok) return;
    EXPECT_EQ(parsed.scheme == "https", row.secure);
    EXPECT_EQ(parsed.host, row.server);
    EXPECT_EQ(parsed.port, row.port);
    EXPECT_EQ(parsed.object, row.object);
}
// Without a port the scheme decides, 80 for http and 443 for https, and without an object the
// result is "/". The scheme is recognised in capitals and comes back in small letters. A port
// outside 1 to 65535, one with other characters than digits, a missing host and a user name before
// the host each refuse the whole address.
INSTANTIATE_TEST_SUITE_P(
    Table, Address,
    ::testing::Values(AddressRow{"HttpDefaultPort", "http://up.example/zol/update/Update.ini", true, false,
                                 "up.example", 80, "/zol/update/Update.ini"},
                      AddressRow{"PortGiven", "http://127.0.0.1:8080/u.ini", true, false, "127.0.0.1", 8080, "/u.ini"},
                      AddressRow{"Https", "HTTPS://up.example/u.ini", true, true, "up.example", 443, "/u.ini"},
                      AddressRow{"NoObject", "http://up.example", true, false, "up.example", 80, "/"},
                      AddressRow{"Ftp", "ftp://up.example/u.ini", false, false, "", 0, ""},
                      AddressRow{"NoScheme", "up.example/u.ini", false, false, "", 0, ""},
                      AddressRow{"NoHost", "http:///u.ini", false, false, "", 0, ""},
                      AddressRow{"PortZero", "http://h:0/u", false, false, "", 0, ""},
                      AddressRow{"PortTooBig", "http://h:70000/u", false, false, "", 0, ""},
                      AddressRow{"PortNotDigits", "http://h:8a/u", false, false, "", 0, ""},
                      AddressRow{"UserInfo", "http://user@h/u", false, false, "", 0, ""}), ::testing::PrintToStringParamName());

}  // namespace

namespace {

// What the playback-ended box says when the reader holds having lost blocks: the place, the file
// and the count of each loss, as the copy names them.
struct LossTextRow {
    // Becomes the end of the test's name through the lambda at the foot of the table, so the same
    // limits on its characters apply.
    const char* name;
    ReaderEndReport end;
    std::string text;  // empty: no box
};
void PrintTo(const LossTextRow& row, std::ostream* os) { *os << row.name; }

class LossText : public testing::TestWithParam<LossTextRow> {};

TEST_P(LossText, NamesTheFileAndTheBlocks) {
    const auto text = PlaybackEndText(GetParam().end);
    // An empty expected text stands for "no box", which the function reports as no value and not
    // as an empty string.
    if (GetParam().text.empty()) {
        EXPECT_FALSE(text.has_value());
        return;
    }
    // Must hold before the text is dereferenced in the next check.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, GetParam().text);
}

// Builds a report in one expression for the table. `position` counts in the whole recording and
// `block` belongs to `file`; an empty file with block -1 is used where no file ended the playback.
ReaderEndReport Loss(ReaderEnd reason, std::int32_t position, std::string file, std::int32_t block,
                     std::int64_t notPlayed, std::vector<ReaderLoss> unreadable) {
    ReaderEndReport end;
    end.reason = reason;
    end.position = position;
    end.file = std::move(file);
    end.block = block;
    end.notPlayed = notPlayed;
    end.unreadable = std::move(unreadable);
    return end;
}

// An early end names the position, the number of blocks not played and the file, but not the block
// within the file: 149, 9 and the path appear, 21 does not. Each loss adds a line of its own with
// its last number as the count, so {"/c/1.rec", 5, 2} reads "2 blocks". The wording has no
// singular, hence "1 blocks".
INSTANTIATE_TEST_SUITE_P(
    Rows, LossText,
    testing::Values(
        LossTextRow{"end_file_cut_short",
                    Loss(ReaderEnd::HeldEarly, 149, "/card/Records/00030003.rec", 21, 9, {}),
                    "Playback ended early at block 149 of the recording: 9 of its blocks in "
                    "/card/Records/00030003.rec could not be played."},
        LossTextRow{"end_file_cut_and_blocks_stepped_over",
                    Loss(ReaderEnd::HeldEarly, 149, "/c/3.rec", 21, 9, {{"/c/1.rec", 5, 2}, {"/c/2.rec", 0, 40}}),
                    "Playback ended early at block 149 of the recording: 9 of its blocks in /c/3.rec could not be "
                    "played.\n2 blocks could not be read and were passed over in /c/1.rec.\n40 blocks could not be "
                    "read and were passed over in /c/2.rec."},
        LossTextRow{"blocks_stepped_over_only",
                    Loss(ReaderEnd::HeldAfterSkipping, 300, "", -1, 0, {{"/c/1.rec", 7, 1}}),
                    "Playback reached the end of the recording at block 300.\n1 blocks could not be read and were "
                    "passed over in /c/1.rec."},
        LossTextRow{"stopped_by_the_user_needs_no_box", Loss(ReaderEnd::Stopped, 3, "", -1, 0, {}), ""}),
    [](const testing::TestParamInfo<LossTextRow>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The reason stands on the first line and the file on the second; the -1 leaves no trace in the
// text.
TEST(OpenFailureText, AStoppedOpenSaysItWasStopped) {
    EXPECT_EQ(OpenFailureText(OpenResult{OpenFailure::Stopped, "/card/Records/00010003.rec", -1, "stopped"}),
              "The recording could not be opened: the opening was stopped\nFile: /card/Records/00010003.rec");
}

}  // namespace
