// recviewer FILE.rec — plays a recording with the playback engine in a bare window, so that a
// person can watch it. Keys: Space pause/play (and play on from the end), Right faster,
// Left slower, S sound on/off, T turn the picture, B and F the bit-rate and frame-rate texts,
// 0..9 jump to 0 %..90 % of the recording, P snapshot into the current folder, Q quit.
// The title shows the position, the bit rate, pictures per second and the playing rate.
#include <QApplication>
#include <QKeyEvent>

#include <atomic>
#include <cstdio>
#include <string>

#include "engine/CPlaybackEngine.h"
#include "engine/CRecFileSource.h"
#include "engine/Snapshot.h"
#include "pane/CChildDlg.h"

namespace {

// Keeps the last position and total posted by the engine for ShowStatus to poll, and drops other
// messages. Both are atomic, so they may be written on another thread than the one that reads
// them. They are stored one after the other, so a reader can meet a new position with the old
// total.
class PositionSink : public IEngineMessageSink {
public:
    void PostEngineMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message != WM_REC_POSITION) return;
        position = static_cast<std::int32_t>(wParam);
        total = static_cast<std::int32_t>(lParam);
    }
    std::atomic<std::int32_t> position{0};
    std::atomic<std::int32_t> total{0};
};

// Joins the engine to the pane that shows its display, turns keys into engine calls and refreshes
// the title and the texts from a one-second timer.
class ViewerWindow : public CChildDlg {
public:
    ViewerWindow() : m_engine(this) {
        SetDisplay(&m_engine.Display());
        m_engine.SetMainWindow(&m_positions, nullptr);
        SetTimer(kStatusTimer, 1000);
    }
    // Close has to run here, while m_positions still lives: members are destroyed in reverse
    // order, so the sink goes before the engine that holds its address. The pane lets go of the
    // display because m_engine is gone by the time the base class destructor runs.
    ~ViewerWindow() override {
        KillTimer(kStatusTimer);
        m_engine.Close();
        SetDisplay(nullptr);
    }

    OpenResult Open(const std::string& path) {
        // The path has to be set first, since Open is told only the kind of source.
        m_engine.SetSourcePath(path);
        OpenResult opened = m_engine.Open(SOURCE_REC_FILE);
        m_engine.CreateRecHelpers(SOURCE_REC_FILE);
        return opened;
    }

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam,
                                 platform::LParam lParam) override {
        // Only this window's own timer is answered here; other timers and messages go on to the
        // base class.
        if (message == platform::WM_TIMER && wParam == kStatusTimer) {
            ShowStatus();
            return 0;
        }
        return CChildDlg::WindowProc(message, wParam, lParam);
    }
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Space:
            // A hold is a state apart from a pause, so it has to be released rather than toggled.
            if (m_engine.IsHeld())
                m_engine.SetHold(false);
            else
                m_engine.TogglePause();
            break;
        case Qt::Key_Right: m_engine.StepPlayRate(true); break;
        case Qt::Key_Left: m_engine.StepPlayRate(false); break;
        case Qt::Key_S: m_engine.SetSoundOn(!m_engine.IsSoundOn()); break;
        case Qt::Key_T:
            m_engine.SetDisplayMode(m_engine.GetDisplayModeValue() == DisplayMode::Turned ? DisplayMode::Upright
                                                                                          : DisplayMode::Turned);
            break;
        case Qt::Key_B: m_engine.ShowBitRate(!m_engine.IsBitRateShown()); break;
        case Qt::Key_F: m_engine.ShowFrameRate(!m_engine.IsFrameRateShown()); break;
        case Qt::Key_P: {
            const std::string name = SnapshotBaseName(std::time(nullptr));
            std::printf("snapshot %s: %d\n", name.c_str(), m_engine.SaveSnapshot(1, true, name));
            break;
        }
        case Qt::Key_Q: close(); break;
        default:
            if (event->key() >= Qt::Key_0 && event->key() <= Qt::Key_9) {
                // The digit keys have consecutive codes: 3 gives 1 + 3 * 100 = 301 permille, and 0
                // gives 1. The hold is released afterwards, so a jump made at the end plays on.
                m_engine.SeekToPermille(1 + (event->key() - Qt::Key_0) * 100);
                m_engine.SetHold(false);
            } else {
                CChildDlg::keyPressEvent(event);
            }
        }
    }

private:
    void ShowStatus() {
        // The timer runs once a second, so the counts are shown as rates without dividing by the
        // time: 250000 bytes become 250000 * 8 / 1024 = 1953 kbit/s.
        const int bytes = m_engine.TakeReceivedBytes();
        const int frames = m_engine.TakeDecodedFrames();
        const std::string bitRate = "Bit Rate: " + std::to_string(bytes * 8 / 1024) + " kbit/s";
        const std::string frameRate = std::to_string(frames) + " fps";
        m_engine.SetBitRateText(bitRate);
        m_engine.SetFrameRateText(frameRate);
        const std::int32_t total = m_positions.total.load();
        // The 1000LL makes the product 64 bits wide. Position 1234 of 5000 gives 246, shown as
        // 24.6%. A total of 0, as before the first message, gives 0 instead of a division by zero.
        const int permille = total > 0 ? static_cast<int>(1000LL * m_positions.position.load() / total) : 0;
        const char* state = "playing";
        switch (m_engine.GetPlaybackState()) {
        case PlaybackState::Stopped: state = "stopped"; break;
        case PlaybackState::HeldAtEnd: state = "end"; break;
        case PlaybackState::Paused: state = "paused"; break;
        case PlaybackState::Playing: break;
        }
        setWindowTitle(QString::asprintf("recviewer %s %d.%d%%  %s  %s  rate %.1f  sound %s", state, permille / 10,
                                         permille % 10, bitRate.c_str(), frameRate.c_str(), m_engine.m_pacer.GetRate(),
                                         m_engine.IsSoundOn() ? "on" : "off"));
    }

    static constexpr unsigned kStatusTimer = 1;
    CPlaybackEngine m_engine;
    PositionSink m_positions;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: recviewer FILE.rec\n");
        return 2;
    }
    // Declared after app and so destroyed before it, as Qt requires of widgets.
    ViewerWindow window;
    if (const OpenResult opened = window.Open(argv[1]); !opened) {
        std::fprintf(stderr, "recviewer: cannot play %s: %s\n", argv[1], opened.Text().c_str());
        return 1;
    }
    window.show();
    return app.exec();
}
