#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "RecReadSeam.h"
#include "RecRing.h"
#include "recfixture/RecFixture.h"
#include "testsupport/TempDir.h"

using recfixture::BlockDamage;
using recfixture::BlockDamageKind;
using recfixture::ClockJump;
using recfixture::FileDamage;
using recfixture::FileDamageKind;
using recfixture::RecFixtureResult;
using recfixture::RecFixtureSpec;

namespace {

constexpr int kFiles = 5;
constexpr int kBlocks = 64;
constexpr int kCapacity = kFiles * kBlocks;

RecFixtureSpec RingSpec(std::int64_t recorded) {
    RecFixtureSpec spec;
    spec.fileCount = kFiles;
    spec.blocksPerFile = kBlocks;
    spec.recordedBlocks = recorded;
    return spec;
}

// A ring of any shape in `folder` whose video is a short run of filler bytes: opening a ring
// looks at block headers and times only, so the pictures need not decode.
RecFixtureSpec ShapeSpec(const std::string& folder, int fileCount, int blocksPerFile, std::int64_t recorded) {
    RecFixtureSpec spec;
    spec.folder = folder;
    spec.fileCount = fileCount;
    spec.blocksPerFile = blocksPerFile;
    spec.recordedBlocks = recorded;
    spec.video.assign(512, 0x5A);
    return spec;
}

RecFixtureSpec SingleFileSpec(const std::string& name, std::int64_t recorded) {
    RecFixtureSpec spec;
    spec.fileCount = 1;
    spec.blocksPerFile = kBlocks;
    spec.fileNames = {name};
    spec.recordedBlocks = recorded;
    return spec;
}

RecPosition Pos(int kind, int file, int block, const RecFixtureResult& r) {
    const int ringFile = [&] {
        for (std::size_t f = 0; f < r.listIndex.size(); ++f)
            if (r.listIndex[f] == file) return static_cast<int>(f);
        return -1;
    }();
    const std::int32_t time =
        ringFile < 0 ? 0 : r.blocks[static_cast<std::size_t>(ringFile)][static_cast<std::size_t>(block)].time;
    return RecPosition{kind, file, block, time};
}

// An open that ended either with a range inside the ring (both ends on listed members' blocks,
// at most `capacity` blocks) or with a failure that says what failed.
void ExpectRangeInsideTheRing(const RecRing& ring, bool opened, std::int32_t capacity) {
    if (!opened) {
        EXPECT_NE(ring.LastFailure().failure, OpenFailure::None);
        EXPECT_FALSE(ring.LastError().empty());
        return;
    }
    const RecRingInfo& info = ring.Info();
    for (const RecPosition* p : {&info.range.start, &info.range.end}) {
        ASSERT_GE(p->file, 0);
        ASSERT_LT(p->file, info.fileCount);
        EXPECT_GE(p->block, 0);
        EXPECT_LT(p->block, info.files[static_cast<std::size_t>(p->file)].blockCount);
    }
    EXPECT_GT(info.totalBlocks, 0);
    EXPECT_LE(info.totalBlocks, capacity);
}

// The same ring, listed by bisection and in full: the same members and range, and the same
// first time for every member whose first block was read.
void ExpectSameRing(const RecRingInfo& opened, const RecRingInfo& full) {
    EXPECT_EQ(opened.fileCount, full.fileCount);
    EXPECT_EQ(opened.range, full.range);
    EXPECT_EQ(opened.totalBlocks, full.totalBlocks);
    ASSERT_EQ(opened.files.size(), full.files.size());
    for (std::size_t i = 0; i < opened.files.size(); ++i) {
        const RecFileEntry& a = opened.files[i];
        const RecFileEntry& b = full.files[i];
        EXPECT_EQ(a.path, b.path) << "member " << i;
        EXPECT_EQ(a.blockCount, b.blockCount) << "member " << i;
        EXPECT_NE(a.firstTimeState, RecFirstTime::NoRecordedBlock) << "member " << i;
        if (a.firstTimeState == RecFirstTime::Known)
            EXPECT_EQ(a.firstTime, b.firstTime) << "member " << i;
        else
            EXPECT_EQ(a.firstTime, 0) << "member " << i;
    }
}

struct RingRow {
    const char* name;
    RecFixtureSpec spec;
    int chosenFile;  // ring file whose path is opened
    int fileCount;
    int startFile, startBlock, endFile, endBlock;  // list indices
    int totalBlocks;
};

void PrintTo(const RingRow& row, std::ostream* os) { *os << row.name; }

class RecRingScenario : public testing::TestWithParam<RingRow> {};

TEST_P(RecRingScenario, FindsTheRecordedRange) {
    const RingRow& row = GetParam();
    testsupport::TempDir temp;
    RecFixtureSpec spec = row.spec;
    spec.folder = temp.Path();
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;

    RecRing ring;
    ASSERT_TRUE(ring.OpenRecRing(fixture.paths[static_cast<std::size_t>(row.chosenFile)])) << ring.LastError();
    const RecRingInfo& info = ring.Info();
    EXPECT_EQ(info.fileCount, row.fileCount);
    EXPECT_EQ(info.range.start, Pos(REC_POSITION_START, row.startFile, row.startBlock, fixture));
    EXPECT_EQ(info.range.end, Pos(REC_POSITION_END, row.endFile, row.endBlock, fixture));
    EXPECT_EQ(info.totalBlocks, row.totalBlocks);
    // Paths, first times and block counts of the listed files, all at once.
    EXPECT_EQ(info, fixture.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecRingScenario,
    testing::Values(
        // Files 1..3 written, file 3 half full, files 4 and 5 still blank.
        RingRow{"fresh_card", RingSpec(2 * kBlocks + 32), 1, 3, 0, 0, 2, 31, 2 * kBlocks + 32},
        RingRow{"fresh_card_first_block_only_in_last_file", RingSpec(2 * kBlocks + 1), 0, 3, 0, 0, 2, 0,
                2 * kBlocks + 1},
        RingRow{"full_card_not_wrapped", RingSpec(kCapacity), 4, 5, 0, 0, 4, kBlocks - 1, kCapacity},
        // The second pass has rewritten file 1 and the first 20 blocks of file 2.
        RingRow{"wrapped_inside_a_file", RingSpec(kCapacity + kBlocks + 20), 2, 5, 1, 20, 1, 19, kCapacity},
        RingRow{"wrapped_one_block_into_a_file", RingSpec(kCapacity + kBlocks + 1), 0, 5, 1, 1, 1, 0, kCapacity},
        RingRow{"wrapped_one_block_before_a_border", RingSpec(kCapacity + 2 * kBlocks - 1), 0, 5, 1, kBlocks - 1, 1,
                kBlocks - 2, kCapacity},
        RingRow{"wrapped_inside_the_last_file", RingSpec(kCapacity + 4 * kBlocks + 10), 3, 5, 4, 10, 4, 9, kCapacity},
        RingRow{"wrapped_at_a_file_border", RingSpec(kCapacity + 2 * kBlocks), 0, 5, 2, 0, 1, kBlocks - 1, kCapacity},
        RingRow{"wrapped_at_the_ring_border", RingSpec(2 * kCapacity), 0, 5, 0, 0, 4, kBlocks - 1, kCapacity},
        RingRow{"wrapped_twice", RingSpec(2 * kCapacity + 3 * kBlocks + 7), 0, 5, 3, 7, 3, 6, kCapacity},
        RingRow{"single_file", SingleFileSpec("clip.rec", 40), 0, 1, 0, 0, 0, 39, 40},
        RingRow{"single_file_full", SingleFileSpec("clip.rec", kBlocks), 0, 1, 0, 0, 0, kBlocks - 1, kBlocks},
        RingRow{"single_file_wrapped_inside", SingleFileSpec("clip.rec", kBlocks + 10), 0, 1, 0, 10, 0, 9, kBlocks},
        RingRow{"zero_number_is_a_single_file", SingleFileSpec("00000000.rec", 30), 0, 1, 0, 0, 0, 29, 30},
        RingRow{"seven_digits_is_a_single_file", SingleFileSpec("0001005.rec", 30), 0, 1, 0, 0, 0, 29, 30},
        RingRow{"number_above_count_is_a_single_file", SingleFileSpec("00060005.rec", 30), 0, 1, 0, 0, 0, 29, 30},
        RingRow{"letter_in_stem_is_a_single_file", SingleFileSpec("0001000a.rec", 30), 0, 1, 0, 0, 0, 29, 30},
        RingRow{"short_name_is_a_single_file", SingleFileSpec("a.r", 30), 0, 1, 0, 0, 0, 29, 30},
        RingRow{"long_extension_is_a_single_file", SingleFileSpec("00010001.mpeg", 30), 0, 1, 0, 0, 0, 29, 30},
        RingRow{"members_differ_in_case",
                [] {
                    RecFixtureSpec s = RingSpec(kCapacity + kBlocks + 20);
                    s.fileNames = {"00010005.REC", "00020005.rec", "00030005.Rec", "00040005.rec", "00050005.rEc"};
                    return s;
                }(),
                1, 5, 1, 20, 1, 19, kCapacity},
        RingRow{"chosen_name_in_upper_case",
                [] {
                    RecFixtureSpec s = RingSpec(2 * kBlocks + 32);
                    s.fileNames = {"00010005.REC", "00020005.rec", "00030005.rec", "00040005.rec", "00050005.rec"};
                    return s;
                }(),
                0, 3, 0, 0, 2, 31, 2 * kBlocks + 32},
        RingRow{"missing_member",
                [] {
                    RecFixtureSpec s = RingSpec(2 * kBlocks + 32);
                    s.fileDamage = {FileDamage{1, FileDamageKind::Missing, 0}};
                    return s;
                }(),
                0, 2, 0, 0, 1, 31, kBlocks + 32},
        RingRow{"damaged_newest_block",
                [] {
                    RecFixtureSpec s = RingSpec(kCapacity + kBlocks + 20);
                    s.blockDamage = {BlockDamage{1, 19, BlockDamageKind::BadCheck}};
                    return s;
                }(),
                0, 5, 1, 20, 1, 18, kCapacity - 1},
        RingRow{"meaningless_type_counts_as_recorded",
                [] {
                    RecFixtureSpec s = RingSpec(kCapacity + kBlocks + 20);
                    s.blockDamage = {BlockDamage{1, 19, BlockDamageKind::Type3},
                                     BlockDamage{1, 20, BlockDamageKind::Type3}};
                    return s;
                }(),
                0, 5, 1, 20, 1, 19, kCapacity},
        RingRow{"truncated_last_block",
                [] {
                    RecFixtureSpec s = RingSpec(2 * kBlocks + 32);
                    s.fileDamage = {FileDamage{2, FileDamageKind::TruncateTail, 100}};
                    return s;
                }(),
                0, 3, 0, 0, 2, 31, 2 * kBlocks + 32}),
    [](const auto& info) { return std::string(info.param.name); });

// What stands in a member's place on the card: a link is followed as it always was, and only
// a regular file at its end is a member; anything else is left out like a missing member, and
// a pipe never holds the open.
enum class MemberStandIn { LinkToAFileElsewhere, LinkToAFolder, DanglingLink, Folder, Pipe };

struct StandInRow {
    const char* name;
    MemberStandIn standIn;
};

void PrintTo(const StandInRow& row, std::ostream* os) { *os << row.name; }

class RecRingStandIn : public testing::TestWithParam<StandInRow> {};

TEST_P(RecRingStandIn, ListsWhatALinkReachesAndNothingElse) {
    const StandInRow& row = GetParam();
    const bool listed = row.standIn == MemberStandIn::LinkToAFileElsewhere;
    testsupport::TempDir temp;
    testsupport::TempDir elsewhere;
    RecFixtureSpec spec = RingSpec(kCapacity + kBlocks + 20);
    spec.folder = temp.Path();
    if (!listed) spec.fileDamage = {FileDamage{3, FileDamageKind::Missing, 0}};
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;
    const std::string member = fixture.paths[3];
    switch (row.standIn) {
    case MemberStandIn::LinkToAFileElsewhere:
        ASSERT_EQ(::rename(member.c_str(), elsewhere.File("moved.rec").c_str()), 0);
        ASSERT_EQ(::symlink(elsewhere.File("moved.rec").c_str(), member.c_str()), 0);
        break;
    case MemberStandIn::LinkToAFolder: ASSERT_EQ(::symlink(elsewhere.Path().c_str(), member.c_str()), 0); break;
    case MemberStandIn::DanglingLink:
        ASSERT_EQ(::symlink(elsewhere.File("gone.rec").c_str(), member.c_str()), 0);
        break;
    case MemberStandIn::Folder: ASSERT_EQ(::mkdir(member.c_str(), 0755), 0); break;
    case MemberStandIn::Pipe: ASSERT_EQ(::mkfifo(member.c_str(), 0644), 0); break;
    }
    // Both listings: in full, and by bisection over the members' first blocks.
    for (const std::int32_t limit : {std::numeric_limits<std::int32_t>::max(), 0}) {
        RecRing ring;
        ring.SetFullListingLimit(limit);
        ASSERT_TRUE(ring.OpenRecRing(fixture.paths[0])) << ring.LastError();
        SCOPED_TRACE(limit == 0 ? "listed by bisection" : "listed in full");
        ExpectSameRing(ring.Info(), fixture.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RecRingStandIn,
                         testing::Values(StandInRow{"link_to_a_file_elsewhere", MemberStandIn::LinkToAFileElsewhere},
                                         StandInRow{"link_to_a_folder", MemberStandIn::LinkToAFolder},
                                         StandInRow{"dangling_link", MemberStandIn::DanglingLink},
                                         StandInRow{"folder", MemberStandIn::Folder},
                                         StandInRow{"pipe", MemberStandIn::Pipe}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailRow {
    const char* name;
    RecFixtureSpec spec;
};

void PrintTo(const FailRow& row, std::ostream* os) { *os << row.name; }

class RecRingRefused : public testing::TestWithParam<FailRow> {};

TEST_P(RecRingRefused, FailsWithAReason) {
    testsupport::TempDir temp;
    RecFixtureSpec spec = GetParam().spec;
    spec.folder = temp.Path();
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;
    RecRing ring;
    EXPECT_FALSE(ring.OpenRecRing(fixture.paths[0]));
    EXPECT_FALSE(ring.LastError().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, RecRingRefused,
                         testing::Values(FailRow{"single_file_with_one_valid_block", SingleFileSpec("clip.rec", 1)},
                                         FailRow{"ring_with_one_valid_block", RingSpec(1)},
                                         FailRow{"blank_card", RingSpec(0)},
                                         FailRow{"blank_single_file", SingleFileSpec("clip.rec", 0)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecRingPaths, OddPathsAreRefusedCleanly) {
    RecRing ring;
    EXPECT_FALSE(ring.OpenRecRing("00010005.rec"));  // no folder
    EXPECT_FALSE(ring.OpenRecRing(""));
    EXPECT_FALSE(ring.OpenRecRing("/"));
    EXPECT_FALSE(ring.OpenRecRing("/nonexistent-folder/00010005.rec"));
    EXPECT_FALSE(ring.OpenRecRing("/" + std::string(5000, 'a') + "/00010005.rec"));
    testsupport::TempDir temp;
    EXPECT_FALSE(ring.OpenRecRing(temp.Path() + "/"));  // a folder, not a file
    EXPECT_EQ(ring.Info().fileCount, 0);
}

// A recorder whose clock was set back or stood still writes times that do not rise block by
// block. Opening must end on such data; when it succeeds the range must lie inside the ring.
struct ClockRow {
    const char* name;
    std::int64_t recorded;
    std::vector<ClockJump> jumps;
    int fileCount = kFiles;
};

void PrintTo(const ClockRow& row, std::ostream* os) { *os << row.name; }

class RecRingClock : public testing::TestWithParam<ClockRow> {};

TEST_P(RecRingClock, OpeningEnds) {
    const ClockRow& row = GetParam();
    testsupport::TempDir temp;
    RecFixtureSpec spec = row.fileCount == 1 ? SingleFileSpec("clip.rec", row.recorded) : RingSpec(row.recorded);
    spec.folder = temp.Path();
    spec.clockJumps = row.jumps;
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;

    RecRing ring;
    ExpectRangeInsideTheRing(ring, ring.OpenRecRing(fixture.paths[0]), row.fileCount * kBlocks);
    // Each step of the searches reads blocks of one file at most once or twice.
    EXPECT_LE(ring.BlocksRead(), static_cast<std::uint64_t>(4 * row.fileCount * kBlocks));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecRingClock,
    testing::Values(
        ClockRow{"set_back_in_new_data_of_overwritten_file", kCapacity + kBlocks + 40, {ClockJump{41, -7, false}}},
        ClockRow{"set_back_below_old_data", kCapacity + kBlocks + 40, {ClockJump{41, -100000, false}}},
        ClockRow{"set_back_between_old_and_new", kCapacity + kBlocks + 40, {ClockJump{43, -2, false}}},
        ClockRow{"set_back_in_fresh_card", 2 * kBlocks + 32, {ClockJump{10, -5, false}}},
        ClockRow{"set_back_in_old_data", kCapacity + kBlocks + 20, {ClockJump{5, -3, false}}},
        ClockRow{"stuck_from_start_fresh", 2 * kBlocks + 32, {ClockJump{0, 0, true}}},
        ClockRow{"stuck_from_start_wrapped", kCapacity + kBlocks + 20, {ClockJump{0, 0, true}}},
        ClockRow{"stuck_in_new_data", kCapacity + kBlocks + 20, {ClockJump{38, 0, true}}},
        ClockRow{"stuck_single_full_file", kBlocks, {ClockJump{0, 0, true}}, 1},
        ClockRow{"stuck_single_file_wrapped", kBlocks + 10, {ClockJump{0, 0, true}}, 1},
        ClockRow{"set_back_single_file_wrapped", kBlocks + 30, {ClockJump{4, -2, false}}, 1},
        ClockRow{"repeated_seconds",
                 kCapacity + kBlocks + 20,
                 {ClockJump{20, -1, false}, ClockJump{30, -1, false}, ClockJump{40, -1, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged files open as an empty or shorter ring, never as a crash.
struct MalformedRow {
    const char* name;
    std::vector<FileDamage> damage;
    bool opens;
};

void PrintTo(const MalformedRow& row, std::ostream* os) { *os << row.name; }

class RecRingMalformed : public testing::TestWithParam<MalformedRow> {};

TEST_P(RecRingMalformed, OpensShorterOrFails) {
    const MalformedRow& row = GetParam();
    testsupport::TempDir temp;
    RecFixtureSpec spec = RingSpec(kCapacity + kBlocks + 20);
    spec.folder = temp.Path();
    spec.fileDamage = row.damage;
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;
    RecRing ring;
    for (const std::string& chosen : fixture.paths) {
        const bool opened = ring.OpenRecRing(chosen);
        EXPECT_EQ(opened, row.opens) << chosen << ": " << ring.LastError();
        if (opened) {
            EXPECT_EQ(ring.Info().fileCount, fixture.expected.fileCount);
            EXPECT_LE(ring.Info().totalBlocks, kCapacity);
        }
    }
}

std::vector<FileDamage> AllFiles(FileDamageKind kind, std::int64_t bytes) {
    std::vector<FileDamage> damage;
    for (int f = 0; f < kFiles; ++f) damage.push_back(FileDamage{f, kind, bytes + f * 3001});
    return damage;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecRingMalformed,
    testing::Values(
        MalformedRow{"one_zero_length_member", {FileDamage{3, FileDamageKind::ZeroLength, 0}}, true},
        MalformedRow{"one_random_member", {FileDamage{2, FileDamageKind::RandomBytes, 5 * 8224 + 17}}, true},
        MalformedRow{
            "one_member_shorter_than_a_block", {FileDamage{0, FileDamageKind::TruncateTail, 63 * 8224 + 9000}}, true},
        MalformedRow{
            "newest_member_cut_mid_block", {FileDamage{1, FileDamageKind::TruncateTail, 30 * 8224 + 1000}}, true},
        MalformedRow{"all_zero_length", AllFiles(FileDamageKind::ZeroLength, 0), false},
        MalformedRow{"all_random", AllFiles(FileDamageKind::RandomBytes, 7 * 8224), false},
        MalformedRow{"all_shorter_than_a_block", AllFiles(FileDamageKind::TruncateTail, 64 * 8224 - 10), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A member without a single valid block (a damaged file) costs a bounded number of reads while
// the ring is listed, whatever its size.
TEST(RecRingDamagedMember, CostsABoundedNumberOfReads) {
    testsupport::TempDir temp;
    RecFixtureSpec spec = ShapeSpec(temp.Path(), 3, 2000, 2 * 2000 + 100);
    spec.fileDamage = {FileDamage{1, FileDamageKind::RandomBytes, 2000 * 8224}};
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;
    RecRing ring;
    ASSERT_TRUE(ring.OpenRecRing(fixture.paths[0])) << ring.LastError();
    EXPECT_EQ(ring.Info().fileCount, 2);
    // The listing reads at most the bound from the damaged member; finding the range is a few
    // dozen reads more.
    EXPECT_LT(ring.BlocksRead(), static_cast<std::uint64_t>(RecRing::MAX_LEADING_DAMAGED_BLOCKS +
                                                            RecRing::MAX_DAMAGED_MEMBER_PROBES + 200));
}

// What opening a ring costs in block reads, counted by the ring. A clean ring costs one read per
// member (its first time) and a few dozen for the range; a damaged member or a clock set back
// adds a bounded number, never a number that grows with the files' size.
struct OpenCostRow {
    const char* name;
    int fileCount;
    int blocksPerFile;
    std::int64_t recorded;
    std::vector<FileDamage> fileDamage;
    std::vector<ClockJump> jumps;
    std::uint64_t maxReads;
};

void PrintTo(const OpenCostRow& row, std::ostream* os) { *os << row.name; }

class RecRingOpenCost : public testing::TestWithParam<OpenCostRow> {};

TEST_P(RecRingOpenCost, StaysWithinItsBound) {
    const OpenCostRow& row = GetParam();
    testsupport::TempDir temp;
    RecFixtureSpec spec = ShapeSpec(temp.Path(), row.fileCount, row.blocksPerFile, row.recorded);
    spec.fileDamage = row.fileDamage;
    spec.clockJumps = row.jumps;
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;
    RecRing ring;
    ASSERT_TRUE(ring.OpenRecRing(fixture.paths[0])) << ring.LastError();
    if (row.jumps.empty()) {
        ExpectSameRing(ring.Info(), fixture.expected);
    }
    EXPECT_LE(ring.BlocksRead(), row.maxReads);
    std::printf("[ reads    ] %s: %llu\n", row.name, static_cast<unsigned long long>(ring.BlocksRead()));
}

constexpr std::uint64_t kDamagedMemberReads = RecRing::MAX_LEADING_DAMAGED_BLOCKS + RecRing::MAX_DAMAGED_MEMBER_PROBES;

INSTANTIATE_TEST_SUITE_P(Rows, RecRingOpenCost,
                         testing::Values(
                             // Wrapped inside a file: the start and the end are both searched in that file.
                             OpenCostRow{"clean_small", 3, 4096, 3 * 4096 + 1500, {}, {}, 100},
                             OpenCostRow{"clean_small_first_pass", 3, 4096, 4096 + 1500, {}, {}, 100},
                             OpenCostRow{"clean_many_files", 64, 64, 64 * 64 + 1000, {}, {}, 100},
                             // Listed by bisection: the cost no longer grows with the members.
                             OpenCostRow{"clean_256_files", 256, 16, 256 * 16 + 100 * 16 + 5, {}, {}, 100},
                             OpenCostRow{"clean_1000_files", 1000, 4, 1000 * 4 + 377 * 4 + 2, {}, {}, 100},
                             OpenCostRow{"clean_1000_files_first_pass", 1000, 4, 600 * 4 + 1, {}, {}, 100},
                             OpenCostRow{"damaged_member",
                                         4,
                                         4096,
                                         4 * 4096 + 1500,
                                         {FileDamage{2, FileDamageKind::RandomBytes, 4096 * 8224}},
                                         {},
                                         100 + kDamagedMemberReads},
                             OpenCostRow{
                                 "clock_set_back", 4, 4096, 4 * 4096 + 1500, {}, {ClockJump{1900, -30, false}}, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

// A long damaged run inside a member (a worn card) is probed, not read block by block: opening
// reads a bounded share of that member, and as the run holds no valid block, finds the range
// that reading every block finds. The ring has two members; the one without damage costs the
// open one read (its first block, while the ring is listed).
struct DamagedRunRow {
    const char* name;
    std::int64_t recorded;
    int member;  // ring index of the damaged member
    int firstDamaged, damagedBlocks;
    std::uint64_t maxMemberReads;
};

void PrintTo(const DamagedRunRow& row, std::ostream* os) { *os << row.name; }

class RecRingDamagedRun : public testing::TestWithParam<DamagedRunRow> {};

constexpr int kRunBlocks = 4000;

TEST_P(RecRingDamagedRun, ReadsABoundedShareOfTheMemberAndFindsTheSameRange) {
    const DamagedRunRow& row = GetParam();
    testsupport::TempDir temp;
    RecFixtureSpec spec = ShapeSpec(temp.Path(), 2, kRunBlocks, row.recorded);
    for (int b = row.firstDamaged; b < row.firstDamaged + row.damagedBlocks; ++b)
        spec.blockDamage.push_back({row.member, b, BlockDamageKind::Garbage});
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;

    RecRing ring;
    ASSERT_TRUE(ring.OpenRecRing(fixture.paths[0])) << ring.LastError();
    EXPECT_EQ(ring.Info().range, fixture.expected.range);
    EXPECT_EQ(ring.Info().totalBlocks, fixture.expected.totalBlocks);
    EXPECT_LE(ring.BlocksRead() - 1, row.maxMemberReads);
    std::printf("[ reads    ] %s: %llu\n", row.name, static_cast<unsigned long long>(ring.BlocksRead()));
}

// When the listing has spent the member's share (a damaged start) or the bisections meet the run
// again and again, each later step still probes: a few dozen reads more.
constexpr std::uint64_t kSpentShareReads = RecRing::MAX_DAMAGED_MEMBER_READS + 64;

INSTANTIATE_TEST_SUITE_P(
    Rows, RecRingDamagedRun,
    testing::Values(
        // 606 recorded blocks, 3000 damaged, then the blank tail: the step back from the tail.
        DamagedRunRow{"before_the_blank_tail", kRunBlocks + 3606, 1, 606, 3000, RecRing::MAX_DAMAGED_MEMBER_READS},
        // The newest member's first 3000 blocks: the listing's search and the forward search for
        // its first valid block.
        DamagedRunRow{"at_the_start_of_the_newest_member", kRunBlocks + 3606, 1, 0, 3000, kSpentShareReads},
        // The second pass stopped at block 1500 of the first member; the run covers the place
        // where the new data meets the old: both bisections step over it.
        DamagedRunRow{"where_new_data_meets_old", 2 * kRunBlocks + 1500, 0, 1000, 1500, kSpentShareReads}),
    [](const auto& info) { return std::string(info.param.name); });

// A ring of more members than the full listing takes is listed by bisection over its members'
// first blocks. On a clean ring it finds what the full listing finds; where the bisection meets
// what a clean ring cannot hold it lists the ring in full, and finds the same again.
struct BisectRow {
    const char* name;
    int fileCount;
    int blocksPerFile;
    std::int64_t recorded;
    std::vector<BlockDamage> blockDamage;
    std::vector<ClockJump> jumps;
    RecRingListing listing;
};

void PrintTo(const BisectRow& row, std::ostream* os) { *os << row.name; }

class RecRingBisected : public testing::TestWithParam<BisectRow> {};

TEST_P(RecRingBisected, FindsWhatTheFullListingFinds) {
    const BisectRow& row = GetParam();
    testsupport::TempDir temp;
    RecFixtureSpec spec = ShapeSpec(temp.Path(), row.fileCount, row.blocksPerFile, row.recorded);
    spec.blockDamage = row.blockDamage;
    spec.clockJumps = row.jumps;
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;

    RecRing full;
    full.SetFullListingLimit(std::numeric_limits<std::int32_t>::max());
    ASSERT_TRUE(full.OpenRecRing(fixture.paths[0])) << full.LastError();
    EXPECT_EQ(full.Listing(), RecRingListing::Full);
    RecRing ring;
    ASSERT_TRUE(ring.OpenRecRing(fixture.paths[0])) << ring.LastError();
    EXPECT_EQ(ring.Listing(), row.listing);
    ExpectSameRing(ring.Info(), full.Info());
    if (row.listing == RecRingListing::Bisected) {
        EXPECT_LE(ring.BlocksRead(), 100u);
    }
    // Every first time the listing left unread reads as the full listing's.
    for (std::int32_t i = 0; i < ring.Info().fileCount; ++i)
        EXPECT_EQ(ring.MemberFirstTime(i), full.Info().files[static_cast<std::size_t>(i)].firstTime) << "member " << i;
    EXPECT_EQ(ring.Info(), full.Info());
}

constexpr int kMany = 48;
constexpr int kSmall = 8;
constexpr int kManyCapacity = kMany * kSmall;

INSTANTIATE_TEST_SUITE_P(
    Rows, RecRingBisected,
    testing::Values(
        BisectRow{"first_pass_blank_members_after", kMany, kSmall, 20 * kSmall + 3, {}, {}, RecRingListing::Bisected},
        BisectRow{"first_pass_one_block_in_the_last_member",
                  kMany,
                  kSmall,
                  (kMany - 1) * kSmall + 1,
                  {},
                  {},
                  RecRingListing::Bisected},
        BisectRow{"first_pass_first_member_only", kMany, kSmall, 5, {}, {}, RecRingListing::Bisected},
        BisectRow{"full_not_wrapped", kMany, kSmall, kManyCapacity, {}, {}, RecRingListing::Bisected},
        BisectRow{
            "wrapped_inside_a_file", kMany, kSmall, kManyCapacity + 17 * kSmall + 3, {}, {}, RecRingListing::Bisected},
        BisectRow{
            "wrapped_at_a_file_border", kMany, kSmall, kManyCapacity + 30 * kSmall, {}, {}, RecRingListing::Bisected},
        BisectRow{"wrapped_at_the_ring_border", kMany, kSmall, 2 * kManyCapacity, {}, {}, RecRingListing::Bisected},
        BisectRow{"wrapped_one_block_past_the_ring_border",
                  kMany,
                  kSmall,
                  2 * kManyCapacity + 1,
                  {},
                  {},
                  RecRingListing::Bisected},
        BisectRow{
            "wrapped_inside_the_last_file", kMany, kSmall, 2 * kManyCapacity - 3, {}, {}, RecRingListing::Bisected},
        // Up to three members start in one second: the newest is the first of those.
        BisectRow{"thousand_members_of_four_blocks", 1000, 4, 1000 * 4 + 377 * 4 + 2, {}, {}, RecRingListing::Bisected},
        BisectRow{"thousand_members_of_four_blocks_first_pass", 1000, 4, 613 * 4 + 1, {}, {}, RecRingListing::Bisected},
        BisectRow{"damaged_first_block_of_the_first_member",
                  kMany,
                  kSmall,
                  kManyCapacity + 17 * kSmall + 3,
                  {BlockDamage{0, 0, BlockDamageKind::BadCheck}},
                  {},
                  RecRingListing::FullAfterBisection},
        // Member 23 is the first the search for the oldest member reads.
        BisectRow{"damaged_first_block_of_a_probed_member",
                  kMany,
                  kSmall,
                  kManyCapacity + 17 * kSmall + 3,
                  {BlockDamage{23, 0, BlockDamageKind::Garbage}},
                  {},
                  RecRingListing::FullAfterBisection},
        BisectRow{"meaningless_type_in_the_first_block_of_the_last_member",
                  kMany,
                  kSmall,
                  kManyCapacity + 17 * kSmall + 3,
                  {BlockDamage{kMany - 1, 0, BlockDamageKind::Type3}},
                  {},
                  RecRingListing::Bisected},
        // Set back by more than the ring holds: the times turn round where the clock jumped, as
        // they would where the recorder wrapped, and both listings take it for that.
        BisectRow{"clock_set_back_far_across_a_member_border",
                  kMany,
                  kSmall,
                  30 * kSmall,
                  {},
                  {ClockJump{15 * kSmall / 9 + 1, -100000, false}},
                  RecRingListing::Bisected},
        // Set back in the old data: the members after the jump look like the oldest ones, for
        // the bisection as for the full listing.
        BisectRow{"clock_set_back_across_a_member_border",
                  kMany,
                  kSmall,
                  kManyCapacity + 17 * kSmall + 3,
                  {},
                  {ClockJump{33, -300, false}},
                  RecRingListing::Bisected},
        // Set back in the old data (second 30, member 27) and forward in the new (second 43):
        // member 23, the first the search for the oldest member reads, is newer than the last
        // member and older than the first.
        BisectRow{"clock_set_back_then_forward_seen_by_the_search",
                  kMany,
                  kSmall,
                  kManyCapacity + 17 * kSmall + 3,
                  {},
                  {ClockJump{30, -30, false}, ClockJump{43, 15, false}},
                  RecRingListing::FullAfterBisection},
        BisectRow{"all_members_the_same_second",
                  kMany,
                  kSmall,
                  kManyCapacity + 17 * kSmall + 3,
                  {},
                  {ClockJump{0, 0, true}},
                  RecRingListing::FullAfterBisection}),
    [](const auto& info) { return std::string(info.param.name); });

// A clock set back in a member the bisection does not read cannot be seen: the bisected listing
// may then take other members for the oldest and the newest than the full listing (which orders
// them by time alone). Opening still ends with a range inside the ring, at a bounded cost.
class RecRingBisectedClock : public testing::TestWithParam<ClockRow> {};

TEST_P(RecRingBisectedClock, OpeningEndsInsideTheRing) {
    const ClockRow& row = GetParam();
    testsupport::TempDir temp;
    RecFixtureSpec spec = ShapeSpec(temp.Path(), kMany, kSmall, row.recorded);
    spec.clockJumps = row.jumps;
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;

    RecRing ring;
    ExpectRangeInsideTheRing(ring, ring.OpenRecRing(fixture.paths[0]), kManyCapacity);
    // The bisections, a full listing after them and the range search.
    EXPECT_LE(ring.BlocksRead(), static_cast<std::uint64_t>(100 + kMany + 4 * kManyCapacity));
}

INSTANTIATE_TEST_SUITE_P(Rows, RecRingBisectedClock,
                         testing::Values(
                             // Members 10.. of a first pass start before member 0 and end after it.
                             ClockRow{"set_back_in_a_first_pass", 30 * kSmall, {ClockJump{9, -15, false}}},
                             ClockRow{
                                 "set_back_in_new_data", kManyCapacity + 17 * kSmall + 3, {ClockJump{50, -5, false}}},
                             ClockRow{"stuck_in_new_data", kManyCapacity + 17 * kSmall + 3, {ClockJump{48, 0, true}}},
                             ClockRow{"stuck_in_old_data", kManyCapacity + 17 * kSmall + 3, {ClockJump{30, 0, true}}},
                             ClockRow{"repeated_seconds",
                                      kManyCapacity + 17 * kSmall + 3,
                                      {ClockJump{20, -1, false}, ClockJump{35, -1, false}, ClockJump{50, -1, false}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The small rings of RecRingScenario, listed by bisection although they have few members.
struct SmallRingRow {
    const char* name;
    RecFixtureSpec spec;
    int chosenFile;  // ring file whose path is opened
};

void PrintTo(const SmallRingRow& row, std::ostream* os) { *os << row.name; }

class RecRingScenarioBisected : public testing::TestWithParam<SmallRingRow> {};

TEST_P(RecRingScenarioBisected, FindsWhatTheFullListingFinds) {
    const SmallRingRow& row = GetParam();
    testsupport::TempDir temp;
    RecFixtureSpec spec = row.spec;
    spec.folder = temp.Path();
    spec.video.assign(512, 0x5A);
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;
    const std::string& chosen = fixture.paths[static_cast<std::size_t>(row.chosenFile)];
    RecRing full;
    ASSERT_TRUE(full.OpenRecRing(chosen)) << full.LastError();
    RecRing ring;
    ring.SetFullListingLimit(0);
    ASSERT_TRUE(ring.OpenRecRing(chosen)) << ring.LastError();
    EXPECT_NE(ring.Listing(), RecRingListing::Full);
    ExpectSameRing(ring.Info(), full.Info());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecRingScenarioBisected,
    testing::Values(SmallRingRow{"fresh_card", RingSpec(2 * kBlocks + 32), 1},
                    SmallRingRow{"fresh_card_first_block_only_in_last_file", RingSpec(2 * kBlocks + 1), 0},
                    SmallRingRow{"full_card_not_wrapped", RingSpec(kCapacity), 4},
                    SmallRingRow{"wrapped_inside_a_file", RingSpec(kCapacity + kBlocks + 20), 2},
                    SmallRingRow{"wrapped_one_block_into_a_file", RingSpec(kCapacity + kBlocks + 1), 0},
                    SmallRingRow{"wrapped_one_block_before_a_border", RingSpec(kCapacity + 2 * kBlocks - 1), 0},
                    SmallRingRow{"wrapped_inside_the_last_file", RingSpec(kCapacity + 4 * kBlocks + 10), 3},
                    SmallRingRow{"wrapped_at_a_file_border", RingSpec(kCapacity + 2 * kBlocks), 0},
                    SmallRingRow{"wrapped_at_the_ring_border", RingSpec(2 * kCapacity), 0},
                    SmallRingRow{"wrapped_twice", RingSpec(2 * kCapacity + 3 * kBlocks + 7), 0},
                    SmallRingRow{"single_file", SingleFileSpec("clip.rec", 40), 0},
                    SmallRingRow{"single_file_wrapped_inside", SingleFileSpec("clip.rec", kBlocks + 10), 0},
                    SmallRingRow{"missing_member",
                                 [] {
                                     RecFixtureSpec s = RingSpec(2 * kBlocks + 32);
                                     s.fileDamage = {FileDamage{1, FileDamageKind::Missing, 0}};
                                     return s;
                                 }(),
                                 0},
                    SmallRingRow{"zero_length_member",
                                 [] {
                                     RecFixtureSpec s = RingSpec(kCapacity + kBlocks + 20);
                                     s.fileDamage = {FileDamage{3, FileDamageKind::ZeroLength, 0}};
                                     return s;
                                 }(),
                                 0},
                    SmallRingRow{"damaged_newest_block",
                                 [] {
                                     RecFixtureSpec s = RingSpec(kCapacity + kBlocks + 20);
                                     s.blockDamage = {BlockDamage{1, 19, BlockDamageKind::BadCheck}};
                                     return s;
                                 }(),
                                 0},
                    SmallRingRow{"truncated_last_block",
                                 [] {
                                     RecFixtureSpec s = RingSpec(2 * kBlocks + 32);
                                     s.fileDamage = {FileDamage{2, FileDamageKind::TruncateTail, 100}};
                                     return s;
                                 }(),
                                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening a ring then moving through it by index and code.
class RecRingOperations : public testing::Test {
protected:
    void SetUp() override {
        RecFixtureSpec spec = RingSpec(kCapacity + kBlocks + 20);
        spec.folder = m_temp.Path();
        m_fixture = recfixture::WriteRecRing(spec);
        ASSERT_TRUE(m_fixture.ok) << m_fixture.error;
        ASSERT_TRUE(m_ring.OpenRecRing(m_fixture.paths[0])) << m_ring.LastError();
    }
    testsupport::TempDir m_temp;
    RecFixtureResult m_fixture;
    RecRing m_ring;
};

TEST_F(RecRingOperations, OpenRecFileByIndexFollowsCodes) {
    struct Row {
        const char* name;
        std::int32_t from, code;
        bool ok;
        std::int32_t index;
    };
    const Row rows[] = {{"previous_before_first_is_last", 0, REC_FILE_PREVIOUS, true, 4},
                        {"next_after_last_is_first", 4, REC_FILE_NEXT, true, 0},
                        {"next_in_the_middle", 2, REC_FILE_NEXT, true, 3},
                        {"range_start", 0, REC_FILE_RANGE_START, true, 1},
                        {"range_end", 0, REC_FILE_RANGE_END, true, 1},
                        {"index_past_the_list", 2, 7, false, 2},
                        {"index_equal_to_count", 2, 5, false, 2},
                        {"unknown_code", 3, -5, false, 3}};
    for (const Row& row : rows) {
        ASSERT_TRUE(m_ring.OpenRecFileByIndex(row.from)) << row.name;
        EXPECT_EQ(m_ring.OpenRecFileByIndex(row.code), row.ok) << row.name;
        EXPECT_EQ(m_ring.CurrentFileIndex(), row.index) << row.name;
        EXPECT_TRUE(m_ring.CurrentFile().IsOpen()) << row.name;
        EXPECT_EQ(m_ring.CurrentFile().Path(), m_fixture.expected.files[static_cast<std::size_t>(row.index)].path)
            << row.name;
    }
}

TEST_F(RecRingOperations, CopiedInfoWorksOnItsOwnFile) {
    RecRing copy;
    copy.AttachInfo(m_ring.Info());
    EXPECT_EQ(copy.Info(), m_ring.Info());
    ASSERT_TRUE(copy.OpenRecFileByIndex(REC_FILE_RANGE_END));
    RecBlock block;
    const std::int32_t end = m_ring.Info().range.end.block;
    EXPECT_EQ(copy.ReadValidRecBlockAtOrBefore(copy.CurrentFile(), block, end), end);
    EXPECT_EQ(block.Time(), m_ring.Info().range.end.time);
}

TEST(RecRingBlockOperations, SearchesWithinOneFile) {
    testsupport::TempDir temp;
    // 40 recorded blocks, 24 blank, with damage at blocks 0..2 and 10..12.
    RecFixtureSpec spec = SingleFileSpec("clip.rec", 40);
    spec.folder = temp.Path();
    for (int b : {0, 1, 2}) spec.blockDamage.push_back({0, b, BlockDamageKind::BadCheck});
    for (int b : {10, 11, 12}) spec.blockDamage.push_back({0, b, BlockDamageKind::Garbage});
    const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;
    RecRing ring(fixture.expected);
    ASSERT_TRUE(ring.OpenRecFileByIndex(0));
    RecFile& file = ring.CurrentFile();
    RecBlock block;

    EXPECT_EQ(ring.FindFirstBlankBlock(file), 40);
    EXPECT_EQ(ring.FindValidBlockFrom(0, block), 3);
    EXPECT_EQ(block.Time(), fixture.blocks[0][3].time);
    EXPECT_EQ(ring.FindValidBlockFrom(10, block), 13);
    EXPECT_EQ(ring.FindValidBlockFrom(40, block), -1);  // blank tail up to the last block
    EXPECT_EQ(ring.ReadValidRecBlockAtOrBefore(file, block, 12), 9);
    EXPECT_EQ(ring.ReadValidRecBlockAtOrBefore(file, block, 63), 39);       // steps back over blanks
    EXPECT_EQ(ring.ReadValidRecBlockAtOrBefore(file, block, 1000000), 39);  // past the end
    EXPECT_EQ(ring.ReadValidRecBlockAtOrBefore(file, block, 2), -1);
    EXPECT_EQ(ring.ReadValidRecBlockAtOrBefore(file, block, -1), -1);
    EXPECT_FALSE(ring.SeekRecBlock(file, -1));
}

TEST(RecRingBlockOperations, FirstBlankBlockOfOddFiles) {
    struct Row {
        const char* name;
        std::int64_t recorded;
        int blocksPerFile;
        std::int32_t firstBlank;
    };
    const Row rows[] = {{"no_blank_gives_last_block", 64, 64, 63},
                        {"blank_from_block_1", 1, 64, 1},
                        {"blank_from_block_0_is_never_tested", 0, 64, 1},
                        {"one_block_file", 1, 1, 0},
                        {"two_block_file_second_blank", 1, 2, 1}};
    for (const Row& row : rows) {
        testsupport::TempDir temp;
        RecFixtureSpec spec = SingleFileSpec("clip.rec", row.recorded);
        spec.blocksPerFile = row.blocksPerFile;
        spec.folder = temp.Path();
        const RecFixtureResult fixture = recfixture::WriteRecRing(spec);
        ASSERT_TRUE(fixture.ok) << fixture.error;
        RecRing ring;
        RecFile file;
        ASSERT_TRUE(file.Open(fixture.paths[0]));
        EXPECT_EQ(ring.FindFirstBlankBlock(file), row.firstBlank) << row.name;
    }
    testsupport::TempDir temp;
    const std::string empty = temp.File("empty.rec");
    ::close(::open(empty.c_str(), O_WRONLY | O_CREAT, 0644));
    RecRing ring;
    RecFile file;
    ASSERT_TRUE(file.Open(empty));
    EXPECT_EQ(ring.FindFirstBlankBlock(file), 0);
}

TEST(RecRingBlockOperations, SeeksPastFourGibibytes) {
    testsupport::TempDir temp;
    const std::string path = temp.File("big.rec");
    const std::int32_t far = 600000;  // offset 4.9 GB
    RecBlock written;
    RecBlockHeader h;
    h.magic = REC_BLOCK_MAGIC;
    h.time = 1234567890;
    h.type = REC_BLOCK_TEXT;
    written.SetHeader(h);
    written.Seal();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, written.bytes.data(), REC_BLOCK_SIZE,
                       static_cast<off_t>(far) * static_cast<off_t>(REC_BLOCK_SIZE)),
              static_cast<ssize_t>(REC_BLOCK_SIZE));
    ::close(fd);

    RecRing ring;
    RecFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(file.BlockCount(), far + 1);
    RecBlock read;
    ASSERT_TRUE(ring.SeekRecBlock(file, far));
    EXPECT_EQ(file.Position(), static_cast<std::int64_t>(far) * 8224);
    ASSERT_TRUE(ring.ReadRecBlock(file, read));
    EXPECT_EQ(read, written);
    EXPECT_EQ(ring.ReadValidRecBlockAtOrBefore(file, read, far), far);
}

// An open that reads a damaged run reports how far it has got and can be stopped between reads;
// a stopped open keeps nothing and says it was stopped.
TEST(RecRingWatch, ReportsProgressAndStops) {
    testsupport::TempDir temp;
    const RecFixtureResult fixture = recfixture::WriteRecRing(ShapeSpec(temp.Path(), 2, 2000, 2000 + 1500));
    ASSERT_TRUE(fixture.ok) << fixture.error;
    RecReadSeam seam;
    ASSERT_TRUE(seam.Damage(fixture.paths[1], 0, 600, RecReadDamage::Zeroed));
    const ScopedRecReadSeam installed(seam);

    struct Row {
        const char* name;
        std::uint64_t stopAfter;  // the watch stops the open once this many blocks were read
    };
    for (const Row& row : {Row{"not_stopped", std::numeric_limits<std::uint64_t>::max()},
                           Row{"stopped_at_the_first_report", 1}, Row{"stopped_inside_the_run", 100}}) {
        SCOPED_TRACE(row.name);
        std::vector<RecOpenProgress> reports;
        RecRing ring;
        ring.SetOpenWatch([&](const RecOpenProgress& p) {
            reports.push_back(p);
            return p.blocksRead < row.stopAfter;
        });
        const bool opened = ring.OpenRecRing(fixture.paths[0]);
        ASSERT_GE(reports.size(), 2u);
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_GE(reports[i].estimate, reports[i].blocksRead);
            if (i > 0) {
                EXPECT_GE(reports[i].blocksRead, reports[i - 1].blocksRead);
            }
        }
        EXPECT_EQ(reports.back().estimate, reports.back().blocksRead);
        if (row.stopAfter > 600) {
            EXPECT_TRUE(opened) << ring.LastError();
            EXPECT_GT(reports.back().blocksRead, RecRing::OPEN_WATCH_READS);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(ring.LastFailure().failure, OpenFailure::Stopped);
            EXPECT_EQ(ring.Info(), RecRingInfo{});
            EXPECT_LT(reports.back().blocksRead, row.stopAfter + RecRing::OPEN_WATCH_READS + 1);
        }
    }
}

TEST(RecRingRandomFiles, RandomBytesUnderEveryNameNeverCrash) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        testsupport::TempDir temp;
        for (int k = 1; k <= 3; ++k) {
            const std::string path = temp.File(recfixture::RingMemberName(k, 3));
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
            std::vector<std::uint8_t> bytes(random() % (4 * 8224));
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // Mostly magic-bearing blocks with random fields, to reach the searches.
                const std::size_t at = i % 8224;
                static constexpr std::uint8_t kMagic[4] = {0x00, 0x00, 0x01, 0xA5};
                bytes[i] = at < 4 ? kMagic[at] : static_cast<std::uint8_t>(random());
            }
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(fd);
        }
        RecRing ring;
        if (ring.OpenRecRing(temp.File(recfixture::RingMemberName(2, 3)))) {
            EXPECT_GT(ring.Info().totalBlocks, 0);
        }
    }
}

}  // namespace
