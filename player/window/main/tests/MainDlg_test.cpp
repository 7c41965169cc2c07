// The main dialog under the offscreen platform with its seams replaced by doubles: layout at two
// sizes, the deferred grid layout, keys, the tray, texts, and the playback commands.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "CMainDlg.h"
#include "MainMessages.h"
#include "MainTestDoubles.h"
#include "controls/CColorListCtrl.h"
#include "controls/CGridCtrl.h"
#include "controls/CMonthCalCtrlEx.h"
#include "controls/CPercentProgressCtrl.h"
#include "controls/CSkinButton.h"
#include "engine/CRecSegmentIndex.h"
#include "engine/EngineHost.h"
#include "pane/CChildDlg.h"
#include "platform/FakeVolumeService.h"
#include "platform/MessageBox.h"
#include "platform/NetworkState.h"
#include "qttest/TestApp.h"
#include "settings/AppSettings.h"
#include "settings/LanguageTable.h"
#include "testsupport/TempDir.h"
#include "testsupport/Watchdog.h"
#include "utility/CUtilityDlg.h"

using namespace qttest;
using testsupport::Watchdog;

namespace fs = std::filesystem;

namespace {

// Evaluated during static initialization, so the application object that Qt widgets require is
// there before the first fixture is built.
const bool appReady = (TestApp(), true);

// Pumps for the whole span and does not return early. It suits checks that something did not
// happen, or that a delay has passed, where there is no condition to wait for.
void PumpFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Gives each test a shown dialog of its own, built from doubles over a fake network and fake
// volumes. Tests then call the dialog's handlers or send it events, and read the outcome from the
// doubles and the dialog's controls.
class MainDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing slash matters: the snapshot test expects the file name directly behind it.
        // The setting is global, and each SetUp points it at this test's own temporary folder.
        theSettings.m_strImageSavePath = shots.Path() + "/";
        dlg = std::make_unique<CMainDlg>(doubles.Make());
        dlg->OnInitDialog();
        ShowAndWait(*dlg);
    }
    // Destroys the dialog here rather than with the members, so it is gone before a derived
    // fixture's members and the doubles are destroyed.
    void TearDown() override { dlg.reset(); }

    // Plays a recording chosen through the file dialog.
    void OpenRecording(const std::string& path = "/cards/a/Records/0001.rec") {
        // The chooser double hands this back when OpenFromDisk asks for a file. The default path
        // exists nowhere, which is fine because the engine double takes its place.
        doubles.chooser->answer = path;
        dlg->OpenFromDisk();
    }
    // The number of the picture the button shows now. The tests use it to read the dialog's state:
    // the play button has 158 while playing and 152 when paused or stopped.
    int Picture(int id) const { return dlg->ButtonPicture(id); }
    bool Enabled(int id) const { return dlg->Button(id)->isEnabled(); }

    // Before the window: a test never meets the machine's volumes, and never hangs the run.
    Watchdog watchdog{"main dialog test"};
    // Offline, so the dialog of the fixture starts no update check unless a test builds another
    // one after connecting.
    platform::FakeNetworkState network{false};
    platform::ScopedNetworkState networkInPlace{network};
    platform::FakeVolumeService volumes;
    platform::ScopedVolumeService volumesInPlace{volumes};
    testsupport::TempDir shots{"mainwin-shots"};
    TestServices doubles;
    std::unique_ptr<CMainDlg> dlg;
};

struct Rects {
    QRect list, progress, calendar, pane, slider, hourGrid, minuteGrid;
};

// The layout as formulas of the window's size, written out apart from the dialog's own code. At
// 1024 x 768 the list is at (806, 47) with 204 x 444, the pane at (15, 15) with 789 x 590, and the
// hour grid at (17, 659) with 778 x 42.
Rects Expected(int w, int h) {
    return {QRect(w - 218, 47, 204, h - 324), QRect(w - 218, h - 280, 204, 18), QRect(w - 218, h - 260, 204, 133),
            QRect(15, 15, w - 235, h - 178),  QRect(14, h - 60, w - 243, 25),   QRect(17, h - 109, w - 246, 42),
            QRect(60, h - 130, w - 290, 19)};
}

// Compares the whole layout with the formulas. The grids are laid out some time after a resize, so
// the caller has to wait for them before calling this.
void ExpectLayout(CMainDlg& dlg, int w, int h) {
    const Rects e = Expected(w, h);
    EXPECT_EQ(dlg.RecordsList()->geometry(), e.list);
    EXPECT_EQ(dlg.Progress()->geometry(), e.progress);
    EXPECT_EQ(dlg.Calendar()->geometry(), e.calendar);
    EXPECT_EQ(dlg.Pane()->geometry(), e.pane);
    EXPECT_EQ(dlg.PaneSize(), e.pane.size());
    EXPECT_EQ(dlg.Slider()->geometry(), e.slider);
    EXPECT_EQ(dlg.HourGrid()->geometry(), e.hourGrid);
    EXPECT_EQ(dlg.MinuteGrid()->geometry(), e.minuteGrid);
    // Hour columns: (W - 295) / 24, the last (W - 295) mod 24 one pixel wider; minutes likewise
    // with W - 290 over 60. The cells cover the whole grids.
    const int a = w - 295, b = w - 290;
    int hourSum = 0, minuteSum = 0;
    // Starts at 1 because column 0 of the hour grid is not an hour. The minute grid below has no
    // such column and starts at 0.
    for (int c = 1; c <= 24; ++c) {
        // At width 1024, a is 729: 24 columns of 30 leave 9 pixels, so columns 16 to 24 are 31
        // wide. At 1280, a is 985, and column 24 alone gets the one pixel left over.
        EXPECT_EQ(dlg.HourGrid()->GetColumnWidth(c), a / 24 + (c > 24 - a % 24 ? 1 : 0)) << "hour column " << c;
        hourSum += dlg.HourGrid()->GetColumnWidth(c);
    }
    for (int c = 0; c < 60; ++c) {
        // At width 1024, b is 734: 60 columns of 12 leave 14 pixels, so columns 46 to 59 are 13
        // wide.
        EXPECT_EQ(dlg.MinuteGrid()->GetColumnWidth(c), b / 60 + (c >= 60 - b % 60 ? 1 : 0)) << "minute column " << c;
        minuteSum += dlg.MinuteGrid()->GetColumnWidth(c);
    }
    // The hour columns add up to w - 295, so this also fixes column 0 at 49 pixels.
    EXPECT_EQ(hourSum + dlg.HourGrid()->GetColumnWidth(0), w - 246);
    EXPECT_EQ(minuteSum, w - 290);
    // Each button in its slot at the size of one frame of its picture's strip (49 x 24, the hide
    // button 30 x 30 one pixel below its slot's top, the exit button 39 x 38).
    struct Place {
        int id, x, y, width, height;
    };
    // Slots are 50 pixels apart across and 27 down, which leaves a 49 x 24 button one pixel of
    // space beside it and three below. The hide button ends at w - 55, exactly where the exit
    // button begins, so the two touch without overlapping.
    const Place places[] = {
        {CMainDlg::IDC_PLAY, w - 215, h - 120, 49, 24},
        {CMainDlg::IDC_STOP, w - 165, h - 120, 49, 24},
        {CMainDlg::IDC_FASTER, w - 115, h - 120, 49, 24},
        {CMainDlg::IDC_SLOWER, w - 65, h - 120, 49, 24},
        {CMainDlg::IDC_CARD_TOOLS, w - 215, h - 93, 49, 24},
        {CMainDlg::IDC_FRAME_RATE_TEXT, w - 165, h - 93, 49, 24},
        {CMainDlg::IDC_BIT_RATE_TEXT, w - 115, h - 93, 49, 24},
        {CMainDlg::IDC_SOUND, w - 65, h - 93, 49, 24},
        {CMainDlg::IDC_BACKUP, w - 215, h - 66, 49, 24},
        {CMainDlg::IDC_SNAPSHOT, w - 165, h - 66, 49, 24},
        {CMainDlg::IDC_ROTATE, w - 115, h - 66, 49, 24},
        {CMainDlg::IDC_MAP_VIEWER, w - 215, h - 39, 49, 24},
        {CMainDlg::IDC_HIDE, w - 85, h - 42, 30, 30},
        {CMainDlg::IDC_EXIT, w - 55, h - 55, 39, 38},
    };
    for (const Place& p : places)
        EXPECT_EQ(dlg.Button(p.id)->geometry(), QRect(p.x, p.y, p.width, p.height)) << "button " << p.id;
}

// A snapshot of the button rectangles by id. Two of these taken at different sizes can be compared
// button by button.
std::map<int, QRect> ButtonGeometries(const CMainDlg& dlg) {
    std::map<int, QRect> out;
    for (int id : CMainDlg::kButtonIds) out[id] = dlg.Button(id)->geometry();
    return out;
}

struct ResizeRow {
    const char* name;
    int w, h;
};
// PrintToStringParamName makes the test's name out of this text, so a row's name must be unique
// and hold just letters, digits and underscores.
void PrintTo(const ResizeRow& row, std::ostream* os) { *os << row.name; }
class ButtonsOnResize : public MainDlgTest, public ::testing::WithParamInterface<ResizeRow> {};

// A window manager's maximise or a drag of the frame moves the buttons with the lower right
// corner and never stretches a picture: after a resize away and back each button is where the
// first layout put it, at its picture's size, and no two buttons overlap.
TEST_P(ButtonsOnResize, KeepTheirPicturesSizeAndNeverOverlap) {
    const auto [name, w, h] = GetParam();
    const std::map<int, QRect> first = ButtonGeometries(*dlg);  // laid out at 1024 x 768
    // Checks one window size against the first layout. The ASSERT in it leaves the lambda and not
    // the test, so the later sizes are still tried after a mismatch.
    const auto expectAt = [&](int width, int height, const char* when) {
        ASSERT_EQ(dlg->size(), QSize(width, height)) << when;
        const std::map<int, QRect> now = ButtonGeometries(*dlg);
        // Every button is expected to move by the change in size. At 800 x 600 that is (-224,
        // -168), which takes the play button from (809, 648) to (585, 480).
        for (const auto& [id, rect] : first)
            EXPECT_EQ(now.at(id), rect.translated(width - 1024, height - 768)) << when << ": button " << id;
        for (auto a = now.begin(); a != now.end(); ++a) {
            EXPECT_TRUE(QRect(0, 0, width, height).contains(a->second)) << when << ": button " << a->first;
            // Starting behind `a` compares each pair once and keeps a button from being compared
            // with itself.
            for (auto b = std::next(a); b != now.end(); ++b)
                EXPECT_FALSE(a->second.intersects(b->second))
                    << when << ": buttons " << a->first << " and " << b->first << " overlap";
        }
    };
    dlg->resize(w, h);
    expectAt(w, h, "resized");
    // A detour through a larger size, so that the next resize is a real change even in the row
    // that is already at its target size.
    dlg->resize(1400, 1100);
    dlg->resize(w, h);
    expectAt(w, h, "resized away and back");
    dlg->resize(1024, 768);
    expectAt(1024, 768, "back at the first size");
}
// 800 x 600 is the smallest size the dialog accepts, and so the one where the buttons have the
// least room.
INSTANTIATE_TEST_SUITE_P(Table, ButtonsOnResize,
                         ::testing::Values(ResizeRow{"At800x600", 800, 600}, ResizeRow{"At1024x768", 1024, 768},
                                           ResizeRow{"At1280x1000", 1280, 1000}),
                         ::testing::PrintToStringParamName());

TEST_F(MainDlgTest, StartsAt1024x768AtTheTopLeftWithEveryButtonAtItsPicturesSize) {
    EXPECT_EQ(dlg->geometry(), QRect(0, 0, 1024, 768));
    EXPECT_EQ(dlg->windowTitle(), "Vistrel");
    EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);
    // At start each button has the size of one frame of its strip.
    EXPECT_EQ(dlg->Button(CMainDlg::IDC_PLAY)->geometry(), QRect(1024 - 215, 768 - 120, 49, 24));
    EXPECT_EQ(dlg->Button(CMainDlg::IDC_HIDE)->size(), QSize(30, 30));
    EXPECT_EQ(dlg->Button(CMainDlg::IDC_EXIT)->size(), QSize(39, 38));
    EXPECT_EQ(dlg->RecordsList()->GetColumnTitle(1), "StartTime");
    EXPECT_EQ(dlg->RecordsList()->header()->sectionSize(1), 130);
    // Column 4 exists but has no width, so the user does not see it.
    EXPECT_EQ(dlg->RecordsList()->header()->sectionSize(4), 0);
    EXPECT_EQ(dlg->Progress()->GetPos(), 0);
}

struct SizeRow {
    const char* name;
    int w, h;
};
void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.name; }
// Runs the complete layout check at the start size and at a larger one. The button rows above
// check the buttons alone and need no wait for the grids.
class MainDlgSizes : public MainDlgTest, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(MainDlgSizes, ResizeLaysEverythingOutByTheFormulas) {
    const auto [name, w, h] = GetParam();
    // From another size, so that the resize really changes something.
    dlg->resize(w == 1024 ? 900 : 1024, 700);
    dlg->resize(w, h);
    // The loop below has no time limit of its own. This local watchdog bounds it, should the hour
    // grid not reach the width of w - 246.
    Watchdog watchdog("the deferred grid layout", std::chrono::seconds(30));
    while (dlg->HourGrid()->width() != w - 246) PumpFor(std::chrono::milliseconds(20));
    ExpectLayout(*dlg, w, h);
}
INSTANTIATE_TEST_SUITE_P(Table, MainDlgSizes,
                         ::testing::Values(SizeRow{"At1024x768", 1024, 768}, SizeRow{"At1280x1024", 1280, 1024}), ::testing::PrintToStringParamName());

TEST_F(MainDlgTest, TwoQuickResizesGiveOneGridLayoutWithTheSecondSize) {
    // Lets the grid layout still due from SetUp run first. Otherwise it would be counted together
    // with the one this test waits for.
    PumpFor(std::chrono::milliseconds(250));
    const int before = dlg->GridLayoutCount();
    dlg->resize(900, 700);
    dlg->resize(1100, 800);
    // No events have been pumped since the two resizes, and the grids must not have been laid out
    // directly from within them.
    EXPECT_EQ(dlg->GridLayoutCount(), before) << "the grids wait 100 ms";
    // Four times the delay, enough for a second layout to show up if each resize had led to one of
    // its own.
    PumpFor(std::chrono::milliseconds(400));
    EXPECT_EQ(dlg->GridLayoutCount(), before + 1);
    // The numbers of the second resize: (17, 691) with 854 x 42. The size of 900 x 700 in between
    // leaves no trace.
    EXPECT_EQ(dlg->HourGrid()->geometry(), QRect(17, 800 - 109, 1100 - 246, 42));
}

TEST_F(MainDlgTest, CannotBeMadeSmallerThan800x600) {
    dlg->resize(640, 480);
    EXPECT_EQ(dlg->size(), QSize(800, 600));
}

// A control of the dialog that records the keys reaching it.
class KeyProbe : public QWidget {
public:
    using QWidget::QWidget;
    // The keys in the order they arrived, so a test can check which ones were passed on and that
    // none came twice.
    std::vector<int> keys;

protected:
    // Does not ignore the event, so Qt does not offer the key to the parent afterwards. A speed
    // change seen with this control must come from the dialog looking at the key before the
    // control gets it.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

TEST_F(MainDlgTest, EnterAndEscapeAreSwallowedAndArrowsStepTheSpeed) {
    OpenRecording();
    // Owned by the dialog as its child and deleted with it, so the test does not delete it.
    auto* probe = new KeyProbe(dlg.get());
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Escape)}) {
        SendKey(*probe, QEvent::KeyPress, key);
        SendKey(*dlg, QEvent::KeyPress, key);
    }
    EXPECT_TRUE(probe->keys.empty()) << "no control sees Enter or Escape";
    EXPECT_TRUE(dlg->isVisible());
    // 30 is the rate the recording opened with. That it is unchanged shows the swallowed keys did
    // nothing to the speed either.
    EXPECT_DOUBLE_EQ(doubles.engine->rate, 30);

    SendKey(*probe, QEvent::KeyPress, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(doubles.engine->rate, 50);
    SendKey(*probe, QEvent::KeyPress, Qt::Key_Left);
    SendKey(*probe, QEvent::KeyPress, Qt::Key_Left);
    // One step right goes from 30 to 50, and two steps left go back over 30 to 25.
    EXPECT_DOUBLE_EQ(doubles.engine->rate, 25);
    EXPECT_EQ(probe->keys, (std::vector<int>{Qt::Key_Right, Qt::Key_Left, Qt::Key_Left})) << "arrows go on as usual";
}

TEST_F(MainDlgTest, TrayDoubleClickTogglesAndExitEndsTheRunAfterTheUpdateCheckStopped) {
    ASSERT_TRUE(doubles.tray->shown);
    EXPECT_EQ(doubles.tray->tip, "Vistrel");
    doubles.tray->doubleClick();
    EXPECT_FALSE(dlg->isVisible());
    doubles.tray->doubleClick();
    EXPECT_TRUE(dlg->isVisible());

    OpenRecording();
    // Exit is chosen before the modal run starts. The end is remembered, so DoModal returns
    // IDCANCEL at once.
    doubles.tray->exit();
    // DoModal would block if the end had been lost. The watchdog turns that into a failure instead
    // of a run that hangs.
    Watchdog watchdog("the modal run", std::chrono::seconds(30));
    EXPECT_EQ(dlg->DoModal(), IDCANCEL);
    EXPECT_FALSE(doubles.tray->shown) << "the icon is removed";
    // Checked while the dialog object still exists: the engine is closed by the end of the run and
    // not left to the dialog's destructor.
    EXPECT_TRUE(doubles.engine->destroyed);
}

struct HideCase {
    std::string name;
    bool notificationArea;
    bool visibleAfterHide;
    // Qt counts a minimised window as visible, which is why the row without a notification area
    // expects true both here and in visibleAfterHide.
    bool minimisedAfterHide;
};

void PrintTo(const HideCase& row, std::ostream* os) { *os << row.name; }

class MainDlgHide : public MainDlgTest, public ::testing::WithParamInterface<HideCase> {};

// Hidden, the window comes back only through its icon; without a notification area the hide
// button must leave it reachable.
TEST_P(MainDlgHide, HidesOnlyWhereANotificationAreaCanBringItBack) {
    // Set after the dialog was initialised. The button must therefore ask about the notification
    // area when it is pressed and not rely on an answer from the start.
    doubles.tray->area = GetParam().notificationArea;
    QTest::mouseClick(dlg->Button(CMainDlg::IDC_HIDE), Qt::LeftButton);
    EXPECT_EQ(dlg->isVisible(), GetParam().visibleAfterHide);
    EXPECT_EQ(dlg->isMinimized(), GetParam().minimisedAfterHide);
    // A second start of the program brings it forward either way.
    dlg->BringToFront();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isMinimized());
}

INSTANTIATE_TEST_SUITE_P(Desktops, MainDlgHide,
                         ::testing::Values(HideCase{"WithNotificationAreaHides", true, false, false},
                                           HideCase{"WithoutNotificationAreaMinimises", false, true, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(MainDlgTest, AWindowManagersCloseRequestEndsTheRunLikeExit) {
    // Asks for the close the way a window manager does. As with the tray's exit, the request comes
    // before DoModal, which then returns directly.
    dlg->close();
    Watchdog watchdog("the modal run", std::chrono::seconds(30));
    EXPECT_EQ(dlg->DoModal(), IDCANCEL);
}

TEST_F(MainDlgTest, UpdateCheckStartsOnlyWhenConnectedAndIsCancelledBeforeTheEnd) {
    EXPECT_FALSE(dlg->IsUpdateCheckStarted()) << "offline: no check";
    // Connected before `other` is built. The fixture's dialog, made while offline, is left as it
    // was.
    network.SetConnected(true);
    TestServices connected;
    CMainDlg other(connected.Make());
    other.OnInitDialog();
    EXPECT_EQ(connected.updates->starts, 1);
    other.EndDialog(IDOK);
    EXPECT_EQ(other.DoModal(), IDOK);
    // One start and one cancel: the check is stopped once, although both EndDialog and the end of
    // DoModal lie on the way.
    EXPECT_EQ(connected.updates->cancels, 1);
}

TEST_F(MainDlgTest, LanguageSwitchChangesColumnTitlesAndTooltips) {
    testsupport::TempDir folder("mainwin-lang");
    {
        // The block closes the stream, so the whole file is on disk before the language is
        // selected.
        std::ofstream file(folder.File("zh_CN.dll"));
        // A header line, then one line per text with its id, a tab and the text in UTF-8. Ids 102
        // and 103 show up below as the titles of columns 0 and 1, and 108 as the tooltip of the
        // faster button. The stop button's id is left out on purpose.
        file << "VISTREL-LANG "
                "1\n101\tVistrel\n102\t\xE7\xBC\x96\xE5\x8F\xB7\n103\t\xE5\xBC\x80\xE5\xA7\x8B\n108\t\xE5\xBF\xAB\xE8"
                "\xBF\x9B\n";
    }
    EXPECT_EQ(dlg->Button(CMainDlg::IDC_FASTER)->toolTip(), "Fast forward");
    ResetLanguageState();
    // The language settings are process-wide, so the folder is saved here and put back at the end.
    // Otherwise later tests would look for their texts in a deleted folder.
    const std::string savedDir = theSettings.m_strAppDir;
    theSettings.m_strAppDir = folder.Path() + "/";
    // A second global holding the same folder. Both are set before SelectLanguage and restored
    // together at the end, so that they do not disagree.
    g_strAppDir = theSettings.m_strAppDir;
    theSettings.SelectLanguage(2052);
    // Makes sure the file written above is the one selected. Without this, a wrong path would look
    // like a fault in reloading the texts.
    ASSERT_EQ(CurrentLanguageFilePath(), folder.File("zh_CN.dll"));
    // The switch is made on the card tools' system page, which then has its owner reload: the
    // main dialog and the backup window of the open recording.
    OpenRecording();
    // Creates the card tools window, which does not exist before its first use. Its
    // reloadOwnerTexts callback is needed on the next line.
    dlg->OnCardTools();
    dlg->UtilityDlg()->reloadOwnerTexts();
    EXPECT_EQ(doubles.engine->backupTextReloads, 1);
    EXPECT_EQ(dlg->RecordsList()->GetColumnTitle(0), QString::fromUtf8("\xE7\xBC\x96\xE5\x8F\xB7"));
    EXPECT_EQ(dlg->RecordsList()->GetColumnTitle(1), QString::fromUtf8("\xE5\xBC\x80\xE5\xA7\x8B"));
    EXPECT_EQ(dlg->Button(CMainDlg::IDC_FASTER)->toolTip(), QString::fromUtf8("\xE5\xBF\xAB\xE8\xBF\x9B"));
    EXPECT_EQ(dlg->Button(CMainDlg::IDC_STOP)->toolTip(), "Stop") << "missing ids fall back to English";
    ResetLanguageState();
    theSettings.m_strAppDir = savedDir;
    g_strAppDir = savedDir;
    // Comes after the language state and both folders are back, so the reload finds the English
    // texts. The title "ID" then shows that a switch also works in the other direction.
    dlg->ReloadTexts();
    EXPECT_EQ(dlg->RecordsList()->GetColumnTitle(0), "ID");
}

TEST_F(MainDlgTest, PictureAt1024x768HasEveryControlPaintedAndNoWhiteStrips) {
    const QImage picture = Grab(*dlg);
    ASSERT_EQ(picture.size(), QSize(1024, 768));
    // The macro is a string literal set by the build, joined to the file name at compile time. The
    // saved picture stays in the build folder for a look by eye.
    const QString path = QStringLiteral(VISTREL_BINARY_DIR "/mainwin-1024x768.png");
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
    // The grids: nothing outside their cells is left white.
    for (CGridCtrl* grid : {dlg->HourGrid(), dlg->MinuteGrid()}) {
        // At 1024 x 768 the hour grid's bottom row is y = 700, that is 659 + 42 - 1, because
        // QRect::bottom() is the last row inside the rectangle. Every seventh pixel of it is
        // sampled.
        const QRect r = grid->geometry();
        for (int x = r.left(); x <= r.right(); x += 7)
            EXPECT_NE(Rgb(picture.pixel(x, r.bottom())), 0xFFFFFFu) << "bottom row at x " << x;
    }
    // After a resize a button keeps its picture's size and paints the whole frame.
    dlg->resize(1000, 700);
    const QImage resized = Grab(*dlg->Button(CMainDlg::IDC_STOP));
    EXPECT_EQ(resized.size(), QSize(49, 24));
    // (48, 23) is the last pixel of a 49 x 24 frame, the first to stay empty if the picture were
    // drawn too small or shifted.
    EXPECT_NE(Rgb(resized.pixel(48, 23)), 0u) << "the frame's corner is painted";
}

TEST_F(MainDlgTest, PaneFullScreenHidesTheDialogAndComesBackToTheLatestLayout) {
    CChildDlg& pane = *dlg->Pane();
    // A double click on the pane is the switch, in both directions. The same event below brings it
    // back.
    SendMouse(pane, QEvent::MouseButtonDblClick, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(pane.IsFullScreen());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(pane.geometry(), dlg->screen()->geometry()) << "the whole screen that holds the window";
    // Resized meanwhile: the pane comes back with the size of the latest layout.
    dlg->resize(1100, 800);
    SendMouse(pane, QEvent::MouseButtonDblClick, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(pane.IsFullScreen());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(pane.parentWidget(), dlg.get());
    // 865 x 622, from the formulas at 1100 x 800 and not from the size the pane had when it went
    // to full screen.
    EXPECT_EQ(pane.geometry(), QRect(15, 15, 1100 - 235, 800 - 178));
}

// ---- Playing ----

TEST_F(MainDlgTest, PlayButtonWithoutRecordingOffersTheSourceMenu) {
    dlg->OnPlay();
    ASSERT_NE(dlg->SourceMenu(), nullptr);
    // OnPlay has returned with the menu still open, so its entries can be read here. The test
    // closes it itself, since an open popup would otherwise take the input.
    const auto actions = dlg->SourceMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "From CF Card");
    EXPECT_EQ(actions[1]->text(), "From Disk");
    dlg->SourceMenu()->hide();
    EXPECT_EQ(doubles.enginesMade, 0);
}

TEST_F(MainDlgTest, PlayPauseHeldRestartAndStop) {
    OpenRecording();
    ASSERT_EQ(doubles.enginesMade, 1);
    EXPECT_EQ(doubles.engine->sourcePath, "/cards/a/Records/0001.rec");
    // The pictures stand for states: 158 on the play button while playing, 181 and 182 for the
    // frame rate and bit rate texts switched on. Their counterparts 152, 175 and 176 appear after
    // Stop.
    EXPECT_EQ(Picture(CMainDlg::IDC_PLAY), 158);
    EXPECT_EQ(Picture(CMainDlg::IDC_FRAME_RATE_TEXT), 181);
    EXPECT_EQ(Picture(CMainDlg::IDC_BIT_RATE_TEXT), 182);
    for (int id : {CMainDlg::IDC_STOP, CMainDlg::IDC_FASTER, CMainDlg::IDC_SLOWER, CMainDlg::IDC_SOUND,
                   CMainDlg::IDC_SNAPSHOT, CMainDlg::IDC_ROTATE, CMainDlg::IDC_BACKUP})
        EXPECT_TRUE(Enabled(id)) << id;

    // The same handler pauses, resumes, restarts or reopens, depending on the engine's state. The
    // steps below take these cases one after another on a single engine.
    dlg->OnPlay();
    EXPECT_TRUE(doubles.engine->paused);
    EXPECT_EQ(Picture(CMainDlg::IDC_PLAY), 152);
    dlg->OnPlay();
    EXPECT_FALSE(doubles.engine->paused);
    EXPECT_EQ(Picture(CMainDlg::IDC_PLAY), 158);

    // Held at the end: from the beginning again, the track afresh.
    doubles.engine->held = true;
    // Left over from before the restart, so the check below can see that it is cleared and the old
    // position is not shown for the new run.
    doubles.engine->gpsText = "$GPRMC,old";
    dlg->OnPlay();
    // Comparing the whole vector shows there was a single seek. Position 1 is the beginning.
    EXPECT_EQ(doubles.engine->seeks, std::vector<int>{1});
    EXPECT_FALSE(doubles.engine->held);
    EXPECT_TRUE(doubles.engine->gpsText.empty());
    EXPECT_EQ(doubles.gps->reloads, 1);

    // The reader ended: play opens the same engine again.
    doubles.engine->running = false;
    dlg->OnPlay();
    EXPECT_EQ(doubles.engine->opens, 2);
    EXPECT_EQ(doubles.enginesMade, 1);
    EXPECT_EQ(Picture(CMainDlg::IDC_PLAY), 158);

    // The slider, the progress and the list each get some content first. Stop must empty the list
    // and leave the other two as they are, which could not be seen if they stood at their starting
    // values.
    dlg->Slider()->setValue(420);
    dlg->Progress()->SetPos(60);
    dlg->RecordsList()->InsertItem(0, "1", 0);
    dlg->OnSoundToggle();
    dlg->OnStop();
    EXPECT_TRUE(doubles.engine->destroyed);
    // The dialog has let go of its engine, while the double's record of it can still be read
    // through `doubles.engine`.
    EXPECT_EQ(dlg->Engine(), nullptr);
    EXPECT_TRUE(dlg->RecPath().empty());
    EXPECT_EQ(dlg->RecordsList()->GetItemCount(), 0);
    EXPECT_TRUE(doubles.gps->stopped);
    EXPECT_EQ(Picture(CMainDlg::IDC_PLAY), 152);
    EXPECT_EQ(Picture(CMainDlg::IDC_FRAME_RATE_TEXT), 175);
    EXPECT_EQ(Picture(CMainDlg::IDC_BIT_RATE_TEXT), 176);
    EXPECT_EQ(Picture(CMainDlg::IDC_SOUND), 163);
    for (int id :
         {CMainDlg::IDC_STOP, CMainDlg::IDC_FASTER, CMainDlg::IDC_SLOWER, CMainDlg::IDC_SOUND, CMainDlg::IDC_SNAPSHOT,
          CMainDlg::IDC_ROTATE, CMainDlg::IDC_BACKUP, CMainDlg::IDC_FRAME_RATE_TEXT, CMainDlg::IDC_BIT_RATE_TEXT})
        EXPECT_FALSE(Enabled(id)) << id;
    // The play button is the one that stays usable after Stop, since it is the way to the next
    // recording.
    EXPECT_TRUE(Enabled(CMainDlg::IDC_PLAY));
    EXPECT_EQ(dlg->Slider()->value(), 420) << "the slider keeps its place";
    EXPECT_EQ(dlg->Progress()->GetPos(), 60) << "the progress keeps its place";
    dlg->OnPlay();
    EXPECT_NE(dlg->SourceMenu(), nullptr) << "after Stop play offers the source menu again";
    dlg->SourceMenu()->hide();
}

TEST_F(MainDlgTest, SoundButtonFollowsTheRate) {
    OpenRecording();
    // Set in the engine directly. The button is brought up to date by the rate changes below.
    doubles.engine->soundOn = true;
    dlg->OnFaster();
    EXPECT_DOUBLE_EQ(doubles.engine->rate, 50);
    // Away from the rate of 30 the button is off and shows 163, the "off" picture, although the
    // engine's sound state is still on. Back at 30 that state decides again, and 162 returns.
    EXPECT_FALSE(Enabled(CMainDlg::IDC_SOUND));
    EXPECT_EQ(Picture(CMainDlg::IDC_SOUND), 163);
    EXPECT_TRUE(doubles.engine->soundOn) << "the sound state itself stays";
    dlg->OnSlower();
    EXPECT_TRUE(Enabled(CMainDlg::IDC_SOUND));
    EXPECT_EQ(Picture(CMainDlg::IDC_SOUND), 162);
    dlg->OnSoundToggle();
    EXPECT_FALSE(doubles.engine->soundOn);
    EXPECT_EQ(Picture(CMainDlg::IDC_SOUND), 163);
    // While the reader does not run the speed buttons do nothing.
    doubles.engine->running = false;
    dlg->OnFaster();
    // Still 30: the faster command was dropped, not kept for the time when the reader runs again.
    EXPECT_DOUBLE_EQ(doubles.engine->rate, 30);
}

// No sound output device: the recording plays, and the sound button says why it stays off,
// whatever the rate or the language does.
TEST_F(MainDlgTest, WithoutSoundOutputTheSoundButtonIsOffAndSaysWhy) {
    // Set before opening, so the dialog meets the missing device at the moment it sets up its
    // buttons.
    doubles.engine->soundMissing = "no sound output device: No such audio device";
    OpenRecording();
    EXPECT_TRUE(Enabled(CMainDlg::IDC_PLAY));
    EXPECT_TRUE(Enabled(CMainDlg::IDC_SNAPSHOT));
    const auto expectSilent = [&](const char* after) {
        EXPECT_FALSE(Enabled(CMainDlg::IDC_SOUND)) << after;
        EXPECT_EQ(Picture(CMainDlg::IDC_SOUND), 163) << after;
        const QString tip = dlg->Button(CMainDlg::IDC_SOUND)->toolTip();
        EXPECT_TRUE(tip.contains(QStringLiteral("there is no sound output device"))) << after << tip.toStdString();
        EXPECT_TRUE(tip.contains(QStringLiteral("No such audio device"))) << after << tip.toStdString();
        // The engine's text begins with the very phrase the dialog uses itself. A count of 1 shows
        // that the two are merged and the phrase is not repeated.
        EXPECT_EQ(tip.count(QStringLiteral("no sound output device")), 1) << "the reason once: " << tip.toStdString();
    };
    expectSilent("open");
    // Up and down again ends at the rate of 30, the point where the sound button would normally be
    // enabled. Without a device it must stay off.
    dlg->OnFaster();
    dlg->OnSlower();
    expectSilent("back at the stream rate");
    dlg->ReloadTexts();
    expectSilent("texts reloaded");
    dlg->OnStop();
    // With the recording closed, the reason no longer applies and the ordinary tooltip is back.
    EXPECT_EQ(dlg->Button(CMainDlg::IDC_SOUND)->toolTip(), QStringLiteral("Turn on/off the Sound"));
}

TEST_F(MainDlgTest, RotateAndTextSwitches) {
    OpenRecording();
    dlg->OnRotate();
    EXPECT_EQ(doubles.engine->displayMode, DisplayMode::Turned);
    dlg->OnRotate();
    EXPECT_EQ(doubles.engine->displayMode, DisplayMode::Upright);
    // A display mode the window has no name for (the engine keeps its modes as numbers).
    const auto otherMode = static_cast<DisplayMode>(1);
    // Rotate switches between the two modes it knows. In any other mode it leaves both the mode
    // and the picture alone.
    doubles.engine->displayMode = otherMode;
    dlg->OnRotate();
    EXPECT_EQ(doubles.engine->displayMode, otherMode) << "other modes stay";
    EXPECT_EQ(Picture(CMainDlg::IDC_ROTATE), 194);
    // The text was on after opening, so the first press switches it off: the engine's flag turns
    // false and the picture goes from 181 to 175.
    dlg->OnFrameRateText();
    EXPECT_FALSE(doubles.engine->showFrameRate);
    EXPECT_EQ(Picture(CMainDlg::IDC_FRAME_RATE_TEXT), 175);
    dlg->OnBitRateText();
    EXPECT_FALSE(doubles.engine->showBitRate);
    EXPECT_EQ(Picture(CMainDlg::IDC_BIT_RATE_TEXT), 176);
}

struct SnapshotRow {
    const char* name;
    SnapshotFailure result;
    const char* firstLine;   // null: no box
    // May hold "<dir>", which the test replaces with the real folder. The temporary folder's name
    // is not known when the table is built.
    const char* reasonLine;  // the second line of the box
};
void PrintTo(const SnapshotRow& row, std::ostream* os) { *os << row.name; }
class MainDlgSnapshots : public MainDlgTest, public ::testing::WithParamInterface<SnapshotRow> {};
TEST_P(MainDlgSnapshots, NameFromTheClockAndTheBoxOfTheResult) {
    OpenRecording();
    // The result the engine will report: the kind of failure, the file it tried to write and the
    // system's own words. The box names the file's folder, here ".../gone", and not the file.
    doubles.engine->snapshotResult = {GetParam().result, shots.Path() + "/gone/x.jpg", "Read-only file system"};
    doubles.clock->now = 1786184130;  // 2026-08-08 10:15:30 UTC
    platform::ScriptedBoxAnswerer boxes;
    dlg->OnSnapshot();
    ASSERT_EQ(doubles.engine->snapshots.size(), 1u);
    // The name handed to the engine is the folder, a fixed prefix and the clock's time to the
    // second, without an extension.
    EXPECT_EQ(doubles.engine->snapshots[0], shots.Path() + "/QuenloImage-2026-08-08-10-15-30");
    const auto asked = boxes.Asked();
    if (!GetParam().firstLine) {
        EXPECT_TRUE(asked.empty());
        return;
    }
    ASSERT_EQ(asked.size(), 1u);
    // A box of a single line has no newline. find then gives npos, and substr returns the whole
    // text, so the same comparison serves for "Snapshot successful".
    EXPECT_EQ(asked[0].text.substr(0, asked[0].text.find('\n')), GetParam().firstLine);
    if (GetParam().reasonLine) {
        std::string reason = GetParam().reasonLine;
        // 5 is the length of "<dir>". The find must succeed, so a row that gives a reason line has
        // to contain the placeholder.
        reason.replace(reason.find("<dir>"), 5, shots.Path() + "/gone");
        EXPECT_EQ(asked[0].text.substr(asked[0].text.find('\n') + 1), reason);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Table, MainDlgSnapshots,
    ::testing::Values(SnapshotRow{"NothingDisplayedYet", SnapshotFailure::NothingToSave, nullptr, nullptr},
                      SnapshotRow{"Saved", SnapshotFailure::None, "Snapshot successful", nullptr},
                      SnapshotRow{"MissingFolder", SnapshotFailure::MissingFolder,
                                  "Snapshot failed.  The save path does not exist.",
                                  "The folder <dir> does not exist."},
                      SnapshotRow{"NoPermission", SnapshotFailure::NoPermission, "Snapshot failed.",
                                  "No permission to write in <dir>. (Read-only file system)"},
                      SnapshotRow{"NoSpace", SnapshotFailure::NoSpace, "Snapshot failed.",
                                  "There is no space left on the disk of <dir>."},
                      SnapshotRow{"OtherWriteFailure", SnapshotFailure::WriteFailed, "Snapshot failed.",
                                  "The picture could not be written into <dir>. (Read-only file system)"}), ::testing::PrintToStringParamName());

TEST_F(MainDlgTest, ARecordingThatFailsToOpenShowsTheStoppedStateAndWhy) {
    // The kind of failure, the file, the block and a detail. The box below shows the first three.
    // The detail "no valid block" does not appear in it.
    doubles.engine->openResult = {OpenFailure::DamagedRange, "/disk/Records/0001.rec", 17, "no valid block"};
    // Has to be in place before the recording is opened, because the box comes up while
    // OpenFromDisk is still running.
    platform::ScriptedBoxAnswerer boxes;
    OpenRecording();
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text,
              "The recording could not be opened: the recorded range is damaged\n"
              "File: /disk/Records/0001.rec, block 17");
    // A failed opening leaves no half-open state: no engine, an empty path, and the buttons as
    // they are after Stop.
    EXPECT_EQ(dlg->Engine(), nullptr);
    EXPECT_TRUE(dlg->RecPath().empty());
    EXPECT_EQ(Picture(CMainDlg::IDC_PLAY), 152);
    EXPECT_FALSE(Enabled(CMainDlg::IDC_STOP));
}

TEST_F(MainDlgTest, StatusTimerTextsSliderProgressAndPlayPicture) {
    OpenRecording();
    // The text is this count times 8, divided by 1024: 128000 * 8 / 1024 = 1000 kbit/s for one
    // tick.
    doubles.engine->receivedBytes = 128000;
    doubles.engine->decodedFrames = 25;
    doubles.engine->gpsText = "$GPRMC,093530.000,A,2430.0000,N,12115.0000,E,10.0,0.0,080826,,,A*00";
    doubles.gps->fix = true;
    doubles.gps->lat = 24.5;
    doubles.gps->lon = 121.25;
    doubles.gps->kmh = 18.52;
    // SendMessage runs the handler before it returns, so no pumping is needed. The status tick
    // comes last, after the position and the progress it belongs with.
    dlg->SendMessage(WM_REC_POSITION, 500, 1000);
    dlg->SendMessage(WM_SCAN_PROGRESS, 40, 0);
    dlg->SendMessage(platform::WM_TIMER, TIMER_STATUS, 0);
    EXPECT_EQ(doubles.engine->bitRateText, "Bit Rate: 1000 kbit/s");
    EXPECT_EQ(doubles.engine->frameRateText, "25 fps");
    // The number is set right-aligned in ten characters with two decimals, which gives the five
    // leading spaces. The drawn text so keeps its width as the speed changes.
    EXPECT_EQ(doubles.engine->speedText, "     18.52 Km/Hr");
    EXPECT_EQ(doubles.engine->positionText, "24.50000 N 121.25000 E");
    EXPECT_TRUE(doubles.engine->gpsValid);
    ASSERT_EQ(doubles.gps->lines.size(), 1u);
    EXPECT_EQ(doubles.gps->lines[0], doubles.engine->gpsText);
    EXPECT_EQ(doubles.statusTicks, 1) << "the map feed's hook runs each tick";
    EXPECT_EQ(dlg->Slider()->value(), 500);
    EXPECT_EQ(dlg->Progress()->GetPos(), 40);
    EXPECT_TRUE(doubles.engine->seeks.empty()) << "the program's own slider moves do not seek";

    // A total of 0 leaves the slider; no fix: speed and position are not drawn.
    doubles.gps->fix = false;
    dlg->SendMessage(WM_REC_POSITION, 5, 0);
    dlg->SendMessage(platform::WM_TIMER, TIMER_STATUS, 0);
    EXPECT_EQ(dlg->Slider()->value(), 500);
    // The position from the earlier fix is still in the double, but without a fix the engine is
    // told not to draw it.
    EXPECT_FALSE(doubles.engine->gpsValid);
    // The first tick took the byte count and left 0 behind. With no new bytes, the second tick has
    // nothing to show, so the value is per tick and not a running total.
    EXPECT_EQ(doubles.engine->bitRateText, "Bit Rate: 0 kbit/s") << "the counters were taken";

    // Timer 1: while held, the play picture comes back on every second tick.
    dlg->SendMessage(platform::WM_TIMER, TIMER_PLAY_IMAGE, 0);  // clears the flag
    doubles.engine->held = true;
    // The tick before cleared the flag, so this is the one that puts the play picture 152 back.
    // The order of the two ticks decides what is seen here.
    dlg->SendMessage(platform::WM_TIMER, TIMER_PLAY_IMAGE, 0);
    EXPECT_EQ(Picture(CMainDlg::IDC_PLAY), 152);
}

// The engine's threads post to the main dialog through a sink that passes what the dialog acts
// on; the decoder's messages, two for every picture, never wake the interface thread.
TEST(MainDlgEngineMessages, OnlyWhatTheDialogActsOnIsPosted) {
    TestApp();
    // A bare message window that notes the ids it receives, in order. The filter can be tested
    // with it without a dialog.
    struct Counting : platform::MessageWindow {
        std::vector<platform::MessageId> got;
        platform::LResult WindowProc(platform::MessageId message, platform::WParam, platform::LParam) override {
            got.push_back(message);
            return 0;
        }
    } window;
    // The second argument is the dialog's own rule for which messages it wants. Using the same
    // function here keeps the test on the rule the dialog really applies.
    CWindowMessageSink sink(window.Handle(), CMainDlg::ActsOnEngineMessage);
    std::thread engine([&] {
        for (const platform::MessageId message : vistrel::messages::kAll) sink.PostEngineMessage(message, 1, 2);
    });
    // After the join, whatever the sink let through is already queued, so the pumping below sees
    // the complete set.
    engine.join();
    Watchdog watchdog("posted messages", std::chrono::seconds(30));
    while (window.got.size() < 3) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // One more round after the third message. A fourth one that slipped through would be delivered
    // here and spoil the comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.got, (std::vector<platform::MessageId>{WM_REC_POSITION, WM_REC_PLAYBACK_ENDED, WM_SCAN_PROGRESS}));
}

TEST_F(MainDlgTest, PictureCountSwitchPrintsTheCountsSoFarOnEveryStatusTick) {
    OpenRecording();
    doubles.engine->decodedFrames = 25;
    testing::internal::CaptureStderr();
    dlg->SendMessage(platform::WM_TIMER, TIMER_STATUS, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing without the switch";

    ::setenv("VISTREL_TEST_PICTURE_COUNTS", "1", 1);
    // The switch is read while the dialog is constructed: the variable is set just before and
    // removed right after, ahead of OnInitDialog. The new dialog is built before the old one is
    // destroyed by the assignment.
    dlg = std::make_unique<CMainDlg>(doubles.Make());
    ::unsetenv("VISTREL_TEST_PICTURE_COUNTS");
    dlg->OnInitDialog();
    ShowAndWait(*dlg);
    OpenRecording();
    doubles.engine->soundOn = true;
    doubles.engine->decodedFrames = 25;
    testing::internal::CaptureStderr();
    dlg->SendMessage(platform::WM_TIMER, TIMER_STATUS, 0);
    // The tick takes the decoded count, so a new one is supplied for the second tick. The lines
    // print the sum so far, 25 and then 25 + 24 = 49.
    doubles.engine->decodedFrames = 24;
    dlg->SendMessage(platform::WM_TIMER, TIMER_STATUS, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pictures: shown 0 decoded 25 sound 1 pane 789x590\n"
              "pictures: shown 0 decoded 49 sound 1 pane 789x590\n");
}

TEST_F(MainDlgTest, SliderSeeksOnUserActionsOnly) {
    OpenRecording();
    // This is how the program itself moves the slider while playing. If it caused a seek, playback
    // would keep jumping to its own position.
    dlg->Slider()->setValue(300);
    EXPECT_TRUE(doubles.engine->seeks.empty());
    dlg->Slider()->setFocus();
    SendKey(*dlg->Slider(), QEvent::KeyPress, Qt::Key_PageUp);
    ASSERT_EQ(doubles.engine->seeks.size(), 1u);
    // Compared with the slider's position rather than a fixed number, so the check does not depend
    // on the size of a page step.
    EXPECT_EQ(doubles.engine->seeks[0], dlg->Slider()->sliderPosition());
    dlg->Slider()->triggerAction(QAbstractSlider::SliderMove);
    // With tracking on, which is Qt's default, setSliderPosition triggers the SliderMove action as
    // a drag does. The seek therefore goes to the new position, 777.
    dlg->Slider()->setSliderPosition(777);
    EXPECT_EQ(doubles.engine->seeks.back(), 777) << "each drag step seeks";
}

// ---- The card ----

class CardTest : public MainDlgTest {
protected:
    // Makes a folder tree that looks like a card. The caller chooses the spelling of the records
    // folder, and an empty file name leaves that folder without a recording. The returned root
    // still has to be declared as a volume.
    std::string MakeCard(const std::string& name, const std::string& records, const std::string& file) {
        const fs::path root = fs::path(cards.Path()) / name;
        fs::create_directories(root / records);
        if (!file.empty()) std::ofstream(root / records / file) << "x";
        return root.string();
    }
    // A separate folder from the snapshots. It is destroyed after TearDown has closed the dialog,
    // so no card disappears under a running one.
    testsupport::TempDir cards{"mainwin-cards"};
};

TEST_F(CardTest, FindsOnlyARemovableVolumeOver10MiBWithRecFiles) {
    constexpr std::uint64_t MiB = 1 << 20;
    // Exactly 10 MiB is refused: a card has to be larger. The four volumes that must be passed
    // over are declared first and sort first by name, so that the search meets them before the
    // real card.
    volumes.Declare(MakeCard("a-small", "Records", "0001.rec"), platform::VolumeType::Removable, MiB, 10 * MiB);
    volumes.Declare(MakeCard("b-fixed", "Records", "0001.rec"), platform::VolumeType::Fixed, MiB, 512 * MiB);
    volumes.Declare(MakeCard("c-empty", "Records", ""), platform::VolumeType::Removable, MiB, 512 * MiB);
    volumes.Declare(MakeCard("d-other", "Records", "notes.txt"), platform::VolumeType::Removable, MiB, 512 * MiB);
    const std::string card = MakeCard("e-card", "RECORDS", "0001.REC");
    // One byte over the limit is enough. The upper-case folder and extension show that the search
    // ignores case.
    volumes.Declare(card, platform::VolumeType::Removable, MiB, 10 * MiB + 1);
    EXPECT_EQ(dlg->FindCardDrive(), fs::path(card));

    dlg->OpenFromCard();
    // The path keeps the card's own spelling, which matters on a file system that tells upper from
    // lower case.
    EXPECT_EQ(doubles.engine->sourcePath, card + "/RECORDS/0001.REC");
}

TEST_F(CardTest, NoCardSaysSo) {
    // A recording is there, but 10u << 20 is exactly 10 MiB, so the size alone rules this volume
    // out.
    volumes.Declare(MakeCard("small", "Records", "0001.rec"), platform::VolumeType::Removable, 1, 10u << 20);
    platform::ScriptedBoxAnswerer boxes;
    dlg->OpenFromCard();
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, "Please insert CF Card!!");
    EXPECT_EQ(doubles.enginesMade, 0);
}

struct ArrivalRow {
    const char* name;
    platform::VolumeType type;
    // The size of the whole volume, the figure compared with the 10 MiB limit. How much of it is
    // in use plays no part in the table.
    std::uint64_t totalBytes;
    const char* records;  // the Records folder's name as the card spells it
    const char* file;     // empty: no recording
    bool plays;
};
void PrintTo(const ArrivalRow& row, std::ostream* os) { *os << row.name; }
class CardArrival : public CardTest, public ::testing::WithParamInterface<ArrivalRow> {};

// A volume that arrives plays only when "From CF Card" would take it: it looks removable, is
// larger than 10 MiB and holds a recording. Whatever plays is replaced then.
TEST_P(CardArrival, PlaysOnlyACardByTheRulesOfFromCFCard) {
    const ArrivalRow& row = GetParam();
    // Something is already playing, so that a refused arrival can be seen to leave it alone and an
    // accepted one to replace it.
    OpenRecording("/elsewhere/0001.rec");
    const std::string root = MakeCard("arrived", row.records, row.file);
    volumes.SimulateArrival(root, row.type, 1u << 20, row.totalBytes);
    // The watch thread decided and posted; the posted call runs with the events.
    PumpFor(std::chrono::milliseconds(100));
    if (row.plays) {
        // One engine for the recording opened first and one for the card.
        EXPECT_EQ(doubles.enginesMade, 2);
        EXPECT_EQ(dlg->RecPath(), root + "/" + row.records + "/" + row.file);
        EXPECT_EQ(doubles.engine->sourcePath, dlg->RecPath());
    } else {
        EXPECT_EQ(doubles.enginesMade, 1) << "what plays stays";
        EXPECT_EQ(dlg->RecPath(), "/elsewhere/0001.rec");
    }
}
constexpr std::uint64_t kMiB = 1 << 20;
// Each refused row breaks a single rule: the size is exactly at the limit, the type is Fixed in
// spite of 64 GiB, or there is no recording. The playing rows add mixed-case names and a size one
// byte over the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, CardArrival,
    ::testing::Values(
        ArrivalRow{"removable_card_plays", platform::VolumeType::Removable, 512 * kMiB, "records", "0007.Rec", true},
        ArrivalRow{"just_over_10_MiB_plays", platform::VolumeType::Removable, 10 * kMiB + 1, "Records", "0001.rec",
                   true},
        ArrivalRow{"exactly_10_MiB_does_not", platform::VolumeType::Removable, 10 * kMiB, "Records", "0001.rec", false},
        ArrivalRow{"fixed_disk_image_does_not", platform::VolumeType::Fixed, 64ull << 30, "Records", "0001.rec", false},
        ArrivalRow{"card_without_recordings_does_not", platform::VolumeType::Removable, 512 * kMiB, "Records", "",
                   false}),
    [](const ::testing::TestParamInfo<ArrivalRow>& info) { return std::string(info.param.name); });

// A card candidate whose file system never answers (a stopped FUSE daemon): the window comes up,
// "From CF Card" answers within the bound and still finds a card that answers, and the end does
// not wait for the measure, which is still stuck when the window has gone.
TEST(HungVolume, TheWindowComesUpFromCFCardAnswersAndTheEndDoesNotWait) {
    // Covers the whole test, since a dialog that waited for the stuck volume would block in any of
    // the steps below.
    Watchdog watchdog("a window over a hung volume", std::chrono::seconds(60));
    platform::FakeNetworkState network{false};
    platform::ScopedNetworkState networkInPlace{network};
    platform::FakeVolumeService volumes;
    platform::ScopedVolumeService volumesInPlace{volumes};
    testsupport::TempDir cards{"mainwin-hung"};
    const auto makeCard = [&](const char* name) {
        const fs::path root = fs::path(cards.Path()) / name;
        fs::create_directories(root / "Records");
        std::ofstream(root / "Records" / "0001.rec") << "x";
        return root;
    };
    const fs::path hung = makeCard("a-hung");
    volumes.Declare(hung, platform::VolumeType::Removable, 64 * kMiB, 512 * kMiB);
    // From here on, measuring this volume does not return until ReleaseMeasures. It is called
    // before the dialog is built, so even the start has to cope with the stuck volume.
    volumes.HoldMeasures(hung);
    TestServices doubles;
    {
        // Lives in an inner block, so that its destructor runs while the measure is still held.
        // That is what shows the end does not wait.
        CMainDlg dlg(doubles.Make());
        dlg.OnInitDialog();
        ShowAndWait(dlg);
        EXPECT_TRUE(dlg.isVisible());
        {
            platform::ScriptedBoxAnswerer boxes;
            dlg.OpenFromCard();
            ASSERT_EQ(boxes.Asked().size(), 1u);
            // A volume that has not answered within the bound counts as no card, so the user gets
            // the ordinary message and not a frozen window.
            EXPECT_EQ(boxes.Asked()[0].text, "Please insert CF Card!!");
        }
        EXPECT_GE(volumes.HeldMeasuresWaiting(), 1) << "the measure is still stuck in the file system";
        const fs::path good = makeCard("b-good");
        volumes.Declare(good, platform::VolumeType::Removable, 64 * kMiB, 512 * kMiB);
        dlg.OpenFromCard();
        // The second card is found although the first is still stuck, so one silent volume does
        // not hold back the others.
        EXPECT_EQ(dlg.RecPath(), (good / "Records" / "0001.rec").string());
        dlg.EndDialog(IDOK);
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
    EXPECT_GE(volumes.HeldMeasuresWaiting(), 1) << "the window went without waiting for the measures";
    // Lets the held measures finish while the fake volume service still exists. It comes after the
    // check above, which needs them to be stuck.
    volumes.ReleaseMeasures();
}

}  // namespace
