// The engine's shared state, its picture clock and the media source base.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CAudioFrameQueue.h"
#include "CEngineState.h"
#include "CMediaSource.h"
#include "CVideoFrameQueue.h"
#include "QueueTestSupport.h"

using namespace enginetest;

namespace {

TEST(EngineState, NewStateHasTheDocumentedDefaults) {
    CEngineState state;
    EXPECT_FALSE(state.m_bSoundOn.load());
    EXPECT_EQ(state.m_bShowBitRate.load(), 1);
    EXPECT_EQ(state.m_bShowFrameRate.load(), 1);
    EXPECT_EQ(state.m_nDisplayMode.load(), 0);
    EXPECT_EQ(state.m_videoMode.Get(), VIDEO_MODE_PAL_FIELD);
    // Both rates start at 30 although the default mode is PAL, so a new state does not derive its
    // rate from the video mode.
    EXPECT_DOUBLE_EQ(state.m_pacer.GetRate(), 30.0);
    EXPECT_DOUBLE_EQ(state.m_dStreamFps.load(), 30.0);
    EXPECT_EQ(state.GetGpsText(), "");
}

TEST(EngineState, TogglePauseReturnsTheNewValue) {
    CEngineState state;
    EXPECT_TRUE(state.TogglePause());
    EXPECT_FALSE(state.TogglePause());
}

struct GpsRow {
    std::string name;
    std::string block;     // bytes at the start of a text block
    std::string expected;  // what a reader of the line gets
};

void PrintTo(const GpsRow& row, std::ostream* os) { *os << row.name; }

class GpsText : public testing::TestWithParam<GpsRow> {};

TEST_P(GpsText, IsAtMost80BytesAndAlwaysTerminated) {
    CEngineState state;
    // The payload is zero after the block, so a short line ends at its first zero byte. The
    // 200-byte row has no zero among its first 80 bytes and must be cut there.
    std::vector<std::uint8_t> payload(8192, 0);
    std::copy(GetParam().block.begin(), GetParam().block.end(), payload.begin());
    state.SetGpsText(payload);
    EXPECT_EQ(state.GetGpsText(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, GpsText,
                         testing::Values(GpsRow{"short_line", "$GPRMC,1*00\r\n", "$GPRMC,1*00\r\n"},
                                         GpsRow{"no_terminator_within_80_bytes", std::string(200, 'A'),
                                                std::string(80, 'A')},
                                         GpsRow{"exactly_80_bytes", std::string(80, 'B'), std::string(80, 'B')}),
                         [](const testing::TestParamInfo<GpsRow>& info) { return info.param.name; });

TEST(EngineState, GpsLineIsNeverSeenHalfReplaced) {
    CEngineState state;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<std::uint8_t> a(80, 'a'), b(80, 'b');
        // The two lines differ in every byte, so a reader that caught a half-finished copy would
        // see both letters in one line.
        for (int i = 0; i < 20000; ++i) state.SetGpsText(i % 2 ? a : b);
        stop = true;
    });
    bool mixed = false;
    while (!stop) {
        const std::string line = state.GetGpsText();
        // An empty line is allowed because the reader may run before the first write.
        if (!line.empty() && line != std::string(80, 'a') && line != std::string(80, 'b')) mixed = true;
    }
    writer.join();
    EXPECT_FALSE(mixed);
}

TEST(EngineState, FlushAudioEmptiesTheAudioQueueAndResetsTheOutput) {
    // Overriding the virtual hook lets the test count output resets without an audio device.
    struct State : CEngineState {
        int resets = 0;
        void ResetAudioOutput() override { ++resets; }
    } state;
    CAudioFrameQueue audio;
    ASSERT_TRUE(audio.Create(0x4000, 20, 0xA0000, true));
    FrameDesc* f = audio.Reset();
    f->type = FRAME_AUDIO_PCM;
    f->length = 8192;
    // Commits one full PCM frame, so that the flush below has something to discard.
    ASSERT_NE(audio.CommitWrite(), nullptr);
    state.AttachComponents(nullptr, nullptr, &audio);
    state.FlushAudio();
    // The count expected after a flush is 1, not 0.
    EXPECT_EQ(audio.FrameCount(), 1);
    EXPECT_EQ(state.resets, 1);
    state.SeekToPermille(500);  // no source: only the flush
    EXPECT_EQ(state.resets, 2);
    // Zero means that no seek is pending: with no source attached, the 500 was not kept for later.
    EXPECT_EQ(state.TakePermilleSeek(), 0);
}

// Pacer with a clock of the test's own.
TEST(FramePacer, LateDecoderGetsNoWaitsUntilItHasCaughtUp) {
    CFramePacer pacer;
    std::uint64_t now = 1000;
    pacer.SetClock([&] { return now; });
    EXPECT_DOUBLE_EQ(pacer.SetRate(25.0), 25.0);
    EXPECT_EQ(pacer.Restart(), 1000u);
    now = 1500;  // 12.5 periods behind
    std::vector<std::uint64_t> waits;
    // At 25 pictures a second the period is 40 ms, and due times count on from the restart at
    // 1000: 1040, 1080 and so on up to 1480 for the twelfth. All of them lie before 1500, so each
    // call returns 0. The schedule is not moved forward to the late clock, which is why the
    // thirteenth picture is due at 1520.
    for (int i = 0; i < 12; ++i) waits.push_back(pacer.WaitNextFrame());
    EXPECT_EQ(waits, std::vector<std::uint64_t>(12, 0));
    now = 1519;
    EXPECT_EQ(pacer.WaitNextFrame(), 1u) << "due 1520, now 1519";
}

TEST(FramePacer, SetRateEndsAWaitInProgress) {
    CFramePacer pacer;
    pacer.SetRate(0.001);  // one picture every 1000 s
    pacer.Restart();
    std::thread decoder([&] { pacer.WaitNextFrame(); });
    // The rate may change only once the decoder is really waiting. Otherwise the wait could start
    // under the new rate and end by itself, and the test would prove nothing about waking.
    WaitFor([&] { return pacer.Waiters() == 1; }, "the pacing wait");
    pacer.SetRate(25.0);
    decoder.join();
    EXPECT_DOUBLE_EQ(pacer.GetRate(), 25.0);
    // The wake was a pulse: a new wait is not ended by it.
    EXPECT_EQ(pacer.Waiters(), 0u);
}

TEST(FramePacer, SetWakeReleasesAStoppedDecoderForGood) {
    CFramePacer pacer;
    pacer.SetRate(0.001);
    pacer.Restart();
    // The wake is set before any wait begins, so it has to be remembered as a state; a pulse would
    // be lost here.
    pacer.SetWake();
    // Two waits of 1000 s each: both end at once while the wake stays set (the watchdog of
    // WaitFor fails the test instead of letting it hang).
    std::atomic<int> ended{0};
    std::thread decoder([&] {
        pacer.WaitNextFrame();
        ++ended;
        pacer.WaitNextFrame();
        ++ended;
    });
    WaitFor([&] { return ended.load() == 2; }, "both pacing waits to end");
    decoder.join();
    EXPECT_EQ(pacer.Waiters(), 0u);
    // Once reset, the wake no longer ends a wait: a new one is still waiting.
    pacer.ResetWake();
    std::thread waiting([&] { pacer.WaitNextFrame(); });
    WaitFor([&] { return pacer.Waiters() == 1; }, "a wait after the reset");
    // Needed for the join below: without it the thread would sit out its 1000 s period.
    pacer.SetWake();
    waiting.join();
}

// The smallest possible source: its body counts the call and returns, which leaves only the thread
// handling of the base class to test.
class IdleSource : public CMediaSource {
public:
    using CMediaSource::CMediaSource;
    // Stop must run here and not only in a base destructor: the thread calls the virtual Run and
    // touches runs, and both belong to this class, whose part is gone by the time a base
    // destructor runs.
    ~IdleSource() override { Stop(); }
    std::atomic<int> runs{0};

protected:
    std::uint32_t Run() override {
        ++runs;
        return 0;  // ends by itself at once
    }
};

TEST(MediaSource, OpenWithANullQueueStartsNoThread) {
    CEngineState state;
    IdleSource source(&state);
    CVideoFrameQueue video;
    // One missing queue is enough for a refusal, even though the video queue is valid.
    EXPECT_FALSE(source.Open(&video, nullptr));
    EXPECT_FALSE(source.HasThread());
    EXPECT_EQ(source.runs.load(), 0);
}

TEST(MediaSource, StopAfterRunReturnedByItselfReturnsAtOnce) {
    CEngineState state;
    IdleSource source(&state);
    CVideoFrameQueue video;
    CAudioFrameQueue audio;
    ASSERT_TRUE(source.Open(&video, &audio));
    // Waits until the body has returned by itself, so that Stop meets a finished thread and not a
    // running one.
    WaitFor([&] { return !source.IsRunning(); }, "the body's return");
    source.Stop();
    EXPECT_FALSE(source.HasThread());
    EXPECT_EQ(source.runs.load(), 1);
}

TEST(MediaSource, PendingSeekIsTheLastOneAndIsTakenOnce) {
    CEngineState state;
    IdleSource source(&state);
    // The source is attached but never opened, so no thread can take the pending seek before the
    // test does.
    state.AttachComponents(&source, nullptr, nullptr);
    state.SeekToPermille(300);
    state.SeekToPermille(700);
    // The second request replaced the first, 700 instead of 300, and taking it clears it, so the
    // next call gives 0.
    EXPECT_EQ(state.TakePermilleSeek(), 700);
    EXPECT_EQ(state.TakePermilleSeek(), 0);
    EXPECT_FALSE(source.SeekToPermille(10)) << "the base class cannot seek";
}

TEST(MediaSource, DeliverCountsBytesForTheBitRate) {
    CEngineState state;
    IdleSource source(&state);
    FrameDesc frame;
    frame.length = 8192;
    // Two threads deliver at the same time, because a counter updated without an atomic addition
    // would lose some of the 2000 frames. The full sum is 16384000 bytes.
    std::thread a([&] {
        for (int i = 0; i < 1000; ++i) source.Deliver(frame);
    });
    for (int i = 0; i < 1000; ++i) source.Deliver(frame);
    a.join();
    // The exchange reads the total and sets the counter back to zero in one step, so bytes that
    // arrive in between cannot be lost.
    EXPECT_EQ(state.m_nReceivedBytes.exchange(0), 2000 * 8192);
}

}  // namespace
