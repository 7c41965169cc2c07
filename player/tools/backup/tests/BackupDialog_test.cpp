// The backup window: unique output names, the default target, format switching, an empty
// range, the button's state across a language reload, and a whole REC backup started from it.
#include "BackupTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTimeEdit>

#include <cstdlib>

#include "CBackUpDlg.h"
#include "platform/FakeVolumeService.h"

namespace {

using namespace backuptest;
namespace fs = std::filesystem;

struct DialogFixture {
    explicit DialogFixture(bool withRing = true) {
        if (withRing) {
            recfixture::RecFixtureSpec spec;
            spec.fileCount = 2;
            spec.blocksPerFile = 48;
            spec.recordedBlocks = 80;
            ring = MakeRing(spec, dir / "card" / "Records");
            job.AttachRing(ring.info);
        }
        InstallBackupDialog(job, nullptr);
        job.ShowBackupDialog();
        dialog = CBackUpDlg::Of(job);
    }
    // 2009-12-29 10:00:00 local time as the start in the pickers.
    void PickStart() {
        dialog->StartDate()->setDate(QDate(2009, 12, 29));
        dialog->StartTime()->setTime(QTime(10, 0, 0));
    }
    testsupport::TempDir dir;
    Ring ring;
    CRecBackupJob job{nullptr};
    CBackUpDlg* dialog = nullptr;
};

struct NameRow {
    const char* name;
    bool avi;
    std::vector<std::string> existing;
    std::string expected;
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

class UniqueName : public ::testing::TestWithParam<NameRow> {};

TEST_P(UniqueName, SkipsNamesTakenByTheFileOrItsCsv) {
    DialogFixture f;
    ASSERT_NE(f.dialog, nullptr);
    f.PickStart();
    f.dialog->FormatList()->setCurrentIndex(GetParam().avi ? 1 : 0);
    fs::create_directories(f.dir / "d");
    for (const std::string& name : GetParam().existing) testsupport::WriteBytes(f.dir / "d" / name, {0});
    EXPECT_EQ(f.dialog->MakeUniqueFileName((f.dir / "d").string()), (f.dir / "d" / GetParam().expected).string());
}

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

struct TargetRow {
    const char* name;
    bool cardIsFixed;  // the recording lies on a fixed disk of its own (a copy on a disk)
    bool otherFixedDisk;
    const char* expectedFolder;  // "other", "home"
};

void PrintTo(const TargetRow& row, std::ostream* os) { *os << row.name; }

class DefaultTarget : public ::testing::TestWithParam<TargetRow> {};

TEST_P(DefaultTarget, IsNeverTheSystemDiskNorTheCard) {
    DialogFixture f;
    const TargetRow& row = GetParam();
    fs::create_directories(f.dir / "other");
    fs::create_directories(f.dir / "home");
    platform::FakeVolumeService volumes;
    volumes.Declare("/", platform::VolumeType::Fixed, 1ull << 40);
    volumes.Declare(f.dir / "card", row.cardIsFixed ? platform::VolumeType::Fixed : platform::VolumeType::Removable,
                    1ull << 30);
    if (row.otherFixedDisk) volumes.Declare(f.dir / "other", platform::VolumeType::Fixed, 1ull << 40);
    platform::ScopedVolumeService scope(volumes);
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", (f.dir / "home").c_str(), 1);
    const std::string folder = f.dialog->DefaultTargetFolder();
    ::setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(fs::weakly_canonical(folder), fs::weakly_canonical(f.dir / row.expectedFolder));
}

INSTANTIATE_TEST_SUITE_P(Rows, DefaultTarget,
                         ::testing::Values(TargetRow{"OtherFixedDisk", false, true, "other"},
                                           TargetRow{"OnlySystemAndCardGiveHome", false, false, "home"},
                                           TargetRow{"AFixedCardIsNotTheTarget", true, false, "home"},
                                           TargetRow{"AFixedCardBesideAnotherDisk", true, true, "other"}),
                         [](const ::testing::TestParamInfo<TargetRow>& info) { return std::string(info.param.name); });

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
    platform::ScriptedBoxAnswerer boxes;
    f.dialog->SetTimeRange(f.ring.info.range.end.time + 60, f.ring.info.range.end.time + 120);
    f.dialog->BackUpButton()->click();
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, "The selected time frame does not contain any data!");
    EXPECT_FALSE(f.job.IsRunning());
}

TEST(BackupDialog, ButtonKeepsItsRunningStateAcrossReloadedTexts) {
    DialogFixture f;
    f.dialog->SetBackupState(true);
    f.dialog->ReloadTexts();
    EXPECT_EQ(f.dialog->BackUpButton()->text(), "Stop");
    f.dialog->SetBackupState(false);
    f.dialog->ReloadTexts();
    EXPECT_EQ(f.dialog->BackUpButton()->text(), "BackUp");
}

TEST(BackupDialog, StartsARecBackupIntoTheDefaultTargetAndSaysWhere) {
    DialogFixture f;
    fs::create_directories(f.dir / "other");
    platform::FakeVolumeService volumes;
    volumes.Declare("/", platform::VolumeType::Fixed, 1ull << 40);
    volumes.Declare(f.dir / "card", platform::VolumeType::Removable, 1ull << 30);
    volumes.Declare(f.dir / "other", platform::VolumeType::Fixed, 1ull << 40);
    platform::ScopedVolumeService scope(volumes);
    platform::ScriptedBoxAnswerer boxes;
    EXPECT_TRUE(f.dialog->isVisible());
    f.dialog->BackUpButton()->click();  // the whole recorded range, as the window was opened
    EXPECT_EQ(f.dialog->BackUpButton()->text(), "Stop");
    WaitForJob(f.job);
    EXPECT_EQ(f.dialog->BackUpButton()->text(), "BackUp");
    const QDateTime start = QDateTime::fromSecsSinceEpoch(f.ring.info.range.start.time);
    const fs::path expected =
        fs::weakly_canonical(f.dir / "other") /
        ("Quenlo-" + start.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")).toStdString() + ".rec");
    EXPECT_EQ(f.dialog->TargetPath(), expected.string());
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, "Back to:" + expected.string());
    EXPECT_TRUE(fs::exists(CRecBackupJob::CsvPathFor(expected.string())));
    EXPECT_EQ(f.job.LastResult().outcome, BackupOutcome::Finished);
}

}  // namespace
