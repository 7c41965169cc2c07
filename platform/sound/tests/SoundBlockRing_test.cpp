/*
 * Runs scripts of play, write and take steps against a small ring and checks what is heard, which
 * slot is written and how many blocks are counted. Each script gets a fresh ring, and its steps
 * build on one another, so their order matters. No thread or sound device is involved: the test
 * itself plays, which makes the positions exact. A separate test compares the event with the
 * count.
 */
#include "platform/SoundBlockRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using platform::Event;
using platform::SoundBlockRing;

namespace {

constexpr std::size_t kBlock = 8;  // four samples
constexpr std::size_t kCount = 4;

// A ramp makes each sample's place visible: Block(10) holds 10, 11, 12, 13, low byte first.
std::vector<std::uint8_t> Block(std::int16_t first) {
    std::vector<std::uint8_t> bytes(kBlock);
    for (std::size_t i = 0; i < kBlock / 2; ++i) {
        const auto sample = static_cast<std::uint16_t>(first + static_cast<std::int16_t>(i));
        bytes[2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
    return bytes;
}

// Copies the bytes in the host's order, so the values match Block's on a little-endian machine.
std::vector<std::int16_t> Samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// One step of a script against a ring of four blocks of four samples.
struct Step {
    // arg and expect change meaning with the operation, so a script row is read from its first
    // word.
    enum Op { Play, Write, Take } op;
    int arg;                               // Play: bytes; Write: the first sample of a ramp block; Take: unused
    int expect;                            // Write: the slot written or -1; Take: finished blocks
    std::vector<std::int16_t> heard = {};  // Play: the samples heard (empty: not checked)
};

struct RingCase {
    std::string name;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const RingCase& row, std::ostream* os) { *os << row.name; }

class SoundBlockRingTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(SoundBlockRingTest, Script) {
    Event finished(Event::ResetMode::Automatic, false);
    SoundBlockRing ring(kBlock, kCount, &finished);
    int stepNo = 0;
    for (const Step& step : GetParam().steps) {
        // Names the step in a failure message, counted from 0, since the steps share the same
        // expectation lines.
        SCOPED_TRACE("step " + std::to_string(stepNo++));
        switch (step.op) {
        case Step::Play: {
            // The filler is neither silence nor a script value, so bytes that PlayInto failed to
            // fill would read as -4370 instead of passing for zeros.
            std::vector<std::uint8_t> out(static_cast<std::size_t>(step.arg), 0xEE);
            ring.PlayInto(out);
            if (!step.heard.empty()) {
                EXPECT_EQ(Samples(out), step.heard);
            }
            break;
        }
        case Step::Write:
            // Asked before the write, because a successful write moves the next block on and can
            // change the answer.
            EXPECT_EQ(ring.CanWrite(), step.expect >= 0);
            EXPECT_EQ(ring.WriteNextBlock(Block(static_cast<std::int16_t>(step.arg))), step.expect);
            break;
        case Step::Take: EXPECT_EQ(ring.TakeFinishedBlocks(), static_cast<std::uint32_t>(step.expect)); break;
        }
    }
}

const std::vector<std::int16_t> kSilence(4, 0);

// Play counts bytes, so 8 is one block and 32 a full turn. In the late writer case 24 bytes put
// the player at block 3; the limit is 3 + 3 = 6, so blocks 4, 5 and 6 fit and 7 is refused. In the
// last case 48 bytes finish blocks 0 to 5, so the writer skips from 4 to 6, which is slot 6 % 4 =
// 2. Blocks 6 to 9 then fit and 10 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundBlockRingTest,
    ::testing::Values(
        RingCase{"NothingPlayedNothingWritable", {{Step::Write, 10, -1}, {Step::Take, 0, 0}}},
        RingCase{"FirstTurnIsSilenceThenWrittenBlocksInOrder",
                 {{Step::Play, 8, 0, kSilence},
                  {Step::Take, 0, 1},
                  {Step::Write, 10, 0},
                  {Step::Write, 20, -1},
                  {Step::Play, 24, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                  {Step::Take, 0, 3},
                  {Step::Write, 20, 1},
                  {Step::Write, 30, 2},
                  {Step::Write, 40, 3},
                  {Step::Play, 32, 0, {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 40, 41, 42, 43}}}},
        RingCase{"BurstOfFinishedBlocksIsCountedInFull", {{Step::Play, 40, 0}, {Step::Take, 0, 5}, {Step::Take, 0, 0}}},
        RingCase{"BlockBeingPlayedIsNeverWritten",
                 {{Step::Play, 10, 0},  // block 0 finished, block 1 under way
                  {Step::Take, 0, 1},
                  {Step::Write, 10, 0},
                  {Step::Play, 4, 0},  // still inside block 1
                  {Step::Write, 20, -1},
                  {Step::Play, 2, 0},
                  {Step::Take, 0, 1},
                  {Step::Write, 20, 1},
                  {Step::Write, 30, -1}}},
        RingCase{"LateWriterMakesUpMissedBlocksWithinOneTurn",
                 {{Step::Play, 24, 0},
                  {Step::Take, 0, 3},
                  {Step::Write, 10, 0},
                  {Step::Write, 20, 1},
                  {Step::Write, 30, 2},
                  {Step::Write, 40, -1},
                  {Step::Play, 8, 0, kSilence},
                  {Step::Play, 24, 0, {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}}}},
        RingCase{"UnwrittenBlockRepeatsTheLastSampleNotStaleSound",
                 {{Step::Play, 8, 0},
                  {Step::Write, 10, 0},
                  {Step::Play, 24, 0},
                  {Step::Play, 8, 0, {10, 11, 12, 13}},
                  {Step::Play, 8, 0, {13, 13, 13, 13}},  // block 5 was never written
                  {Step::Play, 16, 0, {13, 13, 13, 13, 13, 13, 13, 13}},
                  {Step::Play, 8, 0, {13, 13, 13, 13}}}},  // slot 0 holds block 4, not block 8
        RingCase{"WriterMoreThanATurnBehindSkipsToThePlayPosition",
                 {{Step::Play, 48, 0},  // six blocks, nothing written
                  {Step::Take, 0, 6},
                  {Step::Write, 10, 2},  // block 6, the next to play (slot 2)
                  {Step::Write, 20, 3},
                  {Step::Write, 30, 0},
                  {Step::Write, 40, 1},
                  {Step::Write, 50, -1},
                  {Step::Play, 32, 0, {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 40, 41, 42, 43}}}}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return info.param.name; });

TEST(SoundBlockRingEvent, EveryFinishedBlockSignals) {
    // An automatic event merges signals nobody has waited for; the count does not.
    Event finished(Event::ResetMode::Automatic, false);
    SoundBlockRing ring(kBlock, kCount, &finished);
    // Three blocks in a single call, so the event is set three times before anyone waits.
    std::vector<std::uint8_t> out(3 * kBlock);
    ring.PlayInto(out);
    // A wait of 0 only polls. The first takes the merged signal and the second finds none left,
    // while the count still says 3.
    EXPECT_TRUE(finished.Wait(0));
    EXPECT_FALSE(finished.Wait(0));
    EXPECT_EQ(ring.TakeFinishedBlocks(), 3u);
}

}  // namespace
