#pragma once
// A decoder thread's engine for tests: a scripted video queue over a stream cut into frames the
// way the REC reader cuts it, the display of DisplayTestHost, a pacer that records every shown
// picture, and the posted messages.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "CVideoDecoderThread.h"
#include "CVideoFrameQueue.h"
#include "DisplayTestHost.h"
#include "DoubleFieldLines.h"
#include "XvidReference.h"
#include "rec/Mpeg4Headers.h"
#include "rec/RecBlock.h"
#include "recfixture/Mpeg4TestStream.h"
#include "recfixture/RecorderLikeStream.h"

struct PostedMessage {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

inline std::uint64_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// One test video: recorder-like or with its own headers, of one standard.
struct VideoCase {
    const char* name;
    bool recorderLike;
    int videoMode;
};
inline void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }
inline std::vector<VideoCase> AllVideoCases() {
    return {{"OwnHeadersPal", false, VIDEO_MODE_PAL_FIELD},
            {"OwnHeadersNtsc", false, VIDEO_MODE_NTSC_FIELD},
            {"RecorderLikePal", true, VIDEO_MODE_PAL_FIELD},
            {"RecorderLikeNtsc", true, VIDEO_MODE_NTSC_FIELD}};
}

// The test video of a standard: ffmpeg's stream with its own headers, or recorder-like planes
// (without a header).
inline std::vector<std::uint8_t> TestVideo(bool recorderLike, int videoMode, std::string* error) {
    const bool ntsc = videoMode == VIDEO_MODE_NTSC_FIELD;
    if (recorderLike) {
        recfixture::RecorderLikeOptions o;
        o.videoMode = videoMode;
        return recfixture::EncodeRecorderLikeMpeg4(o, error);
    }
    recfixture::Mpeg4StreamOptions o;
    o.height = ntsc ? 240 : 288;
    o.fps = ntsc ? 30 : 25;
    return recfixture::EncodeTestMpeg4(o, error);
}

inline std::vector<std::uint8_t> WithTableHeader(int mode, const std::vector<std::uint8_t>& planes) {
    std::vector<std::uint8_t> s(VOL_HEADER_TABLE[mode].begin(), VOL_HEADER_TABLE[mode].end());
    s.insert(s.end(), planes.begin(), planes.end());
    return s;
}

// Checksums of the reference pictures doubled as the decoder thread doubles them.
inline std::vector<std::uint64_t> DoubledReference(const enginetest::ReferencePictures& r) {
    std::vector<std::uint64_t> sums;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(r.width * r.height * 3));
    for (const auto& field : r.yv12) {
        DoubleFieldLines(field.data(), frame.data(), r.width, r.height, r.width, CVideoDecoderThread::kLumaOffset);
        sums.push_back(Checksum(frame.data(), frame.size()));
    }
    return sums;
}

// Cuts a stream into frames at start codes (a VOL stays with the video object code before it)
// and types them as the reader does.
inline std::vector<DecoderFrame> CutIntoFrames(std::span<const std::uint8_t> stream, std::int32_t firstTime, int fps) {
    std::vector<DecoderFrame> frames;
    int vops = 0;
    for (const recfixture::StreamUnit& u : recfixture::SplitIntoUnits(stream)) {
        DecoderFrame f;
        f.data = stream.data() + u.offset;
        f.length = static_cast<int>(u.length);
        if (u.code == 0x00 || (u.code >= MPEG4_VOL_FIRST && u.code <= MPEG4_VOL_LAST)) {
            f.type = FRAME_VOL;
        } else if (u.code == MPEG4_VOP) {
            f.type = (u.length > 4 && (f.data[4] >> 6) == 0) ? FRAME_IVOP : FRAME_PVOP;
            f.timeStamp = firstTime + vops++ / fps;
        } else if (u.code == MPEG4_GOV) {
            f.type = FRAME_GOV;
        } else if (u.code == MPEG4_USER_DATA) {
            f.type = FRAME_USER_DATA;
        }
        frames.push_back(f);
    }
    return frames;
}

class ScriptedQueue : public IDecoderFrameSource {
public:
    void Load(std::vector<DecoderFrame> frames) {
        std::lock_guard<std::mutex> g(m_lock);
        m_frames = std::move(frames);
        m_next = 0;
    }
    bool PeekReadable(DecoderFrame& frame) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_next >= m_frames.size()) return false;
        frame = m_frames[m_next];
        return true;
    }
    // The last VOL the writer has committed (it is two frames ahead of the reader), cut to the
    // length the queue keeps.
    bool GetHeaderCopy(DecoderFrame& frame) override {
        std::lock_guard<std::mutex> g(m_lock);
        bool found = false;
        for (std::size_t i = 0; i < m_frames.size() && i <= m_next + 2; ++i)
            if (m_frames[i].type == FRAME_VOL) {
                frame = m_frames[i];
                found = true;
            }
        if (found && frame.length > static_cast<int>(CVideoFrameQueue::HEADER_BYTES))
            frame.length = static_cast<int>(CVideoFrameQueue::HEADER_BYTES);
        return found;
    }
    void ReleaseRead() override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_next < m_frames.size()) ++m_next;
        }
        m_changed.notify_all();
    }
    void Flush() override {}
    bool Empty() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_next >= m_frames.size();
    }
    bool WaitUntilEmpty() {
        std::unique_lock<std::mutex> g(m_lock);
        // A guard against a hang, not a timing check.
        return m_changed.wait_for(g, std::chrono::seconds(120), [&] { return m_next >= m_frames.size(); });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<DecoderFrame> m_frames;
    std::size_t m_next = 0;
};

struct DecoderTestHost : DisplayTestHost, IVideoDecoderHost {
    DecoderTestHost() {
        pictureWidth = 0;
        pictureFieldHeight = 0;
    }
    CVideoDisplay display{this};
    ScriptedQueue queue;
    std::atomic<int> decodedFrames{0};
    std::mutex lock;
    std::vector<std::uint64_t> shown;  // checksum of each doubled frame when it is paced
    std::vector<PostedMessage> posts;

    IDecoderFrameSource* GetVideoQueue() override { return &queue; }
    CVideoDisplay& GetDisplay() override { return display; }
    void GetPictureSize(int& w, int& h) override { DisplayTestHost::GetPictureSize(w, h); }
    void SetPictureSize(int w, int h) override {
        pictureWidth = w;
        pictureFieldHeight = h;
    }
    void CountDecodedFrame() override { ++decodedFrames; }
    void PacerWaitNextFrame() override {
        std::lock_guard<std::mutex> g(lock);
        shown.push_back(DoubledChecksum());
    }
    void PacerRestart() override {}
    void PacerResetWake() override {}
    void PacerSetWake() override {}
    void PostToMainWindow(std::uint32_t m, std::uintptr_t w, std::intptr_t l) override {
        std::lock_guard<std::mutex> g(lock);
        posts.push_back({m, w, l});
    }
    std::uint64_t DoubledChecksum() {
        const std::size_t size = static_cast<std::size_t>(display.SurfaceWidth()) * display.SurfaceHeight() * 3 / 2;
        return display.DoubledBuffer() ? Checksum(display.DoubledBuffer(), size) : 0;
    }
    std::size_t ShownCount() {
        std::lock_guard<std::mutex> g(lock);
        return shown.size();
    }
    std::vector<PostedMessage> Posts(std::uint32_t message) {
        std::lock_guard<std::mutex> g(lock);
        std::vector<PostedMessage> out;
        for (const auto& p : posts)
            if (p.message == message) out.push_back(p);
        return out;
    }
};
