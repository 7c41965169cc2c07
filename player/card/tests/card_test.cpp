// The card in one place: the one name rule that reading and writing share, and the confirmed
// card compared with what is in its place.
#include "CardFolder.h"
#include "ConfirmedCard.h"
#include "platform/FakeVolumeService.h"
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

TEST(CardNames, TheRuleKnowsOnlyAsciiLetters) {
    EXPECT_TRUE(SameCardName("EventInd", "EVENTIND"));
    EXPECT_TRUE(SameCardName("00010016.REC", "00010016.rec"));
    EXPECT_FALSE(SameCardName("I", "\xC4\xB1"));  // the dotless i of a Turkish locale
    EXPECT_FALSE(SameCardName("Records", "Record"));
}

// A card declared by the fake volume service, confirmed, and then changed as the row says.
struct AgainRow {
    const char* name;
    std::function<void(FakeVolumeService&, const fs::path& card, const fs::path& dir)> change;
    CardWriteRefusal expected;
};
void PrintTo(const AgainRow& row, std::ostream* os) { *os << row.name; }

const AgainRow kAgainRows[] = {
    {"the_same_card", [](FakeVolumeService&, const fs::path&, const fs::path&) {}, CardWriteRefusal::None},
    {"another_file_system_in_the_same_slot",
     [](FakeVolumeService& volumes, const fs::path& card, const fs::path&) { volumes.SetMedium(card, "5A1E-0B07"); },
     CardWriteRefusal::OtherMedium},
    {"another_label_in_the_same_slot",
     [](FakeVolumeService& volumes, const fs::path& card, const fs::path&) {
         volumes.SetMedium(card, "1234-ABCD", "OTHER");
     },
     CardWriteRefusal::OtherMedium},
    {"another_folder_at_the_root_path",
     [](FakeVolumeService&, const fs::path& card, const fs::path& dir) {
         fs::rename(card, dir / "away");
         fs::create_directories(card);
     },
     CardWriteRefusal::OtherFolder},
};

class CardAgain : public ::testing::TestWithParam<AgainRow> {};

TEST_P(CardAgain, IsComparedOnEverythingItIsKnownBy) {
    const AgainRow& row = GetParam();
    testsupport::TempDir dir;
    const fs::path card = dir / "card";
    fs::create_directories(card);
    FakeVolumeService volumes;
    volumes.Declare(card, VolumeType::Removable, 1u << 30);
    volumes.SetMedium(card, "1234-ABCD");
    ScopedVolumeService scope(volumes);
    const CardCheck check = CardCheck::Of(card, dir / "program");
    ASSERT_TRUE(check.Ok());
    ASSERT_GE(check.card->RootFd(), 0);
    row.change(volumes, card, dir.Path());
    EXPECT_EQ(CheckCardAgain(*check.card, dir / "program"), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, CardAgain, ::testing::ValuesIn(kAgainRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
