// Fixture rings played through the REC reader, the decoder thread and the display (headless):
// the pictures equal a direct xvidcore decode of the ring's video doubled, for a stream with
// its own headers and a recorder-like one of each standard.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CFrameSplitter.h"
#include "CVideoQueueFrameSource.h"
#include "DecoderTestHost.h"
#include "GuiTestApp.h"
#include "ReaderTestSupport.h"
#include "XvidReference.h"
#include "recfixture/Mpeg4TestStream.h"
#include "recfixture/RecorderLikeStream.h"
#include "testsupport/TempDir.h"

using namespace enginetest;

namespace {

// The decoder thread's engine over the reader's engine state and real video queue.
struct RingDecoderHost : DisplayTestHost, IVideoDecoderHost {
    explicit RingDecoderHost(ReaderHarness& h) : harness(h), frames(&h.video) {}
    ReaderHarness& harness;
    CVideoQueueFrameSource frames;
    CVideoDisplay display{this};
    std::mutex lock;
    std::vector<std::uint64_t> shown;
    std::vector<PostedMessage> posts;

    IDecoderFrameSource* GetVideoQueue() override { return &frames; }
    CVideoDisplay& GetDisplay() override { return display; }
    void GetPictureSize(int& w, int& h) override {
        w = harness.state.m_nPictureWidth;
        h = harness.state.m_nPictureHeight;
    }
    void SetPictureSize(int w, int h) override {
        harness.state.m_nPictureWidth = w;
        harness.state.m_nPictureHeight = h;
    }
    std::int32_t GetFrameTime() override { return harness.state.m_frameTime; }
    void CountDecodedFrame() override { ++harness.state.m_nDecodedFrames; }
    // Pictures are recorded, not held until due: the reader sets the recording's rate.
    void PacerWaitNextFrame() override {
        std::lock_guard<std::mutex> g(lock);
        const std::size_t size = static_cast<std::size_t>(display.SurfaceWidth()) * display.SurfaceHeight() * 3 / 2;
        shown.push_back(Checksum(display.DoubledBuffer(), size));
    }
    void PacerRestart() override { harness.state.m_pacer.Restart(); }
    void PacerResetWake() override { harness.state.m_pacer.ResetWake(); }
    void PacerSetWake() override { harness.state.m_pacer.SetWake(); }
    void PostToMainWindow(std::uint32_t m, std::uintptr_t w, std::intptr_t l) override {
        std::lock_guard<std::mutex> g(lock);
        posts.push_back({m, w, l});
    }
};

class DecoderOnRecRing : public ::testing::TestWithParam<VideoCase> {
protected:
    void SetUp() override { EnsureGuiApp(); }
};

TEST_P(DecoderOnRecRing, PicturesEqualADirectDecodeOfTheRingsVideoDoubled) {
    const VideoCase& c = GetParam();
    const bool ntsc = c.videoMode == VIDEO_MODE_NTSC_FIELD;
    std::string error;
    const std::vector<std::uint8_t> video = TestVideo(c.recorderLike, c.videoMode, &error);
    ASSERT_FALSE(video.empty()) << error;

    testsupport::TempDir folder("vistrel-decoder-ring");
    recfixture::RecFixtureSpec spec;
    spec.folder = folder.Path();
    spec.fileCount = 2;
    spec.blocksPerFile = 64;
    spec.recordedBlocks = 40;
    spec.modes = {recfixture::ModeChange{0, ntsc ? 128u : 129u}};
    spec.video = video;
    const auto ring = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(ring.ok) << ring.error;

    // The reference: the table header of the mode, then the video payloads in playing order.
    std::vector<std::uint8_t> stream(VOL_HEADER_TABLE[c.videoMode].begin(), VOL_HEADER_TABLE[c.videoMode].end());
    for (const RecBlock& b : RangeBlocks(ring.expected)) {
        if (!IsValidRecBlock(b) || b.Type() != REC_BLOCK_VIDEO) continue;
        stream.insert(stream.end(), b.Payload().begin(), b.Payload().end());
    }
    // The last frame's end is never seen (no start code follows it): it stays in the queue. Its
    // start is the last frame-ending start code the reader's scan can see, one with more than
    // five bytes after it.
    const auto units = recfixture::SplitIntoUnits(stream);
    const FrameEndCodes ends = FrameEndCodes::HeadersAndPictures();
    auto last = units.rbegin();
    while (last != units.rend() && (last->offset + 6 > stream.size() || !ends.EndsFrame(last->code))) ++last;
    ASSERT_NE(last, units.rend());
    stream.resize(last->offset);
    const auto reference = DecodeWithXvid(stream);
    ASSERT_TRUE(reference.ok);
    const std::vector<std::uint64_t> expected = DoubledReference(reference);
    ASSERT_GT(expected.size(), 30u);

    ReaderHarness harness;
    RingDecoderHost host(harness);
    ASSERT_TRUE(host.display.Open());
    CVideoDecoderThread thread(&host);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(harness.Open(ring.paths[0]));
    std::vector<std::uint8_t> pcm(16384);
    FrameDesc sound;
    sound.data = pcm.data();
    // Play to the end of the range (the reader then holds), reading the sound as it comes; the
    // decoder takes video until fewer than three frames are queued. Every picture of the range
    // is shown while the decoder still runs: none waits for the next decode or for Stop.
    const auto shownCount = [&] {
        std::lock_guard<std::mutex> g(host.lock);
        return host.shown.size();
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        while (harness.audio.ReadCopy(sound, pcm.size())) {}
        if ((harness.state.IsHeld() || !harness.source.IsRunning()) && harness.video.FrameCount() < 3 &&
            shownCount() >= expected.size())
            break;
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << shownCount() << " of " << expected.size() << " pictures shown, "
                          << harness.video.FrameCount() << " frames queued";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.Stop();
    harness.source.Stop();

    // Every picture shown is the reference's picture of the same place.
    for (std::size_t i = 0; i < std::min(host.shown.size(), expected.size()); ++i)
        ASSERT_EQ(host.shown[i], expected[i]) << "picture " << i;
    ASSERT_EQ(host.shown.size(), expected.size());
    EXPECT_EQ(harness.state.m_nDecodedFrames, static_cast<int>(host.shown.size()));
    int sizes = 0;
    for (const auto& p : host.posts)
        if (p.message == WM_DECODER_PICTURE_SIZE) {
            ++sizes;
            EXPECT_EQ(p.wParam, 720u);
            EXPECT_EQ(p.lParam, ntsc ? 480 : 576);
        }
    EXPECT_GT(sizes, 0);
}

INSTANTIATE_TEST_SUITE_P(Rings, DecoderOnRecRing, ::testing::ValuesIn(AllVideoCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
