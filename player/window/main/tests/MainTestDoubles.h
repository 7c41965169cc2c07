#pragma once
// Doubles of the main dialog's seams for its tests: an engine that records what the dialog asks
// of it, a tray the test clicks, a file chooser, a clock, a GPS reader and an update check.
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MainSeams.h"

// Nothing here is reset when a new engine is made, apart from destroyed, so counters add up over
// reopens and settings such as rate or soundOn carry over.
struct FakePlaybackState {
    std::string sourcePath;
    OpenResult openResult;  // opened unless a test sets a failure
    bool running = false;
    bool paused = false;
    bool held = false;
    int opens = 0;
    int closes = 0;
    std::vector<int> seeks;
    std::vector<std::string> snapshots;
    SnapshotResult snapshotResult{SnapshotFailure::None, {}, {}};
    double rate = 30;
    int videoMode = 14;
    double streamFps = 30;
    bool soundOn = false;
    std::string soundMissing;  // empty: the machine has a sound output device
    bool showFrameRate = true;
    bool showBitRate = true;
    DisplayMode displayMode = DisplayMode::Upright;
    int receivedBytes = 0;
    int decodedFrames = 0;
    std::string gpsText;
    bool gpsValid = true;
    std::string bitRateText, frameRateText, speedText, positionText;
    bool destroyed = false;
    // The backup job: windows shown, an export running, the user's answer to ending it.
    int backupShows = 0;
    int backupTextReloads = 0;
    ReaderEndReport readerEnd;
    bool exportRunning = false;
    bool endExportAnswer = true;
    int exportQuestions = 0;
};

class FakePlayback : public IPlayback {
public:
    explicit FakePlayback(std::shared_ptr<FakePlaybackState> state) : s(std::move(state)) {}
    // The flag can be read after the engine is gone because the test shares ownership of the
    // state. It is cleared again when Make's factory builds the next engine.
    ~FakePlayback() override { s->destroyed = true; }
    void SetSourcePath(const std::string& path) override { s->sourcePath = path; }
    OpenResult Open() override {
        // Failed attempts count too. Only running follows the result; paused and held keep
        // whatever value they had.
        ++s->opens;
        s->running = s->openResult.Ok();
        return s->openResult;
    }
    void CreateRecHelpers() override {}
    void Close() override {
        ++s->closes;
        s->running = false;
    }
    // As the engine tells it: a pause shows over a hold.
    PlaybackState GetPlaybackState() const override {
        // Stopped is tested first because Close leaves paused and held alone: with paused still
        // true after Close, the answer is Stopped, not Paused.
        if (!s->running) return PlaybackState::Stopped;
        if (s->paused) return PlaybackState::Paused;
        return s->held ? PlaybackState::HeldAtEnd : PlaybackState::Playing;
    }
    ReaderEndReport LastReaderEnd() const override { return s->readerEnd; }
    bool ShowBackup() override { return ++s->backupShows, true; }
    bool AskToEndExport() override {
        // With no export there is nothing to ask, so the question count stays put. If one runs and
        // the answer is yes, the first call counts 1 and ends it, and a second call returns true
        // with the count still 1. If the answer is no, the export goes on and each further call
        // asks again.
        if (!s->exportRunning) return true;
        ++s->exportQuestions;
        if (s->endExportAnswer) s->exportRunning = false;
        return s->endExportAnswer;
    }
    void ReloadBackupTexts() override { ++s->backupTextReloads; }
    // Returns the new state, so the first call on a fresh state gives true and the second false.
    bool TogglePause() override { return s->paused = !s->paused; }
    void SetHold(bool hold) override { s->held = hold; }
    void SeekToPermille(int permille) override { s->seeks.push_back(permille); }
    SnapshotResult SaveSnapshot(const std::string& path) override {
        // The path is recorded even when snapshotResult is set to a failure, and no file is
        // written.
        s->snapshots.push_back(path);
        return s->snapshotResult;
    }
    double GetRate() const override { return s->rate; }
    void SetRate(double fps) override { s->rate = fps; }
    int VideoMode() const override { return s->videoMode; }
    double StreamFps() const override { return s->streamFps; }
    std::string SoundMissing() const override { return s->soundMissing; }
    bool SoundOn() const override { return s->soundOn; }
    void SetSoundOn(bool on) override { s->soundOn = on; }
    bool ShowFrameRate() const override { return s->showFrameRate; }
    void SetShowFrameRate(bool on) override { s->showFrameRate = on; }
    bool ShowBitRate() const override { return s->showBitRate; }
    void SetShowBitRate(bool on) override { s->showBitRate = on; }
    DisplayMode GetDisplayModeValue() const override { return s->displayMode; }
    void SetDisplayMode(DisplayMode mode) override { s->displayMode = mode; }
    // Reading empties the counter: with receivedBytes at 5000 the first call returns 5000 and the
    // next 0, so a test must refill it before each reading it wants to be non-zero.
    int TakeReceivedBytes() override { return std::exchange(s->receivedBytes, 0); }
    int TakeDecodedFrames() override { return std::exchange(s->decodedFrames, 0); }
    std::string GpsText() const override { return s->gpsText; }
    void ClearGpsText() override { s->gpsText.clear(); }
    void SetGpsValid(bool valid) override { s->gpsValid = valid; }
    void SetBitRateText(const std::string& t) override { s->bitRateText = t; }
    void SetFrameRateText(const std::string& t) override { s->frameRateText = t; }
    void SetSpeedText(const std::string& t) override { s->speedText = t; }
    void SetPositionText(const std::string& t) override { s->positionText = t; }

private:
    std::shared_ptr<FakePlaybackState> s;
};

class FakeTray : public ITrayService {
public:
    bool HasNotificationArea() const override { return area; }
    void Show(const std::string& t, std::function<void()> dbl, std::function<void()> exit) override {
        tip = t;
        doubleClick = std::move(dbl);
        // The parameter hides the member of the same name, so this-> is needed to reach the field.
        this->exit = std::move(exit);
        shown = true;
    }
    // The tip and both callbacks stay in place; only shown tells whether the icon is up.
    void Remove() override { shown = false; }
    std::string tip;
    // Empty until Show has run; calling an empty std::function throws std::bad_function_call.
    std::function<void()> doubleClick;
    std::function<void()> exit;
    bool shown = false;
    bool area = true;
};

class FakeChooser : public IFileChooser {
public:
    std::optional<std::string> ChooseRecFile() override { return answer; }
    // Not used up by a call: the same answer comes back each time, and with none set the chooser
    // returns no file.
    std::optional<std::string> answer;
};

class FakeClock : public IClock {
public:
    std::time_t Now() override { return now; }
    // Stands still until the test moves it.
    std::time_t now = 0;
};

class FakeGps : public IGpsSentenceReader {
public:
    // The text is copied up to its terminating zero, so the pointer must be non-null and the line
    // terminated. Nothing is parsed: fix, position and speed come from the test alone.
    void ParseSentence(const char* line80) override { lines.emplace_back(line80); }
    bool FixValid() const override { return fix; }
    // Latitude, longitude and speed keep their last values.
    void ClearFix() override { fix = false; }
    double Latitude() const override { return lat; }
    double Longitude() const override { return lon; }
    double SpeedKmh() const override { return kmh; }
    void SetStopped() override { stopped = true; }
    void Reload() override { ++reloads; }
    std::vector<std::string> lines;
    bool fix = false;
    double lat = 0, lon = 0, kmh = 0;
    bool stopped = false;
    int reloads = 0;
};

struct FakeUpdateLog {
    int starts = 0;
    int cancels = 0;
};

class FakeUpdateCheck : public IUpdateCheck {
public:
    explicit FakeUpdateCheck(std::shared_ptr<FakeUpdateLog> log) : m_log(std::move(log)) {}
    void Start() override { ++m_log->starts; }
    // Returns at once, as there is no background work to wait for.
    void CancelAndWait() override { ++m_log->cancels; }

private:
    std::shared_ptr<FakeUpdateLog> m_log;
};

// Every seam of a dialog under test, with the engine's state kept across engines.
struct TestServices {
    std::shared_ptr<FakePlaybackState> engine = std::make_shared<FakePlaybackState>();
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    std::shared_ptr<FakeChooser> chooser = std::make_shared<FakeChooser>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeGps> gps = std::make_shared<FakeGps>();
    std::shared_ptr<FakeUpdateLog> updates = std::make_shared<FakeUpdateLog>();
    int enginesMade = 0;
    // Not owned, and null until the dialog first asks for an engine.
    ISegmentListView* segmentView = nullptr;  // what the last engine was given
    // Empty until the dialog has asked for an update check; a test calls it to play the end of
    // one.
    std::function<void(int)> endMainRun;      // what the update check was given
    int trackRestarts = 0;
    QWidget* mapViewerOwner = nullptr;
    int statusTicks = 0;

    // The lambdas capture this, so the object must outlive the dialog and stay at the same
    // address: a copy made later would not see the counters change.
    MainDlgServices Make() {
        MainDlgServices s;
        s.makePlayback = [this](CChildDlg&, platform::WindowHandle, ISegmentListView* segments) {
            ++enginesMade;
            segmentView = segments;
            // Each engine shares the one state, so the mark left by an earlier engine's destructor
            // has to be cleared for the new one.
            engine->destroyed = false;
            return std::unique_ptr<IPlayback>(std::make_unique<FakePlayback>(engine));
        };
        s.tray = tray;
        s.fileChooser = chooser;
        s.clock = clock;
        s.gps = gps;
        s.makeUpdateCheck = [this](std::function<void(int)> end) {
            endMainRun = std::move(end);
            return std::unique_ptr<IUpdateCheck>(std::make_unique<FakeUpdateCheck>(updates));
        };
        s.onStatusTick = [this](IPlayback&) { ++statusTicks; };
        s.onTrackRestart = [this] { ++trackRestarts; };
        s.openMapViewer = [this](QWidget* owner) { mapViewerOwner = owner; };
        return s;
    }
};
