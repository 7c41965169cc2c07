// End to end: a seek during playback shows no picture from before it. The fixture ring's frames
// carry the block time of the second they were recorded in, and the decoder tells the time of
// every frame it decodes; a picture shown is the one decoded last.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CPlaybackEngine.h"
#include "CRecFileSource.h"
#include "CRecTimeSeeker.h"
#include "PlaybackTestSupport.h"
#include "SoundTestSupport.h"
#include "pane/CChildDlg.h"
#include "testsupport/TempDir.h"

using namespace enginetest;

namespace {

constexpr int kSeconds = 8;

const PlaybackRing& LongRing() {
    static testsupport::TempDir folder("vistrel-seek");
    static PlaybackRing ring;
    static const bool made = [] {
        std::string error;
        const bool ok = ring.Make(folder.Path(), kSeconds, &error);
        if (!ok) std::fprintf(stderr, "fixture ring: %s\n", error.c_str());
        return ok;
    }();
    EXPECT_TRUE(made);
    return ring;
}

// What the screen got, in the order the decoder thread did it: the time of every frame decoded
// and every new picture handed to the pane (a picture shown again with fresh on-screen text is
// not new: the decoded-picture count has not moved). A seek is marked in the same order.
class PictureLog : public IEngineMessageSink, public IVideoWindow {
public:
    struct Shown {
        std::int32_t time;
        bool decodedAfterSeek;  // the frame was decoded after the last seek was asked for
    };

    explicit PictureLog(CChildDlg& pane) : m_pane(pane) {}
    void Watch(const CPlaybackEngine* engine) { m_engine = engine; }

    void PostEngineMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message != WM_DECODER_FRAME_TIME || (lParam != FRAME_IVOP && lParam != FRAME_PVOP)) return;
        std::lock_guard lock(m_lock);
        m_decodedTime = static_cast<std::int32_t>(wParam);
        m_decodedAfterSeek = m_seekAsked;
    }
    void GetClientSize(int& width, int& height) const override { m_pane.GetClientSize(width, height); }
    void FrameReady() override {
        {
            std::lock_guard lock(m_lock);
            const std::int32_t count = m_engine ? m_engine->m_nDecodedFrames.load() : 0;
            if (count != m_lastCount) {
                m_lastCount = count;
                (m_seekAsked ? m_afterSeek : m_beforeSeek).push_back({m_decodedTime, m_decodedAfterSeek});
            }
        }
        m_pane.FrameReady();
    }

    // Asks for the seek with the log held, so that the decoder's reports fall on one side of it.
    void Seek(const std::function<void()>& ask) {
        std::lock_guard lock(m_lock);
        ask();
        m_seekAsked = true;
        m_decodedAfterSeek = false;
    }
    std::vector<Shown> Before() const {
        std::lock_guard lock(m_lock);
        return m_beforeSeek;
    }
    std::vector<Shown> After() const {
        std::lock_guard lock(m_lock);
        return m_afterSeek;
    }

private:
    CChildDlg& m_pane;
    const CPlaybackEngine* m_engine = nullptr;
    mutable std::mutex m_lock;
    std::int32_t m_decodedTime = 0;
    bool m_decodedAfterSeek = false;
    bool m_seekAsked = false;
    std::int32_t m_lastCount = 0;
    std::vector<Shown> m_beforeSeek, m_afterSeek;
};

enum class SeekBy { Slider, Time, SliderDrag };

struct SeekRow {
    const char* name;
    int playUntilSecond;  // seconds into the recording when the seek is asked for
    SeekBy by;
    std::int32_t permille;  // the slider's place (the last one of a drag)
    int timeSecond;         // the time seek's target, seconds into the recording
};

void PrintTo(const SeekRow& row, std::ostream* os) { *os << row.name; }

class SeekDuringPlayback : public ::testing::TestWithParam<SeekRow> {};

TEST_P(SeekDuringPlayback, ShowsNoPictureFromBeforeTheSeek) {
    const SeekRow& row = GetParam();
    const PlaybackRing& ring = LongRing();
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    CChildDlg pane;
    PictureLog log(pane);
    CPlaybackEngine engine(&log);
    log.Watch(&engine);
    pane.SetDisplay(&engine.Display());
    pane.show();
    engine.SetMainWindow(&log, nullptr);
    engine.SetSourcePath(ring.chosen);
    ASSERT_TRUE(engine.Open(SOURCE_REC_FILE));
    engine.CreateRecHelpers(SOURCE_REC_FILE);
    auto* source = dynamic_cast<CRecFileSource*>(engine.Source());
    ASSERT_NE(source, nullptr);

    // The block time of the place the seek goes to.
    std::int32_t target = 0;
    if (row.by == SeekBy::Time) {
        target = ring.startTime + row.timeSecond;
    } else {
        std::int32_t file = 0, block = 0;
        source->PermilleTarget(row.permille, file, block);
        for (std::size_t f = 0; f < ring.result.listIndex.size(); ++f)
            if (ring.result.listIndex[f] == file) target = ring.result.blocks[f][static_cast<std::size_t>(block)].time;
    }
    ASSERT_GE(target, ring.startTime);

    PumpUntil(
        [&] {
            const auto shown = log.Before();
            return !shown.empty() && shown.back().time >= ring.startTime + row.playUntilSecond;
        },
        "playing up to the second of the seek");
    log.Seek([&] {
        switch (row.by) {
        case SeekBy::Slider: engine.SeekToPermille(row.permille); break;
        case SeekBy::Time: engine.TimeSeeker()->SeekToTime(target); break;
        case SeekBy::SliderDrag:
            // A drag asks for a seek at every step; the last one counts.
            for (std::int32_t p = 100; p < row.permille; p += 50) engine.SeekToPermille(p);
            engine.SeekToPermille(row.permille);
            break;
        }
    });
    // A few pictures from the new place (the key frame of the next second at the latest).
    PumpUntil(
        [&] {
            int decoded = 0;
            for (const auto& shown : log.After()) decoded += shown.decodedAfterSeek ? 1 : 0;
            return decoded >= 8;
        },
        "pictures after the seek");
    engine.Close();

    // A picture being rendered while the seek was asked for may still reach the pane; every
    // picture decoded after it is from the new place, which it plays on from.
    std::int32_t previous = target;
    for (const auto& shown : log.After()) {
        if (!shown.decodedAfterSeek) continue;
        EXPECT_GE(shown.time, target) << row.name << ": a picture from before the seek";
        EXPECT_LE(shown.time, target + 2) << row.name << ": a picture from before the seek";
        EXPECT_GE(shown.time, previous) << row.name << ": out of order";
        previous = shown.time;
    }
    pane.SetDisplay(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, SeekDuringPlayback,
                         ::testing::Values(SeekRow{"SliderForward", 1, SeekBy::Slider, 800, 0},
                                           SeekRow{"SliderBackToTheStart", 5, SeekBy::Slider, 1, 0},
                                           SeekRow{"TimeSeekBackward", 5, SeekBy::Time, 0, 2},
                                           SeekRow{"SliderDragOfManySteps", 1, SeekBy::SliderDrag, 700, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
