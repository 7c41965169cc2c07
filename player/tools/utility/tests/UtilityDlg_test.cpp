/*
 * Drives the utility dialog and its four pages without a user. A fixture builds a program folder
 * and a card folder in a temporary directory and declares both as volumes, so a test decides
 * whether the card counts as removable or as part of the system. Scripted answers stand in for
 * message boxes and the folder chooser, and the page handlers are called directly. The checks then
 * read the status text, the boxes asked, the settings and the files left on the card. The settings
 * and the language state are global, so a fixture has to exist before the dialog is built. A
 * format goes on after its handler returns, so tests of a running format wait with the event loop
 * turning before they look at the card.
 */
#include "CUtilityDlg.h"
#include "UtilityTestSupport.h"
#include "platform/MessageBox.h"
#include "settings/AppSettings.h"
#include "settings/LanguageTable.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>

using namespace utilitytest;
using platform::BoxAnswer;
using platform::ScriptedBoxAnswerer;
using platform::VolumeType;

namespace {

// Passed to the dialogs as the length of a record file, to keep a real format short. The fixture's
// free space and the expected file size are worked out from the same constant, so the three stay
// in step.
constexpr std::int32_t kSmallFileBlocks = 2 * FORMAT_CHUNK_BLOCKS;
// Being 64 bits wide, it makes products such as the reserve in bytes come out in 64 bits.
constexpr std::uint64_t MiB = 1u << 20;

// A program folder, a card and the volumes that declare them, with English as the language.
struct Fixture {
    // The members are already built when this body runs, so the test's volume service is in place
    // before the settings are initialised. The language reset and the system language come before
    // Init as well.
    explicit Fixture(VolumeType cardType = VolumeType::Removable, bool cardIsSystem = false, int files = 2) {
        ResetLanguageState();
        SetSystemLanguageProvider([] { return LangId(1033); });
        WriteProgramFolder(Program());
        fs::create_directories(Card());
        WriteSentinel(Card());
        // The settings are one global object. Starting from a fresh one keeps a card root or
        // picture folder set by an earlier test out of this one.
        theSettings = CAppSettings();
        theSettings.Init(Program().string() + "/");
        theSettings.m_strCFPath.clear();
        // Free space for `files` records: the reserve, the records at 8224 bytes a block, and 1
        // MiB to spare. With the default of 2 files the records take 2 * 2 * FORMAT_CHUNK_BLOCKS
        // blocks, and the format test expects exactly two files from it. The cast comes before the
        // multiplication so that the product cannot overflow 32 bits.
        const std::uint64_t freeBytes =
            FORMAT_RESERVE_MIB * MiB + static_cast<std::uint64_t>(files) * kSmallFileBlocks * 8224 + MiB;
        volumes.Declare(Card(), cardType, cardIsSystem, freeBytes);
        // A mount root of its own beside the card's, fixed and on the system disk. Tests also use
        // this folder as a root that must be refused.
        volumes.Declare(dir / "program", VolumeType::Fixed, true, 1u << 30);
    }
    fs::path Program() const { return dir / "program"; }
    fs::path Card() const { return dir / "card"; }
    testsupport::TempDir dir;
    TestVolumes volumes;
    // Declared after `volumes`, which it refers to, so it is destroyed first. `dir` comes before
    // both and therefore outlives them.
    platform::ScopedVolumeService scope{volumes};
};

// Turns the event loop between polls, at most 20 ms at a time, so that work queued for this thread
// can go on; a plain sleep would hold it up. The condition is tested before the clock, so one that
// already holds returns true whatever `ms` is. False means that the time ran out.
bool WaitUntil(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The result of save() is dropped, so a picture that cannot be written does not fail a test.
void SavePicture(QWidget& widget, const std::string& name) {
    widget.grab().save(QString::fromStdString(std::string(VISTREL_BINARY_DIR) + "/utility-" + name + ".png"));
}

TEST(UtilityWindow, FirstOpenShowsTheFormatPageAndClicksSwitchPages) {
    Fixture fx;
    CUtilityDlg dlg(kSmallFileBlocks);
    dlg.show();
    EXPECT_TRUE(dlg.m_pageFormat.isVisible());
    EXPECT_FALSE(dlg.m_pageSystemSet.isVisible());
    EXPECT_EQ(dlg.Caption(), "CF Format");
    EXPECT_EQ(dlg.windowTitle(), "The Utility");
    EXPECT_EQ(dlg.PageList()->Selected(), -1);  // no row highlighted before a click
    SavePicture(dlg, "format");

    // The row handed to the click handler, and the page and caption expected afterwards.
    struct Click {
        int item;
        QWidget* page;
        const char* caption;
    };
    // The order matters: one dialog goes through the rows and keeps its state between them. Items
    // -1 and 4 expect the version page because item 3 opened it just before.
    const Click clicks[] = {{2, &dlg.m_pageSystemSet, "System Set"},
                            {1, &dlg.m_pageCardSet, "CF Card Set"},
                            {3, &dlg.m_pageVersion, "Version Infor"},
                            {-1, &dlg.m_pageVersion, "Version Infor"},  // below the items: nothing changes
                            {4, &dlg.m_pageVersion, "Version Infor"}};
    for (const Click& click : clicks) {
        dlg.OnPageListClick(click.item);
        EXPECT_TRUE(click.page->isVisible()) << click.item;
        EXPECT_EQ(dlg.Caption(), click.caption) << click.item;
        int visible = 0;
        // The pages are brought to their common base so that the list has a single element type.
        // Counting the visible ones catches an old page left showing together with the new one.
        for (QWidget* page : {static_cast<QWidget*>(&dlg.m_pageFormat), static_cast<QWidget*>(&dlg.m_pageSystemSet),
                              static_cast<QWidget*>(&dlg.m_pageCardSet), static_cast<QWidget*>(&dlg.m_pageVersion)})
            visible += page->isVisible() ? 1 : 0;
        EXPECT_EQ(visible, 1);
        if (click.item == 2) SavePicture(dlg, "system");
        if (click.item == 1) SavePicture(dlg, "cardset");
    }
    SavePicture(dlg, "version");
    EXPECT_NE(dlg.m_pageVersion.Text().indexOf("Nevrato Version: AP-T38K 1.00.002"), -1);
    EXPECT_NE(dlg.m_pageVersion.Text().indexOf("Date: 2009-12-29"), -1);
}

TEST(UtilityWindow, CloseAndReopenKeepPageAndRoot) {
    Fixture fx;
    CUtilityDlg dlg(kSmallFileBlocks);
    dlg.show();
    // Unlike SetCardPath on a single page, this hands the root to the three card pages and to the
    // settings, which the checks below confirm after the window has been closed and shown again.
    dlg.GiveCardRoot(fx.Card());
    dlg.OnPageListClick(1);
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
    dlg.show();
    EXPECT_TRUE(dlg.m_pageCardSet.isVisible());
    EXPECT_EQ(dlg.Caption(), "CF Card Set");
    EXPECT_EQ(dlg.m_pageFormat.CardRoot(), fx.Card());
    EXPECT_EQ(dlg.m_pageCardSet.CardRoot(), fx.Card());
    EXPECT_EQ(dlg.m_pageSystemSet.CardRoot(), fx.Card());
    EXPECT_EQ(theSettings.m_strCFPath, fx.Card().string());
}

TEST(UtilityWindow, EnterAndEscapeInsideAPageKeepTheWindowOpen) {
    Fixture fx;
    CUtilityDlg dlg(kSmallFileBlocks);
    dlg.show();
    dlg.OnPageListClick(1);
    QWidget* control = dlg.m_pageCardSet.RateList();
    // Qt passes a key press that a widget ignores on to its parents, so a key meant for a control
    // could reach the dialog and end it. sendEvent delivers at once, so visibility can be checked
    // right after it.
    for (int key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(control, &press);
        EXPECT_TRUE(dlg.isVisible()) << key;
    }
    // On the page list, Escape ends the window as a dialog would: it is only hidden.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dlg.PageList(), &escape);
    EXPECT_FALSE(dlg.isVisible());
}

// Formats the fixture's card through the page, answering the confirmation with OK, and checks
// the card the format leaves.
void FormatAndCheck(Fixture& fx) {
    CUtilityDlg dlg(kSmallFileBlocks);
    dlg.show();
    dlg.GiveCardRoot(fx.Card());
    std::vector<fs::path> released;
    // The owner's chance to let go of the card before the wipe. True lets the format go on; the
    // ExportNotEnded row shows that false stops it even after OK. The roots are collected to prove
    // a single call, made with the card's own root.
    dlg.releaseCard = [&](const fs::path& root) {
        released.push_back(root);
        return true;
    };
    // Has to be in place before OnFormat, which asks its question before it returns.
    ScriptedBoxAnswerer answers({BoxAnswer::Ok});
    dlg.m_pageFormat.OnFormat();
    EXPECT_TRUE(dlg.m_pageFormat.IsFormatting());
    EXPECT_EQ(dlg.m_pageFormat.StatusText(), "Formatting");
    // A hand-over during the format is refused: the format keeps its card, no page and no
    // setting takes the new root.
    EXPECT_FALSE(dlg.GiveCardRoot(fx.Program()));
    EXPECT_EQ(dlg.m_pageCardSet.CardRoot(), fx.Card());
    EXPECT_EQ(theSettings.m_strCFPath, fx.Card().string());
    // An assertion rather than an expectation: the checks below would otherwise read a card that
    // is still being written.
    ASSERT_TRUE(WaitUntil([&] { return !dlg.m_pageFormat.IsFormatting(); }));
    dlg.m_pageFormat.WaitForProcedure();

    EXPECT_EQ(dlg.m_pageFormat.StatusText(), "Successful Format 2 Files");
    EXPECT_EQ(released, std::vector<fs::path>{fx.Card()});
    ASSERT_EQ(answers.Asked().size(), 1u);
    const std::string question = answers.Asked()[0].text;
    EXPECT_NE(question.find("Click 'YES'to continue"), std::string::npos);
    EXPECT_NE(question.find("Everything on this card will be deleted"), std::string::npos);
    // The question shows the resolved path, which differs from the fixture's if the temporary
    // folder is reached through a link.
    EXPECT_NE(question.find(fs::weakly_canonical(fx.Card()).string()), std::string::npos) << question;
    // The old content must be gone while the folder itself stays, since it may be a mount point.
    EXPECT_FALSE(SentinelKept(fx.Card()));
    EXPECT_TRUE(fs::is_directory(fx.Card()));
    const std::vector<std::string> tree = Tree(fx.Card());
    // Tree() ends folders with a slash, so "Updates/" has to be a folder and the others files.
    for (const char* want : {"System/Programs/RecRate", "System/Programs/Updates/", "Vistrel/Map/Map",
                             "Vistrel/VistrelUpdate", "Records/00010002.rec", "Records/00020002.rec"})
        EXPECT_NE(std::find(tree.begin(), tree.end(), want), tree.end()) << want;
    for (const std::string& entry : tree) EXPECT_EQ(entry.find(".TMP"), std::string::npos) << entry;
    // Widened before multiplying: 2 * FORMAT_CHUNK_BLOCKS blocks of 8224 bytes.
    EXPECT_EQ(fs::file_size(fx.Card() / "Records/00010002.rec"), std::uintmax_t(kSmallFileBlocks) * 8224);
    EXPECT_TRUE(dlg.m_pageFormat.isEnabled());
    EXPECT_EQ(dlg.m_pageFormat.Progress()->GetPos(), 10000);
}

TEST(CardFormatPage, FormatsARemovableCardIntoTheRecorderLayout) {
    Fixture fx;
    FormatAndCheck(fx);
}

// The same on a file system of its own mounted at the card's folder, so the wipe meets a real
// mount root.
TEST(CardFormatPage, FormatsAMountedFileSystem) {
    Fixture fx;
    // The fixture has already written a sentinel here. Mounting over it would merely hide it, and
    // it would come back after the unmount.
    fs::remove_all(fx.Card());
    fs::create_directories(fx.Card());
    const std::string mount = "mount -t tmpfs -o size=96m vistrel-card " + fx.Card().string() + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    // Written after the mount so that it lies on the new file system, where the wipe has to remove
    // it.
    WriteSentinel(fx.Card());
    FormatAndCheck(fx);
    // Reached even if an assertion inside FormatAndCheck fails, because that leaves the helper and
    // not this test. The unmount must come before the fixture removes its temporary folder.
    EXPECT_EQ(std::system(("umount " + fx.Card().string()).c_str()), 0);
}

// One reason for a format not to start, with the words the user must be shown.
struct SafetyRow {
    const char* name;
    VolumeType cardType;
    bool cardIsSystem;
    bool programOnCard;
    bool removeMapPackage;
    BoxAnswer answer;
    bool ownerDeclines;
    const char* says;  // a piece of the status text or of a box
};

// GoogleTest picks this up to print a parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const SafetyRow& row, std::ostream* os) { *os << row.name; }

// Each row departs from the case that would succeed in one point, so a refusal can be put down to
// that point. The last two rows get as far as the question and are stopped by the answer or by the
// owner.
const SafetyRow kSafetyRows[] = {
    {"FixedVolume", VolumeType::Fixed, false, false, false, BoxAnswer::Ok, false, "not on a removable volume"},
    {"SystemDisk", VolumeType::Removable, true, false, false, BoxAnswer::Ok, false, "part of the system disk"},
    {"ProgramFolderVolume", VolumeType::Removable, false, true, false, BoxAnswer::Ok, false,
     "holds the program's own folder"},
    {"MissingPackage", VolumeType::Removable, false, false, true, BoxAnswer::Ok, false, "MAP V1.0.QVX"},
    {"Cancel", VolumeType::Removable, false, false, false, BoxAnswer::Cancel, false,
     "Everything on this card will be deleted"},
    {"ExportNotEnded", VolumeType::Removable, false, false, false, BoxAnswer::Ok, true,
     "Everything on this card will be deleted"},
};

class CardFormatSafety : public ::testing::TestWithParam<SafetyRow> {};

TEST_P(CardFormatSafety, LeavesTheVolumeUntouchedAndSaysWhy) {
    const SafetyRow& row = GetParam();
    Fixture fx(row.cardType, row.cardIsSystem);
    // The copy on the card is a complete program folder, so missing packages cannot be the cause
    // of the refusal. The setting is changed before the dialog is built.
    if (row.programOnCard) {
        fs::create_directories(fx.Card() / "Vistrel");
        WriteProgramFolder(fx.Card() / "Vistrel");
        theSettings.m_strAppDir = (fx.Card() / "Vistrel").string() + "/";
    }
    if (row.removeMapPackage) fs::remove(fx.Program() / kMapPackageName);
    CUtilityDlg dlg(kSmallFileBlocks);
    dlg.show();
    dlg.m_pageFormat.SetCardPath(fx.Card());
    dlg.releaseCard = [&](const fs::path&) { return !row.ownerDeclines; };
    ScriptedBoxAnswerer answers({row.answer});
    // Taken after the card has been set up, so a program folder put on it is part of what must
    // stay.
    const std::vector<std::string> before = Tree(fx.Card());
    dlg.m_pageFormat.OnFormat();
    // No waiting here: the refusal has to be settled by the time OnFormat returns.
    EXPECT_FALSE(dlg.m_pageFormat.IsFormatting());
    EXPECT_EQ(Tree(fx.Card()), before);
    EXPECT_TRUE(SentinelKept(fx.Card()));
    // The reason may appear in the status line or in a box, so both are searched together.
    std::string said = dlg.m_pageFormat.StatusText().toStdString();
    for (const platform::BoxRequest& box : answers.Asked()) said += "\n" + box.text;
    EXPECT_NE(said.find(row.says), std::string::npos) << said;
}

// Names the tests after their rows, as in
// "Rows/CardFormatSafety.LeavesTheVolumeUntouchedAndSaysWhy/Cancel". GoogleTest requires these
// names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, CardFormatSafety, ::testing::ValuesIn(kSafetyRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A card one block too small for the format's peak is refused before the question is asked.
TEST(CardFormatPage, ACardOneBlockTooSmallForThePeakIsRefusedBeforeTheQuestion) {
    Fixture fx;
    FormatPlan plan;
    std::string why;
    // Uses the same file length as the dialog below; with another one the peak would belong to a
    // different format.
    ASSERT_TRUE(CheckFormatSources(fx.Program(), &why, &plan, kSmallFileBlocks)) << why;
    const CardRootCheck check = CheckCardRoot(fx.Card(), fx.Program());
    ASSERT_TRUE(check.ok) << check.why;
    // One byte under the peak for this card's block size. SetTotal leaves the free bytes as
    // declared, so it is the total that falls short.
    fx.volumes.SetTotal(fx.Card(), plan.PeakBytes(check.card->BlockSize()) - 1);
    CUtilityDlg dlg(kSmallFileBlocks);
    dlg.m_pageFormat.SetCardPath(fx.Card());
    dlg.releaseCard = [](const fs::path&) { return true; };
    // OK is ready, so a question asked by mistake would let the format go ahead and change the
    // tree.
    ScriptedBoxAnswerer answers({BoxAnswer::Ok});
    const std::vector<std::string> before = Tree(fx.Card());
    dlg.m_pageFormat.OnFormat();
    EXPECT_FALSE(dlg.m_pageFormat.IsFormatting());
    EXPECT_EQ(Tree(fx.Card()), before);
    std::string said = dlg.m_pageFormat.StatusText().toStdString();
    for (const platform::BoxRequest& box : answers.Asked()) {
        EXPECT_EQ(box.text.find("Everything on this card will be deleted"), std::string::npos) << box.text;
        said += "\n" + box.text;
    }
    EXPECT_NE(said.find("a larger card is needed"), std::string::npos) << said;
}

struct RaceRow {
    const char* name;
    bool unmount;      // the card is taken out and its mount point stays as a folder of the system disk;
                       // otherwise another folder takes the card root's path
    const char* says;  // what the refusal names
};
void PrintTo(const RaceRow& row, std::ostream* os) { *os << row.name; }

const RaceRow kRaceRows[] = {
    {"CardTakenOutWhileTheBoxWasOpen", true, "is not the root of a card"},
    {"RootSwappedForAPlainFolder", false, "another folder has taken its place"},
};

class CardFormatRace : public ::testing::TestWithParam<RaceRow> {};

TEST_P(CardFormatRace, ACardChangedBeforeTheWipeIsNotTouched) {
    const RaceRow& row = GetParam();
    Fixture fx;
    CUtilityDlg dlg(kSmallFileBlocks);
    dlg.m_pageFormat.SetCardPath(fx.Card());
    dlg.releaseCard = [](const fs::path&) { return true; };
    const fs::path away = fx.dir / "card-elsewhere";
    std::vector<std::string> asked;
    // A plain list of answers is not enough here, because the card has to change while the
    // question is open. The texts are kept for the checks at the end.
    platform::SetBoxAnswerer([&](const platform::BoxRequest& box) {
        asked.push_back(box.text);
        if (asked.size() == 1) {  // the confirmation: the card changes while it is open
            if (row.unmount) {
                // VolumeOf picks the longest mount point that contains a path. With the card's
                // entry gone, its folder falls to the parent declared here as a fixed system
                // volume; without that entry it would belong to no volume.
                fx.volumes.Forget(fx.Card());
                fx.volumes.Declare(fx.dir.Path(), VolumeType::Fixed, true, 1u << 30);
            } else {
                // The confirmed folder moves away with its sentinel and a new one appears under
                // the old path. The declared volume is unchanged, so asking which volume the path
                // is on cannot reveal the swap.
                fs::rename(fx.Card(), away);
                WriteSentinel(fx.Card());
            }
        }
        return BoxAnswer::Ok;
    });
    dlg.m_pageFormat.OnFormat();
    // Kept in a variable and asserted later, so that a timeout still reaches the clean-up below.
    const bool ended = WaitUntil([&] { return !dlg.m_pageFormat.IsFormatting(); });
    dlg.m_pageFormat.WaitForProcedure();
    // The answerer refers to locals of this test, so it has to be removed before the assertion can
    // leave the function.
    platform::SetBoxAnswerer({});
    ASSERT_TRUE(ended);

    // Comparing the whole tree also rules out new files, not just the loss of the old one.
    EXPECT_EQ(Tree(fx.Card()), std::vector<std::string>{"sentinel.txt"});
    EXPECT_TRUE(SentinelKept(fx.Card()));
    if (!row.unmount) {
        EXPECT_TRUE(SentinelKept(away)) << "the confirmed card is not touched either";
    }
    std::string said = dlg.m_pageFormat.StatusText().toStdString();
    for (const std::string& text : asked) said += "\n" + text;
    EXPECT_NE(said.find("is no longer the one confirmed"), std::string::npos) << said;
    EXPECT_NE(said.find(row.says), std::string::npos) << said;
    EXPECT_NE(said.find("Nothing was deleted"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Rows, CardFormatRace, ::testing::ValuesIn(kRaceRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CardFormatPage, BrowseTakesTheMountRootOfARemovableVolumeOnly) {
    Fixture fx;
    CUtilityDlg dlg(kSmallFileBlocks);
    fs::create_directories(fx.Card() / "DCIM");
    std::string pick;
    // The chooser reads `pick` at each call, so changing the variable sets the next choice. It is
    // global and refers to this local, hence the reset at the end.
    SetFolderChooser([&](QWidget*) { return pick; });
    ScriptedBoxAnswerer answers;

    // A folder inside the card is chosen, and the page settles on the card's mount root. The card
    // settings page gets the same root.
    pick = (fx.Card() / "DCIM").string();
    dlg.m_pageFormat.OnBrowse();
    EXPECT_EQ(fs::weakly_canonical(dlg.m_pageFormat.CardRoot()), fs::weakly_canonical(fx.Card()));
    EXPECT_EQ(fs::weakly_canonical(dlg.m_pageCardSet.CardRoot()), fs::weakly_canonical(fx.Card()));

    pick = fx.Program().string();  // a fixed volume: refused, the earlier root stays
    dlg.m_pageFormat.OnBrowse();
    EXPECT_EQ(fs::weakly_canonical(dlg.m_pageFormat.CardRoot()), fs::weakly_canonical(fx.Card()));
    // A count of one also shows that the first, accepted choice raised no box.
    ASSERT_EQ(answers.Asked().size(), 1u);
    // rfind with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(answers.Asked()[0].text.rfind("Error Directory", 0), 0u);

    pick.clear();  // cancelled
    dlg.m_pageFormat.OnBrowse();
    EXPECT_EQ(answers.Asked().size(), 1u);
    SetFolderChooser({});
}

TEST(CardSettingsPage, SetWritesTheRateAndSynchronizeTheClock) {
    Fixture fx;
    CUtilityDlg dlg(kSmallFileBlocks);
    dlg.m_pageCardSet.SetClock([] { return std::time_t(1262303940); });  // 2009-12-31 23:59:00 UTC
    dlg.GiveCardRoot(fx.Card());
    EXPECT_EQ(dlg.m_pageCardSet.RateList()->currentIndex(), 0);  // no RecRate: "Standard Speed"
    EXPECT_EQ(dlg.m_pageCardSet.RateList()->currentText(), "Standard Speed");
    ScriptedBoxAnswerer answers;
    dlg.m_pageCardSet.WriteRecordRate();
    EXPECT_EQ(testsupport::ReadBytes(fx.Card() / "System/Programs/RecRate"), Bytes("30"));
    // The expected digits are month, day, hour, minute and year: 01 01 00 01 2010. That is two
    // minutes after the clock's 23:59, so the minute, hour, day, month and year all have to roll
    // over together.
    dlg.m_pageCardSet.WriteTimeConfig();
    EXPECT_EQ(testsupport::ReadBytes(fx.Card() / "System/Programs/Updates/time.cfg"),
              Bytes("date 010100012010; hwclock -w"));
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[0].text, "Set Rate OK!");
    EXPECT_EQ(answers.Asked()[1].text, "Check Time OK!");

    // The rate read back on the next hand-over.
    testsupport::WriteBytes(fx.Card() / "System/Programs/RecRate", Bytes("25\n"));
    // "25" selects the second entry, and the line break after it does not get in the way.
    dlg.GiveCardRoot(fx.Card());
    EXPECT_EQ(dlg.m_pageCardSet.RateList()->currentIndex(), 1);
}

TEST(CardSettingsPage, AFixedRootAndAFailedWriteAreReported) {
    Fixture fx;
    CUtilityDlg dlg(kSmallFileBlocks);
    ScriptedBoxAnswerer answers;
    // The program folder is on a fixed volume. Both writes must be refused before even the
    // "System" folder is made.
    dlg.m_pageCardSet.SetCardPath(fx.Program());
    dlg.m_pageCardSet.WriteRecordRate();
    dlg.m_pageCardSet.WriteTimeConfig();
    EXPECT_FALSE(fs::exists(fx.Program() / "System"));

    // A folder where the file should be: the open fails and the box says so.
    fs::create_directories(fx.Card() / "System/Programs/RecRate");
    dlg.m_pageCardSet.SetCardPath(fx.Card());
    dlg.m_pageCardSet.WriteRecordRate();
    const std::vector<platform::BoxRequest> asked = answers.Asked();
    // Two refusals for the fixed root and one failed write. Asserted because the lines below index
    // the list.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].text.rfind("Path error!", 0), 0u);
    EXPECT_EQ(asked[1].text.rfind("Path error!", 0), 0u);
    EXPECT_NE(asked[2].text.find("not written"), std::string::npos) << asked[2].text;
}

TEST(CardSettingsPage, ASymbolicLinkOnTheCardIsRefusedAndNamed) {
    Fixture fx;
    CUtilityDlg dlg(kSmallFileBlocks);
    fs::create_directories(fx.dir / "outside");
    // A write that followed this link would land in "outside", off the card. That folder starts
    // empty, so a single name in it would give the write away.
    fs::create_directory_symlink(fx.dir / "outside", fx.Card() / "System");
    dlg.GiveCardRoot(fx.Card());
    // Installed after the hand-over, so the two boxes counted come from the two writes.
    ScriptedBoxAnswerer answers;
    dlg.m_pageCardSet.WriteRecordRate();
    dlg.m_pageCardSet.WriteTimeConfig();
    EXPECT_TRUE(testsupport::ListNames(fx.dir / "outside").empty());
    const std::vector<platform::BoxRequest> asked = answers.Asked();
    ASSERT_EQ(asked.size(), 2u);
    for (const platform::BoxRequest& box : asked) {
        EXPECT_NE(box.text.find("not written"), std::string::npos) << box.text;
        EXPECT_NE(box.text.find((fx.Card() / "System").string() + "\" is a symbolic link"), std::string::npos)
            << box.text;
    }
}

TEST(SystemSettingsPage, FolderLanguageAndImageType) {
    Fixture fx;
    // Set before the dialog is built, since building it is what turns 0 into 1.
    theSettings.m_nImageSaveType = 0;
    CUtilityDlg dlg(kSmallFileBlocks);
    EXPECT_EQ(theSettings.m_nImageSaveType, 1);
    ASSERT_EQ(dlg.m_pageSystemSet.LanguageList()->count(), 1);  // no language files: English only
    EXPECT_EQ(dlg.m_pageSystemSet.LanguageList()->itemText(0), "English");

    // The stored folder ends in one slash: "pics" gains one, while "/" stays as it is and does not
    // become "//". An empty choice keeps the earlier folder.
    std::string pick = (fx.dir / "pics").string();
    SetFolderChooser([&](QWidget*) { return pick; });
    dlg.m_pageSystemSet.OnBrowseFolder();
    EXPECT_EQ(theSettings.m_strImageSavePath, (fx.dir / "pics").string() + "/");
    pick = "/";
    dlg.m_pageSystemSet.OnBrowseFolder();
    EXPECT_EQ(theSettings.m_strImageSavePath, "/");
    pick.clear();
    dlg.m_pageSystemSet.OnBrowseFolder();
    EXPECT_EQ(theSettings.m_strImageSavePath, "/");
    SetFolderChooser({});

    dlg.m_pageSystemSet.OnLanguageChanged(0);
    EXPECT_EQ(theSettings.m_nLanguage, 0);
    EXPECT_EQ(theSettings.m_bLangs, 1);
}

// The language files put beside the program and the entries the list must then show.
struct LanguageListRow {
    const char* name;
    std::vector<const char*> files;
    std::vector<const char*> items;  // the list, in order
};

void PrintTo(const LanguageListRow& row, std::ostream* os) { *os << row.name; }

// English needs no file. The list does not follow the order of the files: jp_JP.dll is written
// last, yet Japanese comes second.
const LanguageListRow kLanguageListRows[] = {
    {"None", {}, {"English"}},
    {"Some", {"zh_TW.dll"}, {"English", "Traditional Chinese"}},
    {"All",
     {"zh_CN.dll", "zh_TW.dll", "ru_RU.dll", "jp_JP.dll"},
     {"English", "Japanese", "Russion", "Simplified Chinese", "Traditional Chinese"}},
};

class LanguageList : public ::testing::TestWithParam<LanguageListRow> {};

TEST_P(LanguageList, ListsEnglishAndTheLanguagesWithAFile) {
    const LanguageListRow& row = GetParam();
    Fixture fx;
    for (const char* file : row.files)
        testsupport::WriteBytes(fx.Program() / file, Bytes("VISTREL-LANG 1\n101 about\n"));
    // The fixture did this before the language files existed, so it is done again for them to be
    // found.
    ResetLanguageState();
    theSettings.Init(fx.Program().string() + "/");
    CUtilityDlg dlg(kSmallFileBlocks);
    QComboBox* list = dlg.m_pageSystemSet.LanguageList();
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i) items.push_back(list->itemText(i).toStdString());
    // Turned into strings so that the texts are compared and not the pointers.
    EXPECT_EQ(items, std::vector<std::string>(row.items.begin(), row.items.end()));
    EXPECT_EQ(list->currentIndex(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, LanguageList, ::testing::ValuesIn(kLanguageListRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemSettingsPage, ALanguageSwitchReachesEveryWindow) {
    Fixture fx;
    // Japanese and Simplified Chinese files beside the program.
    for (const auto& [file, tag] : {std::pair{"jp_JP.dll", "ja"}, std::pair{"zh_CN.dll", "zh"}}) {
        // Each text carries its own number: 110 becomes the line "110 ja-110". An expected
        // "ja-110" therefore tells both which file and which entry a label came from.
        std::string text = "VISTREL-LANG 1\n101 about\n";
        for (unsigned id : {110u, 118u, 121u, 127u, 128u, 130u, 154u, 157u, 159u, 169u, 170u})
            text += std::to_string(id) + " " + tag + "-" + std::to_string(id) + "\n";
        testsupport::WriteBytes(fx.Program() / file, Bytes(text));
    }
    ResetLanguageState();
    theSettings.Init(fx.Program().string() + "/");
    CUtilityDlg dlg(kSmallFileBlocks);
    dlg.OnPageListClick(2);
    int ownerReloads = 0;
    // Counts the calls that tell the owner to reload its own texts; one switch must make exactly
    // one.
    dlg.reloadOwnerTexts = [&] { ++ownerReloads; };
    QComboBox* list = dlg.m_pageSystemSet.LanguageList();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(1), "Japanese");

    // The argument is a position in the list, not the stored language number: position 1 is
    // Japanese, which is stored as 4.
    dlg.m_pageSystemSet.OnLanguageChanged(1);
    EXPECT_EQ(theSettings.m_nLanguage, 4);
    EXPECT_EQ(g_langId, 1041);
    EXPECT_EQ(ownerReloads, 1);
    EXPECT_EQ(dlg.windowTitle(), "ja-110");
    // The caption follows the page that is open, here the system settings opened by the click on
    // item 2.
    EXPECT_EQ(dlg.Caption(), "ja-154");
    EXPECT_EQ(dlg.PageList()->ItemText(0), "ja-118");
    // The list's own entries are translated too, and the selection must survive that.
    EXPECT_EQ(list->itemText(0), "ja-127");
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_NE(dlg.m_pageVersion.Text().indexOf("ja-170 AP-T38K 1.00.002"), -1);
    // The button is looked up among the page's children by its text, so the check does not depend
    // on their order.
    const auto buttons = dlg.m_pageFormat.findChildren<QPushButton*>();
    EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->text() == "ja-130"; }));
}

}  // namespace
