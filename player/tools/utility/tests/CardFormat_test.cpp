#include "CardFormat.h"
#include "UtilityTestSupport.h"

#include <zlib.h>

using namespace utilitytest;
using platform::VolumeType;

namespace {

struct RootRow {
    const char* name;
    VolumeType type;
    bool isSystem;
    bool programOnCard;     // the program folder lies on the card
    const char* subfolder;  // the root given is this folder of the card ("" for the mount root)
    const char* why;        // a piece of the refusal, or nullptr when accepted
    bool systemKnown = true;
    bool programVolumeUnknown = false;  // the service finds no volume for the program folder
};

void PrintTo(const RootRow& row, std::ostream* os) { *os << row.name; }

const RootRow kRootRows[] = {
    {"RemovableMountRoot", VolumeType::Removable, false, false, "", nullptr},
    {"FixedVolume", VolumeType::Fixed, false, false, "", "not on a removable volume"},
    {"SystemDiskPartition", VolumeType::Removable, true, false, "", "part of the system disk"},
    {"HoldsProgramFolder", VolumeType::Removable, false, true, "", "holds the program's own folder"},
    {"HoldsProgramFolderOfUnknownVolume", VolumeType::Removable, false, true, "", "holds the program's own folder",
     true, true},
    {"FolderBelowTheRoot", VolumeType::Removable, false, false, "DCIM", "is not the root of a card"},
    {"SystemDiskUnknown", VolumeType::Removable, false, false, "", "the system disk cannot be told apart", false},
};

class CardRoot : public ::testing::TestWithParam<RootRow> {};

TEST_P(CardRoot, OnlyTheMountRootOfARemovableNonSystemVolume) {
    const RootRow& row = GetParam();
    testsupport::TempDir dir;
    const fs::path card = dir / "card";
    fs::create_directories(card / "DCIM");
    const fs::path program = row.programOnCard ? card / "Vistrel" : dir / "program";
    fs::create_directories(program);
    TestVolumes volumes;
    volumes.Declare(card, row.type, row.isSystem, 1u << 30, row.systemKnown);
    if (row.programVolumeUnknown) volumes.Unknown(program);
    platform::ScopedVolumeService scope(volumes);

    const CardRootCheck check = CheckCardRoot(card / row.subfolder, program);
    if (row.why == nullptr) {
        EXPECT_TRUE(check.ok) << check.why;
    } else {
        EXPECT_FALSE(check.ok);
        EXPECT_NE(check.why.find(row.why), std::string::npos) << check.why;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CardRoot, ::testing::ValuesIn(kRootRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CardRoot, EmptyAndUnmountedRootsAreRefused) {
    testsupport::TempDir dir;
    TestVolumes volumes;
    platform::ScopedVolumeService scope(volumes);
    EXPECT_FALSE(CheckCardRoot("", dir.Path()).ok);
    const CardRootCheck unmounted = CheckCardRoot(dir.Path(), dir / "program");
    EXPECT_FALSE(unmounted.ok);
    EXPECT_NE(unmounted.why.find("No mounted volume"), std::string::npos) << unmounted.why;
}

struct SourceRow {
    const char* name;
    const char* damage;  // file to remove or spoil
    bool spoil;          // write garbage instead of removing
    const char* why;
};

void PrintTo(const SourceRow& row, std::ostream* os) { *os << row.name; }

const SourceRow kSourceRows[] = {
    {"AllPresent", nullptr, false, nullptr},
    {"MissingMapPackage", kMapPackageName, false, "lacks"},
    {"MissingUpdater", kUpdaterFileName, false, "lacks"},
    {"ProgramPackageNotAPackage", kProgramPackageName, true, "not a readable package"},
};

class FormatSources : public ::testing::TestWithParam<SourceRow> {};

TEST_P(FormatSources, EveryCopiedFileIsThereAndPackagesRead) {
    const SourceRow& row = GetParam();
    testsupport::TempDir dir;
    WriteProgramFolder(dir / "program");
    if (row.damage != nullptr) {
        if (row.spoil)
            testsupport::WriteBytes(dir / "program" / row.damage, Bytes("not zlib at all"));
        else
            fs::remove(dir / "program" / row.damage);
    }
    std::string why;
    const bool ok = CheckFormatSources(dir / "program", &why);
    if (row.why == nullptr) {
        EXPECT_TRUE(ok) << why;
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(why.find(row.why), std::string::npos) << why;
        EXPECT_NE(why.find(row.damage), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FormatSources, ::testing::ValuesIn(kSourceRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatSources, APackageWithAHostileTableIsRefused) {
    testsupport::TempDir dir;
    WriteProgramFolder(dir / "program");
    // A table claiming one member of 1000 bytes with none behind it.
    std::vector<std::uint8_t> content = CardPackage::BuildContent({{"a", 1000}}, NoiseBytes(500, 7));
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    std::vector<std::uint8_t> packed(size);
    ASSERT_EQ(compress(packed.data(), &size, content.data(), static_cast<uLong>(content.size())), Z_OK);
    packed.resize(size);
    testsupport::WriteBytes(dir / "program" / kMapPackageName, packed);
    std::string why;
    EXPECT_FALSE(CheckFormatSources(dir / "program", &why));
    EXPECT_NE(why.find(kMapPackageName), std::string::npos) << why;
}

// `card` declared as a removable volume and checked as the format page checks it before asking.
CardRootCheck Confirmed(TestVolumes& volumes, const fs::path& card, const fs::path& program) {
    fs::create_directories(card);
    volumes.Declare(card, VolumeType::Removable, false, 1u << 30);
    const CardRootCheck check = CheckCardRoot(card, program);
    EXPECT_TRUE(check.ok) << check.why;
    return check;
}

// A program folder with its packages beside a card holding an old file, the card declared as a
// removable volume.
struct CardAndProgram {
    testsupport::TempDir dir;
    fs::path program = dir / "program";
    fs::path card = dir / "card";
    TestVolumes volumes;
    platform::ScopedVolumeService scope{volumes};
    CardAndProgram() {
        WriteProgramFolder(program);
        WriteSentinel(card / "old");
    }
    CardRootCheck Confirmed() { return ::Confirmed(volumes, card, program); }
};

TEST(PrepareCard, GivesTheRecorderLayoutAndWipesWhatWasThere) {
    CardAndProgram f;
    const fs::path& card = f.card;
    const std::vector<CardFormatFailure> failures = PrepareCard(f.Confirmed(), f.program);
    EXPECT_TRUE(failures.empty()) << failures.front().detail;
    const std::vector<std::string> expected = {
        "System/",
        "System/Programs/",
        "System/Programs/COUNTER.SH",
        "System/Programs/INITIAL.SH",
        "System/Programs/RecRate",
        "System/Programs/Updates/",
        "System/Programs/m_pcm.ko",
        "System/Programs/mpg440.ko",
        "System/Programs/state440",
        "Vistrel/",
        "Vistrel/MAP V1.0.QVX",
        "Vistrel/Map/",
        "Vistrel/Map/FileList.cfg",
        "Vistrel/Map/Map",
        "Vistrel/Vistrel-CCD V2.0.QVX",
        "Vistrel/VistrelUpdate",
        "Vistrel/readme.txt",
    };
    EXPECT_EQ(Tree(card), expected);
    EXPECT_EQ(testsupport::ReadBytes(card / "System/Programs/RecRate"), MemberData("RecRate"));
}

TEST(PrepareCard, AFailedStepIsRecordedAndTheNextOnesRun) {
    testsupport::TempDir dir;
    WriteProgramFolder(dir / "program", false);
    const fs::path card = dir / "card";
    TestVolumes volumes;
    platform::ScopedVolumeService scope(volumes);
    const std::vector<CardFormatFailure> failures =
        PrepareCard(Confirmed(volumes, card, dir / "program"), dir / "program");
    ASSERT_EQ(failures.size(), 2u);  // the map package's copy and its extraction
    EXPECT_EQ(failures[0].step, "copy");
    EXPECT_EQ(failures[1].step, "extract");
    EXPECT_TRUE(fs::exists(card / "System/Programs/m_pcm.ko"));
    EXPECT_TRUE(fs::is_directory(card / "Vistrel/Map"));
}

// The program ends while a format prepares the card: the preparation stops at the step it asks at,
// and the card is left as a failed format leaves it.
TEST(PrepareCard, AStopEndsItAtItsNextStep) {
    struct Row {
        const char* name;
        int stopAtAsk;  // the stop is seen from this ask on (1: before the wipe)
        bool wiped;
        bool systemFolderMade;
    };
    const Row rows[] = {
        {"before_the_wipe", 1, false, false},
        {"after_the_wipe", 2, true, false},
        {"after_the_folders", 3, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CardAndProgram f;
        const fs::path& card = f.card;
        int asks = 0;
        const std::vector<CardFormatFailure> failures =
            PrepareCard(f.Confirmed(), f.program, [&] { return ++asks >= row.stopAtAsk; });
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].step, "stopped");
        EXPECT_EQ(asks, row.stopAtAsk);
        EXPECT_EQ(!fs::exists(card / "old"), row.wiped);
        EXPECT_EQ(fs::is_directory(card / "System"), row.systemFolderMade);
        EXPECT_FALSE(fs::exists(card / "Vistrel" / "Map" / "FileList.cfg")) << "the map package is not unpacked";
    }
}

struct EstimateRow {
    const char* name;
    std::int32_t first[4];   // N, D, B, R at the tick that starts the estimate
    std::int32_t second[4];  // five seconds later
    const char* text;        // nullptr: no estimate
};

void PrintTo(const EstimateRow& row, std::ostream* os) { *os << row.name; }

const EstimateRow kEstimateRows[] = {
    // 100 blocks written in five seconds; 9 files of 1000 blocks and 800 blocks still to go.
    {"WithinOneFile", {10, 0, 1000, 900}, {10, 0, 1000, 800}, "Formatting,the leaving time: 00:08:10"},
    {"AcrossAFileEnd", {10, 0, 1000, 100}, {10, 1, 1000, 900}, "Formatting,the leaving time: 00:03:42"},
    {"NothingWritten", {10, 1, 1000, 500}, {10, 1, 1000, 500}, nullptr},
    {"LastFile", {3, 2, 1000, 600}, {3, 2, 1000, 100}, "Formatting,the leaving time: 00:00:01"},
    {"HoursOnABigCard", {400, 0, 62992, 62000}, {400, 0, 62992, 61000}, "Formatting,the leaving time: 34:59:34"},
};

class Estimate : public ::testing::TestWithParam<EstimateRow> {};

TEST_P(Estimate, FromTheBlocksOfTheLastFiveSeconds) {
    const EstimateRow& row = GetParam();
    FormatEstimate estimate;
    EXPECT_FALSE(estimate.Tick(row.first[0], row.first[1], row.first[2], row.first[3]));
    EXPECT_TRUE(estimate.Started());
    const std::optional<std::string> text = estimate.Tick(row.second[0], row.second[1], row.second[2], row.second[3]);
    if (row.text == nullptr)
        EXPECT_FALSE(text) << *text;
    else
        EXPECT_EQ(text.value_or("<none>"), row.text);
}

INSTANTIATE_TEST_SUITE_P(Rows, Estimate, ::testing::ValuesIn(kEstimateRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Estimate, DoesNotStartBeforeAnythingIsWritten) {
    FormatEstimate estimate;
    EXPECT_FALSE(estimate.Tick(10, 0, 1000, 1000));
    EXPECT_FALSE(estimate.Started());
    EXPECT_FALSE(estimate.Tick(10, 0, 1000, 900));  // this tick only starts it
    EXPECT_TRUE(estimate.Started());
}

}  // namespace
