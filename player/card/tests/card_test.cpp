// The card in one place: the one name rule that reading and writing share, and the confirmed
// card compared with what is in its place.
#include "CardFolder.h"
#include "ConfirmedCard.h"
#include "platform/FakeVolumeService.h"
#include "testsupport/RunCommand.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;
using namespace vistrel;
using platform::FakeVolumeService;
using platform::ScopedVolumeService;
using platform::VolumeType;

namespace {

struct NameRow {
    const char* name;
    std::vector<const char*> folders;  // made in this order on a card that tells case apart
    const char* picked;                // the folder every user of "Records" takes; nullptr: none
};
void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

const NameRow kNameRows[] = {
    {"exact_name_beside_an_upper_case_one", {"RECORDS", "Records"}, "Records"},
    {"exact_name_made_first", {"Records", "RECORDS"}, "Records"},
    {"no_exact_name_first_in_sorted_order", {"records", "RECORDS"}, "RECORDS"},
    {"only_another_case", {"rEcOrDs"}, "rEcOrDs"},
    {"letters_beyond_ascii_do_not_match",
     {"R\xC3\x89"
      "CORDS"},
     nullptr},
    {"no_such_folder", {"Videos"}, nullptr},
};

class CardNames : public ::testing::TestWithParam<NameRow> {};

// A plain folder of tmpfs or ext4 tells case apart, as a card formatted with such a file system does.
TEST_P(CardNames, ReadingWritingAndPlayingPickTheSameFolder) {
    const NameRow& row = GetParam();
    testsupport::TempDir dir;
    const fs::path card = dir / "card";
    for (const char* folder : row.folders) {
        fs::create_directories(card / folder);
        testsupport::WriteBytes(card / folder / "00010001.rec", {1, 2, 3});
    }
    const std::optional<std::string> read = CardFolder(card.string()).FindFolder("Records");
    const CardWriteFolder written(card, {"Records"}, false);
    if (row.picked == nullptr) {
        EXPECT_FALSE(read) << *read;
        EXPECT_FALSE(written.Ok());
        EXPECT_TRUE(FirstCardRecording(card).empty());
        return;
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(fs::path(*read).filename(), row.picked);
    ASSERT_TRUE(written.Ok()) << written.Why();
    EXPECT_EQ(written.Path().filename(), row.picked);
    EXPECT_EQ(FirstCardRecording(card), card / row.picked / "00010001.rec");
}

INSTANTIATE_TEST_SUITE_P(Rows, CardNames, ::testing::ValuesIn(kNameRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A file named just ".rec" is no recording: the ring's members have a name before the suffix.
TEST(CardNames, AFileNamedJustDotRecIsNoRecording) {
    testsupport::TempDir dir;
    const fs::path card = dir / "card";
    fs::create_directories(card / "Records");
    testsupport::WriteBytes(card / "Records" / ".rec", {1, 2, 3});
    testsupport::WriteBytes(card / "Records" / ".REC", {1, 2, 3});
    EXPECT_TRUE(FirstCardRecording(card).empty());
    testsupport::WriteBytes(card / "Records" / "00010001.rec", {1, 2, 3});
    EXPECT_EQ(FirstCardRecording(card), card / "Records" / "00010001.rec");
}

TEST(CardNames, TheRuleKnowsOnlyAsciiLetters) {
    EXPECT_TRUE(SameCardName("EventInd", "EVENTIND"));
    EXPECT_TRUE(SameCardName("00010016.REC", "00010016.rec"));
    EXPECT_FALSE(SameCardName("I", "\xC4\xB1"));  // the dotless i of a Turkish locale
    EXPECT_FALSE(SameCardName("Records", "Record"));
}

// Volumes the rows change field by field: each mount point a volume, the longest holding a path.
class EditableVolumes : public platform::VolumeService {
public:
    std::vector<platform::VolumeInfo> volumes;
    std::vector<platform::VolumeInfo> ListVolumes() override { return volumes; }
    std::optional<platform::VolumeInfo> VolumeOf(const fs::path& path) override {
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(path, ec);
        std::optional<platform::VolumeInfo> best;
        for (const platform::VolumeInfo& v : volumes)
            if (platform::IsPathWithin(canonical, v.mountPoint) &&
                (!best || v.mountPoint.string().size() > best->mountPoint.string().size()))
                best = v;
        return best;
    }
    platform::VolumeInfo& Card() { return volumes.front(); }
};

// A card confirmed, and then changed as the row says: one row per change that can happen.
struct AgainRow {
    const char* name;
    std::function<void(EditableVolumes&, const fs::path& card, const fs::path& dir)> change;
    CardWriteRefusal expected;
};
void PrintTo(const AgainRow& row, std::ostream* os) { *os << row.name; }

const AgainRow kAgainRows[] = {
    {"the_same_card", [](EditableVolumes&, const fs::path&, const fs::path&) {}, CardWriteRefusal::None},
    {"another_device_at_the_mount_point",
     [](EditableVolumes& v, const fs::path&, const fs::path&) { v.Card().device = "/dev/sdc1"; },
     CardWriteRefusal::OtherDevice},
    {"the_card_mounted_elsewhere",
     [](EditableVolumes& v, const fs::path&, const fs::path& dir) {
         fs::create_directories(dir / "elsewhere");
         v.Card().mountPoint = fs::weakly_canonical(dir / "elsewhere");
     },
     CardWriteRefusal::OtherMountRoot},
    {"another_size_with_the_same_uuid_and_label",
     [](EditableVolumes& v, const fs::path&, const fs::path&) { v.Card().totalBytes += 512; },
     CardWriteRefusal::OtherSize},
    {"another_uuid",
     [](EditableVolumes& v, const fs::path&, const fs::path&) { v.Card().fileSystemUuid = "5A1E-0B07"; },
     CardWriteRefusal::OtherFileSystem},
    {"another_label", [](EditableVolumes& v, const fs::path&, const fs::path&) { v.Card().label = "OTHER"; },
     CardWriteRefusal::OtherLabel},
    {"another_folder_at_the_root_path",
     [](EditableVolumes&, const fs::path& card, const fs::path& dir) {
         fs::rename(card, dir / "away");
         fs::create_directories(card);
     },
     CardWriteRefusal::OtherFolder},
    {"a_file_system_mounted_inside_the_card",
     [](EditableVolumes& v, const fs::path& card, const fs::path&) {
         fs::create_directories(card / "Records");
         platform::VolumeInfo inside = v.Card();
         inside.mountPoint = fs::weakly_canonical(card / "Records");
         inside.device = "/dev/sda3";
         v.volumes.push_back(inside);
     },
     CardWriteRefusal::MountInside},
};

class CardAgain : public ::testing::TestWithParam<AgainRow> {};

TEST_P(CardAgain, IsComparedOnEverythingItIsKnownBy) {
    const AgainRow& row = GetParam();
    testsupport::TempDir dir;
    const fs::path card = dir / "card";
    fs::create_directories(card);
    EditableVolumes volumes;
    platform::VolumeInfo info;
    info.mountPoint = fs::weakly_canonical(card);
    info.device = "/dev/sdb1";
    info.fileSystem = "vfat";
    info.type = VolumeType::Removable;
    info.totalBytes = info.freeBytes = 1u << 30;
    info.fileSystemUuid = "1234-ABCD";
    info.label = "CARD";
    volumes.volumes.push_back(info);
    ScopedVolumeService scope(volumes);
    const CardCheck check = CardCheck::Of(card, dir / "program");
    ASSERT_TRUE(check.Ok());
    ASSERT_GE(check.card->RootFd(), 0);
    row.change(volumes, card, dir.Path());
    EXPECT_EQ(CheckCardAgain(*check.card, dir / "program"), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, CardAgain, ::testing::ValuesIn(kAgainRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The check for writing names its own reason for a linked root and for a mount inside the card.
TEST(CardCheck, ALinkedRootAndAMountInsideHaveTheirOwnReasons) {
    testsupport::TempDir dir;
    const fs::path card = dir / "card";
    fs::create_directories(card / "Records");
    fs::create_directory_symlink(card, dir / "link");
    FakeVolumeService volumes;
    volumes.Declare(card, VolumeType::Removable, 1u << 30);
    volumes.Declare(dir / "link", VolumeType::Removable, 1u << 30);
    ScopedVolumeService scope(volumes);
    EXPECT_EQ(CardCheck::Of(dir / "link", {}).refusal, CardWriteRefusal::RootIsLink);
    volumes.Declare(card / "Records", VolumeType::Fixed, 1u << 30);
    const CardCheck inside = CardCheck::Of(card, {});
    EXPECT_EQ(inside.refusal, CardWriteRefusal::MountInside);
    EXPECT_EQ(inside.mountInside, fs::weakly_canonical(card / "Records"));
}

// A card whose file system is mounted read-only is refused for that, before any question (a real
// read-only bind mount, where the test may mount).
TEST(CardCheck, AReadOnlyCardHasItsOwnReason) {
    testsupport::TempDir dir;
    const fs::path card = dir / "card";
    fs::create_directories(card);
    std::string out;
    if (testsupport::RunCommand("mount --bind " + testsupport::Quote(card.string()) + " " +
                                    testsupport::Quote(card.string()) + " 2>&1 && mount -o remount,bind,ro " +
                                    testsupport::Quote(card.string()) + " 2>&1",
                                out) != 0) {
        testsupport::RunCommand("umount " + testsupport::Quote(card.string()) + " 2>/dev/null", out);
        GTEST_SKIP() << "mounting is not allowed here: " << out;
    }
    FakeVolumeService volumes;
    volumes.Declare(card, VolumeType::Removable, 1u << 30);
    std::optional<CardCheck> check;
    {
        ScopedVolumeService scope(volumes);
        check = CardCheck::Of(card, {});
    }
    testsupport::RunCommand("umount " + testsupport::Quote(card.string()), out);
    EXPECT_EQ(check->refusal, CardWriteRefusal::ReadOnly);
}

}  // namespace
