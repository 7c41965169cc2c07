// The backup window: unique output names, the export folder, format switching, an empty range,
// the button's state across a language reload, and whole REC backups started from it.
#include "BackupTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTimeEdit>

#include <sys/mount.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "CBackUpDlg.h"
#include "ExportFolder.h"

namespace {

using namespace backuptest;
namespace fs = std::filesystem;

// A job over a small recording, with its window already open. The job owns the window; `dialog`
// merely points at it and is valid as long as `job` is.
struct DialogFixture {
    explicit DialogFixture(bool withRing = true) {
        if (withRing) {
            recfixture::RecFixtureSpec spec;
            spec.fileCount = 2;
            spec.blocksPerFile = 48;
            // 80 blocks in files of 48 fill the first file and 32 blocks of the second, so the
            // recording spans both.
            spec.recordedBlocks = 80;
            ring = MakeRing(spec, dir / "card" / "Records");
            job.AttachRing(ring.info);
        }
        // The factory must be in place before the window is shown, and Of finds a dialog only
        // after that showing. Opening also puts the recorded range into the pickers, which the
        // BackupTarget tests rely on.
        InstallBackupDialog(job, nullptr);
        job.ShowBackupDialog();
        dialog = CBackUpDlg::Of(job);
    }
    // 2009-12-29 10:00:00 local time as the start in the pickers.
    void PickStart() {
        // The end pickers stay as they are: the file name is built from the start alone.
        dialog->StartDate()->setDate(QDate(2009, 12, 29));
        dialog->StartTime()->setTime(QTime(10, 0, 0));
    }
    // Declared first and so destroyed last: the job and its window are gone before the folder with
    // the recording is removed.
    testsupport::TempDir dir;
    Ring ring;
    CRecBackupJob job{nullptr};
    CBackUpDlg* dialog = nullptr;
};

// One case for MakeUniqueFileName: the files already in the folder and the bare file name it
// should then choose.
struct NameRow {
    const char* name;
    bool avi;
    std::vector<std::string> existing;
    std::string expected;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

class UniqueName : public ::testing::TestWithParam<NameRow> {};

// Every row gets a fresh dialog, so the name counter starts at 0 and the first number tried is -1.
// The format is chosen before the call because it sets the extension and whether the CSV counts.
TEST_P(UniqueName, SkipsNamesTakenByTheFileOrItsCsv) {
    DialogFixture f;
    ASSERT_NE(f.dialog, nullptr);
    f.PickStart();
    f.dialog->FormatList()->setCurrentIndex(GetParam().avi ? 1 : 0);
    fs::create_directories(f.dir / "d");
    // One byte is enough content, since the search looks at existence alone.
    for (const std::string& name : GetParam().existing) testsupport::WriteBytes(f.dir / "d" / name, {0});
    EXPECT_EQ(f.dialog->MakeUniqueFileName((f.dir / "d").string()), (f.dir / "d" / GetParam().expected).string());
}

// With two AVI names taken, the first pass rejects the plain name and -1, and the second returns
// -2. A lone CSV blocks the plain REC name, so -1 is given, while an AVI file of the same stem
// blocks neither the REC nor its CSV.
INSTANTIATE_TEST_SUITE_P(
    Rows, UniqueName,
    ::testing::Values(
        NameRow{"FreeNameAsItStands", true, {}, "Quenlo-2009-12-29-10-00-00.avi"},
        NameRow{"TakenGivesMinusOne", true, {"Quenlo-2009-12-29-10-00-00.avi"}, "Quenlo-2009-12-29-10-00-00-1.avi"},
        NameRow{"TwoTakenGiveMinusTwo",
                true,
                {"Quenlo-2009-12-29-10-00-00.avi", "Quenlo-2009-12-29-10-00-00-1.avi"},
                "Quenlo-2009-12-29-10-00-00-2.avi"},
        NameRow{
            "ACsvAloneTakesARecName", false, {"Quenlo-2009-12-29-10-00-00.csv"}, "Quenlo-2009-12-29-10-00-00-1.rec"},
        NameRow{"OtherFormatDoesNotTake", false, {"Quenlo-2009-12-29-10-00-00.avi"}, "Quenlo-2009-12-29-10-00-00.rec"}),
    [](const ::testing::TestParamInfo<NameRow>& info) { return std::string(info.param.name); });

// The user's folders of one test: HOME and XDG_CONFIG_HOME inside the test's folder, each
// folder made as a row asks (an ordinary folder, a read-only volume, a volume another user
// mounted, or none), everything put back afterwards.
enum class Folder { Own, Missing, ReadOnlyVolume, OtherUsersVolume };

// The environment belongs to the whole process and ChooseExportFolder reads it when called, so
// this object must live until the code under test has chosen its folder.
class UserFolders {
public:
    // Creates the config folder only. Home and Videos are left to Make, so that a row can have
    // them missing.
    explicit UserFolders(const fs::path& base)
        : m_home(base / "home"), m_videos(base / "home" / "Videos"), m_config(base / "config") {
        fs::create_directories(m_config);
        Set("HOME", m_home.string());
        Set("XDG_CONFIG_HOME", m_config.string());
    }
    // Unmounts in reverse order because Videos lies inside home: a mounted home stays busy while
    // the Videos volume is still mounted in it. This must run before the test's temporary folder
    // is removed, so declare the object after that folder.
    ~UserFolders() {
        for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) ::umount(it->c_str());
        // A variable that was not set before is removed again instead of being left behind as an
        // empty string.
        for (const auto& [name, value] : m_saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    // False when the folder needs a mount and mounting is refused here.
    bool Make(const fs::path& folder, Folder kind) {
        // A missing folder counts as success: there is nothing to create and nothing to skip the
        // test for.
        if (kind == Folder::Missing) return true;
        // The folder is needed in the mount cases as well, since a mount point has to exist.
        fs::create_directories(folder);
        if (kind == Folder::Own) return true;
        // The uid and gid options give the volume's top folder an owner other than the test's
        // user. A tmpfs is writable for everyone by default, so it is the ownership that must get
        // this folder refused.
        const std::string options = kind == Folder::ReadOnlyVolume ? "size=64k" : "size=64k,uid=65534,gid=65534";
        const unsigned long flags = kind == Folder::ReadOnlyVolume ? MS_RDONLY : 0;
        // Callers put errno into their skip message, so nothing that could change it should come
        // between this failure and their use of it.
        if (::mount("vistrel-test", folder.c_str(), "tmpfs", flags, options.c_str()) != 0) return false;
        // Recorded after success only, so the destructor unmounts just what this object mounted.
        m_mounts.push_back(folder);
        return true;
    }
    // The desktop's user-dirs.dirs naming $HOME/Videos as the videos folder.
    void NameVideosFolder() {
        // The stream is a temporary, so the file is flushed and closed by the end of the
        // statement, before anything reads it. $HOME is written literally for the reader to
        // expand, and the desktop entry ahead makes it pick the right key.
        std::ofstream(m_config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                      "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    }
    const fs::path& Home() const { return m_home; }
    const fs::path& Videos() const { return m_videos; }

private:
    void Set(const std::string& name, const std::string& value) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not stay valid after it.
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    fs::path m_home, m_videos, m_config;
    std::vector<fs::path> m_mounts;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The expected folder is given as a word because the real path lies in a temporary folder known
// only at run time.
struct FolderRow {
    const char* name;
    bool videosNamed;  // user-dirs.dirs names $HOME/Videos
    Folder videos;
    Folder home;
    const char* expected;  // "videos", "home" or "" (refused)
    std::size_t refused;   // folders passed over
};

void PrintTo(const FolderRow& row, std::ostream* os) { *os << row.name; }

class ExportFolder : public ::testing::TestWithParam<FolderRow> {};

TEST_P(ExportFolder, IsTheUsersOwnWritableVideosFolderElseHome) {
    const FolderRow& row = GetParam();
    // Must stay ahead of `user`, so that the volumes are unmounted before this folder is deleted.
    testsupport::TempDir dir("export-folder");
    UserFolders user(dir.Path());
    // Home comes first: Videos lies inside it, and a volume mounted over home later would hide a
    // Videos folder made earlier. A row with a read-only home could not have a Videos folder
    // created in it.
    if (!user.Make(user.Home(), row.home) || !user.Make(user.Videos(), row.videos))
        GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << std::strerror(errno);
    if (row.videosNamed) user.NameVideosFolder();
    const ExportFolderChoice choice = ChooseExportFolder();
    const std::string expected = std::string(row.expected) == "videos" ? user.Videos().string()
                                 : std::string(row.expected) == "home" ? user.Home().string()
                                                                       : std::string();
    EXPECT_EQ(choice.folder, expected);
    // An assertion rather than an expectation, because the lines below index into the list.
    ASSERT_EQ(choice.refused.size(), row.refused);
    // With both folders refused, the reasons must stand in the order of the search, videos before
    // home, each naming its own path.
    if (row.refused == 2) {
        EXPECT_NE(choice.refused[0].find(user.Videos().string()), std::string::npos) << choice.refused[0];
        EXPECT_NE(choice.refused[1].find(user.Home().string()), std::string::npos) << choice.refused[1];
    }
}

// An unnamed Videos folder is no candidate even though it exists, so that row expects 0 refusals;
// a named but missing one was tried and counts as 1. The last three rows need a mount and are
// skipped where that is not permitted.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExportFolder,
    ::testing::Values(
        FolderRow{"XdgVideosFolderSetIsTaken", true, Folder::Own, Folder::Own, "videos", 0},
        FolderRow{"XdgVideosFolderUnsetGivesHome", false, Folder::Own, Folder::Own, "home", 0},
        FolderRow{"XdgVideosFolderMissingGivesHome", true, Folder::Missing, Folder::Own, "home", 1},
        FolderRow{"ReadOnlyVideosVolumeGivesHome", true, Folder::ReadOnlyVolume, Folder::Own, "home", 1},
        FolderRow{"AnotherUsersVolumeIsNeverTaken", true, Folder::OtherUsersVolume, Folder::Own, "home", 1},
        FolderRow{"NeitherWritableIsRefused", true, Folder::ReadOnlyVolume, Folder::OtherUsersVolume, "", 2}),
    [](const ::testing::TestParamInfo<FolderRow>& info) { return std::string(info.param.name); });

// The first two checks cover the state the constructor sets by calling OnFormatChanged itself; the
// later ones reach it through the list's change signal, to AVI and back.
TEST(BackupDialog, FormatSwitchesTheCompressorAndGpsControls) {
    DialogFixture f;
    EXPECT_FALSE(f.dialog->SelectButton()->isEnabled());
    EXPECT_TRUE(f.dialog->GpsBox()->isEnabled());
    f.dialog->FormatList()->setCurrentIndex(1);
    EXPECT_TRUE(f.dialog->SelectButton()->isEnabled());
    EXPECT_FALSE(f.dialog->GpsBox()->isEnabled());
    f.dialog->FormatList()->setCurrentIndex(0);
    EXPECT_FALSE(f.dialog->SelectButton()->isEnabled());
    EXPECT_TRUE(f.dialog->GpsBox()->isEnabled());
}

TEST(BackupDialog, AnEmptyRangeIsRefusedWithItsBox) {
    DialogFixture f;
    // Must exist before the click, so that the box is answered by the script instead of waiting
    // for a user.
    platform::ScriptedBoxAnswerer boxes;
    // The range starts 60 seconds after the recording's end and stops at 120, so it cannot touch
    // recorded data.
    f.dialog->SetTimeRange(f.ring.info.range.end.time + 60, f.ring.info.range.end.time + 120);
    f.dialog->BackUpButton()->click();
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, "The selected time frame does not contain any data!");
    EXPECT_FALSE(f.job.IsRunning());
}

// No job runs here: the state is set by hand to show that ReloadTexts takes the caption from it
// and does not fall back to "BackUp".
TEST(BackupDialog, ButtonKeepsItsRunningStateAcrossReloadedTexts) {
    DialogFixture f;
    f.dialog->SetBackupState(true);
    f.dialog->ReloadTexts();
    EXPECT_EQ(f.dialog->BackUpButton()->text(), "Stop");
    f.dialog->SetBackupState(false);
    f.dialog->ReloadTexts();
    EXPECT_EQ(f.dialog->BackUpButton()->text(), "BackUp");
}

// Unlike FolderRow it has no flag for naming the videos folder, because the test names it for
// every row.
struct TargetRow {
    const char* name;
    Folder videos;
    Folder home;
    const char* expected;  // "videos", "home", or "" for a refused backup
};

void PrintTo(const TargetRow& row, std::ostream* os) { *os << row.name; }

class BackupTarget : public ::testing::TestWithParam<TargetRow> {};

// Follows a click through the folder choice, the job and the closing box. The window is opened
// before HOME is redirected, which works because the folder is chosen at the click and not at
// opening.
TEST_P(BackupTarget, WritesIntoTheExportFolderAndSaysWhereOrRefusesBeforeStarting) {
    const TargetRow& row = GetParam();
    DialogFixture f;
    // Built on the fixture's own folder and declared after it, so the mounts are gone before that
    // folder is removed.
    UserFolders user(f.dir.Path());
    if (!user.Make(user.Home(), row.home) || !user.Make(user.Videos(), row.videos))
        GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << std::strerror(errno);
    user.NameVideosFolder();
    platform::ScriptedBoxAnswerer boxes;
    EXPECT_TRUE(f.dialog->isVisible());
    f.dialog->BackUpButton()->click();  // the whole recorded range, as the window was opened
    // A refusal must name both folders in its single box and leave the button ready for another
    // try.
    if (std::string(row.expected).empty()) {
        EXPECT_FALSE(f.job.IsRunning());
        EXPECT_EQ(f.dialog->BackUpButton()->text(), "BackUp");
        ASSERT_EQ(boxes.Asked().size(), 1u);
        EXPECT_NE(boxes.Asked()[0].text.find(user.Videos().string()), std::string::npos) << boxes.Asked()[0].text;
        EXPECT_NE(boxes.Asked()[0].text.find(user.Home().string()), std::string::npos) << boxes.Asked()[0].text;
        return;
    }
    // OnBackUp changes the caption itself, so "Stop" is there as soon as the click returns,
    // without waiting for a call from the job.
    EXPECT_EQ(f.dialog->BackUpButton()->text(), "Stop");
    WaitForJob(f.job);
    EXPECT_EQ(f.dialog->BackUpButton()->text(), "BackUp");
    // The pickers still hold the recording's start from the opening, so the expected name comes
    // from that time, in local time like the dialog's own stamp.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(f.ring.info.range.start.time);
    const fs::path folder = std::string(row.expected) == "videos" ? user.Videos() : user.Home();
    const fs::path expected =
        folder / ("Quenlo-" + start.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")).toStdString() + ".rec");
    EXPECT_EQ(f.dialog->TargetPath(), expected.string());
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, "Back to:" + expected.string());
    // The CSV is expected although the test does not touch the GPS box, in line with
    // MakeUniqueFileName, which checks the CSV path for REC whatever the box says.
    EXPECT_TRUE(fs::exists(CRecBackupJob::CsvPathFor(expected.string())));
    EXPECT_EQ(f.job.LastResult().outcome, BackupOutcome::Finished);
}

// The first row needs no mount and so runs everywhere; the other two are skipped where mounting is
// refused.
INSTANTIATE_TEST_SUITE_P(Rows, BackupTarget,
                         ::testing::Values(TargetRow{"IntoTheVideosFolder", Folder::Own, Folder::Own, "videos"},
                                           TargetRow{"ReadOnlyVideosFolderGivesHome", Folder::ReadOnlyVolume,
                                                     Folder::Own, "home"},
                                           TargetRow{"NeitherWritableIsRefusedWithABox", Folder::ReadOnlyVolume,
                                                     Folder::OtherUsersVolume, ""}),
                         [](const ::testing::TestParamInfo<TargetRow>& info) { return std::string(info.param.name); });

}  // namespace
