// The REC reader on fixture rings: what reaches the queues, the engine and the main dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "io/ByteReader.h"
#include "platform/MessageBox.h"
#include "recfixture/NmeaTestLines.h"
#include "testsupport/TempDir.h"

using namespace enginetest;

namespace {

using recfixture::RecFixtureResult;
using recfixture::RecFixtureSpec;

RecFixtureSpec Shape(int files, int blocksPerFile, std::int64_t recorded,
                     std::vector<recfixture::ModeChange> modes = {{0, 129}}) {
    RecFixtureSpec spec;
    spec.fileCount = files;
    spec.blocksPerFile = blocksPerFile;
    spec.recordedBlocks = recorded;
    spec.modes = std::move(modes);
    return spec;
}

RecFixtureResult WriteRing(RecFixtureSpec spec, testsupport::TempDir& folder) {
    spec.folder = folder.Path();
    RecFixtureResult r = recfixture::WriteRecRing(spec);
    EXPECT_TRUE(r.ok) << r.error;
    return r;
}

// Rewrites one block with a new type and a correct check.
void RetypeBlock(const std::string& path, int block, std::uint32_t type) {
    RecFile f;
    ASSERT_TRUE(f.Open(path));
    RecBlock b;
    f.Seek(static_cast<std::int64_t>(block) * static_cast<std::int64_t>(REC_BLOCK_SIZE));
    ASSERT_TRUE(f.ReadBlock(b));
    StoreLE32(b.bytes.data() + 12, type);
    b.Seal();
    FILE* out = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    std::fseek(out, static_cast<long>(block) * static_cast<long>(REC_BLOCK_SIZE), SEEK_SET);
    ASSERT_EQ(std::fwrite(b.bytes.data(), 1, REC_BLOCK_SIZE, out), REC_BLOCK_SIZE);
    std::fclose(out);
}

std::vector<QueuedFrame> ExpectedAudio(const std::vector<RecBlock>& blocks) {
    std::vector<QueuedFrame> out;
    std::int32_t lastTime = 0;
    int sameTime = 0;
    for (const RecBlock& b : blocks) {
        if (!IsValidRecBlock(b) || b.Type() != REC_BLOCK_AUDIO) continue;
        if (b.Time() == lastTime) {
            if (++sameTime > 3) continue;
        } else {
            sameTime = 0;
            lastTime = b.Time();
        }
        out.push_back({FRAME_AUDIO_PCM, b.Time(), std::vector<std::uint8_t>(b.Payload().begin(), b.Payload().end())});
    }
    return out;
}

std::string ExpectedGps(const std::vector<RecBlock>& blocks) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        if (IsValidRecBlock(*it) && it->Type() == REC_BLOCK_TEXT) {
            const char* text = reinterpret_cast<const char*>(it->Payload().data());
            return std::string(text, ::strnlen(text, 80));
        }
    return {};
}

struct PlayRow {
    std::string name;
    int fileCount;
    int blocksPerFile;
    std::int64_t recordedBlocks;
    bool soundOn;
    std::vector<recfixture::ClockJump> clockJumps;
};

void PrintTo(const PlayRow& row, std::ostream* os) { *os << row.name; }

class PlayFixtureRing : public testing::TestWithParam<PlayRow> {};

TEST_P(PlayFixtureRing, QueuesTheStreamSplitAtStartCodesAndHoldsAtTheEnd) {
    const PlayRow& row = GetParam();
    testsupport::TempDir folder("reader");
    RecFixtureSpec spec = Shape(row.fileCount, row.blocksPerFile, row.recordedBlocks);
    spec.clockJumps = row.clockJumps;
    // Real sentences, and one longer than the 80 bytes the engine keeps.
    spec.nmeaLines = recfixture::LoadNmeaLines(std::string(VISTREL_SOURCE_DIR) +
                                               "/tools/recfixture/testdata/nmea/rmc-fix-south-east.nmea");
    ASSERT_FALSE(spec.nmeaLines.empty());
    spec.nmeaLines.push_back(recfixture::NmeaSentence("GPTXT," + std::string(100, 'X')));
    const RecFixtureResult ring = WriteRing(spec, folder);

    ReaderHarness h;
    h.state.m_bSoundOn = row.soundOn;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    h.PlayToEnd();
    EXPECT_TRUE(h.state.IsHeld()) << "the reader ended before the end of the range";

    const RecRingInfo& info = h.source.RingInfo();
    const std::vector<RecBlock> blocks = RangeBlocks(info);
    const std::vector<QueuedFrame> expected = ExpectedVideoFrames(blocks, VIDEO_MODE_PAL_FIELD);
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(h.videoFrames.size(), expected.size());
    for (std::size_t i = 0; i < std::min(h.videoFrames.size(), expected.size()); ++i)
        ASSERT_EQ(h.videoFrames[i], expected[i]) << "frame " << i;

    if (row.soundOn)
        EXPECT_EQ(h.audioFrames, ExpectedAudio(blocks));
    else
        EXPECT_TRUE(h.audioFrames.empty());

    EXPECT_EQ(h.state.GetGpsText(), ExpectedGps(blocks));
    EXPECT_EQ(h.state.m_frameTime.load(), blocks.back().Time());

    // One position per block, from the range start to its end.
    const auto posted = h.sink.Take();
    ASSERT_EQ(posted.size(), static_cast<std::size_t>(info.totalBlocks));
    for (std::size_t i = 0; i < posted.size(); ++i) {
        ASSERT_EQ(posted[i].message, WM_REC_POSITION);
        ASSERT_EQ(posted[i].wParam, i);
        ASSERT_EQ(posted[i].lParam, info.totalBlocks);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlayFixtureRing,
    testing::Values(PlayRow{"unwrapped_ring_sound_off", 3, 64, 150, false, {}},
                    PlayRow{"unwrapped_ring_sound_on", 3, 64, 150, true, {}},
                    PlayRow{"wrapped_ring_starting_mid_file", 3, 64, 420, true, {}},
                    // A stuck clock gives many audio blocks one time: four of them are taken.
                    PlayRow{"stuck_clock_keeps_four_audio_blocks_a_time", 2, 64, 100, true, {{5, 0, true}}}),
    [](const testing::TestParamInfo<PlayRow>& info) { return info.param.name; });

struct StandardRow {
    std::string name;
    std::uint32_t mode;
    bool allEvents;
    std::vector<platform::BoxAnswer> answers;
    bool opens;
    std::int32_t videoMode;
    double fps;
    // When given, the ring's modes instead of `mode` throughout.
    std::vector<recfixture::ModeChange> modes = {};
    // Every block of this second fails its check (its mode still readable).
    std::int64_t invalidSecond = -1;
};

void PrintTo(const StandardRow& row, std::ostream* os) { *os << row.name; }

class DetectStandard : public testing::TestWithParam<StandardRow> {};

TEST_P(DetectStandard, FromTheFirstBlockThatTellsIt) {
    const StandardRow& row = GetParam();
    testsupport::TempDir folder("standard");
    RecFixtureSpec spec =
        Shape(2, 32, 50, row.modes.empty() ? std::vector<recfixture::ModeChange>{{0, row.mode}} : row.modes);
    if (row.allEvents) spec.events = {{0, 1000}};
    RecFixtureResult ring = WriteRing(spec, folder);
    if (row.invalidSecond >= 0) {
        for (std::size_t f = 0; f < ring.blocks.size(); ++f)
            for (std::size_t b = 0; b < ring.blocks[f].size(); ++b)
                if (ring.blocks[f][b].valid && ring.blocks[f][b].time == spec.startTime + row.invalidSecond)
                    spec.blockDamage.push_back(
                        {static_cast<int>(f), static_cast<int>(b), recfixture::BlockDamageKind::BadCheck});
        ASSERT_FALSE(spec.blockDamage.empty());
        ring = WriteRing(spec, folder);
    }
    platform::ScriptedBoxAnswerer answerer(row.answers);
    ReaderHarness h;
    h.state.m_bHold = true;  // nothing is played
    EXPECT_EQ(h.Open(ring.paths[0]), row.opens) << h.source.LastError();
    const auto asked = answerer.Asked();
    if (row.mode == REC_MODE_LEGACY && !row.allEvents) {
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, CRecFileSource::LEGACY_QUESTION);
        EXPECT_EQ(asked[0].caption, "Vistrel");
        EXPECT_EQ(asked[0].buttons, platform::BoxButtons::YesNo);
        EXPECT_EQ(asked[0].icon, platform::BoxIcon::Information);
    } else {
        EXPECT_TRUE(asked.empty());
    }
    if (!row.opens) {
        EXPECT_FALSE(h.source.IsRunning());
        return;
    }
    EXPECT_EQ(h.state.m_videoMode.Get(), row.videoMode);
    EXPECT_DOUBLE_EQ(h.state.m_pacer.GetRate(), row.fps);
    EXPECT_DOUBLE_EQ(h.state.m_dStreamFps.load(), row.fps);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DetectStandard,
    testing::Values(
        StandardRow{"pal_rate_code", 129, false, {}, true, VIDEO_MODE_PAL_FIELD, 25.0},
        StandardRow{"ntsc_rate_code", 128, false, {}, true, VIDEO_MODE_NTSC_FIELD, 30.0},
        StandardRow{"legacy_answered_yes_is_ntsc",
                    REC_MODE_LEGACY,
                    false,
                    {platform::BoxAnswer::Yes},
                    true,
                    VIDEO_MODE_NTSC_FIELD,
                    30.0},
        StandardRow{"legacy_answered_no_is_pal",
                    REC_MODE_LEGACY,
                    false,
                    {platform::BoxAnswer::No},
                    true,
                    VIDEO_MODE_PAL_FIELD,
                    25.0},
        // Nothing tells the standard: the engine's default mode and rate.
        StandardRow{"every_block_an_event_plays_in_mode_14", 129, true, {}, true, VIDEO_MODE_PAL_FIELD, 30.0},
        StandardRow{"codes_that_decide_nothing_play_in_mode_14", 7, false, {}, true, VIDEO_MODE_PAL_FIELD, 30.0},
        // Blocks that fail their check tell nothing: a damaged NTSC second between a
        // code that decides nothing and PAL codes leaves PAL.
        StandardRow{"invalid_blocks_tell_no_standard",
                    7,
                    false,
                    {},
                    true,
                    VIDEO_MODE_PAL_FIELD,
                    25.0,
                    {{0, 7}, {1, 128}, {2, 129}},
                    1},
        StandardRow{
            "legacy_left_unanswered_cannot_open", REC_MODE_LEGACY, false, {platform::BoxAnswer::Cancel}, false, 0, 0}),
    [](const testing::TestParamInfo<StandardRow>& info) { return info.param.name; });

TEST(RecReader, AStandardThatNoBlockTellsIsLookedForInABoundedNumberOfBlocks) {
    testsupport::TempDir folder("nostandard");
    RecFixtureSpec spec = Shape(2, 3000, 5800, {{0, 7}});
    const RecFixtureResult ring = WriteRing(spec, folder);
    ReaderHarness h;
    h.state.m_bHold = true;  // nothing is played
    h.state.m_videoMode.Set(VIDEO_MODE_NTSC_FIELD);
    h.state.SetFrameRate(12.0);
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    EXPECT_GT(h.source.RingInfo().totalBlocks, 5000);
    EXPECT_LT(h.source.BlocksRead(), static_cast<std::uint64_t>(CRecFileSource::MAX_DETECT_BLOCKS) + 1000u);
    EXPECT_EQ(h.state.m_videoMode.Get(), CEngineState::DEFAULT_VIDEO_MODE);
    EXPECT_DOUBLE_EQ(h.state.m_pacer.GetRate(), CEngineState::DEFAULT_FRAME_RATE);
    EXPECT_DOUBLE_EQ(h.state.m_dStreamFps.load(), CEngineState::DEFAULT_FRAME_RATE);
}

// The recorder begins with a long event run (more blocks than the standard detection reads),
// then PAL rate codes: the recording opens in mode 14 and plays from its start, and the first
// rate code sets the recorded rate.
TEST(RecReader, LongEventRunAtTheStartOpensAndPlaysFromTheStart) {
    testsupport::TempDir folder("longevent");
    RecFixtureSpec spec = Shape(2, 3000, 5200, {{0, 129}});
    spec.videoBlocksPerSecond = 20;
    spec.events = {{0, 200}};
    const RecFixtureResult ring = WriteRing(spec, folder);
    ReaderHarness h;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    const std::vector<RecBlock> blocks = RangeBlocks(h.source.RingInfo());
    std::size_t eventBlocks = 0;
    while (eventBlocks < blocks.size() && blocks[eventBlocks].Mode() == REC_MODE_EVENT) ++eventBlocks;
    ASSERT_GT(eventBlocks, static_cast<std::size_t>(CRecFileSource::MAX_DETECT_BLOCKS));
    h.PlayToEnd();
    EXPECT_TRUE(h.state.IsHeld());
    const auto posted = h.sink.Take();
    ASSERT_EQ(posted.size(), blocks.size());
    EXPECT_EQ(posted.front().wParam, 0u);
    ASSERT_FALSE(h.videoFrames.empty());
    const VolHeader& pal = VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD];
    EXPECT_TRUE(std::equal(pal.begin(), pal.end(), h.videoFrames[0].bytes.begin()));
    // Pictures of the event run are played: the first shown one is from the first seconds.
    const auto firstPicture = std::find_if(h.videoFrames.begin(), h.videoFrames.end(),
                                           [](const QueuedFrame& f) { return f.type == FRAME_IVOP; });
    ASSERT_NE(firstPicture, h.videoFrames.end());
    EXPECT_LT(firstPicture->timeStamp, spec.startTime + 5);
    EXPECT_EQ(h.state.m_videoMode.Get(), VIDEO_MODE_PAL_FIELD);
    EXPECT_DOUBLE_EQ(h.state.m_pacer.GetRate(), 25.0);
    EXPECT_DOUBLE_EQ(h.state.m_dStreamFps.load(), 25.0);
}

struct RateRow {
    std::string name;
    double playingRate;  // recorded at 25
    bool soundPlays;
};

void PrintTo(const RateRow& row, std::ostream* os) { *os << row.name; }

class PlayingRate : public testing::TestWithParam<RateRow> {};

TEST_P(PlayingRate, SoundPlaysOnlyAtTheRecordedRate) {
    testsupport::TempDir folder("rate");
    RecFixtureSpec spec = Shape(2, 64, 100);
    const RecFixtureResult ring = WriteRing(spec, folder);
    ReaderHarness h;
    h.state.m_bSoundOn = true;
    ASSERT_TRUE(h.Open(ring.paths[0]));
    // Nothing is read yet: the reader stops in a commit of the video queue, past its first
    // block (whose rate code set the rate).
    WaitFor([&] { return h.video.IsWriterWaiting(); }, "the reader's wait");
    const std::size_t before = h.sink.Count();
    h.state.SetFrameRate(GetParam().playingRate);  // the main dialog's speed step
    h.PlayToEnd();
    ASSERT_GT(before, 0u);
    const std::vector<QueuedFrame> expected = ExpectedAudio(RangeBlocks(h.source.RingInfo()));
    ASSERT_FALSE(h.audioFrames.empty());
    if (GetParam().soundPlays) {
        EXPECT_EQ(h.audioFrames, expected);
    } else {
        EXPECT_EQ(h.audioFrames.back().type, FRAME_NONE);
        EXPECT_LT(h.audioFrames.size(), expected.size()) << "sound queued before the change is flushed";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayingRate,
                         testing::Values(RateRow{"twice_the_recorded_rate_is_silent", 50.0, false},
                                         RateRow{"25_2_against_25_plays", 25.2, true}),
                         [](const testing::TestParamInfo<RateRow>& info) { return info.param.name; });

// A time seeker double: one pending request, taken once; taking it clears the hold.
class SeekRequests : public IRecSeekRequests {
public:
    explicit SeekRequests(CEngineState& state) : m_state(state) {}
    RecSeekRequest TakeSeekRequest() override {
        ++taken;
        std::lock_guard lock(m_lock);
        const RecSeekRequest r = std::exchange(m_pending, RecSeekRequest{});
        if (r.file >= 0) m_state.SetHold(false);
        return r;
    }
    void Request(std::int32_t file, std::int32_t block) {
        std::lock_guard lock(m_lock);
        m_pending = {file, block};
    }
    std::atomic<int> taken{0};

private:
    CEngineState& m_state;
    std::mutex m_lock;
    RecSeekRequest m_pending;
};

struct SeekRow {
    std::string name;
    std::int64_t recordedBlocks;  // 3 files of 64 blocks; above 192 the ring has wrapped
    std::int32_t permille;        // 0: a time seek to (file, block) instead
    std::int32_t file, block;
};

void PrintTo(const SeekRow& row, std::ostream* os) { *os << row.name; }

class Seek : public testing::TestWithParam<SeekRow> {};

TEST_P(Seek, FirstPositionAfterTheSeekIsWhereItLands) {
    const SeekRow& row = GetParam();
    testsupport::TempDir folder("seek");
    RecFixtureSpec spec = Shape(3, 64, row.recordedBlocks);
    const RecFixtureResult ring = WriteRing(spec, folder);
    ReaderHarness h;
    SeekRequests seeker(h.state);
    h.state.m_pTimeSeeker = &seeker;
    h.state.m_bHold = true;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    const RecRingInfo& info = h.source.RingInfo();
    std::int64_t expected = 0;
    if (row.permille > 0) {
        h.state.SeekToPermille(row.permille);
        // Two passes of the held reader: the per-mille seek has been taken.
        const int before = seeker.taken.load();
        WaitFor([&] { return seeker.taken.load() >= before + 2; }, "the reader's pass");
        EXPECT_EQ(h.sink.Count(), 0u) << "a held reader reads nothing";
        const std::int32_t n = std::min(row.permille, 1000);
        expected = static_cast<std::int64_t>((n - 1) * 0.001 * info.totalBlocks);
        h.state.SetHold(false);
    } else {
        seeker.Request(row.file, row.block);
        // Position of (file, block): blocks from the range start, walking the ring.
        std::int32_t f = info.range.start.file, b = info.range.start.block;
        while (!(f == row.file && b == row.block)) {
            ++expected;
            if (++b >= info.files[static_cast<std::size_t>(f)].blockCount) {
                f = (f + 1) % info.fileCount;
                b = 0;
            }
        }
    }
    // The frames of the whole stream, from a clean play of the same ring.
    ReaderHarness reference;
    ASSERT_TRUE(reference.Open(ring.paths[0]));
    reference.PlayToEnd();
    std::set<std::vector<std::uint8_t>> real;
    for (const QueuedFrame& f : reference.videoFrames) real.insert(f.bytes);
    WaitFor(
        [&] {
            h.Drain();
            return h.sink.Count() > 0;
        },
        "the first position");
    const auto posted = h.sink.Take();
    EXPECT_EQ(static_cast<std::int64_t>(posted.front().wParam), expected);
    // Every frame after the seek is a whole frame of the stream: none is spliced from the
    // data before the seek.
    h.source.Stop();
    h.Drain();
    for (std::size_t i = 1; i < h.videoFrames.size(); ++i) {
        const auto& bytes = h.videoFrames[i].bytes;
        ASSERT_TRUE(bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) << "frame " << i;
        ASSERT_TRUE(real.count(bytes)) << "frame " << i << " is spliced from bytes before and after the seek";
    }
}

// Whether the video the reader meets first from (file, block) on starts inside a frame: the
// payload of the first valid video block there does not begin with a start code.
bool VideoStartsInsideAFrame(const RecFixtureResult& ring, std::int32_t file, std::int32_t block) {
    const auto files = static_cast<std::int32_t>(ring.blocks.size());
    for (std::int32_t f = file, b = block, step = 0; step < 4096; ++step) {
        const recfixture::BlockTruth& t = ring.blocks[static_cast<std::size_t>(f)][static_cast<std::size_t>(b)];
        if (t.valid && t.type == REC_BLOCK_VIDEO) {
            RecFile in;
            RecBlock read;
            if (!in.Open(ring.paths[static_cast<std::size_t>(f)]) ||
                !in.Seek(static_cast<std::int64_t>(b) * static_cast<std::int64_t>(REC_BLOCK_SIZE)) ||
                !in.ReadBlock(read))
                return false;
            const auto payload = read.Payload();
            return !(payload[0] == 0 && payload[1] == 0 && payload[2] == 1);
        }
        if (++b >= static_cast<std::int32_t>(ring.blocks[static_cast<std::size_t>(f)].size())) {
            b = 0;
            f = (f + 1) % files;
        }
    }
    return false;
}

// A seek while the reader plays: the unfinished frame before it is dropped, so every frame
// handed on is a frame of the recorded stream.
struct MidPlaySeekRow {
    std::string name;
    bool timeSeek;
};

void PrintTo(const MidPlaySeekRow& row, std::ostream* os) { *os << row.name; }

class MidPlaySeek : public testing::TestWithParam<MidPlaySeekRow> {};

TEST_P(MidPlaySeek, SplicesNoFrame) {
    testsupport::TempDir folder("midseek");
    const RecFixtureResult ring = WriteRing(Shape(3, 64, 150), folder);
    ReaderHarness reference;
    ASSERT_TRUE(reference.Open(ring.paths[0]));
    reference.PlayToEnd();
    std::set<std::vector<std::uint8_t>> real;
    for (const QueuedFrame& f : reference.videoFrames) real.insert(f.bytes);

    ReaderHarness h;
    SeekRequests seeker(h.state);
    h.state.m_pTimeSeeker = &seeker;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    // The seek lands inside a frame: the bytes up to the next start code there belong to a frame
    // that began before the seek's target, and only a resync keeps them from the frame the
    // reader left unfinished.
    std::int32_t file = 1, block = 37;
    if (!GetParam().timeSeek) h.source.PermilleTarget(600, file, block);
    ASSERT_TRUE(VideoStartsInsideAFrame(ring, file, block));
    // The reader waits in a commit of the full video queue, its current frame unfinished.
    WaitFor([&] { return h.video.IsWriterWaiting() && h.sink.Count() > 0; }, "the reader's wait");
    if (GetParam().timeSeek)
        seeker.Request(file, block);
    else
        h.state.SeekToPermille(600);
    h.PlayToEnd();
    ASSERT_GT(h.videoFrames.size(), 10u);
    // Every frame, the first after the seek included (withheld frames too: they reach the
    // decoder, which only passes them by).
    for (std::size_t i = 0; i < h.videoFrames.size(); ++i)
        ASSERT_TRUE(real.count(h.videoFrames[i].bytes)) << "frame " << i << " is spliced across the seek";
}

INSTANTIATE_TEST_SUITE_P(Rows, MidPlaySeek,
                         testing::Values(MidPlaySeekRow{"permille_seek", false}, MidPlaySeekRow{"time_seek", true}),
                         [](const testing::TestParamInfo<MidPlaySeekRow>& info) { return info.param.name; });

// What the decoder is handed around the places where the stream is broken off and what sound
// is flushed there: event blocks and rate codes that decide nothing make P pictures wait for the
// next I picture; every rate change and standard switch flushes the sound.
struct BreakRow {
    std::string name;
    std::vector<recfixture::ModeChange> modes;
    std::vector<recfixture::EventRun> events;
    int flushes;  // the start, the first rate code, then one per change (two for a switch)
    // Share (percent) of the P pictures of seconds 6 to 9 handed to the decoder: below this when
    // the breaks make them wait for key frames, else above it.
    int handedPercent;
    bool keyWait;
};

void PrintTo(const BreakRow& row, std::ostream* os) { *os << row.name; }

class StreamBreaks : public testing::TestWithParam<BreakRow> {};

TEST_P(StreamBreaks, WithholdPicturesAndFlushSound) {
    const BreakRow& row = GetParam();
    testsupport::TempDir folder("breaks");
    RecFixtureSpec spec = Shape(2, 64, 110, row.modes);
    spec.events = row.events;
    const RecFixtureResult ring = WriteRing(spec, folder);
    ReaderHarness h;
    h.state.m_bSoundOn = true;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    h.PlayToEnd();
    EXPECT_EQ(h.state.flushes.load(), row.flushes);
    int handed = 0, pictures = 0;
    for (const QueuedFrame& f : h.videoFrames) {
        if (f.timeStamp < spec.startTime + 6 || f.timeStamp > spec.startTime + 9) continue;
        if (f.type == FRAME_PVOP) ++handed;
        if (f.type == FRAME_PVOP || (f.type == FRAME_NONE && f.timeStamp != 0)) ++pictures;
    }
    ASSERT_GT(pictures, 40);
    if (row.keyWait)
        EXPECT_LT(100 * handed, row.handedPercent * pictures)
            << "P pictures handed while the decoder waits for a key frame";
    else
        EXPECT_GT(100 * handed, row.handedPercent * pictures) << "P pictures withheld without a break";
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamBreaks,
                         testing::Values(BreakRow{"plain_pal", {{0, 129}}, {}, 2, 90, false},
                                         // A key-frame wait at every event block: hardly a P picture passes.
                                         BreakRow{"event_run", {{0, 129}}, {{5, 5}}, 2, 25, true},
                                         // One wait at each new code, a second apart.
                                         BreakRow{"codes_that_decide_nothing",
                                                  {{0, 129}, {5, 7}, {6, 0}, {7, 7}, {8, 0}, {9, 7}, {10, 129}},
                                                  {},
                                                  8,
                                                  75,
                                                  true},
                                         BreakRow{"pal_rate_change", {{0, 129}, {5, 113}}, {}, 3, 90, false},
                                         BreakRow{"standard_switch", {{0, 129}, {5, 128}}, {}, 4, 50, false}),
                         [](const testing::TestParamInfo<BreakRow>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Rows, Seek,
                         testing::Values(SeekRow{"permille_1_is_the_range_start", 150, 1, 0, 0},
                                         SeekRow{"permille_500", 150, 500, 0, 0},
                                         SeekRow{"permille_1000_is_0_999_of_the_range", 150, 1000, 0, 0},
                                         SeekRow{"permille_1500_counts_as_1000", 150, 1500, 0, 0},
                                         SeekRow{"permille_in_a_wrapped_ring", 420, 700, 0, 0},
                                         SeekRow{"permille_1000_in_a_wrapped_ring", 420, 1000, 0, 0},
                                         SeekRow{"time_seek_to_a_later_file", 150, 0, 1, 17},
                                         SeekRow{"time_seek_across_the_wrap", 420, 0, 0, 3}),
                         [](const testing::TestParamInfo<SeekRow>& info) { return info.param.name; });

TEST(RecReader, StandardSwitchAppendsTheHeaderOfTheOtherStandard) {
    testsupport::TempDir folder("switch");
    RecFixtureSpec spec = Shape(2, 64, 100, {{0, 129}, {5, 128}});
    const RecFixtureResult ring = WriteRing(spec, folder);
    ReaderHarness h;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    h.PlayToEnd();
    const VolHeader& pal = VOL_HEADER_TABLE[VIDEO_MODE_PAL_FIELD];
    const VolHeader& ntsc = VOL_HEADER_TABLE[VIDEO_MODE_NTSC_FIELD];
    ASSERT_FALSE(h.videoFrames.empty());
    EXPECT_TRUE(std::equal(pal.begin(), pal.end(), h.videoFrames[0].bytes.begin()));
    int ntscHeaders = 0;
    for (const QueuedFrame& f : h.videoFrames)
        if (f.type == FRAME_VOL && f.bytes.size() >= 20 && std::equal(ntsc.begin(), ntsc.end(), f.bytes.begin()))
            ++ntscHeaders;
    EXPECT_EQ(ntscHeaders, 1);
    EXPECT_EQ(h.state.m_videoMode.Get(), VIDEO_MODE_NTSC_FIELD);
    EXPECT_DOUBLE_EQ(h.state.m_pacer.GetRate(), 30.0);
}

struct EndRow {
    std::string name;
    std::uint32_t type;
};

void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }

class ValidBlockOfNoPlayableType : public testing::TestWithParam<EndRow> {};

TEST_P(ValidBlockOfNoPlayableType, EndsTheReaderThread) {
    testsupport::TempDir folder("end");
    RecFixtureSpec spec = Shape(3, 64, 150);
    const RecFixtureResult ring = WriteRing(spec, folder);
    RetypeBlock(ring.paths[1], 10, GetParam().type);
    ReaderHarness h;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    h.PlayToEnd();
    EXPECT_FALSE(h.source.IsRunning());
    EXPECT_FALSE(h.state.IsHeld());
    const auto posted = h.sink.Take();
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(posted[posted.size() - 2].wParam, 64u + 10u) << "the last block read is the retyped one";
    EXPECT_EQ(posted.back().message, WM_REC_PLAYBACK_ENDED);
    EXPECT_EQ(h.state.GetReaderEnd(), (ReaderEndReport{ReaderEnd::DamagedBeyondReading, 64 + 10, ring.paths[1], 10}));
}

// How the reader ended is kept by the engine with the position of the last block read and the
// file where it ended, and told to the main window when playback ended by itself.
struct EndReasonRow {
    std::string name;
    ReaderEnd reason;
    std::int32_t position;  // of the last block read
    int files = 3;
    std::int64_t recorded = 150;
    int removedFile = -1;  // removed while the reader is held at the start; the file of the end
};

void PrintTo(const EndReasonRow& row, std::ostream* os) { *os << row.name; }

class ReaderEndReason : public testing::TestWithParam<EndReasonRow> {};

TEST_P(ReaderEndReason, IsKeptAndPosted) {
    const EndReasonRow& row = GetParam();
    testsupport::TempDir folder("endreason");
    RecFixtureSpec spec = Shape(row.files, 64, row.recorded);
    const RecFixtureResult ring = WriteRing(spec, folder);
    ReaderHarness h;
    h.state.m_bHold = true;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    EXPECT_EQ(h.state.GetReaderEnd().reason, ReaderEnd::None);
    WaitFor([&] { return h.state.GetPlaybackState() == PlaybackState::HeldAtEnd; }, "the held reader");
    h.state.TogglePause();
    EXPECT_EQ(h.state.GetPlaybackState(), PlaybackState::Paused);
    h.state.TogglePause();
    switch (row.reason) {
    case ReaderEnd::FileVanished:
        ASSERT_EQ(std::remove(ring.paths[static_cast<std::size_t>(row.removedFile)].c_str()),
                  0);  // the card loses a file
        h.state.SetHold(false);
        h.PlayToEnd();
        break;
    case ReaderEnd::Stopped: h.source.Stop(); break;
    default: break;
    }
    EXPECT_FALSE(h.source.IsRunning());
    EXPECT_EQ(h.state.GetPlaybackState(), PlaybackState::Stopped);
    const std::string endFile = row.removedFile >= 0 ? ring.paths[static_cast<std::size_t>(row.removedFile)] : "";
    EXPECT_EQ(h.state.GetReaderEnd(), (ReaderEndReport{row.reason, row.position, endFile, -1}));
    const auto posted = h.sink.Take();
    const auto ended = std::count_if(posted.begin(), posted.end(),
                                     [](const RecordingSink::Posted& p) { return p.message == WM_REC_PLAYBACK_ENDED; });
    if (row.reason == ReaderEnd::Stopped) {
        EXPECT_EQ(ended, 0) << "a stop is not told";
    } else {
        ASSERT_EQ(ended, 1);
        EXPECT_EQ(posted.back().message, WM_REC_PLAYBACK_ENDED);
        EXPECT_EQ(posted.back().wParam, static_cast<std::uintptr_t>(row.reason));
        EXPECT_EQ(posted.back().lParam, row.position);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReaderEndReason,
    testing::Values(EndReasonRow{"stopped_before_reading", ReaderEnd::Stopped, 0},
                    EndReasonRow{"file_removed_while_playing", ReaderEnd::FileVanished, 63, 3, 150, 1},
                    // The reader has the file open from the start; back at the
                    // start after the end it opens the file again and finds it gone.
                    EndReasonRow{"only_file_removed_after_the_open", ReaderEnd::FileVanished, 49, 1, 50, 0}),
    [](const testing::TestParamInfo<EndReasonRow>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Rows, ValidBlockOfNoPlayableType,
                         testing::Values(EndRow{"blank_type_2", REC_BLOCK_BLANK}, EndRow{"type_3", 3},
                                         EndRow{"type_9", 9}),
                         [](const testing::TestParamInfo<EndRow>& info) { return info.param.name; });

// The file the range ends in cut below the end block after the recording was opened: the reader
// plays up to the last block that file still has and holds there, as at the end of the range,
// without going on round the ring to the range start.
struct CutEndRow {
    std::string name;
    std::int64_t recorded;
    std::int32_t keptBlocks;  // of the end file
};

void PrintTo(const CutEndRow& row, std::ostream* os) { *os << row.name; }

class CutEndFile : public testing::TestWithParam<CutEndRow> {};

TEST_P(CutEndFile, HoldsAtTheLastBlockTheFileStillHas) {
    testsupport::TempDir folder("cutend");
    const RecFixtureResult ring = WriteRing(Shape(3, 64, GetParam().recorded), folder);
    ReaderHarness h;
    h.state.m_bHold = true;  // nothing is read before the cut
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    const RecRingInfo& info = h.source.RingInfo();
    const std::string& endPath = info.files[static_cast<std::size_t>(info.range.end.file)].path;
    ASSERT_LE(GetParam().keptBlocks, info.range.end.block);
    const std::vector<RecBlock> listed = RangeBlocks(info);
    std::filesystem::resize_file(endPath, static_cast<std::uintmax_t>(GetParam().keptBlocks) * REC_BLOCK_SIZE + 100);
    // The range's blocks that exist now, with their positions in the range.
    std::vector<RecBlock> existing;
    std::vector<std::uintptr_t> positions;
    for (std::int32_t i = 0, file = info.range.start.file, block = info.range.start.block; i < info.totalBlocks; ++i) {
        if (std::filesystem::file_size(info.files[static_cast<std::size_t>(file)].path) >=
            static_cast<std::uintmax_t>(block + 1) * REC_BLOCK_SIZE) {
            existing.push_back(listed[static_cast<std::size_t>(i)]);
            positions.push_back(static_cast<std::uintptr_t>(i));
        }
        if (++block >= info.files[static_cast<std::size_t>(file)].blockCount) {
            file = (file + 1) % info.fileCount;
            block = 0;
        }
    }
    h.state.SetHold(false);
    h.PlayToEnd();
    EXPECT_TRUE(h.state.IsHeld());
    EXPECT_TRUE(h.source.IsRunning());
    std::vector<std::uintptr_t> posted;
    std::vector<RecordingSink::Posted> ended;
    for (const auto& p : h.sink.Take()) {
        if (p.message == WM_REC_PLAYBACK_ENDED) {
            ended.push_back(p);
            continue;
        }
        ASSERT_EQ(p.message, WM_REC_POSITION);
        EXPECT_TRUE(ended.empty()) << "the loss is told when the reader holds";
        posted.push_back(p.wParam);
    }
    EXPECT_EQ(posted, positions) << "one position per existing block, never back to the range start";
    EXPECT_EQ(h.videoFrames, ExpectedVideoFrames(existing, VIDEO_MODE_PAL_FIELD));
    // What was not played is told, with the file and the blocks.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].wParam, static_cast<std::uintptr_t>(ReaderEnd::HeldEarly));
    EXPECT_EQ(ended[0].lParam, static_cast<std::intptr_t>(positions.back()));
    ReaderEndReport told;
    told.reason = ReaderEnd::HeldEarly;
    told.position = static_cast<std::int32_t>(positions.back());
    told.file = endPath;
    told.block = GetParam().keptBlocks;
    told.notPlayed = info.range.end.block - GetParam().keptBlocks + 1;
    EXPECT_EQ(h.state.GetReaderEnd(), told);
    EXPECT_EQ(h.source.PlayableEnd(), static_cast<std::int32_t>(positions.back()));
}

INSTANTIATE_TEST_SUITE_P(Rows, CutEndFile,
                         testing::Values(CutEndRow{"unwrapped_ring", 150, 10},
                                         // The end block itself is the first block the file lacks.
                                         CutEndRow{"cut_exactly_at_the_end_block", 150, 150 - 128 - 1},
                                         // The range runs once round the ring and ends in its start
                                         // file, cut below the start block too.
                                         CutEndRow{"wrapped_ring_ending_in_its_start_file", 420, 20}),
                         [](const testing::TestParamInfo<CutEndRow>& info) { return info.param.name; });

// Opens that fail: what failed and the file (and block) where, as the window's box names them.
struct OpenFailureRow {
    std::string name;
    RecFixtureSpec spec;
    // Done to the ring files once the ring is listed, before the rest of the open reads them.
    std::function<void(const RecFixtureResult&)> afterListing;
    OpenFailure failure;
    int file;  // index into the fixture's paths
    std::int32_t block;
};

void PrintTo(const OpenFailureRow& row, std::ostream* os) { *os << row.name; }

class OpenFailures : public testing::TestWithParam<OpenFailureRow> {};

TEST_P(OpenFailures, SayWhatFailedAndWhere) {
    const OpenFailureRow& row = GetParam();
    testsupport::TempDir folder("openfail");
    const RecFixtureResult ring = WriteRing(row.spec, folder);
    ReaderHarness h;
    h.state.m_bHold = true;
    if (row.afterListing) h.source.SetAfterRingListed([&] { row.afterListing(ring); });
    EXPECT_FALSE(h.Open(ring.paths[0]));
    const OpenResult& failure = h.source.LastFailure();
    EXPECT_EQ(failure.failure, row.failure) << failure.Text();
    EXPECT_EQ(failure.file, ring.paths[static_cast<std::size_t>(row.file)]) << failure.Text();
    EXPECT_EQ(failure.block, row.block) << failure.Text();
    EXPECT_FALSE(h.source.IsRunning());
}

RecFixtureSpec WithoutStartCodes(RecFixtureSpec spec) {
    spec.video.assign(4096, 0x5A);
    return spec;
}

void CutToNothing(const std::string& path) { std::filesystem::resize_file(path, 0); }

INSTANTIATE_TEST_SUITE_P(Rows, OpenFailures,
                         testing::Values(
                             // Every file reads short from the start: the ring cannot be read, named at the file where
                             // the range ends (the look goes no further, as the reader does not).
                             OpenFailureRow{"ring_unreadable_after_listing", Shape(3, 64, 150),
                                            [](const RecFixtureResult& r) {
                                                for (const std::string& p : r.paths) CutToNothing(p);
                                            },
                                            OpenFailure::Unreadable, 2, -1},
                             // The start file reads short and the next one is gone.
                             OpenFailureRow{"next_file_missing_after_listing", Shape(3, 64, 150),
                                            [](const RecFixtureResult& r) {
                                                CutToNothing(r.paths[0]);
                                                std::filesystem::remove(r.paths[1]);
                                            },
                                            OpenFailure::FileMissing, 1, -1},
                             // Video blocks, but not one picture whose end the range holds.
                             OpenFailureRow{
                                 "two_block_recording", Shape(1, 2, 2), {}, OpenFailure::NothingToPlay, 0, 0},
                             // Longer than a few blocks: the whole look is needed to find no picture.
                             OpenFailureRow{"picture_less_range_of_150_blocks",
                                            WithoutStartCodes(Shape(3, 64, 150)),
                                            {},
                                            OpenFailure::NothingToPlay,
                                            0,
                                            0}),
                         [](const testing::TestParamInfo<OpenFailureRow>& info) { return info.param.name; });

TEST(RecReader, DamagedBlocksAreSkippedAndNoFrameIsSpliced) {
    testsupport::TempDir clean("clean"), damaged("damaged");
    RecFixtureSpec spec = Shape(3, 64, 150);
    const RecFixtureResult cleanRing = WriteRing(spec, clean);
    // Damage some video blocks (their payload is lost, so are the frames they cut through),
    // two of them in a row.
    int videoSeen = 0;
    for (int file = 0; file < spec.fileCount; ++file)
        for (int block = 0; block < spec.blocksPerFile; ++block)
            if (cleanRing.blocks[static_cast<std::size_t>(file)][static_cast<std::size_t>(block)].type ==
                    REC_BLOCK_VIDEO &&
                ++videoSeen % 17 < 2)
                spec.blockDamage.push_back({file, block, recfixture::BlockDamageKind::BadCheck});
    ASSERT_GE(spec.blockDamage.size(), 3u);
    spec.blockDamage.push_back({0, 40, recfixture::BlockDamageKind::Garbage});
    const RecFixtureResult ring = WriteRing(spec, damaged);

    ReaderHarness reference;
    ASSERT_TRUE(reference.Open(cleanRing.paths[0]));
    reference.PlayToEnd();
    // The stream repeats itself, so a frame is known by its bytes and its time.
    std::set<std::pair<std::vector<std::uint8_t>, std::int32_t>> real;
    std::map<std::vector<std::uint8_t>, std::int32_t> typeOf;
    for (const QueuedFrame& f : reference.videoFrames) {
        real.insert({f.bytes, f.timeStamp});
        if (f.type != FRAME_NONE) typeOf[f.bytes] = f.type;
    }

    ReaderHarness h;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    h.PlayToEnd();
    EXPECT_TRUE(h.state.IsHeld());
    ASSERT_GT(h.videoFrames.size(), 10u);
    std::size_t played = 0;
    for (std::size_t i = 1; i < h.videoFrames.size(); ++i) {
        const QueuedFrame& f = h.videoFrames[i];
        ASSERT_TRUE(real.count({f.bytes, f.timeStamp})) << "frame " << i << " is not a frame of the recorded stream";
        if (f.type != FRAME_NONE) {
            EXPECT_EQ(f.type, typeOf[f.bytes]) << "frame " << i;
            ++played;
        }
    }
    EXPECT_GT(played, 0u);
    EXPECT_EQ(h.sink.Count(), static_cast<std::size_t>(h.source.RingInfo().totalBlocks));
}

// A ring of many members is listed by bisection and a damaged or blank member the bisection
// never read stays in the list: the reader skips its blocks as damaged ones and plays on to the
// range end.
struct UnreadMemberRow {
    std::string name;
    recfixture::FileDamageKind damage;
};

void PrintTo(const UnreadMemberRow& row, std::ostream* os) { *os << row.name; }

class UnreadMemberOfALargeRing : public testing::TestWithParam<UnreadMemberRow> {};

TEST_P(UnreadMemberOfALargeRing, IsReadThroughToTheRangeEnd) {
    // 48 members of 8 blocks, wrapped inside member 17; the bisection does not read member 35.
    constexpr int kUnread = 35;
    testsupport::TempDir folder("unread");
    RecFixtureSpec spec = Shape(48, 8, 48 * 8 + 17 * 8 + 3);
    spec.fileDamage = {{kUnread, GetParam().damage, 8 * static_cast<std::int64_t>(REC_BLOCK_SIZE)}};
    const RecFixtureResult ring = WriteRing(spec, folder);

    ReaderHarness h;
    ASSERT_TRUE(h.Open(ring.paths[0])) << h.source.LastError();
    const RecRingInfo& info = h.source.RingInfo();
    ASSERT_EQ(info.fileCount, 48);
    ASSERT_EQ(info.files[kUnread].firstTimeState, RecFirstTime::NotRead);
    h.PlayToEnd();
    EXPECT_TRUE(h.state.IsHeld()) << "the reader ended before the end of the range";
    EXPECT_EQ(h.sink.Count(), static_cast<std::size_t>(info.totalBlocks));
    EXPECT_EQ(h.state.m_frameTime.load(), info.range.end.time);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnreadMemberOfALargeRing,
                         testing::Values(UnreadMemberRow{"random_bytes", recfixture::FileDamageKind::RandomBytes},
                                         UnreadMemberRow{"all_blank", recfixture::FileDamageKind::AllBlank}),
                         [](const testing::TestParamInfo<UnreadMemberRow>& info) { return info.param.name; });

TEST(RecReader, PlayAfterTheEndStartsAgainFromAKeyFrameAtTheRangeStart) {
    testsupport::TempDir folder("again");
    RecFixtureSpec spec = Shape(2, 64, 100);
    const RecFixtureResult ring = WriteRing(spec, folder);
    ReaderHarness h;
    ASSERT_TRUE(h.Open(ring.paths[0]));
    h.PlayToEnd();
    const std::size_t firstPass = h.videoFrames.size();
    const auto firstPositions = h.sink.Take();
    std::map<std::vector<std::uint8_t>, std::int32_t> real;
    for (const QueuedFrame& f : h.videoFrames) real[f.bytes] = f.type;
    h.state.SetHold(false);  // the play button
    WaitFor(
        [&] {
            h.Drain();
            return h.sink.Count() >= 2;
        },
        "the second pass");
    h.PlayToEnd();
    const auto positions = h.sink.Take();
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front().wParam, 0u);
    EXPECT_EQ(positions.size(), firstPositions.size());
    ASSERT_GT(h.videoFrames.size(), firstPass);
    // The unfinished last frame of the first pass is not continued with the range start.
    for (std::size_t i = firstPass; i < h.videoFrames.size(); ++i) {
        const QueuedFrame& f = h.videoFrames[i];
        ASSERT_TRUE(real.count(f.bytes)) << "frame " << i - firstPass << " of the second pass is spliced";
    }
}

// Read-ahead: the reader fetches many blocks per system call. What it hands on (pictures,
// sound, positions, how it ends) must be exactly what block-by-block reading gives, also where a
// batch meets a file's end, holds damaged blocks, crosses the ring's wrap, and after a seek.
struct ReadAheadRow {
    std::string name;
    int blocksPerFile;
    std::int64_t recordedBlocks;
    std::vector<recfixture::BlockDamage> damage;
    std::vector<recfixture::FileDamage> fileDamage;
};

void PrintTo(const ReadAheadRow& row, std::ostream* os) { *os << row.name; }

struct ReaderOutput {
    std::vector<QueuedFrame> video, audio, videoAfterSeek;
    std::vector<std::uintptr_t> positions, positionsAfterSeek;
    ReaderEnd end = ReaderEnd::Stopped;
    std::uint64_t blocksRead = 0, systemReads = 0;
};

ReaderOutput PlayWithReadAhead(const std::string& path, std::int32_t readAhead) {
    ReaderOutput out;
    ReaderHarness h;
    SeekRequests seeker(h.state);
    h.state.m_pTimeSeeker = &seeker;
    h.state.m_bSoundOn = true;
    h.source.SetReadAheadBlocks(readAhead);
    EXPECT_TRUE(h.Open(path)) << h.source.LastError();
    h.PlayToEnd();
    out.video = std::exchange(h.videoFrames, {});
    out.audio = std::exchange(h.audioFrames, {});
    for (const auto& p : h.sink.Take())
        if (p.message == WM_REC_POSITION) out.positions.push_back(p.wParam);
    // Played to the end and held at the start; a time seek back to a few blocks before the end
    // reads them again (the seek into an already fetched stretch itself: ReadAhead rows).
    if (h.source.IsRunning()) {
        const RecRange range = h.source.RingInfo().range;
        const std::int32_t target = std::max(range.end.block - 10, 0);
        seeker.Request(range.end.file, target);
        // One position for each block from the target to the end, then the hold again.
        const auto blocks = static_cast<std::size_t>(range.end.block - target + 1);
        WaitFor(
            [&] {
                h.Drain();
                return h.sink.Count() >= blocks && h.state.IsHeld();
            },
            "the end after the seek");
        h.Drain();
        out.videoAfterSeek = std::exchange(h.videoFrames, {});
        for (const auto& p : h.sink.Take())
            if (p.message == WM_REC_POSITION) out.positionsAfterSeek.push_back(p.wParam);
    }
    h.source.Stop();
    out.end = h.state.GetReaderEnd().reason;
    out.blocksRead = h.source.BlocksRead();
    out.systemReads = h.source.SystemReads();
    return out;
}

class ReaderReadAhead : public testing::TestWithParam<ReadAheadRow> {};

TEST_P(ReaderReadAhead, HandsOnWhatBlockByBlockReadingDoes) {
    const ReadAheadRow& row = GetParam();
    testsupport::TempDir folder("readahead");
    RecFixtureSpec spec = Shape(3, row.blocksPerFile, row.recordedBlocks);
    spec.blockDamage = row.damage;
    spec.fileDamage = row.fileDamage;
    const RecFixtureResult ring = WriteRing(spec, folder);
    const ReaderOutput single = PlayWithReadAhead(ring.paths[0], 1);
    const ReaderOutput batched = PlayWithReadAhead(ring.paths[0], RecRing::SEQUENTIAL_READ_BLOCKS);
    ASSERT_GT(single.video.size(), 10u);
    EXPECT_EQ(batched.video, single.video);
    EXPECT_EQ(batched.audio, single.audio);
    EXPECT_EQ(batched.positions, single.positions);
    if (single.end == ReaderEnd::Stopped) {
        EXPECT_FALSE(single.positionsAfterSeek.empty());
    }
    EXPECT_EQ(batched.videoAfterSeek, single.videoAfterSeek);
    EXPECT_EQ(batched.positionsAfterSeek, single.positionsAfterSeek);
    EXPECT_EQ(batched.end, single.end);
    EXPECT_LT(batched.systemReads * 4, single.systemReads)
        << "single " << single.systemReads << ", batched " << batched.systemReads;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReaderReadAhead,
    testing::Values(
        // File ends fall inside batches (100 blocks a file, batches of 64), the last file's
        // recorded part ends inside one.
        ReadAheadRow{"batch_meets_the_file_end", 100, 250, {}, {}},
        // The first file's last block is cut short: a short read in the middle of a batch.
        ReadAheadRow{
            "partial_last_block_inside_a_batch", 100, 250, {}, {{0, recfixture::FileDamageKind::TruncateTail, 100}}},
        ReadAheadRow{"damaged_blocks_in_the_middle_of_a_batch",
                     100,
                     250,
                     {{0, 30, recfixture::BlockDamageKind::BadCheck},
                      {0, 31, recfixture::BlockDamageKind::Garbage},
                      {1, 20, recfixture::BlockDamageKind::BadCheck}},
                     {}},
        // A valid block of a type without meaning ends the reader at the same block.
        ReadAheadRow{"type_without_meaning_in_a_batch", 100, 250, {{1, 20, recfixture::BlockDamageKind::Type3}}, {}},
        // Wrapped: the range starts inside the second file and crosses the ring's end.
        ReadAheadRow{"ring_wrap_inside_a_batch", 100, 3 * 100 + 130, {}, {}}),
    [](const testing::TestParamInfo<ReadAheadRow>& info) { return info.param.name; });

}  // namespace
