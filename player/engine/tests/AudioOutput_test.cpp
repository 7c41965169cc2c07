// How the audio output fills its blocks from the audio queue, on a sound buffer that the test
// plays itself (one block played, one block filled, as the audio thread does).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CAudioFrameQueue.h"
#include "CAudioOutput.h"
#include "CEngineState.h"
#include "platform/SoundDevices.h"

namespace {

// Samples are two bytes wide, so a 256-byte block holds 128 samples. The buffer is 16 such blocks,
// 4096 bytes, which is where the last case's write positions wrap.
constexpr std::int32_t kBlockSamples = AUDIO_BLOCK_BYTES / 2;
constexpr std::int32_t kTurnBlocks = AUDIO_BUFFER_BYTES / AUDIO_BLOCK_BYTES;

// Sample i of test frame f: never 0, distinct between frames.
std::int16_t FrameSample(int f, int i) { return static_cast<std::int16_t>(1000 * f + i % 997 + 1); }

// One action of a case's script, run in list order. What the numbers mean depends on op: only the
// two queue steps read bytes, Fill takes arg as a block count, and the sound and reset steps read
// neither.
struct Step {
    enum Op { Queue, QueueNone, Fill, SoundOn, SoundOff, Reset } op;
    int arg = 0;  // Queue/QueueNone: frame number; Fill: blocks; Queue length in bytes in arg2
    int bytes = 0;
};

// A stretch of the expected sound.
struct Heard {
    enum Kind { FrameSamples, Held } kind;
    int frame;  // FrameSamples: frame number; Held: the held value
    int from;   // FrameSamples: first sample index
    int count;  // samples
};

// heard describes only the blocks that Fill steps write, not the silence before them. Its counts
// must add up to the filled blocks times kBlockSamples, and it must not be empty, because the test
// reads its last sample.
struct FillCase {
    std::string name;
    std::vector<Step> steps;
    std::vector<Heard> heard;
    std::vector<std::int32_t> writePositions = {};  // after each fill, when given
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FillCase.
void PrintTo(const FillCase& row, std::ostream* os) { *os << row.name; }

Step Q(int frame, int bytes) { return {Step::Queue, frame, bytes}; }
Step QNone(int frame, int bytes) { return {Step::QueueNone, frame, bytes}; }
Step F(int blocks) { return {Step::Fill, blocks}; }
Heard S(int frame, int from, int count) { return {Heard::FrameSamples, frame, from, count}; }
Heard H(int value, int count) { return {Heard::Held, value, 0, count}; }

// Turns stretches into single samples: S(1, 0, 150) becomes 1001 to 1150, and H(1150, 106) then
// repeats 1150 for 106 samples.
std::vector<std::int16_t> Expand(const std::vector<Heard>& heard) {
    std::vector<std::int16_t> samples;
    for (const Heard& h : heard)
        for (int i = 0; i < h.count; ++i)
            samples.push_back(h.kind == Heard::Held ? static_cast<std::int16_t>(h.frame)
                                                    : FrameSample(h.frame, h.from + i));
    return samples;
}

class AudioOutputFill : public ::testing::TestWithParam<FillCase> {};

// Runs the script while collecting everything played, then cuts off the first turn and compares
// the rest with the expected stretches sample by sample.
TEST_P(AudioOutputFill, Blocks) {
    platform::ManualSoundDevices devices;
    platform::ScopedSoundDevices scoped(devices);
    CEngineState engine;
    CAudioFrameQueue queue;
    // Not blocking, so that the test can queue several frames from its own thread.
    ASSERT_TRUE(queue.Create(0x4000, 20, 0xA0000, false));
    // current is the descriptor to be written next: Reset hands out the first one, and every
    // CommitWrite replaces it.
    FrameDesc* current = queue.Reset();
    engine.AttachComponents(nullptr, nullptr, &queue);
    engine.m_bSoundOn = true;

    platform::Event notify(platform::Event::ResetMode::Automatic, false);
    CAudioOutput output(&engine);
    ASSERT_TRUE(output.Open(&notify));
    ASSERT_TRUE(output.StartPlayback());

    std::vector<std::int16_t> heard;
    // Appends to one recording from the start of playback, so a sample's index in heard is also
    // its time. The final comparison depends on no played block being left out.
    auto play = [&](std::size_t bytes) {
        const auto out = devices.PlayBytes(bytes);
        const auto* p = reinterpret_cast<const std::int16_t*>(out.data());
        heard.insert(heard.end(), p, p + out.size() / 2);
    };
    std::size_t fills = 0;
    std::vector<std::int32_t> writePositions;
    for (const Step& step : GetParam().steps) {
        switch (step.op) {
        case Step::Queue:
        case Step::QueueNone: {
            // A frame typed none still gets its own nonzero samples below, so playing its data by
            // mistake would show up as a mismatch.
            current->type = step.op == Step::Queue ? FRAME_AUDIO_PCM : FRAME_NONE;
            current->length = step.bytes;
            current->timeStamp = step.arg;
            for (int i = 0; i < step.bytes / 2; ++i) {
                const std::int16_t s = FrameSample(step.arg, i);
                std::memcpy(current->data + 2 * i, &s, 2);
            }
            current = queue.CommitWrite();
            ASSERT_NE(current, nullptr);
            break;
        }
        case Step::Fill:
            for (int i = 0; i < step.arg; ++i) {
                // A block must be played before it can be refilled. Going one block at a time
                // keeps the count of finished blocks at exactly one per fill.
                play(AUDIO_BLOCK_BYTES);
                ASSERT_EQ(output.TakeFinishedBlocks(), 1u);
                ASSERT_TRUE(output.FillNextBlock());
                writePositions.push_back(output.WritePos());
                ++fills;
            }
            break;
        case Step::SoundOn: engine.m_bSoundOn = true; break;
        case Step::SoundOff: engine.m_bSoundOn = false; break;
        case Step::Reset: output.Reset(); break;
        }
    }
    // Hear the rest: every filled block sounds one turn after it was filled.
    play(static_cast<std::size_t>(kTurnBlocks) * AUDIO_BLOCK_BYTES);
    // The first fill lands at the buffer's start, which has just been played, so it is heard 16
    // blocks later. With F(2), 18 blocks are played in all: 2048 samples of initial silence, then
    // the 256 filled ones.
    const std::size_t turn = static_cast<std::size_t>(kTurnBlocks) * kBlockSamples;
    // Guards the iterator arithmetic below, which would run past the end of a shorter recording.
    ASSERT_GE(heard.size(), turn + fills * kBlockSamples);
    EXPECT_EQ(std::vector<std::int16_t>(heard.begin(), heard.begin() + turn), std::vector<std::int16_t>(turn, 0))
        << "the first turn is the buffer's initial silence";
    const std::vector<std::int16_t> filled(heard.begin() + turn, heard.begin() + turn + fills * kBlockSamples);
    const auto expected = Expand(GetParam().heard);
    // The sizes must match before the loop indexes both vectors. The loop stops at the first wrong
    // sample and names its block.
    ASSERT_EQ(filled.size(), expected.size());
    for (std::size_t i = 0; i < filled.size(); ++i)
        ASSERT_EQ(filled[i], expected[i]) << "sample " << i << " (block " << i / kBlockSamples << ")";
    if (!GetParam().writePositions.empty()) {
        EXPECT_EQ(writePositions, GetParam().writePositions);
    }
    // The output must remember the last sample it wrote, since that is the level it holds when no
    // data follows.
    EXPECT_EQ(output.LastSample(), expected.back());
    output.Close();
    queue.Destroy();
}

// 8192 bytes are 4096 samples or 32 blocks, so the 33rd fill is the first to take samples from the
// following frame.
constexpr int kRec = 8192;  // one REC audio block
constexpr int kRecSamples = kRec / 2;

// A 300-byte frame is 150 samples: one block of 128 and 22 samples of the second. The other 106
// come from the next frame, or repeat sample 149, which is 1150. A frame typed none adds no length
// of its own: only those 106 samples are held, and frame 3 starts with the third block. Switching
// sound off or resetting abandons the rest of the current frame, so frame 2 is then heard from its
// sample 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioOutputFill,
    ::testing::Values(FillCase{"EmptyQueueHoldsSilence", {F(2)}, {H(0, 2 * kBlockSamples)}},
                      FillCase{"RecBlockPlaysOver32BlocksAndTheNextFollowsWithoutGap",
                               {Q(1, kRec), Q(2, kRec), F(33)},
                               {S(1, 0, kRecSamples), S(2, 0, kBlockSamples)}},
                      FillCase{"FrameEndingMidBlockIsCompletedFromTheNextFrame",
                               {Q(1, 300), Q(2, kRec), F(2)},
                               {S(1, 0, 150), S(2, 0, 2 * kBlockSamples - 150)}},
                      FillCase{"FrameEndingMidBlockWithNoneQueuedHoldsItsLastSample",
                               {Q(1, 300), F(3)},
                               {S(1, 0, 150), H(FrameSample(1, 149), 2 * kBlockSamples - 150 + kBlockSamples)}},
                      FillCase{"SoundOffHoldsTheLastSampleAndOnResumesFromTheNextFrame",
                               {Q(1, kRec), F(1), {Step::SoundOff}, F(2), Q(2, kRec), {Step::SoundOn}, F(1)},
                               {S(1, 0, kBlockSamples), H(FrameSample(1, kBlockSamples - 1), 2 * kBlockSamples),
                                S(2, 0, kBlockSamples)}},
                      FillCase{"ResetDropsTheRestOfTheFrameBeingPlayed",
                               {Q(1, kRec), F(2), {Step::Reset}, Q(2, kRec), F(1)},
                               {S(1, 0, 2 * kBlockSamples), S(2, 0, kBlockSamples)}},
                      FillCase{"FrameTypedNoneIsHeardAsTheHeldLevel",
                               {Q(1, 300), QNone(2, kRec), Q(3, kRec), F(3)},
                               {S(1, 0, 150), H(FrameSample(1, 149), 2 * kBlockSamples - 150), S(3, 0, kBlockSamples)}},
                      FillCase{"WritePositionRunsRoundTheBuffer",
                               {F(17)},
                               {H(0, 17 * kBlockSamples)},
                               {256, 512, 768, 1024, 1280, 1536, 1792, 2048, 2304, 2560, 2816, 3072, 3328, 3584, 3840,
                                0, 256}}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return info.param.name; });

// After a failed Open, starting playback and filling a block must report false too.
TEST(AudioOutput, OpenFailsWithoutAnOutputDevice) {
    platform::ManualSoundDevices devices(false);
    platform::ScopedSoundDevices scoped(devices);
    CEngineState engine;
    platform::Event notify(platform::Event::ResetMode::Automatic, false);
    CAudioOutput output(&engine);
    EXPECT_FALSE(output.Open(&notify));
    EXPECT_FALSE(output.IsOpen());
    EXPECT_FALSE(output.StartPlayback());
    EXPECT_FALSE(output.FillNextBlock());
}

// No queue is attached to the engine here, and filling a block still succeeds.
TEST(AudioOutput, CloseStopsReleasesAndAllowsAnotherOpen) {
    platform::ManualSoundDevices devices;
    platform::ScopedSoundDevices scoped(devices);
    CEngineState engine;
    platform::Event notify(platform::Event::ResetMode::Automatic, false);
    CAudioOutput output(&engine);
    ASSERT_TRUE(output.Open(&notify));
    ASSERT_TRUE(output.StartPlayback());
    devices.PlayBytes(AUDIO_BLOCK_BYTES);
    ASSERT_EQ(output.TakeFinishedBlocks(), 1u);
    ASSERT_TRUE(output.FillNextBlock());
    // Shows the position has moved, so the 0 after Close proves that closing resets it.
    EXPECT_EQ(output.WritePos(), 256);
    output.Close();
    EXPECT_FALSE(devices.OutputOpen());
    EXPECT_EQ(output.WritePos(), 0);
    ASSERT_TRUE(output.Open(&notify));
    EXPECT_TRUE(devices.OutputOpen());
    EXPECT_FALSE(devices.OutputPlaying()) << "a new buffer waits for StartPlayback";
}

}  // namespace
