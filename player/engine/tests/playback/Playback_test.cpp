// End to end: an engine plays a fixture ring in the video pane, with its sound written by
// SDL's disk driver, under Qt's offscreen platform (the platform tests' application object).
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <memory>

#include "CAudioOutput.h"
#include "CAudioThread.h"
#include "CPlaybackEngine.h"
#include "CRecFileSource.h"
#include "CRecSegmentIndex.h"
#include "CRecTimeSeeker.h"
#include "CVideoDisplay.h"
#include "PlaybackTestSupport.h"
#include "SoundTestSupport.h"
#include "pane/CChildDlg.h"
#include "platform/SoundDevices.h"
#include "testsupport/TempDir.h"

using namespace enginetest;

namespace {

// One ring for every test of the process (encoding the video takes a moment).
const PlaybackRing& Ring() {
    static testsupport::TempDir folder("vistrel-playback");
    static PlaybackRing ring;
    static const bool made = [] {
        std::string error;
        const bool ok = ring.Make(folder.Path(), 4, &error);
        if (!ok) std::fprintf(stderr, "fixture ring: %s\n", error.c_str());
        return ok;
    }();
    EXPECT_TRUE(made);
    return ring;
}

// An engine on a shown pane, with the main window recording positions.
struct Player {
    CChildDlg pane;
    RecordingMainWindow mainWindow;
    std::unique_ptr<CPlaybackEngine> engine;

    Player() : engine(std::make_unique<CPlaybackEngine>(&pane)) {
        pane.SetDisplay(&engine->Display());
        pane.show();
        engine->SetMainWindow(&mainWindow, nullptr);
    }
    ~Player() {
        pane.SetDisplay(nullptr);
        engine.reset();
    }
    bool Open(const std::string& path) {
        engine->SetSourcePath(path);
        const bool opened = engine->Open(SOURCE_REC_FILE).Ok();
        engine->CreateRecHelpers(SOURCE_REC_FILE);
        return opened;
    }
    CRecFileSource* Source() const { return dynamic_cast<CRecFileSource*>(engine->Source()); }
    // The range position where a per-mille seek lands.
    std::int32_t PermillePosition(std::int32_t permille) const {
        std::int32_t file = 0, block = 0;
        Source()->PermilleTarget(permille, file, block);
        return Source()->RangePosition(file, block);
    }
};

// The sound driver: SDL's disk driver writing to a file in the folder. Its input file does not
// exist, so the machine has no capture device, like a PC without a microphone.
struct DiskSound {
    testsupport::TempDir folder{"vistrel-sound"};
    ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
    ScopedEnv out{"SDL_DISKAUDIOFILE", folder.File("played.raw")};
    ScopedEnv in{"SDL_DISKAUDIOFILEIN", folder.File("missing.raw")};

    std::vector<std::int16_t> Played() const { return soundtest::ReadRawFile(folder.File("played.raw")); }
};

bool IsPlainBlack(const QImage& image) {
    if (image.isNull()) return true;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (qGray(image.pixel(x, y)) > 40) return false;
    return true;
}

TEST(Playback, PlaysPictureAndSoundOfTheWholeRecordingThenHolds) {
    const PlaybackRing& ring = Ring();
    DiskSound sound;
    {
        Player player;
        player.engine->m_bSoundOn = true;
        ASSERT_TRUE(player.Open(ring.chosen));
        EXPECT_TRUE(player.engine->IsRunning());
        EXPECT_EQ(player.engine->m_videoMode.Get(), VIDEO_MODE_PAL_FIELD);
        EXPECT_DOUBLE_EQ(player.engine->m_pacer.GetRate(), 25.0);
        EXPECT_TRUE(player.engine->AudioThread().IsRunning());
        // The counters the status timer takes and zeroes once a second.
        PumpUntil([&] { return player.pane.FramesShown() > 5; }, "pictures");
        EXPECT_GT(player.engine->m_nReceivedBytes.exchange(0), 0);
        EXPECT_GT(player.engine->m_nDecodedFrames.exchange(0), 0);
        PumpUntil([&] { return player.engine->IsHeld(); }, "the end of the range");
        EXPECT_EQ(player.mainWindow.LastPosition(), ring.result.expected.totalBlocks - 1);
        EXPECT_GT(player.pane.FramesShown(), 25);
        EXPECT_FALSE(IsPlainBlack(player.pane.Picture())) << "the pane shows decoded pictures";
        EXPECT_EQ(player.engine->m_nPictureWidth.load(), 720);
        EXPECT_EQ(player.engine->m_nPictureHeight.load(), 288);
        // Held at the end: the reader went back to the start of the range and reads nothing.
        const std::size_t seen = player.mainWindow.PositionCount();
        PumpFor(std::chrono::milliseconds(300));
        EXPECT_EQ(player.mainWindow.PositionCount(), seen);
        // The last queued sound is still heard while playback holds.
        PumpUntil([&] { return player.engine->GetAudioQueueLength() <= 1; }, "the sound queue to drain");
        PumpFor(std::chrono::milliseconds(1000));
    }
    const auto played = sound.Played();
    ASSERT_FALSE(played.empty());
    const auto match = soundtest::MatchWithHeldGaps(played, ring.pcm);
    EXPECT_TRUE(match.ok) << match.why;
    EXPECT_EQ(match.matched, ring.pcm.size()) << "the whole recording's sound, in order, nothing lost";
}

TEST(Playback, PauseStopsReadingAndPlayGoesOn) {
    DiskSound sound;
    Player player;
    ASSERT_TRUE(player.Open(Ring().chosen));
    PumpUntil([&] { return player.mainWindow.PositionCount() >= 5; }, "reading under way");
    EXPECT_TRUE(player.engine->TogglePause());
    PumpFor(std::chrono::milliseconds(300));  // a block under way may still be read
    const std::size_t paused = player.mainWindow.PositionCount();
    const int shown = player.pane.FramesShown();
    PumpFor(std::chrono::milliseconds(400));
    EXPECT_EQ(player.mainWindow.PositionCount(), paused);
    EXPECT_TRUE(player.engine->IsRunning());
    EXPECT_FALSE(player.engine->TogglePause());
    PumpUntil([&] { return player.mainWindow.PositionCount() > paused && player.pane.FramesShown() > shown; },
              "reading again after the pause");
}

TEST(Playback, PermilleSeekWhileHeldPlaysOnFromTheTarget) {
    DiskSound sound;
    Player player;
    ASSERT_TRUE(player.Open(Ring().chosen));
    PumpUntil([&] { return player.engine->IsHeld(); }, "the end of the range");
    const std::size_t before = player.mainWindow.PositionCount();
    player.engine->SeekToPermille(500);
    player.engine->SetHold(false);
    const std::int32_t target = player.PermillePosition(500);
    EXPECT_GT(target, 0);
    PumpUntil([&] { return player.mainWindow.PositionCount() > before; }, "reading after the seek");
    EXPECT_EQ(player.mainWindow.Positions()[before], target) << "the first block read is the target";
    PumpUntil([&] { return player.engine->IsHeld(); }, "the end again");
}

TEST(Playback, TimeSeekLandsOnTheBlockOfThatTimeAndLetsAHeldPlaybackGoOn) {
    DiskSound sound;
    Player player;
    const PlaybackRing& ring = Ring();
    ASSERT_TRUE(player.Open(ring.chosen));
    ASSERT_NE(player.engine->TimeSeeker(), nullptr);
    PumpUntil([&] { return player.engine->IsHeld(); }, "the end of the range");
    const std::int32_t t = ring.startTime + 2;
    std::int32_t file = -1, block = -1;
    ASSERT_TRUE(player.engine->TimeSeeker()->LocateTime(t, file, block));
    ASSERT_GE(file, 0);
    const std::int32_t target = player.Source()->RangePosition(file, block);
    const std::size_t before = player.mainWindow.PositionCount();
    player.engine->TimeSeeker()->SeekToTime(t);
    PumpUntil([&] { return player.mainWindow.PositionCount() > before; }, "reading after the time seek");
    EXPECT_FALSE(player.engine->IsHeld() && player.mainWindow.PositionCount() == before);
    EXPECT_EQ(player.mainWindow.Positions()[before], target);
    PumpUntil([&] { return player.engine->m_frameTime.load() >= t; }, "block times from the sought time on");
}

TEST(Playback, RecHelpersWorkOnACopyOfTheOpenedRing) {
    DiskSound sound;
    const PlaybackRing& ring = Ring();
    Player player;
    ASSERT_TRUE(player.Open(ring.chosen));
    ASSERT_NE(player.engine->SegmentIndex(), nullptr);
    ASSERT_NE(player.engine->TimeSeeker(), nullptr);
    EXPECT_TRUE(player.engine->TimeSeeker()->IsAttached());
    player.engine->SegmentIndex()->WaitForScan();
    const auto segments = player.engine->SegmentIndex()->GetSegments();
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.front().startTime, ring.startTime) << "the first row is the whole recorded range";
}

TEST(Playback, RecHelpersAfterAFailedOpenHaveNoRing) {
    Player player;
    EXPECT_FALSE(player.Open(""));
    ASSERT_NE(player.engine->TimeSeeker(), nullptr);
    ASSERT_NE(player.engine->SegmentIndex(), nullptr);
    EXPECT_FALSE(player.engine->TimeSeeker()->IsAttached());
    EXPECT_TRUE(player.engine->SegmentIndex()->GetSegments().empty());
}

struct RateCase {
    std::string name;
    std::vector<bool> steps;  // true faster, false slower
    double rate;
};

void PrintTo(const RateCase& row, std::ostream* os) { *os << row.name; }

class PlaybackRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(PlaybackRate, StepsThroughThePalTable) {
    DiskSound sound;
    Player player;
    ASSERT_TRUE(player.Open(Ring().chosen));
    PumpUntil([&] { return player.pane.FramesShown() > 0; }, "a first picture");
    for (bool faster : GetParam().steps) player.engine->StepPlayRate(faster);
    EXPECT_DOUBLE_EQ(player.engine->m_pacer.GetRate(), GetParam().rate);
    EXPECT_DOUBLE_EQ(player.engine->GetOsdState().playRate, GetParam().rate);
    const int shown = player.pane.FramesShown();
    PumpUntil([&] { return player.pane.FramesShown() > shown + 3 || player.engine->IsHeld(); },
              "pictures at the new rate");
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackRate,
                         ::testing::Values(RateCase{"FasterFrom25Is30", {true}, 30.0},
                                           RateCase{"SlowerTwiceFrom25Is10", {false, false}, 10.0},
                                           RateCase{"FasterThenSlowerIsBackAt25", {true, false}, 25.0}),
                         [](const auto& info) { return info.param.name; });

// A PC with no sound output device still plays the recording, silent; switching the sound on
// does not freeze the reader on sound that nobody plays.
TEST(Playback, WithoutOutputDevicePlaysWithoutSoundAndSoundOnDoesNotFreezeIt) {
    platform::ManualSoundDevices none(false);
    platform::ScopedSoundDevices scoped(none);
    Player player;
    ASSERT_TRUE(player.Open(Ring().chosen));
    EXPECT_NE(player.engine->SoundMissing().find("no sound output device"), std::string::npos)
        << player.engine->SoundMissing();
    EXPECT_FALSE(player.engine->AudioThread().HasThread());
    PumpUntil([&] { return player.pane.FramesShown() > 5; }, "pictures without sound");
    player.engine->m_bSoundOn = true;
    std::int32_t mostQueued = 0;
    PumpUntil(
        [&] {
            mostQueued = std::max(mostQueued, player.engine->GetAudioQueueLength());
            return player.engine->IsHeld();
        },
        "the end of the range with sound switched on");
    EXPECT_GT(player.pane.FramesShown(), 25);
    EXPECT_LE(mostQueued, 1) << "no sound is queued that nobody will read";
}

// Two recorded blocks and a piece of a third, none of them a picture: said at the open, with
// the place, instead of a black pane that says nothing.
TEST(Playback, ARangeWithoutAPictureIsRefusedAsNothingToPlay) {
    DiskSound sound;
    testsupport::TempDir folder("vistrel-no-picture");
    const std::string path = WriteRingWithoutPicture(folder.Path());
    ASSERT_FALSE(path.empty());
    const int threads = ThreadCount();
    Player player;
    player.engine->SetSourcePath(path);
    const OpenResult result = player.engine->Open(SOURCE_REC_FILE);
    EXPECT_EQ(result.failure, OpenFailure::NothingToPlay) << result.Text();
    EXPECT_EQ(result.file, path);
    EXPECT_FALSE(player.engine->IsRunning());
    EXPECT_EQ(ThreadCountSettlingAt(threads), threads);
}

TEST(Playback, EmptySourcePathFailsWithoutMakingAnything) {
    Player player;
    player.engine->SetSourcePath("");
    EXPECT_FALSE(player.engine->Open(SOURCE_REC_FILE));
    EXPECT_EQ(player.engine->m_nSourceType.load(), 0);
    EXPECT_EQ(player.engine->Source(), nullptr);
    EXPECT_EQ(player.engine->AudioQueue(), nullptr);
}

TEST(Playback, WithoutAPaneOpenFailsAndLeavesNoThread) {
    DiskSound sound;
    const int threads = ThreadCount();
    CPlaybackEngine engine(nullptr);
    engine.SetSourcePath(Ring().chosen);
    EXPECT_FALSE(engine.Open(SOURCE_REC_FILE));
    EXPECT_EQ(engine.Source(), nullptr);
    EXPECT_EQ(ThreadCountSettlingAt(threads), threads);
}

TEST(Playback, OpenPlayCloseFiftyTimesLeavesNoThread) {
    DiskSound sound;
    Player player;
    player.engine->SetSourcePath(Ring().chosen);
    const int threads = ThreadCount();
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        player.engine->m_bSoundOn = round % 2 == 1;
        ASSERT_TRUE(player.engine->Open(SOURCE_REC_FILE));
        const int shown = player.pane.FramesShown();
        PumpUntil([&] { return player.pane.FramesShown() > shown; }, "a picture of this round");
        player.engine->Close();
        EXPECT_FALSE(player.engine->IsRunning());
        EXPECT_EQ(player.engine->GetVideoQueueLength(), 0);
        EXPECT_EQ(player.engine->m_nDecodedFrames.load(), 0);
        ASSERT_EQ(ThreadCountSettlingAt(threads), threads);
    }
}

// The pane lets go of the picture it has just painted (a new source, as when the pane is handed
// to another engine) while the rendering thread goes on drawing and handing over: the pictures
// the two threads pass each other are never freed or drawn over on one while the other reads
// them. Each row probes one moment of the engine's life.
struct LetGoCase {
    std::string name;
    bool held;    // the still picture drawn again and again after the end of the range
    bool reopen;  // the engine closed and opened again between two paints
};

void PrintTo(const LetGoCase& row, std::ostream* os) { *os << row.name; }

class PlaybackPaneLetsGo : public ::testing::TestWithParam<LetGoCase> {};

TEST_P(PlaybackPaneLetsGo, OfItsPaintedPictureWhileTheEngineDraws) {
    DiskSound sound;
    Player player;
    ASSERT_TRUE(player.Open(Ring().chosen));
    if (GetParam().held) PumpUntil([&] { return player.engine->IsHeld(); }, "the end of the range");
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (GetParam().reopen && round % 4 == 3) {
            player.engine->Close();
            ASSERT_TRUE(player.engine->Open(SOURCE_REC_FILE));
        }
        // Two pictures taken: the rendering thread has drawn again since the pane let go.
        const int shown = player.pane.FramesShown();
        PumpUntil([&] { return player.pane.FramesShown() > shown + 1; }, "two pictures of this round");
        player.pane.repaint();
        EXPECT_FALSE(player.pane.Picture().isNull());
        player.pane.SetDisplay(&player.engine->Display());
        EXPECT_TRUE(player.pane.Picture().isNull()) << "the picture is let go";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackPaneLetsGo,
                         ::testing::Values(LetGoCase{"WhilePlaying", false, false},
                                           LetGoCase{"WhileHeldAtTheEnd", true, false},
                                           LetGoCase{"AcrossCloseAndOpen", false, true}),
                         [](const auto& info) { return info.param.name; });

TEST(Playback, SnapshotsAndTheTurnedPicture) {
    DiskSound sound;
    testsupport::TempDir shots("vistrel-shots");
    Player player;
    EXPECT_EQ(player.engine->SaveSnapshot(1, true, shots.File("none")), 0) << "nothing shown yet";
    ASSERT_TRUE(player.Open(Ring().chosen));
    PumpUntil([&] { return player.pane.FramesShown() > 3; }, "pictures");
    player.engine->TogglePause();
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(player.engine->SaveSnapshot(1, true, shots.File("pic")), 1);
    EXPECT_TRUE(std::filesystem::exists(shots.File("pic.jpg")));
    EXPECT_EQ(player.engine->SaveSnapshot(1, false, shots.File("pic2.JPG")), 1);
    EXPECT_TRUE(std::filesystem::exists(shots.File("pic2.JPG")));
    EXPECT_FALSE(std::filesystem::exists(shots.File("pic2.JPG.jpg")));
    // The turned picture is the upright one turned by 180 degrees.
    const QImage upright = player.engine->Display().GrabSnapshotBitmap(false);
    player.engine->m_nDisplayMode = 2;
    const QImage turned = player.engine->Display().GrabSnapshotBitmap(false);
    ASSERT_FALSE(upright.isNull());
    ASSERT_EQ(turned.size(), upright.size());
    EXPECT_EQ(turned.convertToFormat(QImage::Format_RGB32),
              upright.convertToFormat(QImage::Format_RGB32).mirrored(true, true));
}

TEST(Playback, OnScreenStateComesFromTheEngine) {
    Player player;
    CPlaybackEngine& engine = *player.engine;
    // A new engine: sound off, both text switches on, upright, PAL field mode, 30 pictures a second.
    EXPECT_FALSE(engine.m_bSoundOn.load());
    EXPECT_EQ(engine.m_bShowBitRate.load(), 1);
    EXPECT_EQ(engine.m_bShowFrameRate.load(), 1);
    EXPECT_EQ(engine.GetDisplayMode(), 0);
    EXPECT_EQ(engine.m_videoMode.Get(), VIDEO_MODE_PAL_FIELD);
    EXPECT_DOUBLE_EQ(engine.m_pacer.GetRate(), 30.0);
    engine.m_bShowBitRate = 0;
    engine.m_bShowFrameRate = 1;
    engine.m_bGpsValid = 0;
    engine.SetBitRateText("Bit Rate: 1000 kbit/s");
    engine.SetPositionText("22.54321 N 114.12345 E");
    engine.m_dStreamFps = 25.0;
    engine.m_pacer.SetRate(50.0);
    const DisplayOsdState osd = engine.GetOsdState();
    EXPECT_FALSE(osd.showBitRate);
    EXPECT_TRUE(osd.showFrameRate);
    EXPECT_FALSE(osd.gpsValid);
    EXPECT_EQ(osd.bitRateText, "Bit Rate: 1000 kbit/s");
    EXPECT_EQ(osd.positionText, "22.54321 N 114.12345 E");
    EXPECT_DOUBLE_EQ(osd.playRate, 50.0);
    EXPECT_DOUBLE_EQ(osd.streamFps, 25.0);
    EXPECT_FALSE(osd.running);
}

}  // namespace
