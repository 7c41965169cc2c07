// The REC reader on a card that cannot give some blocks (reads that fail with EIO, through the
// read seam) or whose last file was cut: it never turns back by itself, steps over what it
// cannot read, ends the range where the file it ends in fails, shows the last picture there is
// after a seek past that end, and tells what it could not play.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "rec/RecReadSeam.h"
#include "testsupport/TempDir.h"

using namespace enginetest;

namespace {

using recfixture::RecFixtureResult;
using recfixture::RecFixtureSpec;

// Three files of 512 blocks, 1400 blocks recorded: the range runs from file 0 block 0 to file 2
// block 375 (position 1399). The ring is written once for the whole program; each row damages it
// through the seam only.
constexpr int kFiles = 3, kBlocksPerFile = 512;
constexpr std::int64_t kRecorded = 1400;
constexpr std::int32_t kEndBlock = 1400 - 2 * 512 - 1;

const RecFixtureResult& SharedRing() {
    static testsupport::TempDir folder("overdamage");
    static const RecFixtureResult ring = [] {
        RecFixtureSpec spec;
        spec.folder = folder.Path();
        spec.fileCount = kFiles;
        spec.blocksPerFile = kBlocksPerFile;
        spec.recordedBlocks = kRecorded;
        RecFixtureResult r = recfixture::WriteRecRing(spec);
        EXPECT_TRUE(r.ok) << r.error;
        return r;
    }();
    return ring;
}

struct Unreadable {
    int file;
    std::int32_t first;
    std::int32_t count;
};

std::int32_t Position(int file, std::int32_t block) { return file * kBlocksPerFile + block; }

struct DamageRow {
    std::string name;
    std::vector<Unreadable> unreadable;
    // What the reader tells when it holds: the reason, where the range ended early (file -1:
    // it did not) and the stretches stepped over.
    ReaderEnd told;
    int earlyFile = -1;
    std::int32_t earlyBlock = -1;
    std::vector<Unreadable> steppedOver{};
};

void PrintTo(const DamageRow& row, std::ostream* os) { *os << row.name; }

class ReaderOverDamage : public testing::TestWithParam<DamageRow> {};

TEST_P(ReaderOverDamage, NeverTurnsBackAndTellsWhatItLost) {
    const DamageRow& row = GetParam();
    const RecFixtureResult& ring = SharedRing();
    ASSERT_TRUE(ring.ok);
    ReaderHarness h;
    h.state.m_bHold = true;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    ASSERT_EQ(h.source.RingInfo().range.end.block, kEndBlock);
    // The card fails from here on; what the open read was clean.
    RecReadSeam seam;
    for (const Unreadable& u : row.unreadable)
        ASSERT_TRUE(seam.Damage(ring.paths[static_cast<std::size_t>(u.file)], u.first, u.count,
                                RecReadDamage::Unreadable));
    ScopedRecReadSeam installed(seam);
    h.state.SetHold(false);
    h.PlayToEnd();
    ASSERT_TRUE(h.source.IsRunning()) << "the reader holds, it does not end";
    EXPECT_TRUE(h.state.IsHeld());

    // Every block up to where the range ends is passed once, in order, stepped-over ones
    // included; never back to a block already played.
    const std::int32_t last =
        row.earlyFile >= 0 ? Position(row.earlyFile, row.earlyBlock) - 1 : Position(2, kEndBlock);
    std::vector<std::uintptr_t> expected(static_cast<std::size_t>(last) + 1);
    std::iota(expected.begin(), expected.end(), 0u);
    std::vector<std::uintptr_t> positions;
    int ended = 0;
    for (const auto& p : h.sink.Take()) {
        if (p.message == WM_REC_PLAYBACK_ENDED) {
            ++ended;
            EXPECT_EQ(p.wParam, static_cast<std::uintptr_t>(row.told));
            continue;
        }
        EXPECT_EQ(ended, 0) << "the loss is told when the reader holds";
        positions.push_back(p.wParam);
    }
    EXPECT_EQ(positions, expected);
    EXPECT_EQ(ended, 1);

    ReaderEndReport told;
    told.reason = row.told;
    told.position = last;
    if (row.earlyFile >= 0) {
        told.file = ring.paths[static_cast<std::size_t>(row.earlyFile)];
        told.block = row.earlyBlock;
        told.notPlayed = kEndBlock - row.earlyBlock + 1;
    }
    std::int32_t skipped = 0;
    for (const Unreadable& u : row.steppedOver) {
        told.unreadable.push_back({ring.paths[static_cast<std::size_t>(u.file)], u.first, u.count});
        skipped += u.count;
    }
    EXPECT_EQ(h.state.GetReaderEnd(), told);
    EXPECT_EQ(h.state.TakeSkippedBlocks(), skipped) << "the status learns of every block stepped over";
    EXPECT_EQ(h.source.PlayableEnd(), last);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReaderOverDamage,
    testing::Values(
        DamageRow{"end_file_block_unreadable_ends_the_range_there", {{2, 100, 1}}, ReaderEnd::HeldEarly, 2, 100},
        // The end block itself: the range ends one block early, not round the ring.
        DamageRow{"end_block_itself_unreadable", {{2, kEndBlock, 1}}, ReaderEnd::HeldEarly, 2, kEndBlock},
        DamageRow{"end_file_first_block_unreadable", {{2, 0, 1}}, ReaderEnd::HeldEarly, 2, 0},
        DamageRow{"start_file_block_unreadable_is_stepped_over",
                  {{0, 300, 1}},
                  ReaderEnd::HeldAfterSkipping,
                  -1,
                  -1,
                  {{0, 300, 1}}},
        DamageRow{"unreadable_run_in_a_middle_file_is_stepped_over",
                  {{1, 5, 40}},
                  ReaderEnd::HeldAfterSkipping,
                  -1,
                  -1,
                  {{1, 5, 40}}},
        DamageRow{"unreadable_run_to_the_end_of_a_file",
                  {{0, 480, 32}},
                  ReaderEnd::HeldAfterSkipping,
                  -1,
                  -1,
                  {{0, 480, 32}}},
        DamageRow{"unreadable_runs_in_two_files",
                  {{0, 250, 3}, {1, 100, 7}},
                  ReaderEnd::HeldAfterSkipping,
                  -1,
                  -1,
                  {{0, 250, 3}, {1, 100, 7}}},
        DamageRow{"stepped_over_then_end_file_unreadable",
                  {{1, 50, 2}, {2, 200, 1}},
                  ReaderEnd::HeldEarly,
                  2,
                  200,
                  {{1, 50, 2}}}),
    [](const testing::TestParamInfo<DamageRow>& info) { return info.param.name; });

// A seek past the end of what can be played lands shortly before it: the reader plays up to that
// end, so the last picture there is is shown and the slider follows, and it holds there.
struct SeekPastRow {
    std::string name;
    bool cutFile;        // the end file cut to kKeptBlocks blocks; else block kKeptBlocks unreadable
    bool playedBefore;   // the reader had played to the early end before the seek
};

void PrintTo(const SeekPastRow& row, std::ostream* os) { *os << row.name; }

class SeekPastTheNewEnd : public testing::TestWithParam<SeekPastRow> {};

constexpr std::int32_t kKeptBlocks = 200;

TEST_P(SeekPastTheNewEnd, ShowsTheLastPictureThereIs) {
    const SeekPastRow& row = GetParam();
    testsupport::TempDir folder("seekpast");
    RecFixtureSpec spec;
    spec.folder = folder.Path();
    spec.fileCount = kFiles;
    spec.blocksPerFile = kBlocksPerFile;
    spec.recordedBlocks = kRecorded;
    const RecFixtureResult ring = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(ring.ok) << ring.error;
    ReaderHarness h;
    h.state.m_bHold = true;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    RecReadSeam seam;
    if (row.cutFile)
        std::filesystem::resize_file(ring.paths[2], static_cast<std::uintmax_t>(kKeptBlocks) * REC_BLOCK_SIZE);
    else
        ASSERT_TRUE(seam.Damage(ring.paths[2], kKeptBlocks, 1, RecReadDamage::Unreadable));
    ScopedRecReadSeam installed(seam);
    const std::int32_t newEnd = Position(2, kKeptBlocks) - 1;
    int toldBefore = 0;
    if (row.playedBefore) {
        h.state.SetHold(false);
        h.PlayToEnd();
        for (const auto& p : h.sink.Take()) toldBefore += p.message == WM_REC_PLAYBACK_ENDED;
        ASSERT_EQ(toldBefore, 1);
        ASSERT_EQ(h.source.PlayableEnd(), newEnd);
    }
    h.videoFrames.clear();
    h.state.SeekToPermille(1000);
    h.state.SetHold(false);
    // The seek is taken before the reader reads on; it holds again at the new end.
    WaitFor(
        [&] {
            h.Drain();
            return h.sink.Count() > 0 && h.state.IsHeld();
        },
        "the reader held after the seek");
    h.PlayToEnd();
    std::vector<std::uintptr_t> positions;
    int told = 0;
    for (const auto& p : h.sink.Take()) {
        if (p.message == WM_REC_PLAYBACK_ENDED)
            ++told;
        else
            positions.push_back(p.wParam);
    }
    std::vector<std::uintptr_t> expected(CRecFileSource::LAST_PICTURE_BLOCKS + 1);
    std::iota(expected.begin(), expected.end(), static_cast<std::uintptr_t>(newEnd - CRecFileSource::LAST_PICTURE_BLOCKS));
    EXPECT_EQ(positions, expected) << "from shortly before the new end up to it, the slider with it";
    EXPECT_EQ(told, row.playedBefore ? 0 : 1) << "a loss is told once";
    EXPECT_EQ(h.source.PlayableEnd(), newEnd);
    const bool picture = std::any_of(h.videoFrames.begin(), h.videoFrames.end(),
                                     [](const QueuedFrame& f) { return f.type == FRAME_IVOP; });
    EXPECT_TRUE(picture) << "an intra picture from before the new end reaches the decoder";
}

INSTANTIATE_TEST_SUITE_P(Rows, SeekPastTheNewEnd,
                         testing::Values(SeekPastRow{"cut_end_file_met_by_the_seek", true, false},
                                         SeekPastRow{"cut_end_file_known_from_playing", true, true},
                                         SeekPastRow{"unreadable_end_file_known_from_playing", false, true}),
                         [](const testing::TestParamInfo<SeekPastRow>& info) { return info.param.name; });

}  // namespace

namespace {

// The open told how far it has got and stopped by its watch: a stopped open opens nothing and
// says it was stopped.
struct WatchRow {
    std::string name;
    int stopAtCall;  // the watch's answer is false from this call on (1-based); 0 never
};

void PrintTo(const WatchRow& row, std::ostream* os) { *os << row.name; }

class OpenWatch : public testing::TestWithParam<WatchRow> {};

TEST_P(OpenWatch, ReportsAndStops) {
    const RecFixtureResult& ring = SharedRing();
    ASSERT_TRUE(ring.ok);
    ReaderHarness h;
    h.state.m_bHold = true;
    int calls = 0;
    std::uint64_t lastRead = 0;
    bool ordered = true;
    h.source.SetOpenWatch([&](const RecOpenProgress& progress) {
        ordered = ordered && progress.blocksRead >= lastRead && progress.estimate >= progress.blocksRead;
        lastRead = progress.blocksRead;
        ++calls;
        return GetParam().stopAtCall == 0 || calls < GetParam().stopAtCall;
    });
    const bool opened = h.Open(ring.paths[0]);
    EXPECT_GE(calls, 1);
    EXPECT_TRUE(ordered) << "blocks read never go back and the estimate is never below them";
    if (GetParam().stopAtCall == 0) {
        EXPECT_TRUE(opened) << h.source.LastError();
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(h.source.LastFailure().failure, OpenFailure::Stopped) << h.source.LastError();
    EXPECT_FALSE(h.source.IsRunning()) << "a stopped open starts no reader";
    EXPECT_EQ(h.sink.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, OpenWatch,
                         testing::Values(WatchRow{"watched_to_the_end", 0}, WatchRow{"stopped_at_the_first_report", 1},
                                         WatchRow{"stopped_at_the_second_report", 2}),
                         [](const testing::TestParamInfo<WatchRow>& info) { return info.param.name; });

}  // namespace

namespace {

// The open's look for a picture judges as the reader plays: only a picture counts (not the
// stream header or other frames the splitting hands out), and nothing past where the reader
// ends (a valid block of a type it stops at, or the end of a range whose end file fails).
struct LookRow {
    std::string name;
    std::vector<std::uint8_t> video;  // the stream; empty: the fixture's own, with pictures
    int retypeBlock = -1;             // this block of the file made a valid block of type 3
    int unreadableBlock = -1;         // this block of the file fails with EIO
    bool opens;
};

void PrintTo(const LookRow& row, std::ostream* os) { *os << row.name; }

class PictureLook : public testing::TestWithParam<LookRow> {};

// A stream of user-data units only: frames come out of the splitting, pictures never.
std::vector<std::uint8_t> UserDataOnly() {
    std::vector<std::uint8_t> video;
    for (int i = 0; i < 64; ++i) {
        const std::uint8_t unit[] = {0, 0, 1, 0xB2, 'u', 's', 'e', 'r'};
        video.insert(video.end(), std::begin(unit), std::end(unit));
        video.insert(video.end(), 120, 0x55);
    }
    return video;
}

TEST_P(PictureLook, CountsOnlyWhatTheReaderWouldShow) {
    const LookRow& row = GetParam();
    testsupport::TempDir folder("look");
    RecFixtureSpec spec;
    spec.folder = folder.Path();
    spec.fileCount = 1;
    spec.blocksPerFile = 64;
    spec.recordedBlocks = 50;
    spec.video = row.video;
    const RecFixtureResult ring = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(ring.ok) << ring.error;
    if (row.retypeBlock >= 0) {
        RecFile f;
        ASSERT_TRUE(f.Open(ring.paths[0]));
        RecBlock b;
        ASSERT_TRUE(f.Seek(static_cast<std::int64_t>(row.retypeBlock) * REC_BLOCK_SIZE));
        ASSERT_TRUE(f.ReadBlock(b));
        const std::uint32_t type = 3;
        std::memcpy(b.bytes.data() + 12, &type, sizeof type);  // little-endian host
        b.Seal();
        FILE* out = std::fopen(ring.paths[0].c_str(), "r+b");
        ASSERT_NE(out, nullptr);
        std::fseek(out, static_cast<long>(row.retypeBlock) * static_cast<long>(REC_BLOCK_SIZE), SEEK_SET);
        ASSERT_EQ(std::fwrite(b.bytes.data(), 1, REC_BLOCK_SIZE, out), REC_BLOCK_SIZE);
        std::fclose(out);
    }
    ReaderHarness h;
    h.state.m_bHold = true;
    // The ring's listing and range are the file's; the card fails only for the look and after.
    h.source.SetAfterRingListed([&] {
        if (row.unreadableBlock < 0) return;
        RecReadSeam seam;
        ASSERT_TRUE(seam.Damage(ring.paths[0], row.unreadableBlock, 1, RecReadDamage::Unreadable));
        InstallRecReadSeam(std::make_shared<RecReadSeam>(seam));
    });
    const bool opened = h.Open(ring.paths[0]);
    InstallRecReadSeam(nullptr);
    EXPECT_EQ(opened, row.opens) << h.source.LastError();
    if (!row.opens) {
        EXPECT_EQ(h.source.LastFailure().failure, OpenFailure::NothingToPlay) << h.source.LastError();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PictureLook,
    testing::Values(LookRow{"pictures_open", {}, -1, -1, true},
                    LookRow{"frames_but_no_picture", UserDataOnly(), -1, -1, false},
                    // The reader ends at block 0: the pictures after it are never shown.
                    LookRow{"pictures_only_after_a_block_the_reader_ends_at", {}, 0, -1, false},
                    // The range ends before block 1, which the card cannot give.
                    LookRow{"pictures_only_after_an_unreadable_end_file_block", {}, -1, 1, false}),
    [](const testing::TestParamInfo<LookRow>& info) { return info.param.name; });

}  // namespace
