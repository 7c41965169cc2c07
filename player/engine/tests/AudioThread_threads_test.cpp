// The audio thread against a sound buffer that the test plays as a sound card would.
#include <gtest/gtest.h>

#include "CAudioOutput.h"
#include "CAudioThread.h"
#include "CEngineState.h"
#include "QueueTestSupport.h"
#include "platform/SoundDevices.h"

using namespace enginetest;

namespace {

struct AudioRig {
    AudioRig() : scoped(devices) {}
    platform::ManualSoundDevices devices;
    platform::ScopedSoundDevices scoped;
    CEngineState engine;
    CAudioOutput output{&engine};
    CAudioThread thread{&output};
};

TEST(AudioThread, WithoutAnOpenOutputEndsAtOnceAndFillsNothing) {
    AudioRig rig;
    ASSERT_TRUE(rig.thread.Start());
    WaitFor([&] { return !rig.thread.IsRunning(); }, "the audio thread to end");
    rig.thread.Stop();
    EXPECT_EQ(rig.thread.ExitCode(), 1u);
    rig.devices.PlayBytes(4 * AUDIO_BLOCK_BYTES);
    EXPECT_EQ(rig.output.WritePos(), 0) << "no block is filled";
}

TEST(AudioThread, MakesUpEveryPlayedBlockOfABurst) {
    AudioRig rig;
    ASSERT_TRUE(rig.output.Open(&rig.thread.NotifyEvent()));
    ASSERT_TRUE(rig.thread.Start());
    WaitFor([&] { return rig.devices.OutputPlaying(); }, "playback");
    // Five blocks played at once wake the thread at most five times, perhaps once; five are filled.
    rig.devices.PlayBytes(5 * AUDIO_BLOCK_BYTES);
    WaitFor([&] { return rig.output.WritePos() == 5 * AUDIO_BLOCK_BYTES; }, "five blocks filled");
    // A whole turn and more: the writer makes up what it can without overtaking the player.
    rig.devices.PlayBytes(20 * AUDIO_BLOCK_BYTES);
    WaitFor([&] { return rig.output.WritePos() == 9 * AUDIO_BLOCK_BYTES; }, "the writer one turn ahead");
    rig.thread.Stop();
    EXPECT_EQ(rig.thread.ExitCode(), 0u);
}

TEST(AudioThread, StopEndsTheWaitAndTheThreadStartsAgain) {
    AudioRig rig;
    ASSERT_TRUE(rig.output.Open(&rig.thread.NotifyEvent()));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(rig.thread.Start());
        WaitFor([&] { return rig.devices.OutputPlaying(); }, "playback started");
        rig.thread.Stop();
        EXPECT_FALSE(rig.thread.HasThread());
        EXPECT_EQ(rig.thread.ExitCode(), 0u);
    }
}

}  // namespace
