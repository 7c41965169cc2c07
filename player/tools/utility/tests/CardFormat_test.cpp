#include "CardFormat.h"
#include "UtilityTestSupport.h"
#include "cardfiles/CardFiles.h"
#include "formatter/CRecordAreaFormatter.h"

#include <sys/inotify.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include "io/FileIo.h"
#include "testsupport/RunCommand.h"

using namespace utilitytest;
using namespace vistrel;
using platform::VolumeType;

namespace {

// What the format writes from `program`, with record files of 16 blocks.
FormatPlan PlanOf(const fs::path& program) {
    FormatPlan plan;
    std::string why;
    EXPECT_TRUE(CheckFormatSources(program, &why, &plan, 16)) << why;
    return plan;
}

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
ConfirmedCard Confirmed(TestVolumes& volumes, const fs::path& card, const fs::path& program) {
    fs::create_directories(card);
    volumes.Declare(card, VolumeType::Removable, false, 1u << 30);
    const CardRootCheck check = CheckCardRoot(card, program);
    EXPECT_TRUE(check.ok) << check.why;
    return check.card.value_or(ConfirmedCard());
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
    ConfirmedCard Confirmed() { return ::Confirmed(volumes, card, program); }
};

TEST(PrepareCard, GivesTheRecorderLayoutAndWipesWhatWasThere) {
    CardAndProgram f;
    const fs::path& card = f.card;
    const std::vector<CardFormatFailure> failures = PrepareCard(f.Confirmed(), f.program, PlanOf(f.program)).failures;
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

// A step that fails after the wipe (a copy the card takes no more of) is recorded, the next ones
// run, and the format says what the wipe deleted and what the card now holds.
TEST(PrepareCard, AFailedStepAfterTheWipeIsRecordedAndTheNextOnesRun) {
    CardAndProgram f;
    const ConfirmedCard confirmed = f.Confirmed();
    const FormatPlan plan = PlanOf(f.program);
    CardPreparation prepared;
    {
        ScopedFileFault fault({.failingWrite = 3, .error = ENOSPC});  // the map package's copy
        prepared = PrepareCard(confirmed, f.program, plan);
    }
    ASSERT_EQ(prepared.failures.size(), 2u);  // the map package's copy and its extraction
    EXPECT_EQ(prepared.failures[0].step, CardFormatStep::Copy);
    EXPECT_EQ(prepared.failures[1].step, CardFormatStep::Extract);
    EXPECT_TRUE(prepared.wiped);
    EXPECT_FALSE(prepared.Refused());
    EXPECT_EQ(prepared.deleted, 2u) << "the old folder and its file";
    EXPECT_TRUE(fs::exists(f.card / "System/Programs/m_pcm.ko"));
    EXPECT_TRUE(fs::is_directory(f.card / "Vistrel/Map"));
    const std::string text = CutOffText(confirmed, prepared);
    EXPECT_NE(text.find("deleted 2 files and folders"), std::string::npos) << text;
    EXPECT_NE(text.find("\"System\", \"Vistrel\""), std::string::npos) << text;
    EXPECT_NE(text.find("Format it again"), std::string::npos) << text;
    EXPECT_EQ(text.find("Nothing was deleted"), std::string::npos) << text;
}

// Whatever the unpacking would refuse is refused before the wipe: the card keeps its files.
TEST(PrepareCard, WhatTheUnpackingWouldRefuseIsRefusedBeforeTheWipe) {
    auto programWith = [](std::vector<std::pair<std::string, std::string>> extra, bool withoutRecRate = false) {
        return [=](const fs::path& program) {
            packagewriter::CardPackageWriter writer;
            for (const char* name : kSystemFileNames)
                if (!(withoutRecRate && std::string(name) == "RecRate")) writer.Add(name, MemberData(name));
            for (const auto& [name, data] : extra) writer.Add(name, Bytes(data));
            ASSERT_TRUE(writer.Write(program / kProgramPackageName));
        };
    };
    auto stored = [](const std::vector<std::uint8_t>& content) {
        uLongf size = compressBound(static_cast<uLong>(content.size()));
        std::vector<std::uint8_t> packed(size);
        EXPECT_EQ(compress(packed.data(), &size, content.data(), static_cast<uLong>(content.size())), Z_OK);
        packed.resize(size);
        return packed;
    };
    auto mapContent = [&](std::vector<std::uint8_t> content) {
        return [=](const fs::path& program) { testsupport::WriteBytes(program / kMapPackageName, stored(content)); };
    };
    std::vector<std::uint8_t> countPastTable = CardPackage::BuildContent({{"FileList.cfg", 2}}, {'o', 'k'});
    countPastTable[8] = 3;  // three entries declared, one in the table
    std::vector<std::uint8_t> pastDeclared = CardPackage::BuildContent({{"FileList.cfg", 2}}, {'o', 'k'});
    pastDeclared.resize(pastDeclared.size() + 4096, 'x');  // inflates past what its table declares
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        const char* says;
    };
    const Row rows[] = {
        {"map_member_in_a_sub_folder", mapContent(CardPackage::BuildContent({{"tiles/a.map", 2}}, {'o', 'k'})),
         "names a sub-folder"},
        {"program_member_named_map", programWith({{"Map", "file"}}), "would take the place of \"Map\""},
        {"program_member_named_like_the_map_package", programWith({{"map v1.0.qvx", "not the map"}}),
         "would take the place of \"MAP V1.0.QVX\""},
        {"program_package_without_a_system_file", programWith({}, true), "lacks the system file \"RecRate\""},
        {"entry_count_past_the_table", mapContent(countPastTable), "runs past the end"},
        {"inflating_past_the_declared_length", mapContent(pastDeclared), "inflates to more than"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CardAndProgram f;
        const FormatPlan plan = PlanOf(f.program);  // asked before the package changed
        const ConfirmedCard confirmed = f.Confirmed();
        row.spoil(f.program);
        std::string why;
        EXPECT_FALSE(CheckFormatSources(f.program, &why));
        EXPECT_NE(why.find(row.says), std::string::npos) << why;
        const CardPreparation prepared = PrepareCard(confirmed, f.program, plan);
        ASSERT_EQ(prepared.failures.size(), 1u);
        EXPECT_TRUE(prepared.Refused());
        EXPECT_NE(prepared.failures[0].detail.find(row.says), std::string::npos) << prepared.failures[0].detail;
        EXPECT_NE(prepared.failures[0].detail.find("Nothing was deleted"), std::string::npos);
        EXPECT_EQ(Tree(f.card), (std::vector<std::string>{"old/", "old/sentinel.txt"}));
    }
}

// A used card is full before its wipe: it formats, its size (not its free room) is what counts.
TEST(PrepareCard, AFullCardFormats) {
    CardAndProgram f;
    f.volumes.Declare(f.card, VolumeType::Removable, false, 0);  // no byte free
    const CardRootCheck check = CheckCardRoot(f.card, f.program);
    ASSERT_TRUE(check.ok) << check.why;
    const FormatPlan plan = PlanOf(f.program);
    EXPECT_FALSE(CardTooSmall(*check.card, plan));
    const CardPreparation prepared = PrepareCard(*check.card, f.program, plan);
    EXPECT_TRUE(prepared.failures.empty()) << prepared.failures.front().detail;
    EXPECT_TRUE(fs::exists(f.card / "Vistrel/Map/FileList.cfg"));
}

// The card is taken away after the wipe and another is put at the same place: nothing of the
// format reaches the other card, and the fill refuses it.
TEST(PrepareCard, ACardSwappedAfterTheWipeIsNotWritten) {
    CardAndProgram f;
    const ConfirmedCard confirmed = f.Confirmed();
    int asks = 0;
    const CardPreparation prepared = PrepareCard(confirmed, f.program, PlanOf(f.program), [&] {
        if (++asks == 2) {  // right after the wipe
            fs::rename(f.card, f.dir / "taken-away");
            WriteSentinel(f.card / "other");
        }
        return false;
    });
    EXPECT_TRUE(prepared.wiped);
    EXPECT_EQ(Tree(f.card), (std::vector<std::string>{"other/", "other/sentinel.txt"}));
    EXPECT_TRUE(fs::exists(f.dir / "taken-away/Vistrel/Map/FileList.cfg")) << "the confirmed card got the format";
    CRecordAreaFormatter formatter(platform::WindowHandle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS, 16);
    EXPECT_EQ(formatter.Run(confirmed), FORMAT_CARD_CHANGED);
    EXPECT_EQ(Tree(f.card), (std::vector<std::string>{"other/", "other/sentinel.txt"}));
}

// A file system mounted inside the card: refused with its name where the volumes show it, and
// never written through where only the kernel sees it (a real bind mount, where the test may mount).
TEST(PrepareCard, AMountInsideTheCardIsRefused) {
    {
        CardAndProgram f;
        fs::create_directories(f.card / "Records");
        f.volumes.Declare(f.card, VolumeType::Removable, false, 1u << 30);
        f.volumes.Declare(f.card / "Records", VolumeType::Fixed, false, 1u << 30);
        const CardRootCheck check = CheckCardRoot(f.card, f.program);
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.refusal, CardWriteRefusal::MountInside);
        EXPECT_NE(check.why.find((f.card / "Records").string()), std::string::npos) << check.why;
    }
    {
        CardAndProgram f;
        const ConfirmedCard confirmed = f.Confirmed();
        fs::create_directories(f.card / "Vistrel");
        WriteSentinel(f.dir / "system-folder");
        std::string out;
        if (testsupport::RunCommand("mount --bind " + testsupport::Quote((f.dir / "system-folder").string()) + " " +
                                        testsupport::Quote((f.card / "Vistrel").string()) + " 2>&1",
                                    out) != 0)
            GTEST_SKIP() << "mounting is not allowed here: " << out;
        const CardPreparation prepared = PrepareCard(confirmed, f.program, PlanOf(f.program));
        testsupport::RunCommand("umount " + testsupport::Quote((f.card / "Vistrel").string()), out);
        EXPECT_EQ(testsupport::ListNames(f.dir / "system-folder"), std::vector<std::string>{"sentinel.txt"});
        bool named = false;
        for (const CardFormatFailure& failure : prepared.failures)
            named = named || failure.detail.find("another file system mounted inside the card") != std::string::npos;
        EXPECT_TRUE(named);
    }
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
            PrepareCard(f.Confirmed(), f.program, PlanOf(f.program), [&] { return ++asks >= row.stopAtAsk; }).failures;
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].step, CardFormatStep::Stopped);
        EXPECT_EQ(asks, row.stopAtAsk);
        EXPECT_EQ(!fs::exists(card / "old"), row.wiped);
        EXPECT_EQ(fs::is_directory(card / "System"), row.systemFolderMade);
        EXPECT_FALSE(fs::exists(card / "Vistrel" / "Map" / "FileList.cfg")) << "the map package is not unpacked";
    }
}

// The card is changed after its confirmation and before the wipe: nothing is deleted and
// nothing is written.
TEST(PrepareCard, ACardChangedAfterItsConfirmationIsNotTouched) {
    struct Row {
        const char* name;
        std::function<void(CardAndProgram&)> change;
        const char* says;
    };
    const Row rows[] = {
        {"another_file_system_at_the_same_device_and_mount_point",
         [](CardAndProgram& f) { f.volumes.SwapMedium(f.card, "0B5E-7A11"); }, "another card"},
        {"another_folder_at_the_root_path",
         [](CardAndProgram& f) {
             fs::rename(f.card, f.dir / "away");
             WriteSentinel(f.card / "old");
         },
         "another folder has taken its place"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CardAndProgram f;
        const ConfirmedCard confirmed = f.Confirmed();
        row.change(f);
        const CardPreparation prepared = PrepareCard(confirmed, f.program, PlanOf(f.program));
        const std::vector<CardFormatFailure>& failures = prepared.failures;
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].step, CardFormatStep::Check);
        EXPECT_NE(failures[0].detail.find(row.says), std::string::npos) << failures[0].detail;
        EXPECT_NE(failures[0].detail.find("Nothing was deleted"), std::string::npos) << failures[0].detail;
        EXPECT_TRUE(prepared.Refused());
        EXPECT_EQ(Tree(f.card), (std::vector<std::string>{"old/", "old/sentinel.txt"}));
    }
}

// A card one block too small for the format's peak (every file and folder in whole blocks, and
// the record area's first file and reserve) is refused before the question and before the wipe;
// one of exactly the peak passes.
TEST(PrepareCard, ACardOneBlockTooSmallForThePeakIsRefusedBeforeTheWipe) {
    CardAndProgram f;
    const FormatPlan plan = PlanOf(f.program);
    const ConfirmedCard probe = f.Confirmed();
    const std::uint64_t peak = plan.PeakBytes(probe.BlockSize());
    // Counted here again: each file and the six folders in whole blocks, and the record area the
    // fill of 16-block files needs (51 MiB: its first file and the 50 MiB reserve, in whole MiB).
    const std::uint64_t block = probe.BlockSize();
    std::uint64_t counted = 6 * block + (std::uint64_t(51) << 20);
    for (const std::uint64_t bytes : plan.files) counted += (bytes + block - 1) / block * block;
    EXPECT_EQ(plan.recordAreaBytes, std::uint64_t(51) << 20);
    EXPECT_EQ(peak, counted);
    EXPECT_GT(peak, plan.recordAreaBytes + 10 * block);
    for (const std::uint64_t total : {peak - 1, peak}) {
        SCOPED_TRACE(total);
        f.volumes.SetTotal(f.card, total);
        const CardRootCheck check = CheckCardRoot(f.card, f.program);
        ASSERT_TRUE(check.ok) << check.why;
        EXPECT_EQ(CardTooSmall(*check.card, plan), total < peak);
        if (total < peak) {
            const CardPreparation prepared = PrepareCard(*check.card, f.program, plan);
            ASSERT_EQ(prepared.failures.size(), 1u);
            EXPECT_TRUE(prepared.Refused());
            EXPECT_NE(prepared.failures[0].detail.find("a larger card is needed"), std::string::npos);
            EXPECT_EQ(Tree(f.card), (std::vector<std::string>{"old/", "old/sentinel.txt"}));
        }
    }
}

// The packages are read through without being written anywhere, bounded by the package limits
// alone: a map package inflating to 20 MiB passes on a machine whose runtime folder (a small
// memory file system on most desktops) has 8 MiB free, and nothing is written there.
TEST(FormatSources, APackageLargerThanTheRuntimeFolderIsReadWithoutWritingThere) {
    testsupport::TempDir dir;
    WriteProgramFolder(dir / "program");
    packagewriter::CardPackageWriter map;
    map.Add("FileList.cfg", MemberData("FileList.cfg"));
    map.Add("Map", std::vector<std::uint8_t>(20u << 20, 0x5A));
    ASSERT_TRUE(map.Write(dir / "program" / kMapPackageName));
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    TestVolumes volumes;
    volumes.Declare(runtime, VolumeType::Fixed, false, 8u << 20);
    platform::ScopedVolumeService scope(volumes);
    const char* const oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keptRuntime = oldRuntime ? oldRuntime : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, runtime.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);

    std::string why;
    FormatPlan plan;
    const bool ok = CheckFormatSources(dir / "program", &why, &plan);
    char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    if (oldRuntime)
        ::setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_TRUE(ok) << why;
    EXPECT_GE(plan.PeakBytes(1), std::uint64_t(20) << 20);
    EXPECT_LT(got, 0) << "something was written into the runtime folder";
    EXPECT_TRUE(fs::is_empty(runtime));
}

// A card whose file system tells case apart (a plain folder here, as an ext4 card) holding one
// folder in two spellings: the recording played, the rate the card settings read and write and
// the record files the format makes all come from the same folder.
TEST(CaseSensitiveCard, PlayingCardSettingsAndTheFormatPickTheSameFolder) {
    struct Row {
        const char* name;
        const char* spellings[2];  // made in this order
        const char* picked;
    };
    const Row rows[] = {
        {"exact_name_beside_upper_case", {"RECORDS", "Records"}, "Records"},
        {"two_other_spellings_first_in_sorted_order", {"records", "RECORDS"}, "RECORDS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        const fs::path card = dir / "card";
        int rate = 10;
        for (const char* spelling : row.spellings) {
            std::string system = spelling;  // "System" spelt the same way
            system = system == "Records" ? "System" : system == "RECORDS" ? "SYSTEM" : "system";
            fs::create_directories(card / spelling);
            testsupport::WriteBytes(card / spelling / "00010001.rec", Bytes("ring"));
            fs::create_directories(card / system / "Programs");
            testsupport::WriteBytes(card / system / "Programs" / "RecRate", Bytes(std::to_string(rate)));
            rate += 10;
        }
        const std::string pickedSystem = std::string(row.picked) == "Records"   ? "System"
                                         : std::string(row.picked) == "RECORDS" ? "SYSTEM"
                                                                                : "system";
        const int pickedRate = std::string(row.picked) == row.spellings[0] ? 10 : 20;
        TestVolumes volumes;
        volumes.Declare(card, VolumeType::Removable, false, (FORMAT_RESERVE_MIB + 1) << 20);
        platform::ScopedVolumeService scope(volumes);

        EXPECT_EQ(FirstCardRecording(card), card / row.picked / "00010001.rec");
        EXPECT_EQ(ReadRecordRate(card), pickedRate);
        ASSERT_TRUE(WriteRecordRateFile(card, "5").ok);
        EXPECT_EQ(testsupport::ReadBytes(card / pickedSystem / "Programs" / "RecRate"), Bytes("5"));
        CRecordAreaFormatter formatter(platform::WindowHandle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS, 16);
        const CardCheck check = CardCheck::Of(card, {});
        ASSERT_TRUE(check.Ok());
        const int made = formatter.Run(*check.card);
        ASSERT_GT(made, 0);
        char first[16];
        std::snprintf(first, sizeof first, "0001%04d.rec", made);
        EXPECT_TRUE(fs::exists(card / row.picked / first));
        for (const char* spelling : row.spellings)
            if (std::string(spelling) != row.picked)
                EXPECT_EQ(testsupport::ListNames(card / spelling), std::vector<std::string>{"00010001.rec"});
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
