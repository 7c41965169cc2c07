// Rings of random, bit-flipped and crafted blocks run through the REC reader: it must neither
// crash nor write outside its queues, and it must end or hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "io/ByteReader.h"
#include "testsupport/TempDir.h"

using namespace enginetest;

namespace {

// The rates are chances per block, from 0 to 1. A block gets at most one of the three rewrites,
// tried in the order no start code, random payload, flood. The bit flips are drawn separately, so
// they can also land on a block that was just rewritten.
struct FuzzRow {
    std::string name;
    std::uint64_t seed;
    double flipRate;            // blocks with a few flipped bits (invalid)
    double randomValidRate;     // blocks re-sealed with random payload, type and mode
    double startCodeFloodRate;  // video blocks packed with picture start codes
    int noStartCodeRun;         // consecutive valid video blocks without any start code
    bool soundOn;
    bool seeks;  // per-mille seeks while playing
};

void PrintTo(const FuzzRow& row, std::ostream* os) { *os << row.name; }

// Overwrites one block in place; the file must already exist, as it is opened without O_CREAT. A
// failed assertion leaves only this helper, so the caller goes on with the next block.
void Rewrite(const std::string& path, int block, const RecBlock& b) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(
        ::pwrite(fd, b.bytes.data(), REC_BLOCK_SIZE, static_cast<off_t>(block) * static_cast<off_t>(REC_BLOCK_SIZE)),
        static_cast<ssize_t>(REC_BLOCK_SIZE));
    ::close(fd);
}

class ReaderFuzz : public testing::TestWithParam<FuzzRow> {};

// Damages a valid ring on disk block by block, plays it through the reader, then checks the sizes
// of what was collected. The seed fixes the damage, so a failing row can be run again on the same
// blocks.
TEST_P(ReaderFuzz, NeverCrashesAndEndsOrHolds) {
    const FuzzRow& row = GetParam();
    testsupport::TempDir folder("fuzz");
    recfixture::RecFixtureSpec spec;
    spec.folder = folder.Path();
    spec.fileCount = 3;
    spec.blocksPerFile = 96;
    // Three files of 96 blocks hold 288, so the ring has not wrapped and the end of the third file
    // is unrecorded.
    spec.recordedBlocks = 250;
    spec.modes = {{0, 129}, {7, 128}, {12, 0}, {14, 81}};
    const recfixture::RecFixtureResult ring = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(ring.ok) << ring.error;

    std::mt19937_64 random(row.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::uint32_t types[] = {REC_BLOCK_VIDEO, REC_BLOCK_VIDEO, REC_BLOCK_VIDEO, REC_BLOCK_AUDIO, REC_BLOCK_TEXT};
    const std::uint32_t modes[] = {0, 1, 16, 33, 81, 112, 128, 129, 7, 0xFFFFFFFFu};
    int noCodeLeft = 0;
    for (int f = 0; f < spec.fileCount; ++f) {
        RecFile file;
        ASSERT_TRUE(file.Open(ring.paths[static_cast<std::size_t>(f)]));
        for (int b = 0; b < spec.blocksPerFile; ++b) {
            // The first blocks stay as recorded, so that the ring opens and tells its standard.
            if (f == 0 && b < 8) continue;
            RecBlock block;
            file.Seek(static_cast<std::int64_t>(b) * static_cast<std::int64_t>(REC_BLOCK_SIZE));
            ASSERT_TRUE(file.ReadBlock(block));
            if (block.Type() == REC_BLOCK_BLANK) continue;
            bool changed = false;
            // A run of 60 covers blocks 20 to 79 of the second file and so ends inside it. Sound
            // and text blocks on the way are turned into video too, which keeps the run unbroken.
            if (f == 1 && b == 20) noCodeLeft = row.noStartCodeRun;
            if (noCodeLeft > 0) {
                --noCodeLeft;
                auto payload = block.Payload();
                // One repeated nonzero byte can never form the 00 00 01 of a start code.
                std::fill(payload.begin(), payload.end(), static_cast<std::uint8_t>(0xAB));
                StoreLE32(block.bytes.data() + 12, REC_BLOCK_VIDEO);
                block.Seal();
                changed = true;
            } else if (unit(random) < row.randomValidRate) {
                for (auto& byte : block.Payload()) byte = static_cast<std::uint8_t>(random());
                // Start codes sprinkled into the noise, some split over the block border.
                for (int k = 0; k < 20; ++k) {
                    // The highest offset is REC_PAYLOAD_SIZE - 6, so all four bytes of the code
                    // stay inside this payload.
                    const std::size_t at = random() % (REC_PAYLOAD_SIZE - 5);
                    const std::uint8_t code[] = {0x00, 0xB2, 0xB3, 0xB6};
                    block.Payload()[at] = 0;
                    block.Payload()[at + 1] = 0;
                    block.Payload()[at + 2] = 1;
                    block.Payload()[at + 3] = code[random() % 4];
                }
                StoreLE32(block.bytes.data() + 12, types[random() % std::size(types)]);
                StoreLE32(block.bytes.data() + 16, modes[random() % std::size(modes)]);
                // Sealed only after payload, type and mode are in place, so that the reader takes
                // the noise for a valid block.
                block.Seal();
                changed = true;
            } else if (block.Type() == REC_BLOCK_VIDEO && unit(random) < row.startCodeFloodRate) {
                auto payload = block.Payload();
                // A code every 61 bytes, at 0, 61, 122 and so on; the bound keeps the fifth byte
                // inside the payload.
                for (std::size_t i = 0; i + 5 <= payload.size(); i += 61) {
                    payload[i] = 0;
                    payload[i + 1] = 0;
                    payload[i + 2] = 1;
                    payload[i + 3] = 0xB6;
                    payload[i + 4] = static_cast<std::uint8_t>(random());
                }
                block.Seal();
                changed = true;
            }
            // Done after sealing and not sealed again, so the block is left invalid. Three flips
            // cannot cancel out: if two hit the same bit, the third still changes one.
            if (unit(random) < row.flipRate) {
                for (int k = 0; k < 3; ++k)
                    block.bytes[random() % REC_BLOCK_SIZE] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                changed = true;
            }
            if (changed) Rewrite(ring.paths[static_cast<std::size_t>(f)], b, block);
        }
    }

    ReaderHarness h;
    h.state.m_bSoundOn = row.soundOn;
    if (!h.Open(ring.paths[0])) return;  // a ring that does not open fails cleanly
    int seeks = row.seeks ? 5 : 0;
    WaitFor(
        [&] {
            h.Drain();
            // A seek is due when the reader holds or when the sink count passes 40, 80, 120, 160
            // and 200 in turn, which spreads the five seeks over the playback.
            if (seeks > 0 && (h.state.IsHeld() || h.sink.Count() > static_cast<std::size_t>(40 * (6 - seeks)))) {
                // Values run from 0 to 1199, so about one seek in six asks for a place past the
                // end.
                h.state.SeekToPermille(static_cast<std::int32_t>(random() % 1200));
                // A hold left set after the last seek would end the wait at once, before anything
                // from the new place is played.
                h.state.SetHold(false);  // and play
                --seeks;
            }
            // A hold ends the wait only once no seeks are left; a reader that has stopped ends it
            // at any time.
            return (h.state.IsHeld() && seeks == 0) || !h.source.IsRunning();
        },
        "the reader to end or hold");
    // Stopped before the last drain, so that frames queued since the last poll are checked as
    // well.
    h.source.Stop();
    h.Drain();
    // The long runs without a start code test this limit, as no new picture begins in them.
    for (const QueuedFrame& f : h.videoFrames)
        EXPECT_LE(f.bytes.size(), static_cast<std::size_t>(h.video.ReserveBytes()));
    for (const QueuedFrame& f : h.audioFrames) EXPECT_EQ(f.bytes.size(), REC_PAYLOAD_SIZE);
    EXPECT_LE(h.state.GetGpsText().size(), CEngineState::GPS_TEXT_BYTES);
}

// The first four rows each stress mainly one kind of damage; the last two mix all of them and seek
// as well.
INSTANTIATE_TEST_SUITE_P(Rows, ReaderFuzz,
                         testing::Values(FuzzRow{"bit_flips", 11, 0.3, 0.0, 0.0, 0, true, false},
                                         FuzzRow{"random_valid_blocks", 12, 0.0, 0.25, 0.0, 0, true, false},
                                         FuzzRow{"video_without_start_codes_past_the_reserve", 13, 0.0, 0.0, 0.0, 60,
                                                 false, false},
                                         FuzzRow{"start_code_floods", 14, 0.05, 0.0, 0.5, 0, true, false},
                                         FuzzRow{"everything_with_seeks", 15, 0.1, 0.1, 0.2, 40, true, true},
                                         FuzzRow{"everything_other_seed", 16, 0.2, 0.2, 0.2, 35, false, true}),
                         [](const testing::TestParamInfo<FuzzRow>& info) { return info.param.name; });

}  // namespace
