// The SDL2 drivers behind the sound devices, under SDL's dummy and disk drivers.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "SoundTestSupport.h"
#include "platform/SoundDevices.h"
#include "testsupport/Watchdog.h"

using platform::Event;
using testsupport::Watchdog;

namespace {

// At 8000 samples a second a 256-byte block holds 128 samples, or 16 ms, and the ring of 16 blocks
// lasts 256 ms.
constexpr int kRate = 8000;
constexpr std::size_t kBlockBytes = 256;
constexpr std::size_t kBlocks = 16;

// The process id and test name keep runs apart that share the temporary directory.
std::filesystem::path TempPath(const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vistrel-sound-" + std::to_string(getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir / name;
}

// Block k of a sound that never has a zero sample.
std::vector<std::uint8_t> TestBlock(int k) {
    std::vector<std::uint8_t> bytes(kBlockBytes);
    for (std::size_t i = 0; i < kBlockBytes / 2; ++i) {
        // Block 2, sample 5 is 1 + 256 + 5 = 262, stored as bytes 06 01. The 40 blocks used below
        // rise from 1 to 5120 without a repeat, so a lost or swapped block shows up.
        const auto sample = static_cast<std::uint16_t>(1 + (k * 128 + static_cast<int>(i)) % 20000);
        bytes[2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
    return bytes;
}

TEST(SdlSoundDevices, DiskDriverWritesTheWrittenBlocksInOrder) {
    Watchdog watchdog("disk driver playback");
    const auto file = TempPath("played.raw");
    // The driver and its file are chosen through the environment, so both must be set before the
    // output is opened.
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv out("SDL_DISKAUDIOFILE", file.string());
    Event finished(Event::ResetMode::Automatic, false);
    std::string error;
    std::vector<std::int16_t> written;
    constexpr int kWrite = 40;
    {
        auto device = platform::CurrentSoundDevices().OpenOutput(kRate, kBlockBytes, kBlocks, &finished, &error);
        ASSERT_NE(device, nullptr) << error;
        ASSERT_TRUE(device->Play());
        int k = 0;
        // One block for every block the device finished, as the engine's audio thread does.
        while (k < kWrite) {
            // One wake-up may stand for several finished blocks, so the loop below writes as many
            // as the count says.
            finished.Wait();
            for (std::uint32_t n = device->Ring().TakeFinishedBlocks(); n > 0 && k < kWrite; --n) {
                const auto block = TestBlock(k);
                // Each finished block makes room for one more. After block 0 the player is in
                // block 1, and the limit of 1 + 15 allows block 16, the first after the silent
                // turn.
                ASSERT_GE(device->Ring().WriteNextBlock(block), 0);
                const auto samples = soundtest::ToSamples(block);
                written.insert(written.end(), samples.begin(), samples.end());
                ++k;
            }
        }
        // Let the last written block be heard.
        while (device->Ring().PlayedBytes() < (kBlocks + kWrite + 1) * kBlockBytes) finished.Wait();
    }
    // The output has gone out of scope here, so the file is read after the device is closed.
    const auto heard = soundtest::ReadRawFile(file.string());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), 0) << "the first turn is silence";
    const auto match = soundtest::MatchWithHeldGaps(heard, written);
    EXPECT_TRUE(match.ok) << match.why;
    // ok alone is not enough: it stays true when the recording ends early, and the number of
    // matched samples reveals the missing tail.
    EXPECT_EQ(match.matched, written.size());
    std::filesystem::remove_all(file.parent_path());
}

TEST(SdlSoundDevices, DummyDriverCountsFinishedBlocks) {
    Watchdog watchdog("dummy driver");
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    Event finished(Event::ResetMode::Automatic, false);
    std::string error;
    auto output = platform::CurrentSoundDevices().OpenOutput(kRate, kBlockBytes, kBlocks, &finished, &error);
    ASSERT_NE(output, nullptr) << error;
    ASSERT_TRUE(output->Play());
    EXPECT_TRUE(output->IsPlaying());
    std::uint32_t total = 0;
    // Twenty blocks are more than one turn of 16, so the count must go on past the wrap. Nothing
    // is written, as finishing blocks does not depend on the writer.
    while (total < 20) {
        finished.Wait();
        total += output->Ring().TakeFinishedBlocks();
    }
    output->Stop();
    EXPECT_FALSE(output->IsPlaying());
}

// The program's own handlers end it the way Exit does; SDL's would swallow the signal.
TEST(SdlSoundDevices, AnOpenOutputLeavesTheEndingSignalsAlone) {
    // Play is not called: opening the output is the step under test.
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    Event finished(Event::ResetMode::Automatic, false);
    std::string error;
    auto output = platform::CurrentSoundDevices().OpenOutput(kRate, kBlockBytes, kBlocks, &finished, &error);
    ASSERT_NE(output, nullptr) << error;
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        // A null new action only queries the handler and leaves it in place.
        ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal;
    }
}

TEST(SdlSoundDevices, NoDriverMeansNoDevices) {
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    Event event(Event::ResetMode::Automatic, false);
    std::string error;
    EXPECT_EQ(platform::CurrentSoundDevices().OpenOutput(kRate, kBlockBytes, kBlocks, &event, &error), nullptr);
    // Looks for the phrase within the message, so further detail around it is allowed.
    EXPECT_NE(error.find("no sound output device"), std::string::npos) << error;
}

TEST(SdlSoundDevices, ADoubleStandsInForItsLifetime) {
    platform::ManualSoundDevices silent(false);
    Event event(Event::ResetMode::Automatic, false);
    std::string error;
    {
        platform::ScopedSoundDevices scoped(silent);
        EXPECT_EQ(&platform::CurrentSoundDevices(), &silent);
        // The double was made without an output, so a null result fits the call having reached it.
        EXPECT_EQ(platform::CurrentSoundDevices().OpenOutput(kRate, kBlockBytes, kBlocks, &event, &error), nullptr);
    }
    // Only addresses are compared here, so no SDL device is opened and no driver has to be chosen.
    EXPECT_NE(&platform::CurrentSoundDevices(), &silent);
}

}  // namespace
