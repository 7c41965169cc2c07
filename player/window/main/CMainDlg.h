#pragma once
// The program's one main window: a frameless skinned dialog with the video pane, the fourteen
// skinned buttons, the seek slider, the hour and minute grids, the recordings list, the
// calendar, the scan's progress bar and the minute scale. It lays its controls out for every
// size (800 x 600 at least), keeps a notification-area icon, chooses and plays recordings, and
// runs the one-second status timer over the playback engine.
//
// Everything runs on the user-interface thread but the opening of a recording, which reads the
// card on a worker (OpenEngine, controls/WorkProgress.h) while the window keeps painting. The
// engine's threads reach the window only by posted messages (WM_REC_POSITION, WM_SCAN_PROGRESS);
// periodic work runs on window timers.
// The modal run ends by the Exit button, the tray menu's "Exit", a close request from the window
// manager, or the update check; Shutdown then stops the update check (a dispatching wait) before
// the engine and the tray icon go.
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QSize>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "MainSeams.h"
#include "browse/IBrowseHost.h"
#include "controls/CSkinDialog.h"
#include "platform/BoundedCall.h"
#include "platform/MessageWindow.h"
#include "platform/ModalRun.h"

class CChildDlg;
class CColorListCtrl;
class CRecordingBrowser;
class CUtilityDlg;
class CGridCtrl;
class CMonthCalCtrlEx;
class CPercentProgressCtrl;
class CSkinButton;
class QSlider;

namespace platform {
class VolumeWatch;
}

class CMainDlg : public CSkinDialog, public platform::MessageWindow, public IBrowseHost {
    Q_OBJECT
public:
    enum ButtonId {
        IDC_PLAY = 32774,
        IDC_STOP = 1005,
        IDC_FASTER = 1006,
        IDC_SLOWER = 1007,
        IDC_CARD_TOOLS = 1039,
        IDC_FRAME_RATE_TEXT = 1052,
        IDC_BIT_RATE_TEXT = 1053,
        IDC_SOUND = 32776,
        IDC_BACKUP = 1004,
        IDC_SNAPSHOT = 1069,
        IDC_ROTATE = 1067,
        IDC_MAP_VIEWER = 1089,
        IDC_HIDE = 1050,
        IDC_EXIT = 1003,
    };
    static constexpr std::array<int, 14> kButtonIds = {
        IDC_PLAY,          IDC_STOP,  IDC_FASTER, IDC_SLOWER,   IDC_CARD_TOOLS, IDC_FRAME_RATE_TEXT,
        IDC_BIT_RATE_TEXT, IDC_SOUND, IDC_BACKUP, IDC_SNAPSHOT, IDC_ROTATE,     IDC_MAP_VIEWER,
        IDC_HIDE,          IDC_EXIT};

    explicit CMainDlg(MainDlgServices services, QWidget* parent = nullptr);
    ~CMainDlg() override;

    // Creates and lays out everything (1024 x 768 at the top left), adds the tray icon and,
    // when the machine is connected, starts the update check.
    void OnInitDialog();
    // Shows the window and runs until an end request; returns its code. Shutdown follows.
    int DoModal();
    // Any thread: ends the modal run with `code`.
    void EndDialog(int code);
    // The program is ended from outside (a signal, the desktop session's end), at whatever
    // moment: every box and modal window is closed as if cancelled, no box is shown from now
    // on, and the modal run ends as the tray menu's "Exit" ends it. User-interface thread.
    void EndProgram();
    // Stops the update check, the timers and the engine, removes the tray icon. Idempotent.
    void Shutdown();

    void ReloadTexts();
    void LayoutControls(int width, int height);
    void LayoutGrids(int width, int height);
    // Shows, restores and raises the window (a second start of the program asks for it).
    void BringToFront();

    // Choosing and playing (the play button's menu, a card's arrival).
    void OpenFromDisk();
    void OpenFromCard();
    // A card arrived holding `recording` (it looks removable, is larger than 10 MiB and holds
    // it, as "From CF Card" finds a card): it plays.
    void OnCardArrival(const std::filesystem::path& recording);
    // The first removable volume larger than 10 MiB with a REC file in its Records folder
    // (names matched without regard to case); empty when none.
    std::filesystem::path FindCardDrive() const;
    // The first "*.rec" file in root's "Records" folder, names matched without regard to case.
    static std::filesystem::path FirstRecFile(const std::filesystem::path& root);
    void PlayRecording();

    // The buttons' handlers.
    void OnPlay();
    void OnStop();
    void OnFaster();
    void OnSlower();
    void OnSoundToggle();
    void OnFrameRateText();
    void OnBitRateText();
    void OnRotate();
    void OnSnapshot();
    // Shows the card-tools window, centred; the first time also hands it the card root.
    void OnCardTools();
    // Shows the backup and export window of the current recording's backup job.
    void OnBackup();
    void OnMapViewer();
    // The hide button: hidden where a notification area can bring the window back, else
    // minimised.
    void OnHide();
    // Hands a removable volume's root to the card pages and keeps it as the card path.
    void GiveCardRoot(const std::filesystem::path& root);
    // Before a format wipes `root`: playback from it, its scan and an export from it end (the
    // export only when the user agrees). False keeps the card untouched.
    bool ReleaseCard(const std::filesystem::path& root);

    // IBrowseHost
    bool HasEngine() override { return m_pEngine != nullptr; }
    bool IsEngineRunning() override { return m_pEngine && m_pEngine->GetPlaybackState() != PlaybackState::Stopped; }
    void RestartEngine() override { RestartPlayback(); }
    void ResetTrackState() override;
    CRecTimeSeeker* TimeSeeker() override { return m_pEngine ? m_pEngine->TimeSeeker() : nullptr; }
    CRecSegmentIndex* SegmentIndex() override { return m_pEngine ? m_pEngine->SegmentIndex() : nullptr; }

    // What tests look at.
    CSkinButton* Button(int id) const;
    QSlider* Slider() const { return m_slider; }
    CGridCtrl* HourGrid() const { return m_gridHours; }
    CGridCtrl* MinuteGrid() const { return m_gridMinutes; }
    CColorListCtrl* RecordsList() const { return m_listRecords; }
    CMonthCalCtrlEx* Calendar() const { return m_calendar; }
    CPercentProgressCtrl* Progress() const { return m_progress; }
    CChildDlg* Pane() const { return m_pChildDlg; }
    IPlayback* Engine() const { return m_pEngine.get(); }
    const std::string& RecPath() const { return m_strRecPath; }
    QSize PaneSize() const { return {m_nPaneWidth, m_nPaneHeight}; }
    int ButtonPicture(int id) const;
    int GridLayoutCount() const { return m_nGridLayouts; }
    // The source menu the play button opened last (null before).
    QMenu* SourceMenu() const { return m_sourceMenu; }
    bool IsUpdateCheckStarted() const { return m_updateCheck != nullptr; }
    CRecordingBrowser* Browser() const { return m_browser.get(); }
    CUtilityDlg* UtilityDlg() const { return m_pUtilityDlg.get(); }

    // The engine's messages WindowProc acts on; the engine posts no others to this window.
    static bool ActsOnEngineMessage(platform::MessageId message);

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam,
                                 platform::LParam lParam) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void SetupGrids();
    void SetupList();
    void SetPicture(int id, int bitmapId);
    void SetPlayingButtons();
    void SetStoppedButtons();
    bool RestartPlayback();
    // Opens the engine on a worker thread (RunWithProgress): the window keeps painting, and an
    // open that reads long shows its progress and can be stopped. The timers are off meanwhile.
    OpenResult OpenEngine();
    // A recording that did not open: playback stops and the box says why and where.
    void StopForOpenFailure(const OpenResult& failure);
    // An export of the current recording running: the user is asked to end it first.
    bool MayLeaveRecording();
    void StepSpeed(bool faster);
    void UpdateSoundButton();
    // Without a sound output device the recording plays silent: the sound button shows "off",
    // is disabled and its tip says why. True in that case.
    bool ShowMissingSound();
    void OnStatusTimer();
    void OnPlayImageTimer();
    void OnSliderAction();
    void PlacePanesAndLists(int width, int height);
    void PlaceButtons(int width, int height, bool setPictures);
    void ToggleVisible();

    MainDlgServices m_services;
    platform::ModalRun m_run;
    std::unique_ptr<IUpdateCheck> m_updateCheck;
    // The browser is the engine's segment view: declared first, it goes after the engine.
    std::unique_ptr<CRecordingBrowser> m_browser;
    std::unique_ptr<IPlayback> m_pEngine;
    std::unique_ptr<CUtilityDlg> m_pUtilityDlg;  // made at the first press of the card-tools button
    // Set before the watch goes: a look into an arrived card is then no longer waited for.
    platform::BoundedCallStop m_arrivalLookStop;
    std::unique_ptr<platform::VolumeWatch> m_volumeWatch;

    std::array<CSkinButton*, 14> m_buttons{};
    std::array<int, 14> m_pictures{};
    QSlider* m_slider = nullptr;
    CGridCtrl* m_gridHours = nullptr;
    CGridCtrl* m_gridMinutes = nullptr;
    CColorListCtrl* m_listRecords = nullptr;
    CMonthCalCtrlEx* m_calendar = nullptr;
    CPercentProgressCtrl* m_progress = nullptr;
    CChildDlg* m_pChildDlg = nullptr;
    QPointer<QMenu> m_sourceMenu;
    QImage m_imgScale;
    QImage m_imgScaleShown;  // m_imgScale at the width of the last paint

    int m_nPaneWidth = 564;
    int m_nPaneHeight = 423;
    int m_nClientWidth = 0;
    int m_nClientHeight = 0;
    bool m_bLayoutReady = false;
    bool m_bShutDown = false;
    int m_nGridLayouts = 0;

    std::string m_strRecPath;
    std::filesystem::path m_strRecRoot;
    std::int32_t m_nRecPos = 0;
    std::int32_t m_nRecTotal = 1;
    std::int64_t m_nSkippedBlocks = 0;  // stepped over by the reader of this recording
    bool m_bPlayImageSet = true;

    // VISTREL_TEST_PICTURE_COUNTS set: every status tick prints the pictures shown and decoded
    // so far to standard error, for the playback benchmark.
    bool m_bPrintPictureCounts = false;
    long long m_nDecodedTotal = 0;
};
