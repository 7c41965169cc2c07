// The program's own services behind the main dialog's seams.
#include <QFileDialog>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

#include "CMainDlg.h"
#include "MainSeams.h"
#include "Viewer/GISViewerFrame.h"
#include "backup/BackupJobOwner.h"
#include "backup/CRecBackupJob.h"
#include "dialog/CBackUpDlg.h"
#include "engine/CPlaybackEngine.h"
#include "engine/CRecFileSource.h"
#include "gps/CMapDlg.h"
#include "gps/CMapViewerFeed.h"
#include "pane/CChildDlg.h"
#include "res/Resources.h"
#include "update/UpdateCheck.h"
#include "updatecommon/UpdateRecord.h"

namespace {

// The recording engine behind the dialog's playback seam. The pane shows the engine's display
// from creation until the engine goes.
class EnginePlayback : public IPlayback {
public:
    // The sink takes over the window handle and a function of the main dialog, and the engine is
    // then pointed at that sink. `segments` may be null and is passed on as it came. The backup
    // job is made last, because its owner object works on the finished engine.
    EnginePlayback(CChildDlg& pane, platform::WindowHandle window, ISegmentListView* segments)
        : m_pane(pane), m_sink(std::move(window), CMainDlg::ActsOnEngineMessage), m_engine(&pane) {
        m_engine.SetMainWindow(&m_sink, segments);
        // The display is part of the engine, so from here on the pane refers into this object. The
        // destructor has to undo this before the engine member is destroyed.
        m_pane.SetDisplay(&m_engine.Display());
        // The backup job lives with the engine; its window belongs to the main window.
        m_backup = std::make_unique<CRecBackupJob>(&m_backupOwner);
        InstallBackupDialog(*m_backup, m_pane.window());
    }
    ~EnginePlayback() override {
        // The job reads the engine's ring and pauses its playback: it goes first.
        m_backup.reset();
        // Close comes while the pane, the display and the message sink all still exist. Only then
        // is the pane told to let go of the display, and the members are destroyed after this
        // body.
        m_engine.Close();
        m_pane.SetDisplay(nullptr);
    }

    void SetSourcePath(const std::string& path) override { m_engine.SetSourcePath(path); }
    // Both halves run one after the other on the calling thread. The empty watch means that
    // nothing is reported and nothing can stop the open from outside.
    OpenResult Open() override {
        OpenResult result = OpenOnWorker({});
        FinishOpen(result);
        return result;
    }
    OpenResult OpenOnWorker(const OpenWatch& watch) override {
        // An empty std::function throws when it is called, so the engine gets a watch only when
        // the caller gave one. The lambda holds `watch` by reference, which is enough because the
        // engine's Open returns before this method does.
        if (watch)
            m_engine.SetOpenWatch(
                [&watch](const RecOpenProgress& progress) { return watch(progress.blocksRead, progress.estimate); });
        OpenResult result = m_engine.Open(SOURCE_REC_FILE);
        // Takes the lambda out again. Left in place, it would refer to the caller's `watch` after
        // that is gone, and a later open without a watch would still call it.
        m_engine.SetOpenWatch({});
        return result;
    }
    void FinishOpen(const OpenResult& result) override {
        // A failed open leaves the job's source alone, and so does a job that is still running,
        // which keeps what it was attached to. The cast gives null if the engine's source is of
        // another type, and null is then what the job receives.
        if (result && !m_backup->IsRunning())
            m_backup->AttachSource(dynamic_cast<const CRecFileSource*>(m_engine.Source()));
    }
    // Must name the same kind of source as the Open call above, since the helpers work on the
    // recording that was opened there.
    void CreateRecHelpers() override { m_engine.CreateRecHelpers(SOURCE_REC_FILE); }
    void Close() override { m_engine.Close(); }
    PlaybackState GetPlaybackState() const override { return m_engine.GetPlaybackState(); }
    ReaderEndReport LastReaderEnd() const override { return m_engine.GetReaderEnd(); }
    bool TogglePause() override { return m_engine.TogglePause(); }
    void SetHold(bool hold) override { m_engine.SetHold(hold); }
    void SeekToPermille(int permille) override { m_engine.SeekToPermille(permille); }
    // The seam promises a JPEG with the on-screen texts, so the image type and the flag are fixed
    // here and the caller chooses only the path.
    SnapshotResult SaveSnapshot(const std::string& path) override {
        return m_engine.SaveSnapshotFile(SnapshotImageType::Jpeg, true, path);
    }
    // The rate is read straight from the pacer but set through the engine, so a change of rate
    // goes through SetFrameRate and not directly to the pacer.
    double GetRate() const override { return m_engine.m_pacer.GetRate(); }
    void SetRate(double fps) override { m_engine.SetFrameRate(fps); }
    int VideoMode() const override { return m_engine.m_videoMode.Get(); }
    double StreamFps() const override { return m_engine.m_dStreamFps.load(); }
    std::string SoundMissing() const override { return m_engine.SoundMissing(); }
    bool SoundOn() const override { return m_engine.IsSoundOn(); }
    void SetSoundOn(bool on) override { m_engine.SetSoundOn(on); }
    bool ShowFrameRate() const override { return m_engine.IsFrameRateShown(); }
    void SetShowFrameRate(bool on) override { m_engine.ShowFrameRate(on); }
    bool ShowBitRate() const override { return m_engine.IsBitRateShown(); }
    void SetShowBitRate(bool on) override { m_engine.ShowBitRate(on); }
    DisplayMode GetDisplayModeValue() const override { return m_engine.GetDisplayModeValue(); }
    void SetDisplayMode(DisplayMode mode) override { m_engine.SetDisplayMode(mode); }
    int TakeReceivedBytes() override { return m_engine.TakeReceivedBytes(); }
    int TakeDecodedFrames() override { return m_engine.TakeDecodedFrames(); }
    int TakeSkippedBlocks() override { return m_engine.TakeSkippedBlocks(); }
    std::string GpsText() const override { return m_engine.GetGpsText(); }
    void ClearGpsText() override { m_engine.SetGpsText({}); }
    void SetGpsValid(bool valid) override { m_engine.SetGpsValid(valid); }
    void SetBitRateText(const std::string& text) override { m_engine.SetBitRateText(text); }
    void SetFrameRateText(const std::string& text) override { m_engine.SetFrameRateText(text); }
    void SetSpeedText(const std::string& text) override { m_engine.SetSpeedText(text); }
    void SetPositionText(const std::string& text) override { m_engine.SetPositionText(text); }
    CRecTimeSeeker* TimeSeeker() override { return m_engine.TimeSeeker(); }
    CRecSegmentIndex* SegmentIndex() override { return m_engine.SegmentIndex(); }
    std::int64_t FrameTime() const override { return m_engine.m_frameTime.load(); }
    bool ShowBackup() override { return m_backup->ShowBackupDialog(); }
    bool AskToEndExport() override { return m_backup->AskToEndRunningJob(); }
    void ReloadBackupTexts() override {
        // Of may give null, and then there are no texts to reload.
        if (CBackUpDlg* dialog = CBackUpDlg::Of(*m_backup)) dialog->ReloadTexts();
    }

private:
    CChildDlg& m_pane;
    // Declared before the engine because the engine keeps a pointer to it: members are destroyed
    // in reverse order, so the sink outlasts the engine.
    CWindowMessageSink m_sink;
    CPlaybackEngine m_engine;
    // Refers to m_engine and is handed to the job by address, so it has to stand between the two.
    CEngineBackupOwner m_backupOwner{m_engine};
    std::unique_ptr<CRecBackupJob> m_backup;
};

// Qt's notification-area icon with its one-item menu.
class QtTrayService : public ITrayService {
public:
    // A notification area may come and go with the desktop's panel.
    bool HasNotificationArea() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    // Can be called again: the new icon replaces the old one before the menu is replaced, so no
    // icon is left pointing at a destroyed menu. Both callbacks are copied into the connections
    // and outlive the arguments.
    void Show(const std::string& tip, std::function<void()> onDoubleClick, std::function<void()> onExit) override {
        m_icon = std::make_unique<QSystemTrayIcon>(vistrel::res::LoadIcon(vistrel::res::IDI_PROGRAM));
        m_icon->setToolTip(QString::fromStdString(tip));
        m_menu = std::make_unique<QMenu>();
        QAction* exit = m_menu->addAction(QStringLiteral("Exit"));
        m_menu->setDefaultAction(exit);
        QObject::connect(exit, &QAction::triggered, [onExit] { onExit(); });
        // The icon does not take ownership of its context menu, which is why the menu is kept in a
        // member.
        m_icon->setContextMenu(m_menu.get());
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated,
                         [onDoubleClick](QSystemTrayIcon::ActivationReason why) {
                             // The signal also reports single clicks, middle clicks and the
                             // request for the context menu; those are dropped here.
                             if (why == QSystemTrayIcon::DoubleClick) onDoubleClick();
                         });
        m_icon->show();
    }
    void Remove() override {
        // The icon goes before the menu it points to. Without an earlier Show both pointers are
        // null and nothing happens.
        m_icon.reset();
        m_menu.reset();
    }

private:
    // Declared before the icon so that the destructor, too, removes the icon first.
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

// Where the desktop has no notification area there is no icon.
class NoTray : public ITrayService {
public:
    bool HasNotificationArea() const override { return false; }
    // Neither callback is kept, so with this service no double-click or "Exit" ever arrives.
    void Show(const std::string&, std::function<void()>, std::function<void()>) override {}
    void Remove() override {}
};

class QtFileChooser : public IFileChooser {
public:
    std::optional<std::string> ChooseRecFile() override {
        // Both spellings are in the filter because file names can be case-sensitive. The dialog
        // blocks until the user has chosen or cancelled.
        const QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                                          QStringLiteral("REC file(*.REC *.rec);;All Files(*)"));
        // Qt reports a cancelled dialog as an empty path; the seam's callers get "no value"
        // instead.
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    }
};

class SystemClock : public IClock {
public:
    std::time_t Now() override { return std::time(nullptr); }
};

// The recorder's RMC reader (the hidden web-map dialog's parser, with no page to load).
class MapDlgGpsReader : public IGpsSentenceReader {
public:
    // The line may lack a terminator within its 80 bytes, so the limit is passed along with the
    // pointer.
    void ParseSentence(const char* line80) override { m_map.ParseGpsSentence(line80, kGpsLineMax); }
    bool FixValid() const override { return m_map.FixValid(); }
    void ClearFix() override { m_map.ClearFixValid(); }
    // Mind the axes: map_x holds the latitude and map_y the longitude, the reverse of the usual x
    // and y of a map.
    double Latitude() const override { return m_map.Fields().map_x; }
    double Longitude() const override { return m_map.Fields().map_y; }
    double SpeedKmh() const override { return m_map.Fields().SpeedBar; }
    void SetStopped() override { m_map.SetStopped(); }
    // There is no page to load again here; what remains of a reload is the start of a new track.
    void Reload() override { m_map.StartNewTrack(); }
    // Not part of the seam: the map viewer feed reads the parser itself, so the status tick below
    // holds this class and not the interface.
    const CMapDlg& Map() const { return m_map; }

private:
    CMapDlg m_map;
};

// The map viewer window of libMapvane and the records the status timer gives it (copies,
// handed over on this, the user-interface, thread).
class MapViewer : public IVehicleRecordSink {
public:
    bool IsViewerOpen() override { return m_frame.GetViewFrameHandle() != nullptr; }
    void PostRecord(VehicleRecord record) override {
        // The window is asked for again with each record, since the user may have closed it in the
        // meantime. A record that finds no window is dropped.
        if (QWidget* window = m_frame.GetViewFrameHandle()) m_frame.DeliverVehicleRecord(window, record);
    }
    void Open(QWidget* owner) { m_frame.OpenViewFrame(owner, nullptr); }
    CMapViewerFeed& Feed() { return m_feed; }

private:
    CGISViewerFrame m_frame;
    // Gets this object as its sink, so a MapViewer has to stay at one address; the shared pointer
    // made below sees to that. The frame is declared first and therefore outlives the feed.
    CMapViewerFeed m_feed{*this};
};

}  // namespace

// The tray, chooser, clock, GPS reader and viewer are made once here and shared, while
// makePlayback and makeUpdateCheck build a new object on each call.
MainDlgServices ProductionServices(ProductionUpdateTarget update) {
    MainDlgServices services;
    services.makePlayback = [](CChildDlg& pane, platform::WindowHandle window, ISegmentListView* segments) {
        return std::unique_ptr<IPlayback>(std::make_unique<EnginePlayback>(pane, std::move(window), segments));
    };
    // The choice between the two services is made once, at this call. QtTrayService still asks the
    // desktop again whenever HasNotificationArea is called.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        services.tray = std::make_shared<QtTrayService>();
    else
        services.tray = std::make_shared<NoTray>();
    services.fileChooser = std::make_shared<QtFileChooser>();
    services.clock = std::make_shared<SystemClock>();
    // One reader serves both `gps` and the status tick, so the feed sees exactly the fields that
    // the last parsed sentence left behind. The lambdas hold shared pointers and keep reader and
    // viewer alive as long as the services.
    auto reader = std::make_shared<MapDlgGpsReader>();
    auto viewer = std::make_shared<MapViewer>();
    services.gps = reader;
    services.onStatusTick = [reader, viewer](IPlayback& engine) {
        viewer->Feed().FeedVehicleRecord(reader->Map(), engine.FrameTime());
    };
    services.onTrackRestart = [viewer] { viewer->Feed().ResetTrackState(); };
    services.openMapViewer = [viewer](QWidget* owner) { viewer->Open(owner); };
    // Without an address makeUpdateCheck stays an empty function, so it has to be tested before it
    // is called. The lambda keeps its own copy of `update`, because it runs after this function
    // has returned.
    if (!update.descriptionUrl.empty())
        services.makeUpdateCheck = [update](std::function<void(int)> endMainRun) {
            UpdateCheckSettings settings;
            settings.appKey = update.appKey;
            settings.localVersion = update.version;
            settings.descriptionUrl = update.descriptionUrl;
            settings.programFolder = update.programFolder;
            // Asked when the check is made, not when the services are put together.
            settings.updatesSetUp = vistrel::UpdatesSetUp();
            return std::unique_ptr<IUpdateCheck>(std::make_unique<UpdateCheck>(settings, std::move(endMainRun)));
        };
    return services;
}
