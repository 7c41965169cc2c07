// The main dialog with the pieces it owns or hands on: the recordings browser, the card-tools
// window, the backup job's window, the update check's end of the run, a card's arrival reported
// from another thread, and the map viewer button. Seams replaced by doubles, Qt offscreen.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QScreen>
#include <QSlider>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CMainDlg.h"
#include "MainMessages.h"
#include "MainTestDoubles.h"
#include "browse/CRecordingBrowser.h"
#include "controls/CColorListCtrl.h"
#include "controls/CPercentProgressCtrl.h"
#include "controls/CSkinButton.h"
#include "engine/EngineHost.h"
#include "engine/EngineValues.h"
#include "platform/FakeVolumeService.h"
#include "platform/MessageBox.h"
#include "platform/NetworkState.h"
#include "qttest/TestApp.h"
#include "settings/AppSettings.h"
#include "testsupport/TempDir.h"
#include "testsupport/Watchdog.h"
#include "update/UpdateCheck.h"
#include "utility/CUtilityDlg.h"

using namespace qttest;
using testsupport::Watchdog;

namespace fs = std::filesystem;

namespace {

// Runs during static initialization, before a fixture or test body makes a widget, because Qt
// needs its application object first. The comma operator drops the call's result and leaves true
// to initialise the constant.
const bool appReady = (TestApp(), true);

// Delivers events on the calling thread until the condition holds, and gives up with false after
// 20 seconds. The condition is tested before the first pump, so one that holds already returns at
// once with no event delivered.
template <typename Done>
bool PumpUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // The 5 ms is an upper bound, not a wait: processEvents returns as soon as nothing is
        // pending. The sleep after it keeps the loop from spinning while another thread does its
        // work.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

constexpr std::uint64_t MiB = 1 << 20;

// Holds the doubles and one shown dialog. The member order matters: the fake network and volume
// services are in place before the dialog is built in SetUp, and they are still there when
// TearDown destroys it.
class WiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // theSettings is global and outlives the test, so its card path is kept here and put back
        // in TearDown. The marker text lets a test tell "not written" from "written with some
        // path".
        savedCFPath = theSettings.m_strCFPath;
        theSettings.m_strCFPath = "untouched";
        dlg = std::make_unique<CMainDlg>(doubles.Make());
        dlg->OnInitDialog();
        ShowAndWait(*dlg);
    }
    void TearDown() override {
        // The dialog goes first, while its doubles still exist. The setting is restored after
        // that, so nothing the dialog does on its way out can overwrite the restored value.
        dlg.reset();
        theSettings.m_strCFPath = savedCFPath;
    }
    // A folder with a REC file in its Records folder, declared as a volume of `type`.
    fs::path MakeVolume(const std::string& name, platform::VolumeType type) {
        const fs::path root = fs::path(folders.Path()) / name;
        fs::create_directories(root / "Records");
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before the volume is declared.
        std::ofstream(root / "Records" / "0001.rec") << "x";
        // The last number is the total size. 512 MiB is well above the 10 MiB a card has to
        // exceed, so with the type Removable this volume passes as a card.
        volumes.Declare(root, type, 64 * MiB, 512 * MiB);
        return root;
    }
    // A real left click in the middle of a button.
    void Press(int id) {
        CSkinButton& button = *dlg->Button(id);
        // For a 49 x 24 button this is the point (24, 11). Press and release both land there,
        // inside the button, which is what makes the pair a click.
        const QPoint middle = button.rect().center();
        SendMouse(button, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
        // On a release the button is named as the cause but is no longer among those held down,
        // hence LeftButton followed by NoButton.
        SendMouse(button, QEvent::MouseButtonRelease, middle, Qt::LeftButton, Qt::NoButton);
    }
    // Goes through the file dialog's double, so the answer must be set before the call. The path
    // need not exist: several tests open "/disk/Records/0001.rec" without making it, since the
    // engine is a double too.
    void Open(const fs::path& file) {
        doubles.chooser->answer = file.string();
        dlg->OpenFromDisk();
    }

    Watchdog watchdog{"main dialog wiring test"};
    // Offline from the start, so the fixture's own dialog starts no update check.
    platform::FakeNetworkState network{false};
    platform::ScopedNetworkState networkInPlace{network};
    testsupport::TempDir folders{"mainwin-wiring"};
    platform::FakeVolumeService volumes;
    platform::ScopedVolumeService volumesInPlace{volumes};
    TestServices doubles;
    std::unique_ptr<CMainDlg> dlg;
    std::string savedCFPath;
};

// ---- Browsing ----

TEST_F(WiringTest, TheBrowserIsTheEnginesSegmentViewAndStopClearsItsRowsWaitingOrShown) {
    Open("/disk/Records/0001.rec");
    ASSERT_NE(dlg->Browser(), nullptr);
    // The cast turns the browser pointer into a pointer to its interface base, so that both sides
    // compare the same subobject address.
    EXPECT_EQ(doubles.segmentView, static_cast<ISegmentListView*>(dlg->Browser()));
    EXPECT_TRUE(dlg->HasEngine());
    EXPECT_TRUE(dlg->IsEngineRunning());

    SegmentRowTexts row{};
    row[0] = "1";
    dlg->Browser()->AddSegmentRow(SEGMENT_IMAGE_RANGE, row);
    // Moves the first row into the list. The second row is added after the flush and stays
    // pending, so the count of 2 covers both places that Stop has to clear.
    dlg->Browser()->FlushPendingRows();
    dlg->Browser()->AddSegmentRow(SEGMENT_IMAGE_SEGMENT, row);
    ASSERT_EQ(dlg->Browser()->GetSegmentRowCount(), 2) << "one shown, one waiting for the list";

    dlg->OnStop();
    EXPECT_EQ(dlg->Browser()->GetSegmentRowCount(), 0);
    EXPECT_FALSE(dlg->HasEngine());
    // The waiting row must not come back on the list's next batch.
    QCoreApplication::processEvents();
    // Gives a batch timer armed before Stop time to expire. The processEvents call after the sleep
    // is the one that would deliver it and bring the row back.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg->RecordsList()->topLevelItemCount(), 0);
}

TEST_F(WiringTest, TheListsContextMenuIsTheBrowsersAndScanProgressReachesTheBar) {
    Open("/disk/Records/0001.rec");
    std::vector<BrowseMenuItem> offered;
    // Takes the place of the popup menu, which would otherwise wait for a user, and copies the
    // offered items out for the comparison below.
    dlg->Browser()->SetMenuChooser([&](const std::vector<BrowseMenuItem>& items, QPoint) {
        offered = items;
        return 0;
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), dlg->RecordsList()->mapToGlobal(QPoint(10, 10)));
    // Sent to the viewport, since in a Qt scroll area that is the widget under the pointer and the
    // one that gets its context menu events.
    QCoreApplication::sendEvent(dlg->RecordsList()->viewport(), &click);
    ASSERT_FALSE(offered.empty()) << "a right click on the list opens the browser's menu";
    // The expected items come from the browser's own static function, so this checks that the
    // click is routed to the browser and not what the menu contains.
    EXPECT_EQ(offered, CRecordingBrowser::ListMenu(false, BROWSE_NO_INDEX));

    // Post only queues the message, so the bar changes once events are pumped. SendMessage would
    // have handled it on the spot.
    dlg->Handle().Post(WM_SCAN_PROGRESS, 42, 0);
    ASSERT_TRUE(PumpUntil([&] { return dlg->Progress()->GetPos() == 42; }));
}

// ---- Card tools ----

TEST_F(WiringTest, TheCardToolsWindowGetsTheCardRootOnItsFirstShowingAndAtOnceAfter) {
    EXPECT_EQ(dlg->UtilityDlg(), nullptr) << "made at the first press of its button";

    const fs::path first = MakeVolume("card-a", platform::VolumeType::Removable);
    Open(first / "Records" / "0001.rec");
    EXPECT_EQ(dlg->UtilityDlg(), nullptr);
    EXPECT_EQ(theSettings.m_strCFPath, "untouched") << "never shown: nothing handed over";

    Press(CMainDlg::IDC_CARD_TOOLS);
    ASSERT_NE(dlg->UtilityDlg(), nullptr);
    ASSERT_TRUE(dlg->UtilityDlg()->isVisible());
    const QRect screen = dlg->screen()->geometry();
    // Allows two pixels in total over both axes, because halving even and odd sizes to find the
    // centres can round by a pixel in each direction.
    EXPECT_LE((dlg->UtilityDlg()->frameGeometry().center() - screen.center()).manhattanLength(), 2) << "centred";
    // The pages get the volume's root and not the folder of the recording: opening
    // card-a/Records/0001.rec gives card-a.
    EXPECT_EQ(dlg->UtilityDlg()->m_pageFormat.CardRoot(), first);
    EXPECT_EQ(dlg->UtilityDlg()->m_pageSystemSet.CardRoot(), first);
    EXPECT_EQ(dlg->UtilityDlg()->m_pageCardSet.CardRoot(), first);
    EXPECT_EQ(theSettings.m_strCFPath, first.string());

    // Shown once: a later card is handed over as it is opened; a fixed disk changes nothing.
    const fs::path second = MakeVolume("card-b", platform::VolumeType::Removable);
    Open(second / "Records" / "0001.rec");
    EXPECT_EQ(dlg->UtilityDlg()->m_pageCardSet.CardRoot(), second);
    EXPECT_EQ(theSettings.m_strCFPath, second.string());
    const fs::path disk = MakeVolume("disk", platform::VolumeType::Fixed);
    Open(disk / "Records" / "0001.rec");
    // Still the second card. The recording on the fixed volume did open, but its root is passed
    // neither to the page nor to the setting.
    EXPECT_EQ(dlg->UtilityDlg()->m_pageCardSet.CardRoot(), second);
    EXPECT_EQ(theSettings.m_strCFPath, second.string());

    dlg->UtilityDlg()->hide();
    Press(CMainDlg::IDC_CARD_TOOLS);
    EXPECT_TRUE(dlg->UtilityDlg()->isVisible()) << "later presses show it again";
}

TEST_F(WiringTest, BeforeAFormatTheCardsRecordingAndExportEndOnlyWhenTheUserAgrees) {
    const fs::path card = MakeVolume("card", platform::VolumeType::Removable);
    const fs::path other = MakeVolume("other", platform::VolumeType::Removable);
    Open(card / "Records" / "0001.rec");
    Press(CMainDlg::IDC_CARD_TOOLS);
    // releaseCard is the callback the card tools window asks before it formats a card. True lets
    // the format go on, false stops it. The callback has to be set before it can be called below.
    ASSERT_TRUE(dlg->UtilityDlg()->releaseCard);

    EXPECT_TRUE(dlg->UtilityDlg()->releaseCard(other)) << "another card: nothing of it in use";
    EXPECT_TRUE(dlg->HasEngine());

    // With an export running, the answer decides. On "no" the question is put once, false comes
    // back and the engine lives on. On "yes" the engine is destroyed and the recording's path
    // emptied before true is returned.
    doubles.engine->exportRunning = true;
    doubles.engine->endExportAnswer = false;
    EXPECT_FALSE(dlg->UtilityDlg()->releaseCard(card)) << "the user keeps the export: no format";
    EXPECT_EQ(doubles.engine->exportQuestions, 1);
    EXPECT_TRUE(dlg->HasEngine());
    EXPECT_FALSE(doubles.engine->destroyed);

    doubles.engine->endExportAnswer = true;
    EXPECT_TRUE(dlg->UtilityDlg()->releaseCard(card));
    EXPECT_FALSE(dlg->HasEngine()) << "playback and its scan closed before the wipe";
    EXPECT_TRUE(doubles.engine->destroyed);
    EXPECT_TRUE(dlg->RecPath().empty());
}

// ---- Backup ----

TEST_F(WiringTest, TheBackupButtonShowsTheJobsWindowOnlyWhileARecordingIsOpen) {
    EXPECT_FALSE(dlg->Button(CMainDlg::IDC_BACKUP)->isEnabled());
    // Calls the handler directly, past the disabled button, to show that the handler itself does
    // nothing without a recording.
    dlg->OnBackup();
    EXPECT_EQ(doubles.engine->backupShows, 0);
    Open("/disk/Records/0001.rec");
    ASSERT_TRUE(dlg->Button(CMainDlg::IDC_BACKUP)->isEnabled());
    Press(CMainDlg::IDC_BACKUP);
    EXPECT_EQ(doubles.engine->backupShows, 1);
    dlg->OnStop();
    EXPECT_FALSE(dlg->Button(CMainDlg::IDC_BACKUP)->isEnabled());
}

struct LeaveCase {
    const char* name;
    bool userEnds;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const LeaveCase& row, std::ostream* os) { *os << row.name; }

class LeavingDuringExport : public WiringTest, public ::testing::WithParamInterface<LeaveCase> {};

// Runs three ways of leaving a recording, once with a user who ends the export and once with one
// who keeps it. In each case the question must be put exactly once.
TEST_P(LeavingDuringExport, StopAnotherRecordingAndAnArrivingCardAskFirst) {
    const bool userEnds = GetParam().userEnds;
    const fs::path card = MakeVolume("arriving", platform::VolumeType::Removable);
    struct Action {
        const char* what;
        std::function<void()> run;
    };
    const Action actions[] = {
        {"Stop", [&] { dlg->OnStop(); }},
        {"another recording", [&] { Open("/disk/Records/0002.rec"); }},
        {"a card's arrival", [&] { dlg->OnCardArrival(card / "Records" / "0001.rec"); }},
    };
    for (const Action& action : actions) {
        // Starts each action from the same open recording. The previous pass has switched
        // exportRunning off, so this opening asks nothing itself.
        Open("/disk/Records/0001.rec");
        const int made = doubles.enginesMade;
        doubles.engine->exportRunning = true;
        doubles.engine->endExportAnswer = userEnds;
        // The counter lives in the double and carries over from one action to the next, so it is
        // zeroed just before the action under test.
        doubles.engine->exportQuestions = 0;
        action.run();
        EXPECT_EQ(doubles.engine->exportQuestions, 1) << action.what;
        if (userEnds) {
            // After Stop the path is empty, otherwise it is that of 0002.rec or of the card's
            // file. Not being 0001.rec covers the three outcomes.
            EXPECT_NE(dlg->RecPath(), "/disk/Records/0001.rec") << action.what;
        } else {
            EXPECT_EQ(dlg->RecPath(), "/disk/Records/0001.rec") << action.what << ": the export keeps its recording";
            EXPECT_EQ(doubles.enginesMade, made) << action.what;
            EXPECT_TRUE(dlg->HasEngine()) << action.what;
        }
        doubles.engine->exportRunning = false;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LeavingDuringExport,
                         ::testing::Values(LeaveCase{"user_ends_the_export", true},
                                           LeaveCase{"user_keeps_the_export", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Update check ----

TEST_F(WiringTest, TheUpdateCheckEndsTheModalRunWithItsCode) {
    network.SetConnected(true);
    // The fixture's dialog was built offline, so a second dialog with its own doubles is needed to
    // see a check being made.
    TestServices connected;
    CMainDlg other(connected.Make());
    other.OnInitDialog();
    ASSERT_TRUE(connected.endMainRun);
    // The run is ended before it begins. The code is kept, and DoModal returns it at once instead
    // of waiting for events.
    connected.endMainRun(IDCANCEL);
    EXPECT_EQ(other.DoModal(), IDCANCEL);
    EXPECT_EQ(connected.updates->cancels, 1);
}

TEST_F(WiringTest, ProductionMakesTheRealUpdateCheckForItsAddressOnly) {
    // Without arguments there is no address, and the factory function stays empty. That empty
    // function is how the dialog's services say that there is no update check.
    EXPECT_FALSE(ProductionServices().makeUpdateCheck) << "no address, no check";
    MainDlgServices services =
        ProductionServices({"VistrelDravik", "1.2", "http://127.0.0.1:9/zol/update/Update.ini", folders.Path() + "/"});
    ASSERT_TRUE(services.makeUpdateCheck);
    // The check is made but not started, so the test sends nothing over the network.
    std::unique_ptr<IUpdateCheck> check = services.makeUpdateCheck([](int) {});
    EXPECT_NE(dynamic_cast<UpdateCheck*>(check.get()), nullptr);
}

// ---- A card's arrival ----

TEST_F(WiringTest, ACardReportedOnTheWatchThreadPlaysOnTheInterfaceThread) {
    const fs::path root = fs::path(folders.Path()) / "inserted";
    fs::create_directories(root / "RECORDS");
    std::ofstream(root / "RECORDS" / "0003.REC") << "x";
    // By the time this returns, the arrival has been looked at on the watch thread and a call
    // posted. The interface thread has not processed events since, which is why the count on the
    // next line is still 0.
    volumes.SimulateArrival(root, platform::VolumeType::Removable, 64 * MiB, 512 * MiB);
    EXPECT_EQ(doubles.enginesMade, 0) << "the watch thread only posts";
    ASSERT_TRUE(PumpUntil([&] { return doubles.enginesMade == 1; }));
    EXPECT_EQ(dlg->RecPath(), (root / "RECORDS" / "0003.REC").string());
}

// ---- Map viewer ----

TEST_F(WiringTest, TheMapButtonOpensTheViewerAndSeeksStartANewTrack) {
    Press(CMainDlg::IDC_MAP_VIEWER);
    EXPECT_EQ(doubles.mapViewerOwner, dlg.get());
    Open("/disk/Records/0001.rec");
    // Read after opening, so that a restart of the track made by the opening itself is not counted
    // with the two below.
    const int before = doubles.trackRestarts;
    // triggerAction goes the way of a user's page step, which the dialog takes as a seek. A plain
    // setValue would not do.
    dlg->Slider()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(doubles.trackRestarts, before + 1) << "a slider seek";
    doubles.engine->running = false;
    dlg->OnPlay();
    EXPECT_EQ(doubles.trackRestarts, before + 2) << "a restart";
}

}  // namespace

namespace {

// ---- The engine's reasons ----

struct EndRow {
    const char* name;
    // Sent as the message's first parameter, separately from the report in `kept`, so a row can
    // make the two disagree.
    ReaderEnd reason;
    const char* box;  // nullptr: no box
    // What the engine kept of the end: the file (and block) where it ended.
    ReaderEndReport kept;
};

void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }

class PlaybackEnds : public WiringTest, public ::testing::WithParamInterface<EndRow> {};

TEST_P(PlaybackEnds, AnEndByItselfShowsTheEnginesReason) {
    Open("/disk/Records/0001.rec");
    platform::ScriptedBoxAnswerer boxes;
    // Rows that give no report leave a default one here, and their expected text has no "File:"
    // line.
    doubles.engine->readerEnd = GetParam().kept;
    dlg->Handle().Post(WM_REC_PLAYBACK_ENDED, static_cast<platform::WParam>(GetParam().reason), 1234);
    // A marker behind the message under test. Posted messages arrive in order, so once the bar
    // shows 7 the end has been handled. The rows without a box have nothing else to wait for.
    dlg->Handle().Post(WM_SCAN_PROGRESS, 7, 0);
    ASSERT_TRUE(PumpUntil([&] { return dlg->Progress()->GetPos() == 7; }));
    if (!GetParam().box) {
        EXPECT_TRUE(boxes.Asked().empty());
        return;
    }
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, GetParam().box);
}

// The file is named when the kept report is of the same end as the message: block 1234 matches
// 1234, while 17 does not. A block of -1 leaves the block out, and 77 adds ", block 77". Stopped
// and the unknown value 99 show no box.
INSTANTIATE_TEST_SUITE_P(
    Table, PlaybackEnds,
    ::testing::Values(EndRow{"ring_unreadable", ReaderEnd::RingUnreadable,
                             "Playback stopped at block 1234 of the recording: no file of the recording can be read "
                             "any more."},
                      EndRow{"file_vanished", ReaderEnd::FileVanished,
                             "Playback stopped at block 1234 of the recording: a file of the recording could not be "
                             "opened (was the card taken out?)."},
                      EndRow{"damaged", ReaderEnd::DamagedBeyondReading,
                             "Playback stopped at block 1234 of the recording: the recording is damaged here and "
                             "cannot be read further."},
                      EndRow{"file_vanished_names_the_file",
                             ReaderEnd::FileVanished,
                             "Playback stopped at block 1234 of the recording: a file of the recording could not be "
                             "opened (was the card taken out?).\nFile: /disk/Records/00030005.rec",
                             {ReaderEnd::FileVanished, 1234, "/disk/Records/00030005.rec", -1}},
                      EndRow{"damaged_names_the_file_and_block",
                             ReaderEnd::DamagedBeyondReading,
                             "Playback stopped at block 1234 of the recording: the recording is damaged here and "
                             "cannot be read further.\nFile: /disk/Records/00020005.rec, block 77",
                             {ReaderEnd::DamagedBeyondReading, 1234, "/disk/Records/00020005.rec", 77}},
                      // The engine's report is of another end (a later one): its file is not named.
                      EndRow{"another_end_kept",
                             ReaderEnd::FileVanished,
                             "Playback stopped at block 1234 of the recording: a file of the recording could not be "
                             "opened (was the card taken out?).",
                             {ReaderEnd::FileVanished, 17, "/disk/Records/00030005.rec", -1}},
                      EndRow{"stopped_needs_no_word", ReaderEnd::Stopped, nullptr},
                      EndRow{"unknown_number", static_cast<ReaderEnd>(99), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
