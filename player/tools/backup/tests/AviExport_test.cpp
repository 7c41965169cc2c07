// The AVI export, checked only through ffprobe and ffmpeg: streams and their formats, the
// sound byte for byte, one frame per decoded picture, a clean decode, the date drawn into the
// pictures, a stop, a full disk, and playback paused around the export.
#include "BackupTestSupport.h"

#include <QColor>
#include <QImage>

#include <sys/mount.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "recfixture/RecorderLikeStream.h"
#include "testsupport/ProbeStreams.h"

namespace {

using namespace backuptest;
namespace fs = std::filesystem;

recfixture::RecFixtureSpec RecorderRing(int videoMode, std::uint32_t rateCode) {
    recfixture::RecFixtureSpec spec;
    spec.fileCount = 3;
    spec.blocksPerFile = 48;
    spec.recordedBlocks = 120;
    spec.modes = {recfixture::ModeChange{0, rateCode}};
    std::string error;
    spec.video = recfixture::EncodeRecorderLikeMpeg4({.videoMode = videoMode, .seconds = 2.0, .gop = 12}, &error);
    EXPECT_FALSE(spec.video.empty()) << error;
    return spec;
}

// The streams of a file as ffprobe gives them, one key=value map each.
std::vector<std::map<std::string, std::string>> Probe(const fs::path& file) {
    return testsupport::ProbeStreams(file.string());
}

struct Export {
    explicit Export(const recfixture::RecFixtureSpec& spec, IBackupJobOwner* owner = nullptr)
        : ring(MakeRing(spec, dir / "Records")), job(owner) {
        job.AttachRing(ring.info);
        fs::create_directories(dir / "out");
    }
    BackupResult Run(const std::string& name, std::int32_t start, std::int32_t end) {
        target = dir / "out" / name;
        EXPECT_EQ(job.SetRangeByTime(start, end), 0);
        job.SetOutputPathAndCheckSpace(target.string());
        EXPECT_TRUE(job.StartAviExport());
        WaitForJob(job);
        return job.LastResult();
    }
    BackupResult RunWhole(const std::string& name) {
        return Run(name, ring.info.range.start.time - 1, ring.info.range.end.time + 1);
    }
    // The sound of the valid audio blocks the walk reads, in order.
    std::vector<std::uint8_t> ExpectedPcm() {
        const BackupSelection s = job.Selection();
        DdSlice(WalkPieces(ring.info, s.startFile, s.startBlock, s.blockCount - 1), dir / "slice.rec");
        const auto bytes = testsupport::ReadBytes(dir / "slice.rec");
        std::vector<std::uint8_t> pcm;
        RecBlock block;
        for (std::size_t at = 0; at + REC_BLOCK_SIZE <= bytes.size(); at += REC_BLOCK_SIZE) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), REC_BLOCK_SIZE, block.bytes.begin());
            if (IsValidRecBlock(block) && block.Type() == REC_BLOCK_AUDIO)
                pcm.insert(pcm.end(), block.Payload().begin(), block.Payload().end());
        }
        return pcm;
    }
    // Pictures in the walk's video from its first intra picture on whose end lies in the range
    // too: the VOP start codes of the valid video blocks' payloads (read back from the dd
    // slice) that another start code follows.
    std::int32_t VopsFromFirstIntra() {
        const auto bytes = testsupport::ReadBytes(dir / "slice.rec");
        std::vector<std::uint8_t> video;
        RecBlock block;
        for (std::size_t at = 0; at + REC_BLOCK_SIZE <= bytes.size(); at += REC_BLOCK_SIZE) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), REC_BLOCK_SIZE, block.bytes.begin());
            if (IsValidRecBlock(block) && block.Type() == REC_BLOCK_VIDEO)
                video.insert(video.end(), block.Payload().begin(), block.Payload().end());
        }
        std::int32_t vops = 0;
        bool intraSeen = false, openVop = false;
        for (std::size_t i = 0; i + 4 < video.size(); ++i) {
            if (video[i] != 0 || video[i + 1] != 0 || video[i + 2] != 1) continue;
            if (openVop) ++vops;  // ended by this start code
            openVop = false;
            if (video[i + 3] != 0xB6) continue;
            intraSeen = intraSeen || (video[i + 4] & 0xC0) == 0;
            openVop = intraSeen;
        }
        return vops;
    }
    testsupport::TempDir dir;
    Ring ring;
    CRecBackupJob job;
    fs::path target;
    platform::ScriptedBoxAnswerer boxes;
};

std::string DecodeErrors(const fs::path& file) {
    std::string out;
    const int rc = testsupport::RunCommand(
        "ffmpeg -nostdin -v error -i " + testsupport::Quote(file.string()) + " -f null - 2>&1", out);
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

struct FormatRow {
    const char* name;
    int videoMode;
    std::uint32_t rateCode;
    int height;
    const char* frameRate;
};

void PrintTo(const FormatRow& row, std::ostream* os) { *os << row.name; }

class AviExport : public ::testing::TestWithParam<FormatRow> {};

TEST_P(AviExport, WritesTheRangesSoundAndOneFramePerDecodedPicture) {
    const FormatRow& row = GetParam();
    // The player shows the other standard: the file follows the range's own blocks.
    FakeOwner owner(row.videoMode == VIDEO_MODE_PAL_FIELD ? VIDEO_MODE_NTSC_FIELD : VIDEO_MODE_PAL_FIELD, 7.0);
    Export e(RecorderRing(row.videoMode, row.rateCode), &owner);
    const RecRange& r = e.ring.info.range;
    const BackupResult first = e.Run("first.avi", r.start.time - 1, r.start.time + 6);
    ASSERT_EQ(first.outcome, BackupOutcome::Finished) << first.error;
    const std::int32_t pictures = e.job.DecodedPictures();
    EXPECT_GT(pictures, 20);

    const auto streams = Probe(e.target);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_type"), "audio");
    EXPECT_EQ(streams[0].at("codec_name"), "pcm_s16le");
    EXPECT_EQ(streams[0].at("sample_rate"), "8000");
    EXPECT_EQ(streams[0].at("channels"), "1");
    EXPECT_EQ(streams[1].at("codec_type"), "video");
    EXPECT_EQ(streams[1].at("width"), "720");
    EXPECT_EQ(streams[1].at("height"), std::to_string(row.height));
    EXPECT_EQ(streams[1].at("r_frame_rate"), row.frameRate);
    EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(pictures));
    EXPECT_EQ(DecodeErrors(e.target), "");

    // The sound is the PCM of the valid audio blocks, byte for byte.
    testsupport::WriteBytes(e.dir / "expected.pcm", e.ExpectedPcm());
    std::string out;
    ASSERT_EQ(
        testsupport::RunCommand("ffmpeg -nostdin -v error -i " + testsupport::Quote(e.target.string()) +
                                    " -map 0:a -f s16le - > " + testsupport::Quote((e.dir / "sound.pcm").string()),
                                out),
        0);
    EXPECT_GT(fs::file_size(e.dir / "expected.pcm"), 0u);
    EXPECT_TRUE(SameBytes(e.dir / "sound.pcm", e.dir / "expected.pcm"));
    EXPECT_EQ(pictures, e.VopsFromFirstIntra());

    // The same range again gives the same frames.
    ASSERT_EQ(e.Run("second.avi", r.start.time - 1, r.start.time + 6).outcome, BackupOutcome::Finished);
    EXPECT_EQ(e.job.DecodedPictures(), pictures);
    EXPECT_EQ(Probe(e.target)[1].at("nb_read_frames"), std::to_string(pictures));
}

INSTANTIATE_TEST_SUITE_P(Rows, AviExport,
                         ::testing::Values(FormatRow{"Pal25", VIDEO_MODE_PAL_FIELD, 129, 576, "25/1"},
                                           FormatRow{"Ntsc13_8", VIDEO_MODE_NTSC_FIELD, 80, 480, "69/5"}),
                         [](const ::testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

// The walk over blocks the export has no use for, in one ring whose whole range runs from block
// 0 of the first file to block 23 of the third: a valid block of type 3 at file 1, block 10 is
// passed over (the walk would end at block 59 otherwise), and a blank block at file 2, block 5
// ends the walk there (read as the 102nd block; the range holds 119 to write).
TEST(AviExportWalk, PassesOverAnUnknownTypeAndEndsAtABlankBlock) {
    recfixture::RecFixtureSpec spec = RecorderRing(VIDEO_MODE_PAL_FIELD, 129);
    spec.blockDamage = {{1, 10, recfixture::BlockDamageKind::Type3}};
    Export e(spec);
    {
        std::fstream file(e.ring.fixture.paths[2], std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(5 * REC_BLOCK_SIZE));
        file.write(reinterpret_cast<const char*>(BLANK_REC_BLOCK.bytes.data()), REC_BLOCK_SIZE);
        ASSERT_TRUE(file.good());
    }
    const BackupResult result = e.RunWhole("walk.avi");
    EXPECT_EQ(result.outcome, BackupOutcome::Finished) << result.error;
    EXPECT_EQ(result.blocksRead, 48 + 48 + 6);
    EXPECT_EQ(DecodeErrors(e.target), "");
    EXPECT_EQ(Probe(e.target)[1].at("nb_read_frames"), std::to_string(e.job.DecodedPictures()));
}

// The file the range ends in cut below the end block after the recording was opened: the
// export ends where that file now ends, with one frame for each picture of the blocks that
// exist, and says that the range was cut short.
TEST(AviExportWalk, EndsWhereACutEndFileNowEnds) {
    Export e(RecorderRing(VIDEO_MODE_PAL_FIELD, 129));
    const RecRange& r = e.ring.info.range;
    ASSERT_EQ(e.job.SetRangeByTime(r.start.time - 1, r.end.time + 1), 0);
    const BackupSelection s = e.job.Selection();
    ASSERT_NE(s.startFile, s.endFile);
    constexpr std::int64_t kKept = 10;
    ASSERT_GT(s.endBlock, kKept);
    const std::string endPath = e.ring.info.files[static_cast<std::size_t>(s.endFile)].path;
    fs::resize_file(endPath, kKept * REC_BLOCK_SIZE + 100);
    std::vector<Piece> pieces = WalkPieces(e.ring.info, s.startFile, s.startBlock, s.blockCount - 1);
    ASSERT_EQ(pieces.back().path, endPath);
    pieces.back().blocks = kKept;
    DdSlice(pieces, e.dir / "slice.rec");
    const std::int32_t pictures = e.VopsFromFirstIntra();
    ASSERT_GT(pictures, 20);

    e.target = e.dir / "out" / "cut.avi";
    e.job.SetOutputPathAndCheckSpace(e.target.string());
    ASSERT_TRUE(e.job.StartAviExport());
    WaitForJob(e.job);
    const BackupResult result = e.job.LastResult();
    ASSERT_EQ(result.outcome, BackupOutcome::Finished) << result.error;
    EXPECT_EQ(result.gaps, (std::vector<RangeGap>{{endPath, s.endBlock - kKept}}));
    EXPECT_EQ(e.job.DecodedPictures(), pictures);
    EXPECT_EQ(Probe(e.target)[1].at("nb_read_frames"), std::to_string(pictures));
    EXPECT_EQ(DecodeErrors(e.target), "");
    ASSERT_EQ(e.boxes.Asked().size(), 1u);
    EXPECT_NE(e.boxes.Asked()[0].text.find("The range was cut short: " + std::to_string(s.endBlock - kKept) +
                                           " of its blocks are missing from " + endPath + "."),
              std::string::npos)
        << e.boxes.Asked()[0].text;
}

// A recording of two blocks holds video but no whole picture: the export writes no file of
// sound without pictures and says why.
TEST(AviExportWalk, ARangeWithoutAPictureWritesNoFile) {
    recfixture::RecFixtureSpec spec = RecorderRing(VIDEO_MODE_PAL_FIELD, 129);
    spec.fileCount = 1;
    spec.blocksPerFile = 2;
    spec.recordedBlocks = 2;
    Export e(spec);
    const RecRange& r = e.ring.info.range;
    const BackupResult result = e.Run("none.avi", r.start.time - 1, r.end.time + 1);
    EXPECT_EQ(result.outcome, BackupOutcome::Failed);
    EXPECT_EQ(e.job.DecodedPictures(), 0);
    EXPECT_TRUE(fs::is_empty(e.dir / "out")) << "neither the file nor its part";
    ASSERT_EQ(e.boxes.Asked().size(), 1u);
    const std::string text = e.boxes.Asked()[0].text;
    EXPECT_EQ(text.rfind("AVI file backup failed!\nThe selected time frame holds no picture: nothing to export.", 0),
              0u)
        << text;
    EXPECT_NE(text.find("Nothing was kept under " + e.target.string()), std::string::npos) << text;
}

// Red text pixels in a rectangle of the picture.
int RedPixels(const QImage& image, QRect area) {
    int red = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 170 && c.green() < 90 && c.blue() < 90) ++red;
        }
    return red;
}

TEST(AviExportPicture, CarriesTheDateAndTimeTopRight) {
    Export e(RecorderRing(VIDEO_MODE_PAL_FIELD, 129));
    ASSERT_EQ(e.RunWhole("date.avi").outcome, BackupOutcome::Finished);
    // Kept beside the build for a look: build/.../backup-date-frame.png.
    const fs::path png = fs::path(VISTREL_BINARY_DIR) / "backup-date-frame.png";
    std::string out;
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + testsupport::Quote(e.target.string()) +
                                          " -vf " + testsupport::Quote("select=eq(n\\,10)") + " -frames:v 1 " +
                                          testsupport::Quote(png.string()),
                                      out),
              0)
        << out;
    const QImage frame(QString::fromStdString(png.string()));
    ASSERT_EQ(frame.size(), QSize(720, 576));
    // Over the white bar at the right edge of the test picture: red text at the top, none below.
    EXPECT_GT(RedPixels(frame, QRect(634, 2, 80, 22)), 60);
    EXPECT_EQ(RedPixels(frame, QRect(634, 40, 80, 120)), 0);
}

TEST(AviExportControl, PausesPlaybackUntilTheBoxIsClosed) {
    FakeOwner owner;
    Export e(RecorderRing(VIDEO_MODE_PAL_FIELD, 129), &owner);
    std::vector<std::string> eventsAtBox;
    bool pausedAtBox = false;
    platform::SetBoxAnswerer([&](const platform::BoxRequest&) {
        eventsAtBox = owner.Events();
        pausedAtBox = owner.IsPlaybackPaused();
        return platform::BoxAnswer::Ok;
    });
    const RecRange& r = e.ring.info.range;
    ASSERT_EQ(e.Run("pause.avi", r.start.time + 1, r.start.time + 3).outcome, BackupOutcome::Finished);
    EXPECT_EQ(eventsAtBox, (std::vector<std::string>{"pause"}));
    EXPECT_TRUE(pausedAtBox);
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"pause", "resume"}));
    platform::SetBoxAnswerer({});
}

TEST(AviExportControl, AStopMidExportLeavesADecodableFile) {
    Export e(RecorderRing(VIDEO_MODE_PAL_FIELD, 129));
    RecordingView* view = InstallView(e.job);
    ASSERT_NE(view, nullptr);
    view->onProgress = [&](int percent) {
        if (percent >= 40) e.job.Stop();
    };
    const BackupResult result = e.RunWhole("stop.avi");
    EXPECT_EQ(result.outcome, BackupOutcome::Stopped);
    EXPECT_LT(result.blocksRead, e.job.SelectedBlocks());
    EXPECT_EQ(DecodeErrors(e.target), "");
    EXPECT_EQ(Probe(e.target)[1].at("nb_read_frames"), std::to_string(e.job.DecodedPictures()));
    EXPECT_FALSE(fs::exists(e.target.string() + ".part")) << "what was written is kept under the final name";
    ASSERT_EQ(e.boxes.Asked().size(), 1u);
    EXPECT_NE(e.boxes.Asked()[0].text.find("stopped"), std::string::npos);
}

// Stopped at its first progress report, before the decoder has handed over a picture: a stop is
// not a range without pictures, so what was written is kept under the final name.
TEST(AviExportControl, AStopBeforeTheFirstPictureKeepsWhatWasWritten) {
    Export e(RecorderRing(VIDEO_MODE_PAL_FIELD, 129));
    RecordingView* view = InstallView(e.job);
    ASSERT_NE(view, nullptr);
    view->onProgress = [&](int) { e.job.Stop(); };
    const BackupResult result = e.RunWhole("early.avi");
    EXPECT_EQ(result.outcome, BackupOutcome::Stopped);
    EXPECT_TRUE(fs::exists(e.target)) << "what was written is kept under the final name";
    EXPECT_FALSE(fs::exists(e.target.string() + ".part"));
    EXPECT_EQ(DecodeErrors(e.target), "");
}

// A real small file system that fills up mid-export: mounting needs the right to mount, else
// skipped. Nothing is left under the final name, nor half a file beside it.
TEST(AviExportControl, AFullDiskIsReportedAndLeavesNoFileUnderTheFinalName) {
    Export e(RecorderRing(VIDEO_MODE_PAL_FIELD, 129));
    const fs::path small = e.dir / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs mount allowed here: " << std::strerror(errno);
    e.job.SetRangeByTime(e.ring.info.range.start.time - 1, e.ring.info.range.end.time + 1);
    const fs::path target = small / "Quenlo-full.avi";
    e.job.SetOutputPathAndCheckSpace(target.string());
    ASSERT_TRUE(e.job.StartAviExport());
    WaitForJob(e.job);
    EXPECT_EQ(e.job.LastResult().outcome, BackupOutcome::Failed);
    EXPECT_FALSE(fs::exists(target)) << "no unplayable file under the name the user is told";
    EXPECT_TRUE(fs::is_empty(small)) << "nothing half-written stays beside it";
    ASSERT_EQ(e.boxes.Asked().size(), 1u);
    const std::string text = e.boxes.Asked()[0].text;
    EXPECT_EQ(text.rfind("AVI file backup failed!", 0), 0u) << text;
    EXPECT_NE(text.find("Nothing was kept under " + target.string()), std::string::npos) << text;
    ::umount2(small.c_str(), MNT_DETACH);
}

}  // namespace
