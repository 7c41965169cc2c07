// The decoder thread on scripted queues: pictures equal a direct xvidcore decode doubled, the
// messages it posts, the key-frame rules, and damaged or hostile video.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "DecoderTestHost.h"
#include "GuiTestApp.h"
#include "XvidReference.h"
#include "rec/RecBlock.h"
#include "recfixture/Mpeg4TestStream.h"
#include "recfixture/RecorderLikeStream.h"

using namespace enginetest;

namespace {

TEST(GovTimeCode, SecondsFromTheTimeCode) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::int32_t seconds;
    };
    const Row rows[] = {
        {"OneHourTwoSeconds", {0, 0, 1, 0xB3, 0x08, 0x10, 0x80}, 3602},
        {"MarkerBitClearIsSkippedToo", {0, 0, 1, 0xB3, 0x08, 0x00, 0x80}, 3602},
        {"Midnight", {0, 0, 1, 0xB3, 0x00, 0x10, 0x00}, 0},
        {"MinutesAcrossTheByteBorder", {0, 0, 1, 0xB3, 0x05, 0x30, 0x40}, 41 * 60 + 1},
        {"EveryBitSet", {0, 0, 1, 0xB3, 0xFF, 0xFF, 0xFF, 0x00}, 31 * 3600 + 63 * 60 + 63},
        {"FrameShorterThanTheTimeCode", {0, 0, 1, 0xB3, 0x08, 0x10}, -1},
        {"EmptyFrame", {}, -1},
    };
    for (const Row& row : rows) {
        DecoderFrame f;
        f.type = FRAME_GOV;
        f.data = row.bytes.empty() ? nullptr : row.bytes.data();
        f.length = static_cast<int>(row.bytes.size());
        EXPECT_EQ(CVideoDecoderThread::GovTimeCodeToSeconds(f), row.seconds) << row.name;
    }
}

class DecoderPipeline : public ::testing::TestWithParam<VideoCase> {
protected:
    void SetUp() override { EnsureGuiApp(); }
};

TEST_P(DecoderPipeline, PicturesEqualADirectDecodeDoubledAndTheMessagesAreSent) {
    const VideoCase& c = GetParam();
    const bool ntsc = c.videoMode == VIDEO_MODE_NTSC_FIELD;
    const int fieldHeight = ntsc ? 240 : 288, fps = ntsc ? 30 : 25;
    std::string error;
    std::vector<std::uint8_t> stream = TestVideo(c.recorderLike, c.videoMode, &error);
    if (c.recorderLike) stream = WithTableHeader(c.videoMode, stream);
    ASSERT_GT(stream.size(), 100u) << error;
    const auto reference = DecodeWithXvid(stream);
    ASSERT_TRUE(reference.ok);
    ASSERT_EQ(reference.height, fieldHeight);
    const auto expected = DoubledReference(reference);
    ASSERT_GT(expected.size(), 40u);

    DecoderTestHost host;
    host.paneWidth = 640;
    host.paneHeight = 480;
    host.frameTime = 1700000000;
    const auto frames = CutIntoFrames(stream, 1700000000, fps);
    host.queue.Load(frames);
    ASSERT_TRUE(host.display.Open());
    CVideoDecoderThread thread(&host);
    ASSERT_TRUE(thread.Start());
    // Meanwhile the user-interface side takes snapshots and the pane takes finished pictures.
    QImage front;
    int snapshots = 0;
    // Every picture is shown as soon as it is decoded, none waits for the next decode or for
    // Stop (a missing one ends the wait only at the watchdog).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!host.queue.Empty() || host.ShownCount() < expected.size()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit)
            << host.ShownCount() << " of " << expected.size() << " shown";
        const QImage snapshot = host.display.GrabSnapshotBitmap(true);
        if (!snapshot.isNull()) ++snapshots;
        host.display.TakePresentedFrame(front);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    thread.Stop();
    EXPECT_GT(snapshots, 0);
    EXPECT_EQ(front.size(), QSize(640, 480));

    // Every picture shown in turn equals the reference.
    ASSERT_EQ(host.shown.size(), expected.size());
    for (std::size_t i = 0; i < host.shown.size(); ++i) ASSERT_EQ(host.shown[i], expected[i]) << "picture " << i;
    EXPECT_EQ(host.DoubledChecksum(), expected.back());
    EXPECT_EQ(host.decodedFrames, static_cast<int>(host.shown.size()));
    EXPECT_EQ(host.display.SurfaceHeight(), 2 * fieldHeight);

    const auto sizes = host.Posts(WM_DECODER_PICTURE_SIZE);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front().wParam, 720u);
    EXPECT_EQ(sizes.front().lParam, 2 * fieldHeight);
    const auto ratios = host.Posts(WM_DECODER_PI_RATIO);
    ASSERT_GE(ratios.size(), 2u);
    EXPECT_EQ(ratios[0].wParam, 0u);
    EXPECT_EQ(ratios[1].wParam, 24u);  // 24 P pictures between the I pictures of a 25-picture group

    int vops = 0, govs = 0, userData = 0;
    std::vector<std::uintptr_t> govSeconds;
    for (const auto& f : frames) {
        vops += (f.type == FRAME_IVOP || f.type == FRAME_PVOP) ? 1 : 0;
        userData += f.type == FRAME_USER_DATA ? 1 : 0;
        if (f.type == FRAME_GOV) {
            ++govs;
            govSeconds.push_back(static_cast<std::uintptr_t>(CVideoDecoderThread::GovTimeCodeToSeconds(f)));
        }
    }
    int vopTimes = 0;
    std::vector<std::uintptr_t> postedGov;
    for (const auto& p : host.Posts(WM_DECODER_FRAME_TIME)) {
        if (p.lParam == FRAME_IVOP || p.lParam == FRAME_PVOP) {
            ++vopTimes;
            EXPECT_GE(p.wParam, 1700000000u);
        } else if (p.lParam == 0) {
            postedGov.push_back(p.wParam);
        }
    }
    EXPECT_EQ(vopTimes, 2 * vops);  // before and after every decode of a stamped frame
    EXPECT_GT(govs, 0);
    EXPECT_EQ(postedGov, govSeconds);
    EXPECT_EQ(static_cast<int>(host.Posts(WM_DECODER_USER_DATA).size()), userData);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderPipeline, ::testing::ValuesIn(AllVideoCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class DecoderRules : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        recfixture::RecorderLikeOptions o;
        std::string error;
        planes = recfixture::EncodeRecorderLikeMpeg4(o, &error);
        ASSERT_FALSE(planes.empty()) << error;
        for (const auto& f : CutIntoFrames(planes, 1700000000, 25))
            if (f.type == FRAME_IVOP || f.type == FRAME_PVOP) vops.push_back(f);
        header = WithTableHeader(VIDEO_MODE_PAL_FIELD, {});
        DecoderFrame vol;
        vol.type = FRAME_VOL;
        vol.data = header.data();
        vol.length = static_cast<int>(header.size());
        headerFrame = vol;
    }
    void Run(DecoderTestHost& host, std::vector<DecoderFrame> frames) {
        host.queue.Load(std::move(frames));
        ASSERT_TRUE(host.display.Open());
        CVideoDecoderThread thread(&host);
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(host.queue.WaitUntilEmpty());
        thread.Stop();
    }
    std::vector<std::uint8_t> planes, header;
    std::vector<DecoderFrame> vops;  // vops[0] and vops[25] are I pictures
    DecoderFrame headerFrame;
};

TEST_F(DecoderRules, PBeforeAnyHeaderIsDroppedAndAHeaderBetweenPsKeepsTheCount) {
    ASSERT_GT(vops.size(), 27u);
    ASSERT_EQ(vops[25].type, FRAME_IVOP);
    DecoderTestHost host;
    std::vector<DecoderFrame> frames = {vops[1], vops[2], vops[3], vops[4], headerFrame,
                                        vops[0], vops[1], vops[2], vops[3], headerFrame};
    for (int i = 4; i <= 26; ++i) frames.push_back(vops[static_cast<std::size_t>(i)]);
    Run(host, frames);
    // The saved header (once the writer has committed it), then the two queued headers of
    // unchanged size: the size is posted after each.
    const auto sizes = host.Posts(WM_DECODER_PICTURE_SIZE);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[2].lParam, 576);
    // P pictures 4..24 after the second header wait for the I picture; the count of the three
    // decoded before it survives the header.
    const auto ratios = host.Posts(WM_DECODER_PI_RATIO);
    ASSERT_EQ(ratios.size(), 2u);
    EXPECT_EQ(ratios[0].wParam, 0u);
    EXPECT_EQ(ratios[1].wParam, 3u);
    // Only decoded frames post their time: I0 P1 P2 P3, I25 P26.
    int vopTimes = 0;
    int headerTimes = 0;
    for (const auto& p : host.Posts(WM_DECODER_FRAME_TIME)) {
        vopTimes += (p.lParam == FRAME_IVOP || p.lParam == FRAME_PVOP) ? 1 : 0;
        headerTimes += p.lParam == FRAME_VOL ? 1 : 0;
    }
    EXPECT_EQ(vopTimes, 2 * 6);
    EXPECT_EQ(headerTimes, 3);  // a frame without a stamp posts once, after its decode
}

// Which pictures are decoded after a failed decode, and the P count each I picture posts.
TEST_F(DecoderRules, KeyFrameWaitsAndPCounts) {
    struct Row {
        const char* name;
        std::vector<int> pictures;  // indexes into vops; -1 a P picture that fails to decode
        std::vector<std::uintptr_t> ratios;
        int decoded;
    };
    const Row rows[] = {
        // The failed decode leaves P 4..24 undecodable: they wait for I 25.
        {"failed_decode_waits_for_the_next_i",
         {0, 1, 2, 3, -1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
         {0, 3},
         6},
        // Every I picture posts the P pictures since the one before, then counts from zero.
        {"p_count_starts_again_at_every_i", {0, 1, 2, 3, 25, 26, 0, 1}, {0, 3, 1}, 8},
    };
    ASSERT_GT(vops.size(), 27u);
    ASSERT_EQ(vops[0].type, FRAME_IVOP);
    ASSERT_EQ(vops[25].type, FRAME_IVOP);
    // A P picture whose bits run past its end: xvidcore reads more bytes than it was given.
    std::vector<std::uint8_t> rejected(600, 0xFF);
    rejected[0] = rejected[1] = 0;
    rejected[2] = 1;
    rejected[3] = 0xB6;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<DecoderFrame> frames = {headerFrame};
        for (int i : row.pictures) {
            if (i >= 0) {
                frames.push_back(vops[static_cast<std::size_t>(i)]);
                continue;
            }
            DecoderFrame bad = vops[1];
            bad.data = rejected.data();
            bad.length = static_cast<int>(rejected.size());
            frames.push_back(bad);
        }
        DecoderTestHost host;
        Run(host, frames);
        std::vector<std::uintptr_t> ratios;
        for (const auto& p : host.Posts(WM_DECODER_PI_RATIO)) ratios.push_back(p.wParam);
        EXPECT_EQ(ratios, row.ratios);
        EXPECT_EQ(host.decodedFrames, row.decoded);
    }
}

// The table header of `mode` announcing width x height.
std::vector<std::uint8_t> HeaderAnnouncing(int mode, int width, int height) {
    std::vector<std::uint8_t> h(VOL_HEADER_TABLE[mode].begin(), VOL_HEADER_TABLE[mode].end());
    const auto vol = ParseVolFields(std::span(h).subspan(4));
    auto put = [&](std::size_t bit, int count, std::uint32_t value) {
        for (int i = 0; i < count; ++i, ++bit) {
            const std::size_t byte = 4 + bit / 8;
            const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
            if ((value >> (count - 1 - i)) & 1u)
                h[byte] |= mask;
            else
                h[byte] &= static_cast<std::uint8_t>(~mask);
        }
    };
    put(vol->bitsBeforeWidth + 1, 13, static_cast<std::uint32_t>(width));
    put(vol->bitsBeforeWidth + 15, 13, static_cast<std::uint32_t>(height));
    return h;
}

TEST_F(DecoderRules, HugeHeadersAndRandomBytesNeitherCrashNorReachTheDisplay) {
    const auto huge = HeaderAnnouncing(VIDEO_MODE_PAL_FIELD, 8191, 8191);
    const auto parsed = ParseVolFields(std::span(huge).subspan(4));
    ASSERT_TRUE(parsed && parsed->width == 8191 && parsed->height == 8191);
    std::vector<std::vector<std::uint8_t>> junk;
    std::mt19937 random(7);
    const std::uint8_t codes[] = {0xB6, 0x20, 0x00, 0xB3, 0xB2};
    for (int i = 0; i < 120; ++i) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(random() % 3000 + 1));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        if (bytes.size() > 4 && i % 3 != 0) {
            bytes[0] = 0;
            bytes[1] = 0;
            bytes[2] = 1;
            bytes[3] = codes[i % 5];
        }
        junk.push_back(std::move(bytes));
    }
    std::vector<DecoderFrame> frames;
    auto add = [&](const std::vector<std::uint8_t>& bytes, int type) {
        DecoderFrame f;
        f.type = type;
        f.data = bytes.data();
        f.length = static_cast<int>(bytes.size());
        frames.push_back(f);
    };
    add(huge, FRAME_VOL);
    add(junk[0], FRAME_IVOP);
    frames.push_back(headerFrame);
    const int types[] = {FRAME_IVOP, FRAME_PVOP, FRAME_VOL, FRAME_GOV, FRAME_USER_DATA};
    for (std::size_t i = 0; i < junk.size(); ++i) {
        add(junk[i], types[i % 5]);
        if (i % 20 == 0) frames.push_back(vops[i % vops.size()]);
        if (i == 60) add(huge, FRAME_VOL);
    }
    // Real video again at the end: decoding recovers from the saved header.
    frames.push_back(headerFrame);
    for (std::size_t i = 0; i < 30; ++i) frames.push_back(vops[i]);

    DecoderTestHost host;
    Run(host, frames);
    for (const auto& p : host.Posts(WM_DECODER_PICTURE_SIZE)) {
        EXPECT_LE(p.wParam, static_cast<std::uintptr_t>(DISPLAY_MAX_WIDTH));
        EXPECT_LE(p.lParam, 2 * DISPLAY_MAX_FIELD_HEIGHT);
    }
    EXPECT_LE(host.display.SurfaceWidth(), DISPLAY_MAX_WIDTH);
    EXPECT_LE(host.display.SurfaceHeight(), 2 * DISPLAY_MAX_FIELD_HEIGHT);
    EXPECT_GT(host.decodedFrames, 0);
}

}  // namespace
