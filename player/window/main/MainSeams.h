#pragma once
// What the main dialog needs of the world around it, each as a small interface so that tests
// can put a double in its place: the playback engine (made by a factory for every recording),
// the notification-area icon, the file chooser, the clock, the update check, the GPS sentence
// reader and the map viewer feed. All of it is used on the user-interface thread.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/EngineValues.h"
#include "platform/MessageWindow.h"
#include "update/IUpdateCheck.h"

class CChildDlg;
class CRecSegmentIndex;
class CRecTimeSeeker;
class ISegmentListView;
class QWidget;

// The playback engine as the main dialog drives it.
class IPlayback {
public:
    virtual ~IPlayback() = default;

    virtual void SetSourcePath(const std::string& path) = 0;
    // Opens the REC ring at the source path and starts playing; when it cannot, the result says
    // what failed and where.
    virtual OpenResult Open() = 0;
    // Open in two halves, for an open run off the user-interface thread: OpenOnWorker on the
    // worker (it reads the card; `watch` is told blocks read and the reads expected, and false
    // stops the open, which then fails with OpenFailure::Stopped), then FinishOpen with its
    // result on the user-interface thread. Open does both.
    using OpenWatch = std::function<bool(std::uint64_t blocksRead, std::uint64_t expected)>;
    virtual OpenResult OpenOnWorker(const OpenWatch& /*watch*/) { return Open(); }
    virtual void FinishOpen(const OpenResult& /*result*/) {}
    // The time seeker and the segment scan, once per engine right after the first Open.
    virtual void CreateRecHelpers() = 0;
    virtual void Close() = 0;

    // Stopped (no reader runs), playing, paused or held at the end of the range.
    virtual PlaybackState GetPlaybackState() const = 0;
    // How the reader last ended, with the file where it did.
    virtual ReaderEndReport LastReaderEnd() const { return {}; }
    // Flips the pause; returns whether playback is now paused.
    virtual bool TogglePause() = 0;
    virtual void SetHold(bool hold) = 0;
    virtual void SeekToPermille(int permille) = 0;

    // A JPEG with the on-screen texts; the result says whether anything was shown yet, and
    // why a save failed.
    virtual SnapshotResult SaveSnapshot(const std::string& path) = 0;

    virtual double GetRate() const = 0;
    virtual void SetRate(double fps) = 0;
    virtual int VideoMode() const = 0;
    virtual double StreamFps() const = 0;

    // Why the open recording plays without sound (no sound output device); empty when it has
    // sound.
    virtual std::string SoundMissing() const { return {}; }
    virtual bool SoundOn() const = 0;
    virtual void SetSoundOn(bool on) = 0;
    virtual bool ShowFrameRate() const = 0;
    virtual void SetShowFrameRate(bool on) = 0;
    virtual bool ShowBitRate() const = 0;
    virtual void SetShowBitRate(bool on) = 0;
    virtual DisplayMode GetDisplayModeValue() const = 0;
    virtual void SetDisplayMode(DisplayMode mode) = 0;

    // The byte and picture counters, each taken and zeroed in one step.
    virtual int TakeReceivedBytes() = 0;
    virtual int TakeDecodedFrames() = 0;
    // Blocks the reader stepped over since the last take because they could not be read.
    virtual int TakeSkippedBlocks() { return 0; }
    // The GPS line the reader copied last (at most 80 bytes); ClearGpsText empties it.
    virtual std::string GpsText() const = 0;
    virtual void ClearGpsText() = 0;
    virtual void SetGpsValid(bool valid) = 0;
    virtual void SetBitRateText(const std::string& text) = 0;
    virtual void SetFrameRateText(const std::string& text) = 0;
    virtual void SetSpeedText(const std::string& text) = 0;
    virtual void SetPositionText(const std::string& text) = 0;

    // What browsing seeks with and reads from (null before CreateRecHelpers).
    virtual CRecTimeSeeker* TimeSeeker() { return nullptr; }
    virtual CRecSegmentIndex* SegmentIndex() { return nullptr; }
    // The time of the block read last (seconds since 1970), for the map viewer's records.
    virtual std::int64_t FrameTime() const { return 0; }

    // The engine's backup job: its window shown (false without a job), an export running from
    // this recording ended after asking (false: the user keeps it running), the window's texts
    // reloaded after a language switch.
    virtual bool ShowBackup() { return false; }
    virtual bool AskToEndExport() { return true; }
    virtual void ReloadBackupTexts() {}
};

// Makes the engine of one recording on the video pane; its threads post to `window` and the
// segment scan fills `segments` (may be null).
using PlaybackFactory = std::function<std::unique_ptr<IPlayback>(CChildDlg& pane, platform::WindowHandle window,
                                                                 ISegmentListView* segments)>;

// The notification-area icon: a double-click and the menu's "Exit".
class ITrayService {
public:
    virtual ~ITrayService() = default;
    // Whether the desktop has a notification area now: only there can a hidden window be
    // brought back by its icon.
    virtual bool HasNotificationArea() const = 0;
    virtual void Show(const std::string& tip, std::function<void()> onDoubleClick, std::function<void()> onExit) = 0;
    virtual void Remove() = 0;
};

// The open-file dialog for a REC file; nothing when cancelled.
class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    virtual std::optional<std::string> ChooseRecFile() = 0;
};

// The PC's clock, for snapshot names.
class IClock {
public:
    virtual ~IClock() = default;
    virtual std::time_t Now() = 0;
};

// The reader of the recorder's GPS sentences (the hidden web-map dialog's parser). The status
// timer hands it the GPS line every second and shows what it keeps.
class IGpsSentenceReader {
public:
    virtual ~IGpsSentenceReader() = default;
    // line: at most 80 bytes, not necessarily terminated within them.
    virtual void ParseSentence(const char* line80) = 0;
    virtual bool FixValid() const = 0;
    virtual void ClearFix() = 0;
    virtual double Latitude() const = 0;   // degrees, north positive
    virtual double Longitude() const = 0;  // degrees, east positive
    virtual double SpeedKmh() const = 0;
    // Playback stopped (its status text says so); the track starts afresh.
    virtual void SetStopped() = 0;
    virtual void Reload() = 0;
};

struct MainDlgServices {
    PlaybackFactory makePlayback;
    std::shared_ptr<ITrayService> tray;
    std::shared_ptr<IFileChooser> fileChooser;
    std::shared_ptr<IClock> clock;
    // The update check; endMainRun ends the dialog's modal run with its code (the updater
    // started).
    std::function<std::unique_ptr<IUpdateCheck>(std::function<void(int)> endMainRun)> makeUpdateCheck;
    std::shared_ptr<IGpsSentenceReader> gps;
    // Called on every status tick after the GPS line was read (the map viewer feed).
    std::function<void(IPlayback&)> onStatusTick;
    // The GPS track starts afresh (a restart, a row or minute chosen, a slider seek): the map
    // viewer's next record with a fix starts a new track.
    std::function<void()> onTrackRestart;
    // The map button: opens the map viewer window (once; later presses change nothing).
    std::function<void(QWidget* owner)> openMapViewer;
};

// Where the program's update check looks.
struct ProductionUpdateTarget {
    std::string appKey;
    std::string version;
    std::string descriptionUrl;
    std::string programFolder;  // with a trailing "/"
};

// The program's own services: the real engine with its backup job, Qt's tray icon (none where
// the desktop has no notification area), Qt's file dialog, the system clock, the update check
// of `update` (none when its address is empty), the recorder's RMC reader and the map viewer
// with its feed.
MainDlgServices ProductionServices(ProductionUpdateTarget update = {});
