#pragma once
// What the playback tests share: the Qt application with its widgets, a fixture ring of a few
// seconds of recorder-like video with sound, the sound the ring holds, a ring with no picture, a
// main window that records the engine's posted messages, and waits that keep the event loop
// going.
#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CEngineState.h"
#include "CRecFileSource.h"
#include "recfixture/RecFixture.h"
#include "recfixture/RecorderLikeStream.h"

namespace enginetest {

// Runs the event loop until the condition holds; ends the process when it never does.
inline void PumpUntil(const std::function<bool()>& condition, const char* what) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "gave up waiting for: %s\n", what);
            std::abort();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Keeps the event loop going for a while (for checks that something does not happen).
inline void PumpFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Threads of this process now. A process's first thread makes ThreadSanitizer start a thread of
// its own that lives on: one thread is made and ended before the first count, so that the
// runtime's thread is in every count alike.
inline int ThreadCount() {
    static const bool runtimeSettled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)runtimeSettled;
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

// The thread count once it has come down to `expected`, or the last count when the watchdog
// ends: a thread that has been joined can stay listed for a moment while the kernel reaps it.
inline int ThreadCountSettlingAt(int expected) {
    const auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int count = ThreadCount();
    while (count != expected && std::chrono::steady_clock::now() < watchdog) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        count = ThreadCount();
    }
    return count;
}

// The main dialog as the engine sees it: records the reader's positions.
class RecordingMainWindow : public IEngineMessageSink {
public:
    void PostEngineMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard lock(m_lock);
        if (message == WM_REC_POSITION) {
            m_positions.push_back(static_cast<std::int32_t>(wParam));
            m_total = static_cast<std::int32_t>(lParam);
        }
    }
    std::vector<std::int32_t> Positions() const {
        std::lock_guard lock(m_lock);
        return m_positions;
    }
    std::size_t PositionCount() const {
        std::lock_guard lock(m_lock);
        return m_positions.size();
    }
    std::int32_t LastPosition() const {
        std::lock_guard lock(m_lock);
        return m_positions.empty() ? -1 : m_positions.back();
    }
    // True when some position from index `from` on equals `position`.
    bool SawPositionSince(std::size_t from, std::int32_t position) const {
        std::lock_guard lock(m_lock);
        for (std::size_t i = from; i < m_positions.size(); ++i)
            if (m_positions[i] == position) return true;
        return false;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::int32_t> m_positions;
    std::int32_t m_total = 0;
};

// One ring file of 2.4 blocks: two recorded blocks, neither of them a picture, and a piece of
// a third. Returns its path ("" when it could not be written).
inline std::string WriteRingWithoutPicture(const std::string& folder) {
    recfixture::RecFixtureSpec spec;
    spec.folder = folder;
    spec.fileCount = 1;
    spec.blocksPerFile = 3;
    spec.recordedBlocks = 2;
    spec.videoBlocksPerSecond = 0;
    spec.fileDamage = {{0, recfixture::FileDamageKind::TruncateTail, REC_BLOCK_SIZE * 6 / 10}};
    const recfixture::RecFixtureResult ring = recfixture::WriteRecRing(spec);
    EXPECT_TRUE(ring.ok) << ring.error;
    EXPECT_EQ(ring.videoBlocks, 0);
    return ring.ok ? ring.paths.front() : std::string();
}

// A ring of two files that holds `seconds` of a PAL recording (rate code 129, 25 pictures a
// second) from block 0 of the first file on, with the video bytes of one second in each second.
struct PlaybackRing {
    recfixture::RecFixtureResult result;
    std::string chosen;             // the file to open
    std::vector<std::int16_t> pcm;  // the sound of every audio block, in recording order
    std::int32_t startTime = 1700000000;
    // The GPS sentences of the seconds in turn; empty: a made-up RMC line for each second.
    std::vector<std::string> nmeaLines;

    bool Make(const std::string& folder, int seconds, std::string* error) {
        recfixture::RecorderLikeOptions options;
        options.videoMode = VIDEO_MODE_PAL_FIELD;
        options.seconds = 2.0;
        const auto video = recfixture::EncodeRecorderLikeMpeg4(options, error);
        if (video.empty()) return false;
        recfixture::RecFixtureSpec spec;
        spec.folder = folder;
        spec.fileCount = 2;
        spec.startTime = startTime;
        spec.video = video;
        spec.videoBlocksPerSecond = static_cast<int>((video.size() / 2 + REC_PAYLOAD_SIZE - 1) / REC_PAYLOAD_SIZE);
        // A text block, the video and two audio blocks (at most) a second; the recording fills
        // the first file and part of the second, which ends in blank blocks.
        const int perSecond = spec.videoBlocksPerSecond + 3;
        spec.recordedBlocks = static_cast<std::int64_t>(perSecond) * seconds;
        spec.blocksPerFile = static_cast<int>(spec.recordedBlocks * 3 / 5);
        spec.modes = {recfixture::ModeChange{0, 129}};
        spec.nmeaLines = nmeaLines;
        result = recfixture::WriteRecRing(spec);
        if (!result.ok) {
            *error = result.error;
            return false;
        }
        chosen = result.paths.front();
        // The sound in recording order: every surviving audio block by its place in the stream.
        std::vector<std::pair<std::int64_t, std::vector<std::int16_t>>> blocks;
        for (std::size_t f = 0; f < result.blocks.size(); ++f) {
            std::ifstream in(result.paths[f], std::ios::binary);
            for (std::size_t b = 0; b < result.blocks[f].size(); ++b) {
                const recfixture::BlockTruth& truth = result.blocks[f][b];
                if (truth.type != REC_BLOCK_AUDIO || !truth.valid) continue;
                std::vector<std::int16_t> samples(REC_PAYLOAD_SIZE / 2);
                in.seekg(static_cast<std::streamoff>(b * REC_BLOCK_SIZE + REC_HEADER_SIZE));
                in.read(reinterpret_cast<char*>(samples.data()), REC_PAYLOAD_SIZE);
                blocks.emplace_back(truth.streamIndex, std::move(samples));
            }
        }
        std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& block : blocks) pcm.insert(pcm.end(), block.second.begin(), block.second.end());
        return true;
    }
};

}  // namespace enginetest
