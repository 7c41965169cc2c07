#include "CMainDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSlider>

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "MainDlgLogic.h"
#include "MainMessages.h"
#include "browse/CRecordingBrowser.h"
#include "card/ConfirmedCard.h"
#include "controls/CColorListCtrl.h"
#include "controls/CGridCtrl.h"
#include "controls/CMonthCalCtrlEx.h"
#include "controls/CPercentProgressCtrl.h"
#include "controls/CSkinButton.h"
#include "controls/WorkProgress.h"
#include "engine/CRecSegmentIndex.h"
#include "engine/EngineHost.h"
#include "engine/Snapshot.h"
#include "pane/CChildDlg.h"
#include "platform/MessageBox.h"
#include "platform/NetworkState.h"
#include "platform/VolumeService.h"
#include "res/Resources.h"
#include "settings/AppSettings.h"
#include "settings/LanguageTable.h"
#include "utility/CUtilityDlg.h"

namespace res = vistrel::res;
namespace fs = std::filesystem;

namespace {

constexpr int kMinWidth = 800;
constexpr int kMinHeight = 600;
constexpr std::uint64_t kSmallestCardBytes = 10ull << 20;
// The open's progress window: its title, its line and its button.
constexpr unsigned kOpeningTitle = 465, kOpeningBlocks = 466, kOpeningStop = 467;

struct ButtonSpec {
    int id;
    int picture;  // at start
    int tipString;
};
// In the order of CMainDlg::kButtonIds.
constexpr std::array<ButtonSpec, 14> kButtons = {{
    {CMainDlg::IDC_PLAY, res::IDB_PLAY, 106},
    {CMainDlg::IDC_STOP, res::IDB_STOP, 107},
    {CMainDlg::IDC_FASTER, res::IDB_FASTER, 108},
    {CMainDlg::IDC_SLOWER, res::IDB_SLOWER, 109},
    {CMainDlg::IDC_CARD_TOOLS, res::IDB_CARD_TOOLS, 110},
    {CMainDlg::IDC_FRAME_RATE_TEXT, res::IDB_FRAME_RATE_OFF, 111},
    {CMainDlg::IDC_BIT_RATE_TEXT, res::IDB_BIT_RATE_OFF, 112},
    {CMainDlg::IDC_SOUND, res::IDB_SOUND_OFF, 113},
    {CMainDlg::IDC_BACKUP, res::IDB_BACKUP, 114},
    {CMainDlg::IDC_SNAPSHOT, res::IDB_SNAPSHOT, 137},
    {CMainDlg::IDC_ROTATE, res::IDB_TURN, 115},
    {CMainDlg::IDC_MAP_VIEWER, res::IDB_MAP_VIEWER, 173},
    {CMainDlg::IDC_HIDE, res::IDB_HIDE, 116},
    {CMainDlg::IDC_EXIT, res::IDB_EXIT, 117},
}};

// The sound button's tip, and what it adds when the machine has no sound output device.
constexpr unsigned kSoundTip = 113, kNoSoundOutput = 410;
// A snapshot that failed for another reason than a missing folder.
constexpr unsigned kSnapshotFailed = 424;

// Buttons that only act on an open recording.
constexpr std::array<int, 9> kPlaybackButtons = {
    CMainDlg::IDC_STOP,   CMainDlg::IDC_FASTER,          CMainDlg::IDC_SLOWER,
    CMainDlg::IDC_SOUND,  CMainDlg::IDC_FRAME_RATE_TEXT, CMainDlg::IDC_BIT_RATE_TEXT,
    CMainDlg::IDC_BACKUP, CMainDlg::IDC_ROTATE,          CMainDlg::IDC_SNAPSHOT};

int IndexOf(int id) {
    const auto it = std::find(CMainDlg::kButtonIds.begin(), CMainDlg::kButtonIds.end(), id);
    return it == CMainDlg::kButtonIds.end() ? -1 : static_cast<int>(it - CMainDlg::kButtonIds.begin());
}

// Why a snapshot was not written, in the words of the failure the engine met.
std::string SnapshotFailureReason(const SnapshotResult& result) {
    const std::string folder = fs::path(result.path).parent_path().string();
    const std::string detail = result.detail.empty() ? std::string() : " (" + result.detail + ")";
    switch (result.failure) {
    case SnapshotFailure::MissingFolder: return "The folder " + folder + " does not exist.";
    case SnapshotFailure::NoPermission: return "No permission to write in " + folder + "." + detail;
    case SnapshotFailure::NoSpace: return "There is no space left on the disk of " + folder + ".";
    case SnapshotFailure::UnknownType: return "This kind of picture cannot be written here.";
    case SnapshotFailure::None:
    case SnapshotFailure::NothingToSave:
    case SnapshotFailure::WriteFailed: break;
    }
    return "The picture could not be written into " + folder + "." + detail;
}

// The picture stretched along its width by repeating or dropping whole columns (colour on
// colour, no blending), in one pass of our own on this thread.
QImage StretchColumns(const QImage& source, int width) {
    if (source.isNull() || width <= 0) return {};
    const QImage from = source.convertToFormat(QImage::Format_RGB32);
    QImage to(width, from.height(), QImage::Format_RGB32);
    for (int y = 0; y < from.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(from.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(to.scanLine(y));
        for (int x = 0; x < width; ++x) out[x] = in[static_cast<long long>(x) * from.width() / width];
    }
    return to;
}

}  // namespace

CMainDlg::CMainDlg(MainDlgServices services, QWidget* parent)
    : CSkinDialog(100, parent), m_services(std::move(services)) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Vistrel"));
    setWindowIcon(res::LoadIcon(res::IDI_PROGRAM));
    // The template's font: 9 points "MS Shell Dlg", which is Liberation Sans here.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(12);
    setFont(font);
    setMinimumSize(kMinWidth, kMinHeight);
    m_bPrintPictureCounts = std::getenv("VISTREL_TEST_PICTURE_COUNTS") != nullptr;
    CreateControls();
    // The card-tools window and its pages are made at the first press of their button: making
    // them reads the card and sets the image type in the settings.
}

CMainDlg::~CMainDlg() {
    Shutdown();
    qApp->removeEventFilter(this);
    DetachMessages();
}

void CMainDlg::CreateControls() {
    m_pChildDlg = new CChildDlg(this);
    m_pChildDlg->SetHomeSize([this] { return QSize(m_nPaneWidth, m_nPaneHeight); });
    for (std::size_t i = 0; i < kButtons.size(); ++i) {
        auto* button = new CSkinButton(CSkinButton::Kind::Push, this);
        button->setObjectName(QString::number(kButtons[i].id));
        m_buttons[i] = button;
    }
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("1021"));
    m_slider->setTickPosition(QSlider::NoTicks);
    m_slider->setRange(1, 1000);
    QPalette sliderPalette = m_slider->palette();
    sliderPalette.setColor(QPalette::Window, QColor(148, 125, 79));
    m_slider->setPalette(sliderPalette);
    m_slider->setAutoFillBackground(true);
    m_gridHours = new CGridCtrl(this);
    m_gridMinutes = new CGridCtrl(this);
    m_listRecords = new CColorListCtrl(this);
    m_calendar = new CMonthCalCtrlEx(this);
    m_progress = new CPercentProgressCtrl(this);
    m_browser = std::make_unique<CRecordingBrowser>(*this, m_listRecords, m_calendar, m_gridHours, m_gridMinutes);

    auto connectButton = [this](int id, void (CMainDlg::*handler)()) {
        connect(Button(id), &CSkinButton::clicked, this, handler);
    };
    connectButton(IDC_PLAY, &CMainDlg::OnPlay);
    connectButton(IDC_STOP, &CMainDlg::OnStop);
    connectButton(IDC_FASTER, &CMainDlg::OnFaster);
    connectButton(IDC_SLOWER, &CMainDlg::OnSlower);
    connectButton(IDC_SOUND, &CMainDlg::OnSoundToggle);
    connectButton(IDC_FRAME_RATE_TEXT, &CMainDlg::OnFrameRateText);
    connectButton(IDC_BIT_RATE_TEXT, &CMainDlg::OnBitRateText);
    connectButton(IDC_ROTATE, &CMainDlg::OnRotate);
    connectButton(IDC_SNAPSHOT, &CMainDlg::OnSnapshot);
    connectButton(IDC_CARD_TOOLS, &CMainDlg::OnCardTools);
    connectButton(IDC_BACKUP, &CMainDlg::OnBackup);
    connectButton(IDC_MAP_VIEWER, &CMainDlg::OnMapViewer);
    connect(Button(IDC_HIDE), &CSkinButton::clicked, this, &CMainDlg::OnHide);
    connect(Button(IDC_EXIT), &CSkinButton::clicked, this, [this] { EndDialog(IDOK); });
    // Only what the user does seeks: drag steps, keys and clicks, and the release.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int) { OnSliderAction(); });
    connect(m_slider, &QSlider::sliderReleased, this, [this] { OnSliderAction(); });
    for (int id : kPlaybackButtons) Button(id)->setEnabled(false);
}

CSkinButton* CMainDlg::Button(int id) const {
    const int i = IndexOf(id);
    return i < 0 ? nullptr : m_buttons[static_cast<std::size_t>(i)];
}

int CMainDlg::ButtonPicture(int id) const {
    const int i = IndexOf(id);
    return i < 0 ? 0 : m_pictures[static_cast<std::size_t>(i)];
}

void CMainDlg::SetPicture(int id, int bitmapId) {
    const int i = IndexOf(id);
    if (i < 0) return;
    const QSize size = m_buttons[static_cast<std::size_t>(i)]->size();
    m_buttons[static_cast<std::size_t>(i)]->SetSkinBitmap(bitmapId);
    // The picture sizes the button to one frame at start; later swaps keep the laid-out size.
    if (m_pictures[static_cast<std::size_t>(i)] != 0) m_buttons[static_cast<std::size_t>(i)]->resize(size);
    m_pictures[static_cast<std::size_t>(i)] = bitmapId;
}

void CMainDlg::OnInitDialog() {
    m_imgScale = res::LoadBitmap(res::IDB_MINUTE_SCALE, QSize(602, 16));
    SetupGrids();
    SetupList();
    SetBackgroundBitmap(res::IDB_MAIN_BACKGROUND);
    LayoutControls(1024, 768);
    m_progress->SetRange(0, 100);
    m_progress->SetPos(0);
    m_progress->SetBarColor(0x275165);
    m_progress->SetBarTextColor(0xFFFFFF);
    if (m_services.tray)
        m_services.tray->Show(
            "Vistrel", [this] { ToggleVisible(); }, [this] { EndDialog(IDCANCEL); });
    ReloadTexts();
    // Enter, Escape and the arrow keys are looked at before the control with the focus.
    qApp->installEventFilter(this);
    if (platform::NetworkState().IsConnected() && m_services.makeUpdateCheck) {
        m_updateCheck = m_services.makeUpdateCheck([this](int code) { EndDialog(code); });
        if (m_updateCheck) m_updateCheck->Start();
    }
    // A card put in plays at once. The watch reports on its own thread, which also reads the
    // volume (a file system that does not answer holds no window); only a card by the rules of
    // "From CF Card" is handed to the dialog, by a posted call that runs only while the window
    // exists.
    const platform::WindowHandle window = Handle();
    m_volumeWatch = platform::Volumes().WatchArrivals([this, window](const platform::VolumeInfo& volume) {
        const fs::path recording = vistrel::CardRecordingToPlay(volume, kSmallestCardBytes, &m_arrivalLookStop);
        if (!recording.empty()) window.PostCall([this, recording] { OnCardArrival(recording); });
    });
    m_bLayoutReady = true;
}

void CMainDlg::SetupGrids() {
    // Hours: a header row with the hour numbers over one row of cells, with a label column;
    // minutes: one row of sixty cells. What the cells show is set by browsing.
    m_gridHours->SetRowCount(2);
    m_gridHours->SetColumnCount(25);
    m_gridHours->SetFixedRowCount(1);
    m_gridHours->SetFixedColumnCount(1);
    for (int hour = 0; hour < 24; ++hour) m_gridHours->SetItemText(0, hour + 1, QString::number(hour));
    m_gridMinutes->SetRowCount(1);
    m_gridMinutes->SetColumnCount(60);
    for (CGridCtrl* grid : {m_gridHours, m_gridMinutes}) {
        grid->ResetSelectedRange();
        grid->EnableSelection(false);
        grid->ResetSelectedRange();
        grid->SetEditable(false);
        grid->SetRowResize(false);
        grid->SetColumnResize(false);
        grid->SetFixedRowSelection(false);
        grid->SetFixedColumnSelection(false);
        // What shows beyond the cells matches the dialog, never white.
        QPalette palette = grid->palette();
        palette.setColor(QPalette::Base, QColor(148, 125, 79));
        grid->setPalette(palette);
        QFont font = this->font();
        grid->setFont(font);
    }
    m_browser->SetUpHourGrid();
    m_browser->SetUpMinuteGrid();
}

void CMainDlg::SetupList() {
    m_listRecords->setFont(font());
    m_listRecords->SetSmallImages(res::LoadBitmap(res::IDB_LIST_IMAGES), res::LIST_IMAGE_MASK_RGB);
    m_listRecords->InsertColumn(0, LoadLangString(102), 50);
    m_listRecords->InsertColumn(1, LoadLangString(103), 130);
    m_listRecords->InsertColumn(2, LoadLangString(104), 130);
    m_listRecords->InsertColumn(3, LoadLangString(105), 130);
    m_listRecords->InsertColumn(4, QStringLiteral("StartFileInfoIndex"), 0);
    m_listRecords->InsertColumn(5, QStringLiteral("StartUnitIndex"), 0);
    m_listRecords->InsertColumn(6, QStringLiteral("EndFileInfoIndex"), 0);
    m_listRecords->InsertColumn(7, QStringLiteral("EndUnitIndex"), 0);
    m_listRecords->InitHeader();
}

void CMainDlg::ReloadTexts() {
    for (int column = 0; column < 4; ++column)
        m_listRecords->SetColumnTitle(column, LoadLangString(static_cast<unsigned>(102 + column)));
    for (std::size_t i = 0; i < kButtons.size(); ++i)
        m_buttons[i]->setToolTip(LoadLangString(static_cast<unsigned>(kButtons[i].tipString)));
    ShowMissingSound();
}

void CMainDlg::PlacePanesAndLists(int w, int h) {
    m_listRecords->setGeometry(w - 218, 47, 204, h - 324);
    m_progress->setGeometry(w - 218, h - 280, 204, 18);
    m_calendar->setGeometry(w - 218, h - 260, 204, 133);
    m_nPaneWidth = w - 235;
    m_nPaneHeight = h - 178;
    if (!m_pChildDlg->IsFullScreen()) m_pChildDlg->setGeometry(15, 15, m_nPaneWidth, m_nPaneHeight);
    m_slider->setGeometry(14, h - 60, w - 243, 25);
}

void CMainDlg::PlaceButtons(int w, int h, bool setPictures) {
    // The first layout places each button in its slot and its picture then sizes it to one frame
    // of its strip; every later layout only moves it, so a resize never stretches a picture
    // over its neighbours. The hide button sits one pixel below its slot's top: there it would
    // share a row with the turned-picture button above it.
    struct Place {
        int id, x, y, width, height;
    };
    const Place places[] = {
        {IDC_PLAY, w - 215, h - 120, 50, 30},         {IDC_STOP, w - 165, h - 120, 50, 30},
        {IDC_FASTER, w - 115, h - 120, 50, 30},       {IDC_SLOWER, w - 65, h - 120, 50, 30},
        {IDC_CARD_TOOLS, w - 215, h - 93, 50, 30},    {IDC_FRAME_RATE_TEXT, w - 165, h - 93, 50, 30},
        {IDC_BIT_RATE_TEXT, w - 115, h - 93, 50, 30}, {IDC_SOUND, w - 65, h - 93, 50, 30},
        {IDC_BACKUP, w - 215, h - 66, 80, 30},        {IDC_SNAPSHOT, w - 165, h - 66, 80, 30},
        {IDC_ROTATE, w - 115, h - 66, 80, 30},        {IDC_MAP_VIEWER, w - 215, h - 39, 80, 30},
        {IDC_HIDE, w - 85, h - 42, 40, 40},           {IDC_EXIT, w - 55, h - 55, 40, 40},
    };
    for (const Place& place : places) {
        CSkinButton* button = Button(place.id);
        if (!setPictures) {
            button->move(place.x, place.y);
            continue;
        }
        button->setGeometry(place.x, place.y, place.width, place.height);
        {
            const int i = IndexOf(place.id);
            const int picture = m_pictures[static_cast<std::size_t>(i)] ? m_pictures[static_cast<std::size_t>(i)]
                                                                        : kButtons[static_cast<std::size_t>(i)].picture;
            button->SetSkinBitmap(picture);
            m_pictures[static_cast<std::size_t>(i)] = picture;
        }
    }
}

void CMainDlg::LayoutControls(int w, int h) {
    m_nClientWidth = w;
    m_nClientHeight = h;
    setGeometry(0, 0, w, h);
    PlacePanesAndLists(w, h);
    LayoutGrids(w, h);
    PlaceButtons(w, h, true);
}

void CMainDlg::LayoutGrids(int w, int h) {
    ++m_nGridLayouts;
    m_gridHours->setGeometry(17, h - 109, w - 246, 42);
    const int a = w - 295;
    for (int column = 1; column <= 24; ++column)
        m_gridHours->SetColumnWidth(column, a / 24 + (column > 24 - a % 24 ? 1 : 0));
    // The label column takes the rest, and the two rows the height, so the cells cover the
    // whole control.
    m_gridHours->SetColumnWidth(0, (w - 246) - a);
    m_gridHours->SetRowHeight(0, 21);
    m_gridHours->SetRowHeight(1, 21);
    m_gridMinutes->setGeometry(60, h - 130, w - 290, 19);
    const int b = w - 290;
    for (int column = 0; column < 60; ++column)
        m_gridMinutes->SetColumnWidth(column, b / 60 + (column >= 60 - b % 60 ? 1 : 0));
    m_gridMinutes->SetRowHeight(0, 19);
}

void CMainDlg::resizeEvent(QResizeEvent* event) {
    CSkinDialog::resizeEvent(event);
    if (!m_bLayoutReady) return;
    const int w = width();
    const int h = height();
    // The size the layout made already (its resize reaches the window only when it is shown).
    if (w == m_nClientWidth && h == m_nClientHeight) return;
    PlacePanesAndLists(w, h);
    KillTimer(TIMER_LAYOUT_GRIDS);
    m_nClientWidth = w;
    m_nClientHeight = h;
    SetTimer(TIMER_LAYOUT_GRIDS, 100);
    PlaceButtons(w, h, false);
}

void CMainDlg::paintEvent(QPaintEvent* event) {
    CSkinDialog::paintEvent(event);
    const int scaleWidth = width() - 290;
    if (m_imgScaleShown.width() != scaleWidth) m_imgScaleShown = StretchColumns(m_imgScale, scaleWidth);
    QPainter painter(this);
    painter.drawImage(QPoint(60, height() - 150), m_imgScaleShown);
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    // A close request from the window manager (Alt+F4, the session's end) ends the program as
    // the tray menu's "Exit" does; the settings are saved by the start-up code.
    event->ignore();
    EndDialog(IDCANCEL);
}

bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget))) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) return true;
    if (key == Qt::Key_Right) OnFaster();
    if (key == Qt::Key_Left) OnSlower();
    return false;
}

void CMainDlg::OnHide() {
    // Hidden, the window comes back only through its icon: without a notification area it is
    // minimised instead, and the desktop's task list brings it back.
    if (m_services.tray && m_services.tray->HasNotificationArea())
        hide();
    else
        showMinimized();
}

void CMainDlg::ToggleVisible() {
    if (isVisible())
        hide();
    else
        show();
}

void CMainDlg::BringToFront() {
    if (m_pChildDlg->IsFullScreen()) {
        m_pChildDlg->raise();
        m_pChildDlg->activateWindow();
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

int CMainDlg::DoModal() {
    show();
    const int code = m_run.Run();
    Shutdown();
    return code;
}

void CMainDlg::EndDialog(int code) { m_run.End(code); }

void CMainDlg::EndProgram() {
    // Boxes first: a worker's question (an export's closing box, a format's error) must not
    // hold the way out.
    platform::EndAllBoxes();
    // An open that reads the card stops at its next look at its watch.
    StopAllWork();
    // A file chooser or the compressor dialog runs a loop of its own inside the modal run.
    for (QWidget* last = nullptr; QWidget* modal = QApplication::activeModalWidget();) {
        if (modal == last) break;
        last = modal;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    EndDialog(IDCANCEL);
}

void CMainDlg::Shutdown() {
    if (m_bShutDown) return;
    m_bShutDown = true;
    // No arrival is reported once the watch is gone, and the way out waits for no file system.
    m_arrivalLookStop.Set();
    m_volumeWatch.reset();
    // The update check uses what the dialog owns: it ends before anything goes.
    if (m_updateCheck) m_updateCheck->CancelAndWait();
    KillTimer(TIMER_STATUS);
    KillTimer(TIMER_PLAY_IMAGE);
    KillTimer(TIMER_LAYOUT_GRIDS);
    m_pEngine.reset();
    if (m_services.tray) m_services.tray->Remove();
    m_updateCheck.reset();
}

platform::LResult CMainDlg::WindowProc(platform::MessageId message, platform::WParam wParam, platform::LParam lParam) {
    switch (message) {
    case platform::WM_TIMER:
        if (wParam == TIMER_STATUS) OnStatusTimer();
        if (wParam == TIMER_PLAY_IMAGE) OnPlayImageTimer();
        if (wParam == TIMER_LAYOUT_GRIDS) {
            LayoutGrids(m_nClientWidth, m_nClientHeight);
            KillTimer(TIMER_LAYOUT_GRIDS);
        }
        return 0;
    case WM_REC_POSITION:
        m_nRecPos = static_cast<std::int32_t>(wParam);
        m_nRecTotal = static_cast<std::int32_t>(lParam);
        return 0;
    case WM_REC_PLAYBACK_ENDED: {
        // The reader ended by itself: say why and where; Play then opens the recording again.
        ReaderEndReport end{static_cast<ReaderEnd>(static_cast<std::int32_t>(wParam)),
                            static_cast<std::int32_t>(lParam)};
        // The engine keeps the file of that end, unless another end came since.
        if (m_pEngine) {
            const ReaderEndReport kept = m_pEngine->LastReaderEnd();
            if (kept.reason == end.reason && kept.position == end.position) end = kept;
        }
        if (const auto text = PlaybackEndText(end))
            platform::AskMessageBox(*text, platform::BoxButtons::Ok, platform::BoxIcon::Warning);
        return 0;
    }
    case WM_SCAN_PROGRESS: m_progress->SetPos(static_cast<int>(wParam)); return 0;
    default:
        // The decoder's frame-time and P/I-ratio messages, among others, need nothing here (and
        // are not posted here: ActsOnEngineMessage).
        return 0;
    }
}

bool CMainDlg::ActsOnEngineMessage(platform::MessageId message) {
    return message == WM_REC_POSITION || message == WM_REC_PLAYBACK_ENDED || message == WM_SCAN_PROGRESS;
}

// ---- Choosing a recording ----

fs::path CMainDlg::FirstRecFile(const fs::path& root) { return vistrel::FirstCardRecording(root); }

fs::path CMainDlg::FindCardDrive() const { return vistrel::FindCardToPlay(kSmallestCardBytes); }

void CMainDlg::OpenFromDisk() {
    if (!m_services.fileChooser) return;
    const auto chosen = m_services.fileChooser->ChooseRecFile();
    if (!chosen || chosen->empty()) return;
    if (!MayLeaveRecording()) return;
    m_strRecPath = *chosen;
    PlayRecording();
}

void CMainDlg::OpenFromCard() {
    const fs::path file = vistrel::FindCardRecordingToPlay(kSmallestCardBytes);
    if (file.empty()) {
        platform::AskMessageBox(LoadLangString(164).toStdString(), platform::BoxButtons::Ok);
        return;
    }
    if (!MayLeaveRecording()) return;
    m_strRecPath = file.string();
    PlayRecording();
}

void CMainDlg::OnCardArrival(const fs::path& recording) {
    // While a recording is being opened nothing else opens: the open's window has the user.
    if (IsWorkRunning()) return;
    // A card just put in plays at once, replacing what plays (after asking about an export).
    if (recording.empty()) return;
    if (!MayLeaveRecording()) return;
    m_strRecPath = recording.string();
    PlayRecording();
}

bool CMainDlg::MayLeaveRecording() { return !m_pEngine || m_pEngine->AskToEndExport(); }

void CMainDlg::PlayRecording() {
    const auto volume = platform::Volumes().VolumeOf(m_strRecPath);
    if (volume)
        m_strRecRoot = volume->mountPoint;
    else
        m_strRecRoot = fs::path(m_strRecPath).parent_path();
    // While the card-tools window was never shown, its first showing hands the root over.
    if (m_pUtilityDlg && volume && vistrel::LooksLikeCard(*volume)) GiveCardRoot(m_strRecRoot);
    m_pEngine.reset();
    m_nSkippedBlocks = 0;
    m_pChildDlg->SetStatusNote({});
    m_browser->ClearSegmentRows();
    m_browser->ResetBrowseMaps();
    if (!m_services.makePlayback) return;
    m_pEngine = m_services.makePlayback(*m_pChildDlg, Handle(), m_browser.get());
    if (!m_pEngine) return;
    m_pEngine->SetSourcePath(m_strRecPath);
    const OpenResult opened = OpenEngine();
    SetTimer(TIMER_STATUS, 1000);
    SetTimer(TIMER_PLAY_IMAGE, 1000);
    m_pEngine->CreateRecHelpers();
    m_calendar->ClearMarkedDays();
    if (m_services.gps) m_services.gps->ClearFix();
    if (!opened) {
        StopForOpenFailure(opened);
        return;
    }
    SetPlayingButtons();
}

// ---- Playing ----

void CMainDlg::SetPlayingButtons() {
    SetPicture(IDC_PLAY, res::IDB_PAUSE);
    SetPicture(IDC_FRAME_RATE_TEXT, res::IDB_FRAME_RATE_ON);
    SetPicture(IDC_BIT_RATE_TEXT, res::IDB_BIT_RATE_ON);
    for (int id : kPlaybackButtons) Button(id)->setEnabled(true);
    ShowMissingSound();
    update();
}

bool CMainDlg::ShowMissingSound() {
    const std::string missing = m_pEngine ? m_pEngine->SoundMissing() : std::string();
    CSkinButton* sound = Button(IDC_SOUND);
    QString tip = LoadLangString(kSoundTip);
    if (!missing.empty()) {
        // The reason is said once, in the window's language; the sound system's own detail (after
        // its "no sound output device: ") follows in brackets.
        std::string detail = missing;
        constexpr std::string_view kNoDevice = "no sound output device";
        if (detail.rfind(kNoDevice, 0) == 0) detail.erase(0, detail.find_first_not_of(": ", kNoDevice.size()));
        tip += QStringLiteral("\n") + LoadLangString(kNoSoundOutput);
        if (!detail.empty()) tip += " (" + QString::fromStdString(detail) + ")";
    }
    sound->setToolTip(tip);
    if (missing.empty()) return false;
    SetPicture(IDC_SOUND, res::IDB_SOUND_OFF);
    sound->setEnabled(false);
    return true;
}

void CMainDlg::SetStoppedButtons() {
    for (int id : kPlaybackButtons) Button(id)->setEnabled(false);
    Button(IDC_SOUND)->setToolTip(LoadLangString(kSoundTip));
    SetPicture(IDC_PLAY, res::IDB_PLAY);
    SetPicture(IDC_FRAME_RATE_TEXT, res::IDB_FRAME_RATE_OFF);
    SetPicture(IDC_BIT_RATE_TEXT, res::IDB_BIT_RATE_OFF);
    SetPicture(IDC_SOUND, res::IDB_SOUND_OFF);
}

void CMainDlg::ResetTrackState() {
    if (m_services.onTrackRestart) m_services.onTrackRestart();
    if (m_services.gps) {
        m_services.gps->Reload();
        m_services.gps->ClearFix();
    }
    if (m_pEngine) m_pEngine->ClearGpsText();
}

void CMainDlg::StopForOpenFailure(const OpenResult& failure) {
    // Not shown as playing: the stopped state, and the engine's reason with its place.
    OnStop();
    platform::AskMessageBox(OpenFailureText(failure), platform::BoxButtons::Ok, platform::BoxIcon::Error);
}

OpenResult CMainDlg::OpenEngine() {
    // The timers look at the engine; it is not theirs to read while it opens on the worker.
    KillTimer(TIMER_STATUS);
    KillTimer(TIMER_PLAY_IMAGE);
    IPlayback* engine = m_pEngine.get();
    OpenResult opened;
    const WorkTexts texts{LoadLangString(kOpeningTitle), LoadLangString(kOpeningBlocks), LoadLangString(kOpeningStop)};
    RunWithProgress(this, texts, [engine, &opened](WorkControl& control) {
        opened = engine->OpenOnWorker([&control](std::uint64_t read, std::uint64_t expected) {
            control.SetProgress(read, expected);
            return !control.StopRequested();
        });
    });
    m_pEngine->FinishOpen(opened);
    return opened;
}

bool CMainDlg::RestartPlayback() {
    if (!m_pEngine) return false;
    const OpenResult opened = OpenEngine();
    SetTimer(TIMER_STATUS, 1000);
    SetTimer(TIMER_PLAY_IMAGE, 1000);
    ResetTrackState();
    if (!opened) {
        StopForOpenFailure(opened);
        return false;
    }
    SetPlayingButtons();
    return true;
}

void CMainDlg::OnPlay() {
    if (m_strRecPath.empty()) {
        if (!m_sourceMenu) {
            m_sourceMenu = new QMenu(this);
            m_sourceMenu->addAction(LoadLangString(161), this, [this] { OpenFromCard(); });
            m_sourceMenu->addAction(LoadLangString(162), this, [this] { OpenFromDisk(); });
        } else {
            m_sourceMenu->actions()[0]->setText(LoadLangString(161));
            m_sourceMenu->actions()[1]->setText(LoadLangString(162));
        }
        m_sourceMenu->popup(QCursor::pos());
        return;
    }
    if (!m_pEngine) return;
    switch (m_pEngine->GetPlaybackState()) {
    case PlaybackState::Stopped:
        if (!RestartPlayback()) return;
        if (m_pEngine->GetPlaybackState() == PlaybackState::HeldAtEnd) {
            m_pEngine->SeekToPermille(1);
            m_pEngine->SetHold(false);
        }
        SetPicture(IDC_PLAY, res::IDB_PAUSE);
        return;
    case PlaybackState::HeldAtEnd:
        // At the end of the data: from the beginning again.
        ResetTrackState();
        m_pEngine->SeekToPermille(1);
        m_pEngine->SetHold(false);
        SetPicture(IDC_PLAY, res::IDB_PAUSE);
        return;
    case PlaybackState::Playing:
    case PlaybackState::Paused: {
        const bool paused = m_pEngine->TogglePause();
        SetPicture(IDC_PLAY, paused ? res::IDB_PLAY : res::IDB_PAUSE);
        return;
    }
    }
}

void CMainDlg::OnStop() {
    if (!m_pEngine) return;
    if (!MayLeaveRecording()) return;
    KillTimer(TIMER_STATUS);
    KillTimer(TIMER_PLAY_IMAGE);
    m_pEngine->Close();
    m_pEngine.reset();
    m_pChildDlg->SetStatusNote({});
    SetStoppedButtons();
    m_strRecPath.clear();
    // Rows still waiting for the list go with the shown ones.
    m_browser->ClearSegmentRows();
    update();
    if (m_services.gps) m_services.gps->SetStopped();
}

void CMainDlg::StepSpeed(bool faster) {
    if (!m_pEngine || m_pEngine->GetPlaybackState() == PlaybackState::Stopped) return;
    m_pEngine->SetRate(NextSpeedStep(m_pEngine->GetRate(), m_pEngine->VideoMode(), faster));
    UpdateSoundButton();
}

void CMainDlg::UpdateSoundButton() {
    if (ShowMissingSound()) return;
    CSkinButton* sound = Button(IDC_SOUND);
    if (IsAtStreamRate(m_pEngine->GetRate(), m_pEngine->StreamFps())) {
        sound->setEnabled(true);
        SetPicture(IDC_SOUND, m_pEngine->SoundOn() ? res::IDB_SOUND_ON : res::IDB_SOUND_OFF);
    } else {
        SetPicture(IDC_SOUND, res::IDB_SOUND_OFF);
        sound->setEnabled(false);
    }
}

void CMainDlg::OnFaster() { StepSpeed(true); }

void CMainDlg::OnSlower() { StepSpeed(false); }

void CMainDlg::OnSoundToggle() {
    if (!m_pEngine) return;
    m_pEngine->SetSoundOn(!m_pEngine->SoundOn());
    SetPicture(IDC_SOUND, m_pEngine->SoundOn() ? res::IDB_SOUND_ON : res::IDB_SOUND_OFF);
}

void CMainDlg::OnFrameRateText() {
    if (!m_pEngine) return;
    m_pEngine->SetShowFrameRate(!m_pEngine->ShowFrameRate());
    SetPicture(IDC_FRAME_RATE_TEXT, m_pEngine->ShowFrameRate() ? res::IDB_FRAME_RATE_ON : res::IDB_FRAME_RATE_OFF);
}

void CMainDlg::OnBitRateText() {
    if (!m_pEngine) return;
    m_pEngine->SetShowBitRate(!m_pEngine->ShowBitRate());
    SetPicture(IDC_BIT_RATE_TEXT, m_pEngine->ShowBitRate() ? res::IDB_BIT_RATE_ON : res::IDB_BIT_RATE_OFF);
}

void CMainDlg::OnRotate() {
    if (!m_pEngine) return;
    // Upright and turned swap; any other display mode is left as it is.
    switch (m_pEngine->GetDisplayModeValue()) {
    case DisplayMode::Upright: m_pEngine->SetDisplayMode(DisplayMode::Turned); break;
    case DisplayMode::Turned: m_pEngine->SetDisplayMode(DisplayMode::Upright); break;
    }
}

void CMainDlg::OnSnapshot() {
    if (!m_pEngine) return;
    const std::time_t now = m_services.clock ? m_services.clock->Now() : std::time(nullptr);
    const std::string path = theSettings.m_strImageSavePath + SnapshotBaseName(now);
    const SnapshotResult result = m_pEngine->SaveSnapshot(path);
    // No picture shown yet: no box. "The save path does not exist" only where that is what
    // happened; otherwise the real reason.
    if (result.failure == SnapshotFailure::None)
        platform::AskMessageBox(LoadLangString(135).toStdString(), platform::BoxButtons::Ok);
    else if (result.failure != SnapshotFailure::NothingToSave)
        platform::AskMessageBox(
            (result.failure == SnapshotFailure::MissingFolder ? LoadLangString(136).toStdString()
                                                              : LoadLangString(kSnapshotFailed).toStdString()) +
                "\n" + SnapshotFailureReason(result),
            platform::BoxButtons::Ok);
}

void CMainDlg::OnSliderAction() {
    if (!m_pEngine) return;
    if (m_services.onTrackRestart) m_services.onTrackRestart();
    m_pEngine->SeekToPermille(m_slider->sliderPosition());
}

// ---- Timers ----

void CMainDlg::OnStatusTimer() {
    if (!m_pEngine) return;
    m_pEngine->SetBitRateText(BitRateText(m_pEngine->TakeReceivedBytes()));
    const int decoded = m_pEngine->TakeDecodedFrames();
    m_pEngine->SetFrameRateText(FrameRateText(decoded));
    if (m_bPrintPictureCounts) {
        m_nDecodedTotal += decoded;
        std::fprintf(stderr, "pictures: shown %d decoded %lld sound %d pane %dx%d\n", m_pChildDlg->FramesShown(),
                     m_nDecodedTotal, m_pEngine->SoundOn() ? 1 : 0, m_pChildDlg->width(), m_pChildDlg->height());
    }
    IGpsSentenceReader* gps = m_services.gps.get();
    if (gps) {
        char line[81] = {};
        const std::string text = m_pEngine->GpsText();
        std::memcpy(line, text.data(), std::min<std::size_t>(text.size(), 80));
        gps->ParseSentence(line);
    }
    if (m_services.onStatusTick) m_services.onStatusTick(*m_pEngine);
    if (gps && gps->FixValid()) {
        m_pEngine->SetGpsValid(true);
        m_pEngine->SetSpeedText(SpeedText(gps->SpeedKmh()));
        m_pEngine->SetPositionText(PositionText(gps->Latitude(), gps->Longitude()));
    } else {
        m_pEngine->SetGpsValid(false);
    }
    // A stretch the card cannot give holds the picture still: the pane says why while it lasts.
    if (const int skipped = m_pEngine->TakeSkippedBlocks(); skipped > 0) {
        m_nSkippedBlocks += skipped;
        m_pChildDlg->SetStatusNote(QString::fromStdString(SkippingNote(m_nSkippedBlocks)));
    } else {
        m_pChildDlg->SetStatusNote({});
    }
    // The user's drag is not fought by the reader's position.
    if (const auto permille = SliderPermille(m_nRecPos, m_nRecTotal); permille && !m_slider->isSliderDown())
        m_slider->setValue(*permille);
}

void CMainDlg::OnPlayImageTimer() {
    if (!m_pEngine) return;
    const PlaybackState state = m_pEngine->GetPlaybackState();
    if ((state == PlaybackState::Stopped || state == PlaybackState::HeldAtEnd) && !m_bPlayImageSet) {
        m_bPlayImageSet = true;
        SetPicture(IDC_PLAY, res::IDB_PLAY);
        Button(IDC_PLAY)->update();
    } else {
        m_bPlayImageSet = false;
    }
}

// ---- Tool windows ----

void CMainDlg::GiveCardRoot(const fs::path& root) {
    const auto volume = platform::Volumes().VolumeOf(root.string());
    if (root.empty() || !volume || !vistrel::LooksLikeCard(*volume) || !m_pUtilityDlg) return;
    // The format page stores the root as CFPath when the pages take it, and refuses it while a
    // format runs.
    m_pUtilityDlg->GiveCardRoot(root);
}

void CMainDlg::OnCardTools() {
    const bool first = !m_pUtilityDlg;
    if (first) {
        m_pUtilityDlg = std::make_unique<CUtilityDlg>();
        m_pUtilityDlg->releaseCard = [this](const fs::path& root) { return ReleaseCard(root); };
        m_pUtilityDlg->reloadOwnerTexts = [this] {
            ReloadTexts();
            if (m_pEngine) m_pEngine->ReloadBackupTexts();
        };
    }
    m_pUtilityDlg->show();
    m_pUtilityDlg->raise();
    if (!first) return;
    // Centred on the screen of the main window once its size is settled by the showing.
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = m_pUtilityDlg->frameGeometry();
        frame.moveCenter(screen->geometry().center());
        m_pUtilityDlg->move(frame.topLeft());
    }
    GiveCardRoot(m_strRecRoot);
}

void CMainDlg::OnBackup() {
    if (m_pEngine) m_pEngine->ShowBackup();
}

void CMainDlg::OnMapViewer() {
    if (m_services.openMapViewer) m_services.openMapViewer(this);
}

bool CMainDlg::ReleaseCard(const fs::path& root) {
    if (!m_pEngine || m_strRecPath.empty()) return true;
    const auto volume = platform::Volumes().VolumeOf(m_strRecPath);
    const fs::path recRoot = volume ? fs::path(volume->mountPoint) : m_strRecRoot;
    if (recRoot.lexically_normal() != root.lexically_normal()) return true;
    // Playback, its scan and an export all read the card: every one ends before the wipe.
    if (!m_pEngine->AskToEndExport()) return false;
    OnStop();
    return m_pEngine == nullptr;
}
