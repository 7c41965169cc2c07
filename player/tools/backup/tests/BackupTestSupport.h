#pragma once
// Fixture rings, a fake owner and a recording window for the backup job's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "CRecBackupJob.h"
#include "rec/RecRing.h"
#include "platform/DispatchingWait.h"
#include "platform/MessageBox.h"
#include "qttest/QtApp.h"
#include "recfixture/RecFixture.h"
#include "testsupport/RunCommand.h"
#include "testsupport/TempDir.h"
#include "testsupport/Watchdog.h"

namespace backuptest {

// A ring written by the fixture and opened the way the player opens it.
struct Ring {
    recfixture::RecFixtureResult fixture;
    RecRingInfo info;
};

inline Ring MakeRing(recfixture::RecFixtureSpec spec, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    spec.folder = folder.string();
    Ring ring;
    ring.fixture = recfixture::WriteRecRing(spec);
    EXPECT_TRUE(ring.fixture.ok) << ring.fixture.error;
    RecRing reader;
    EXPECT_TRUE(reader.OpenRecRing(ring.fixture.paths.front())) << reader.LastError();
    ring.info = reader.Info();
    return ring;
}

// The owner as the job sees it: records pauses and resumes and how many boxes had been asked
// when each came.
class FakeOwner : public IBackupJobOwner {
public:
    explicit FakeOwner(std::int32_t mode = VIDEO_MODE_PAL_FIELD, double fps = 25.0) : m_mode(mode), m_fps(fps) {}
    bool IsPlaybackPaused() override { return m_paused.load(); }
    void TogglePlaybackPause() override {
        std::lock_guard lock(m_lock);
        m_paused = !m_paused;
        m_events.push_back(m_paused ? "pause" : "resume");
    }
    std::int32_t PlayerVideoMode() override { return m_mode; }
    double PlayerStreamFps() override { return m_fps; }
    std::vector<std::string> Events() const {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    void SetPaused(bool paused) { m_paused = paused; }

private:
    std::int32_t m_mode;
    double m_fps;
    std::atomic<bool> m_paused{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_events;
};

// The job's window: what it was told, and on which thread.
class RecordingView : public IBackupView {
public:
    void ShowView(std::int32_t, std::int32_t) override { ++shown; }
    void SetBackupState(bool running) override {
        offUiThread = offUiThread || !platform::IsUiThread();
        states.push_back(running);
    }
    void SetProgress(int percent) override {
        offUiThread = offUiThread || !platform::IsUiThread();
        progress.push_back(percent);
        if (onProgress) onProgress(percent);
    }
    int shown = 0;
    bool offUiThread = false;
    std::vector<bool> states;
    std::vector<int> progress;
    std::function<void(int)> onProgress;
};

// Installs a RecordingView as the job's window and returns it.
inline RecordingView* InstallView(CRecBackupJob& job) {
    RecordingView* view = nullptr;
    job.SetViewFactory([&view](CRecBackupJob&) {
        auto made = std::make_unique<RecordingView>();
        view = made.get();
        return made;
    });
    job.ShowBackupDialog();
    return view;
}

// Serves the user-interface thread until the job thread has ended (after its box).
inline void WaitForJob(CRecBackupJob& job) {
    testsupport::Watchdog watchdog("backup job", std::chrono::seconds(300));
    qttest::PumpUntil([&] { return !job.IsRunning(); });
    job.StopAndWait();
}

// Ring positions from (file, block) forward, n blocks, by the listed counts.
struct Piece {
    std::string path;
    std::int64_t firstBlock = 0, blocks = 0;
};
inline std::vector<Piece> WalkPieces(const RecRingInfo& info, std::int32_t file, std::int32_t block, std::int64_t n) {
    std::vector<Piece> pieces;
    while (n > 0) {
        const auto& entry = info.files[static_cast<std::size_t>(file)];
        const std::int64_t take = std::min<std::int64_t>(n, entry.blockCount - block);
        if (take > 0) pieces.push_back({entry.path, block, take});
        n -= std::max<std::int64_t>(take, 0);
        file = (file + 1) % info.fileCount;
        block = 0;
    }
    return pieces;
}

// The bytes `dd` cuts for those pieces, concatenated into `out`.
inline void DdSlice(const std::vector<Piece>& pieces, const std::filesystem::path& out) {
    std::filesystem::remove(out);
    std::string log;
    for (const Piece& p : pieces) {
        const std::string cmd = "dd if=" + testsupport::Quote(p.path) +
                                " bs=8224 skip=" + std::to_string(p.firstBlock) + " count=" + std::to_string(p.blocks) +
                                " status=none >> " + testsupport::Quote(out.string());
        ASSERT_EQ(testsupport::RunCommand(cmd, log), 0) << cmd;
    }
}

inline bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::string out;
    return testsupport::RunCommand(
               "cmp " + testsupport::Quote(a.string()) + " " + testsupport::Quote(b.string()) + " 2>&1", out) == 0;
}

inline std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) { return testsupport::ReadBytes(path); }

}  // namespace backuptest
