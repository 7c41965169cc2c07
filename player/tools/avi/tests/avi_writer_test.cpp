/*
 * Writes AVI files with CAviWriter and reads them back with the ffmpeg and ffprobe commands, which
 * must be runnable. Picture and Sound make predictable input, and the helpers that run ffmpeg
 * return its error text, the sound or the first picture for comparison. The compression options
 * are shared by the whole process and reset by the CAviWriter constructor, so a test that wants
 * its own sets them after building the writer, and the fixture resets them after each test. Other
 * tests provoke failures and follow the error flag.
 */
#include "CAviWriter.h"
#include "testsupport/ProbeStreams.h"
#include "testsupport/RunCommand.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t FOURCC_MJPG = MakeFourCC('M', 'J', 'P', 'G');
constexpr std::uint32_t FOURCC_FMP4 = MakeFourCC('F', 'M', 'P', '4');
constexpr std::uint32_t FOURCC_DIB = MakeFourCC('D', 'I', 'B', ' ');

// The WaveFormat defaults: 8000 Hz, one channel, 16 bits, so 2 bytes per sample, and a block of
// 8192 bytes makes 4096 samples.
const WaveFormat PCM_8K_MONO{};

// A BGRA picture: the top half red, the bottom half blue, a moving grey bar to vary frames.
struct Picture {
    // Needs a width of at least 8 and a height of at least 2, or the remainders taken for the bar
    // divide by zero.
    Picture(int w, int h, int n) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
                const bool top = y < h / 2;
                p[0] = top ? 0 : 255;  // B
                p[1] = 0;              // G
                p[2] = top ? 255 : 0;  // R
                p[3] = 255;
                // The bar is 8 pixels wide and steps with n: at width 720 there are 90 places, and
                // n = 3 covers x 24..31. Height 576 gives halves of 288 rows, with the bar on rows
                // 9..279 of each, so the outer edges and the seam keep their colour.
                if (x / 8 == n % (w / 8) && y % (h / 2) > 8 && y % (h / 2) < h / 2 - 8) p[0] = p[1] = p[2] = 128;
            }
    }
    // The result points into pixels, so the Picture must live until AddFrame returns; a temporary
    // in the same call expression does.
    FrameImage Image() const { return {pixels.data(), width, height, width * 4, 4}; }
    int width, height;
    std::vector<std::uint8_t> pixels;
};

// The seed shifts the pattern, byte 0 being 0 for seed 0 and 13 for seed 1, so lost or swapped
// blocks show up in a comparison.
std::vector<std::uint8_t> Sound(std::size_t bytes, int seed) {
    std::vector<std::uint8_t> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 13) & 0xFF);
    return v;
}

// Decodes the whole file with ffmpeg; returns what ffmpeg reported as errors.
std::string DecodeErrors(const fs::path& file) {
    std::string out;
    const int rc = testsupport::RunCommand(
        "ffmpeg -nostdin -v error -i " + testsupport::Quote(file.string()) + " -f null - 2>&1", out);
    // An empty result means both exit code 0 and no message; a failing exit gives text even when
    // ffmpeg printed nothing.
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

std::vector<std::uint8_t> ExtractSound(const fs::path& file, const fs::path& raw) {
    std::string out;
    EXPECT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + testsupport::Quote(file.string()) +
                                          " -map 0:a -c:a pcm_s16le -f s16le " + testsupport::Quote(raw.string()),
                                      out),
              0);
    return testsupport::ReadBytes(raw);
}

// The first decoded picture as RGB24 rows, top-down.
std::vector<std::uint8_t> FirstPictureRgb(const fs::path& file, const fs::path& raw) {
    std::string out;
    EXPECT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -i " + testsupport::Quote(file.string()) +
                                          " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + testsupport::Quote(raw.string()),
                                      out),
              0);
    return testsupport::ReadBytes(raw);
}

class AviWriterTest : public ::testing::Test {
protected:
    void TearDown() override { ResetAviCompressOptions(); }
    testsupport::TempDir dir;
};

}  // namespace

// Each compressor: sound stream first, then video of that codec at 720x576, 25/1, every frame
// written, the sound back byte for byte, and the picture the right way up.
TEST_F(AviWriterTest, WritesStreamsFramesAndSoundThatFfmpegReadsBack) {
    struct Row {
        const char* edge;
        std::uint32_t compressor;
        const char* codec;
    } rows[] = {
        {"microsoft_video_1_default", AVI_COMPRESSOR_MSVC, "msvideo1"},
        {"motion_jpeg", FOURCC_MJPG, "mjpeg"},
        {"mpeg4_part_2", FOURCC_FMP4, "mpeg4"},
        {"uncompressed", FOURCC_DIB, "rawvideo"},
    };
    for (const Row& row : rows) {
        CAviWriter writer;
        AviCompressOptions options;
        options.compressor = row.compressor;
        SetAviCompressOptions(options);
        const fs::path file = dir / (std::string(row.edge) + ".avi");
        ASSERT_TRUE(writer.Open(file, 720, 576)) << row.edge;
        ASSERT_TRUE(writer.CreateVideoStream(25, 1, nullptr, &PCM_8K_MONO)) << row.edge;
        std::vector<std::uint8_t> written;
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(writer.AddFrame(Picture(720, 576, i).Image())) << row.edge;
            const std::vector<std::uint8_t> sound = Sound(8192, i);
            ASSERT_TRUE(writer.WriteAudio(sound.data(), sound.size())) << row.edge;
            written.insert(written.end(), sound.begin(), sound.end());
        }
        EXPECT_EQ(writer.SoundPosition(), 10 * 4096) << row.edge;
        EXPECT_EQ(writer.FrameCount(), 10) << row.edge;
        ASSERT_TRUE(writer.Close()) << row.edge;

        const auto streams = testsupport::ProbeStreams(file.string());
        ASSERT_EQ(streams.size(), 2u) << row.edge;
        EXPECT_EQ(streams[0].at("codec_type"), "audio") << row.edge;
        EXPECT_EQ(streams[0].at("codec_name"), "pcm_s16le") << row.edge;
        EXPECT_EQ(streams[0].at("sample_rate"), "8000") << row.edge;
        EXPECT_EQ(streams[0].at("channels"), "1") << row.edge;
        EXPECT_EQ(streams[1].at("codec_type"), "video") << row.edge;
        EXPECT_EQ(streams[1].at("codec_name"), row.codec) << row.edge;
        EXPECT_EQ(streams[1].at("width"), "720") << row.edge;
        EXPECT_EQ(streams[1].at("height"), "576") << row.edge;
        EXPECT_EQ(streams[1].at("r_frame_rate"), "25/1") << row.edge;
        EXPECT_EQ(streams[1].at("nb_read_frames"), "10") << row.edge;
        EXPECT_EQ(DecodeErrors(file), "") << row.edge;
        EXPECT_EQ(ExtractSound(file, dir / "sound.raw"), written) << row.edge;

        const std::vector<std::uint8_t> rgb = FirstPictureRgb(file, dir / "picture.rgb");
        ASSERT_EQ(rgb.size(), 720u * 576u * 3u) << row.edge;
        // Rows 10 and 565 lie ten rows from the top and bottom row, at column 700, clear of the
        // first picture's bar at x 0..7. A flipped picture would swap the two colours. The limits
        // leave room for lossy compression.
        const std::uint8_t* top = &rgb[(10 * 720 + 700) * 3];
        const std::uint8_t* bottom = &rgb[(565 * 720 + 700) * 3];
        EXPECT_GT(top[0], 200) << row.edge << ": top should be red";
        EXPECT_LT(top[2], 60) << row.edge;
        EXPECT_LT(bottom[0], 60) << row.edge << ": bottom should be blue";
        EXPECT_GT(bottom[2], 200) << row.edge;
    }
}

// No options are set, so those the constructor restored apply. ffprobe prints one line of flags
// per packet and K marks a key packet, so six frames must give six K_ lines.
TEST_F(AviWriterTest, DefaultOptionsMakeEveryFrameAKeyFrame) {
    CAviWriter writer;
    const fs::path file = dir / "keys.avi";
    ASSERT_TRUE(writer.Open(file, 352, 288));
    ASSERT_TRUE(writer.CreateVideoStream(10, 1, nullptr, nullptr));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(writer.AddFrame(Picture(352, 288, i).Image()));
    ASSERT_TRUE(writer.Close());
    std::string out;
    ASSERT_EQ(testsupport::RunCommand("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " +
                                          testsupport::Quote(file.string()),
                                      out),
              0);
    EXPECT_EQ(out, "K_\nK_\nK_\nK_\nK_\nK_\n");
}

// WriteAudio returns true before it counts or writes anything, so the position stays 0 and the
// file holds the video stream alone.
TEST_F(AviWriterTest, SoundWithoutASoundStreamWritesNothingAndSucceeds) {
    CAviWriter writer;
    const fs::path file = dir / "silent.avi";
    ASSERT_TRUE(writer.Open(file, 176, 144));
    ASSERT_TRUE(writer.CreateVideoStream(5, 1, nullptr, nullptr));
    const std::vector<std::uint8_t> sound = Sound(8192, 1);
    EXPECT_TRUE(writer.WriteAudio(sound.data(), sound.size()));
    EXPECT_EQ(writer.SoundPosition(), 0);
    ASSERT_TRUE(writer.AddFrame(Picture(176, 144, 0).Image()));
    ASSERT_TRUE(writer.Close());
    const auto streams = testsupport::ProbeStreams(file.string());
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("codec_type"), "video");
    EXPECT_EQ(streams[0].at("r_frame_rate"), "5/1");
}

// A render thread and an audio thread feed one writer at the same time.
TEST_F(AviWriterTest, TwoThreadsWritingAtOnceGiveADecodableFile) {
    CAviWriter writer;
    const fs::path file = dir / "threads.avi";
    ASSERT_TRUE(writer.Open(file, 720, 480));
    ASSERT_TRUE(writer.CreateVideoStream(30, 1, nullptr, &PCM_8K_MONO));
    constexpr int kFrames = 40, kSounds = 40;
    std::vector<std::uint8_t> written;
    // Built before the threads start, so the sound thread just reads it. That one thread writes
    // the blocks in order, so the bytes must match however the frames fall between them.
    for (int i = 0; i < kSounds; ++i) {
        const auto s = Sound(8192, i);
        written.insert(written.end(), s.begin(), s.end());
    }
    // Each flag is written by one thread and read after both joins, so neither needs to be atomic;
    // &= keeps an early failure.
    bool videoOk = true, soundOk = true;
    std::thread video([&] {
        // Pictures 0 and 5 differ in the bar, at x 0..7 and 40..47, so successive frames change.
        const Picture a(720, 480, 0), b(720, 480, 5);
        for (int i = 0; i < kFrames; ++i) videoOk &= writer.AddFrame((i % 2 ? a : b).Image());
    });
    std::thread sound([&] {
        for (int i = 0; i < kSounds; ++i)
            soundOk &= writer.WriteAudio(written.data() + static_cast<std::size_t>(i) * 8192, 8192);
    });
    video.join();
    sound.join();
    EXPECT_TRUE(videoOk);
    EXPECT_TRUE(soundOk);
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(DecodeErrors(file), "");
    const auto streams = testsupport::ProbeStreams(file.string());
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(kFrames));
    EXPECT_EQ(ExtractSound(file, dir / "sound.raw"), written);
}

// Follows the flag through its whole life on one writer: set by a failed frame, kept across later
// calls, cleared by Close, and absent from the next file.
TEST_F(AviWriterTest, ErrorFlagSticksUntilClose) {
    CAviWriter writer;
    AviCompressOptions uncompressed;
    uncompressed.compressor = FOURCC_DIB;  // large frames reach the device at once
    SetAviCompressOptions(uncompressed);
    // /dev/full accepts the open and fails the first write that reaches it.
    ASSERT_TRUE(writer.Open("/dev/full", 720, 576));
    ASSERT_TRUE(writer.CreateVideoStream(25, 1, nullptr, &PCM_8K_MONO));
    const Picture picture(720, 576, 0);
    bool failed = false;
    // A frame holds 720 * 576 * 3 = 1244160 bytes; buffering may delay the failure, so up to 20
    // are tried.
    for (int i = 0; i < 20 && !failed; ++i) failed = !writer.AddFrame(picture.Image());
    ASSERT_TRUE(failed);
    EXPECT_TRUE(writer.HasError());
    const std::vector<std::uint8_t> sound = Sound(8192, 0);
    EXPECT_FALSE(writer.AddFrame(picture.Image()));
    EXPECT_FALSE(writer.WriteAudio(sound.data(), sound.size()));
    EXPECT_TRUE(writer.HasError());
    // FinishLocked takes its result from m_error before Close clears the flag, hence false here
    // and no error right after.
    EXPECT_FALSE(writer.Close()) << "a failed file must not be reported complete";
    EXPECT_FALSE(writer.HasError());

    const fs::path file = dir / "after.avi";
    // The writer was not rebuilt, so the uncompressed choice still holds for this file.
    ASSERT_TRUE(writer.Open(file, 720, 576));
    ASSERT_TRUE(writer.CreateVideoStream(25, 1, nullptr, &PCM_8K_MONO));
    EXPECT_TRUE(writer.AddFrame(picture.Image()));
    EXPECT_TRUE(writer.WriteAudio(sound.data(), sound.size()));
    EXPECT_EQ(writer.SoundPosition(), 4096);
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(DecodeErrors(file), "");
}

// Each row fails for a different reason: the file cannot be created, the compressor is not found,
// or the rate is 0. CreateVideoStream fails in all three, in the first because there is no open
// file.
TEST_F(AviWriterTest, FailuresToCreateSetTheErrorFlag) {
    struct Row {
        const char* edge;
        fs::path path;
        std::uint32_t compressor;
        std::uint32_t rate;
        bool opens;
    } rows[] = {
        {"folder_missing", dir / "nosuch" / "x.avi", AVI_COMPRESSOR_MSVC, 25, false},
        {"unknown_compressor", dir / "u.avi", MakeFourCC('x', 'x', 'x', 'x'), 25, true},
        {"zero_rate", dir / "z.avi", AVI_COMPRESSOR_MSVC, 0, true},
    };
    for (const Row& row : rows) {
        CAviWriter writer;
        AviCompressOptions options;
        options.compressor = row.compressor;
        SetAviCompressOptions(options);
        EXPECT_EQ(writer.Open(row.path, 720, 576), row.opens) << row.edge;
        EXPECT_EQ(writer.IsOpen(), row.opens) << row.edge;
        EXPECT_FALSE(writer.CreateVideoStream(row.rate, 1, nullptr, &PCM_8K_MONO)) << row.edge;
        EXPECT_TRUE(writer.HasError()) << row.edge;
        EXPECT_FALSE(writer.AddFrame(Picture(720, 576, 0).Image())) << row.edge;
        // With no file Close returns !m_error; in the other rows the header was not written.
        // Either way the result is false.
        EXPECT_FALSE(writer.Close()) << row.edge;
    }
}

TEST_F(AviWriterTest, ConstructingAWriterResetsTheOptions) {
    AviCompressOptions chosen;
    chosen.compressor = FOURCC_MJPG;
    chosen.quality = 5000;
    SetAviCompressOptions(chosen);
    EXPECT_EQ(GetAviCompressorName(), "Motion JPEG");
    CAviWriter second;
    EXPECT_EQ(GetAviCompressOptions(), AviCompressOptions{});
    EXPECT_EQ(GetAviCompressorName(), "Microsoft Video 1");
    // A FourCC that names no compressor yields an empty name instead of falling back to the
    // default.
    chosen.compressor = MakeFourCC('n', 'o', 'n', 'e');
    SetAviCompressOptions(chosen);
    EXPECT_EQ(GetAviCompressorName(), "");
}
