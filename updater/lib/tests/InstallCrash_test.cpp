// An install killed (SIGKILL) at each of its moments, then the next start of the real
// VistrelUpdate: the program folder is wholly the old version with the old VERSION, or wholly
// the new one with the new VERSION, and nothing an install leaves beside its files remains. The
// same when the repair of that start is killed in its turn, and when a second updater of another
// session starts while one installs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "packagewriter/CardPackageWriter.h"
#include "profile/ProfileFile.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct CrashRow {
    std::string name;
    std::string moment;            // where the install is killed; "" runs it to its end
    bool wholeNew;                 // after the next start: the new version, else the old one
    bool addsTheLastFile = false;  // zh_TW.dll is not there before the update
};

void PrintTo(const CrashRow& row, std::ostream* os) { *os << row.name; }

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One program folder with the real updater in it, for every test of a suite.
class UpdaterFolder : public ::testing::Test {
protected:
    // One program folder with the real updater in it for every row; each row sets up the rest.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testsupport::TempDir>("vistrel-install-crash");
        fs::create_directories(*folder_ / "app");
        fs::create_directories(*folder_ / "run");
        fs::permissions(*folder_ / "run", fs::perms::owner_all);
        fs::copy_file(VISTREL_UPDATER_PROGRAM, *folder_ / "app" / "VistrelUpdate");
        // Members that do not compress, so that the package inflates as little as real ones do.
        std::mt19937 random(7);
        std::vector<std::uint8_t> noise(8192);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        packagewriter::CardPackageWriter writer;
        for (const char* name : {"Vistrel", "zh_CN.dll", "zh_TW.dll"}) {
            const std::string bytes = std::string("new ") + name;
            writer.Add(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        }
        writer.Add("notes.bin", noise);
        ASSERT_TRUE(writer.Write(*folder_ / "VistrelV1.3.QVX"));
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static std::unique_ptr<testsupport::TempDir> folder_;
};

std::unique_ptr<testsupport::TempDir> UpdaterFolder::folder_;

class InstallCutOff : public UpdaterFolder, public ::testing::WithParamInterface<CrashRow> {};

const std::vector<std::string> kFiles = {"Vistrel", "zh_CN.dll", "zh_TW.dll"};

// The program folder of version 1.2 beside the updater (without zh_TW.dll when the update adds it).
void PrepareOldVersion(const fs::path& app, bool addsTheLastFile) {
    for (const auto& entry : fs::directory_iterator(app))
        if (entry.path().filename() != "VistrelUpdate") fs::remove_all(entry.path());
    Write(app / "config.ini", "[GlobalKestrin]\nVERSION=1.2\nUpdateRun=NO\n");
    for (const std::string& name : kFiles)
        if (name != "zh_TW.dll" || !addsTheLastFile) Write(app / name, "old " + name);
}

// Runs the probe (install or repair) to its end or to the moment it is killed at.
int RunProbe(const std::vector<std::string>& args) {
    std::vector<std::string> all = {INSTALL_CRASH_PROBE};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t probe = testsupport::Spawn(all, {});
    return probe > 0 ? testsupport::WaitExit(probe, std::chrono::minutes(2)) : -1;
}

// A start of the real updater with the runtime folder given; no update was asked for, so it ends
// after its start-up. Every box it would show is written to `boxes` instead.
int StartUpdater(const fs::path& app, const fs::path& runtime, const fs::path& boxes) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, boxes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t updater = testsupport::Spawn(
        {(app / "VistrelUpdate").string()},
        {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.string(), "VISTREL_TEST_BOXES=print"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return updater > 0 ? testsupport::WaitExit(updater, std::chrono::minutes(2)) : -1;
}

// Wholly one version with its VERSION, and nothing else but the program's files.
void ExpectWhole(const fs::path& app, bool wholeNew, bool addsTheLastFile) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"Vistrel", "VistrelUpdate", "config.ini", "zh_CN.dll", "zh_TW.dll"};
    if (wholeNew || !addsTheLastFile) {
        EXPECT_EQ(names, expected) << "nothing but the program's files remains";
    } else {
        EXPECT_EQ(names, (std::vector<std::string>{"Vistrel", "VistrelUpdate", "config.ini", "zh_CN.dll"}))
            << "the file the update added is gone again";
    }
    for (const std::string& name : kFiles) {
        if (!fs::exists(app / name)) continue;
        EXPECT_EQ(Read(app / name), (wholeNew ? "new " : "old ") + name);
    }
    EXPECT_EQ(vistrel::ReadProfileString(app / "config.ini", "GlobalKestrin", "VERSION", ""), wholeNew ? "1.3" : "1.2");
}

TEST_P(InstallCutOff, TheNextStartLeavesOneWholeVersion) {
    const CrashRow& row = GetParam();
    const fs::path app = *folder_ / "app";
    PrepareOldVersion(app, row.addsTheLastFile);
    const int installed =
        RunProbe({"install", app.string(), (*folder_ / "VistrelV1.3.QVX").string(), "1.3", row.moment});
    ASSERT_EQ(installed, row.moment.empty() ? 0 : 128 + SIGKILL) << "the install was cut off at " << row.moment;
    if (row.moment.empty()) {
        EXPECT_FALSE(fs::exists(app / ".VistrelUpdate.install")) << "no record stays after a successful install";
        ExpectWhole(app, true, false);
    }

    EXPECT_EQ(StartUpdater(app, *folder_ / "run", *folder_ / "boxes.txt"), 0);
    ExpectWhole(app, row.wholeNew, row.addsTheLastFile);
}

INSTANTIATE_TEST_SUITE_P(Moments, InstallCutOff,
                         ::testing::Values(CrashRow{"BeforeTheFirstFile", "record written", false},
                                           CrashRow{"TheNewProgramBesideTheOld", "beside Vistrel", false},
                                           CrashRow{"AfterTheProgram", "replaced Vistrel", false},
                                           CrashRow{"TheSecondFileBesideTheOld", "beside zh_CN.dll", false},
                                           CrashRow{"AfterTheSecondFile", "replaced zh_CN.dll", false},
                                           CrashRow{"AfterTheThreeFilesBeforeTheMark", "replaced zh_TW.dll", false},
                                           CrashRow{"AfterTheThreeFilesAddingTheLast", "replaced zh_TW.dll", false,
                                                    true},
                                           CrashRow{"MarkedBeforeTheOldFilesGo", "marked", true},
                                           CrashRow{"OldFilesGoneBeforeVersion", "old files removed", true},
                                           CrashRow{"VersionRecordedBeforeTheRecordGoes", "version recorded", true},
                                           CrashRow{"NotCutOff", "", true}),
                         ::testing::PrintToStringParamName());

struct RepairCutRow {
    std::string name;
    std::string installCut;  // where the install was killed
    std::string repairCut;   // where the repair of the next start was killed
    bool wholeNew;
    bool addsTheLastFile = false;
};

void PrintTo(const RepairCutRow& row, std::ostream* os) { *os << row.name; }

class RepairCutOff : public UpdaterFolder, public ::testing::WithParamInterface<RepairCutRow> {};

// The repair is killed too: the start after it still finds the record and ends the work.
TEST_P(RepairCutOff, TheStartAfterItFinishesTheRepair) {
    const RepairCutRow& row = GetParam();
    const fs::path app = *folder_ / "app";
    PrepareOldVersion(app, row.addsTheLastFile);
    ASSERT_EQ(RunProbe({"install", app.string(), (*folder_ / "VistrelV1.3.QVX").string(), "1.3", row.installCut}),
              128 + SIGKILL);
    ASSERT_EQ(RunProbe({"repair", app.string(), row.repairCut}), 128 + SIGKILL)
        << "the repair was cut off at " << row.repairCut;
    EXPECT_EQ(StartUpdater(app, *folder_ / "run", *folder_ / "boxes.txt"), 0);
    ExpectWhole(app, row.wholeNew, row.addsTheLastFile);
    EXPECT_NE(Read(*folder_ / "boxes.txt")
                  .find(row.wholeNew ? "The last update was cut off and was finished"
                                     : "The last update was cut off and was undone"),
              std::string::npos)
        << Read(*folder_ / "boxes.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, RepairCutOff,
    ::testing::Values(RepairCutRow{"PuttingBackTheOldFiles", "replaced zh_CN.dll", "put back zh_CN.dll", false},
                      RepairCutRow{"RemovingTheFileTheUpdateAdded", "replaced zh_TW.dll", "removed zh_TW.dll", false,
                                   true},
                      RepairCutRow{"FinishingBeforeTheVersion", "marked", "old files removed", true},
                      RepairCutRow{"FinishingBeforeTheRecordGoes", "marked", "version recorded", true}),
    ::testing::PrintToStringParamName());

// A second updater started from another session (another runtime folder, so the single-instance
// lock does not see the first) while the first is half way through its install: it repairs
// nothing, installs nothing and says why; the first then ends wholly new.
TEST_F(UpdaterFolder, ASecondUpdaterOfTheFolderChangesNothing) {
    const fs::path app = *folder_ / "app";
    PrepareOldVersion(app, false);
    int toProbe[2], fromProbe[2];
    ASSERT_EQ(::pipe2(toProbe, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromProbe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toProbe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromProbe[1], 1);
    const pid_t first =
        testsupport::Spawn({INSTALL_CRASH_PROBE, "install", app.string(), (*folder_ / "VistrelV1.3.QVX").string(),
                            "1.3", "replaced zh_CN.dll", "pause"},
                           {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toProbe[0]);
    ::close(fromProbe[1]);
    ASSERT_GT(first, 0);
    testsupport::ChildGuard guard{first};
    char said[7] = {};
    std::size_t got = 0;
    while (got < 6) {
        const ssize_t n = ::read(fromProbe[0], said + got, 6 - got);
        ASSERT_GT(n, 0) << "the first updater ended before it paused";
        got += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(std::string(said), "paused");
    ASSERT_EQ(Read(app / "Vistrel"), "new Vistrel");
    ASSERT_EQ(Read(app / "zh_CN.dll"), "new zh_CN.dll");
    // Every name with its bytes (the staging folder as a folder).
    const auto snapshot = [&app] {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::directory_iterator(app))
            if (entry.path().filename() != "VistrelUpdate")
                out[entry.path().filename()] = entry.is_directory() ? "<folder>" : Read(entry.path());
        return out;
    };
    const auto before = snapshot();

    fs::create_directories(*folder_ / "run2");
    fs::permissions(*folder_ / "run2", fs::perms::owner_all);
    EXPECT_EQ(StartUpdater(app, *folder_ / "run2", *folder_ / "boxes.txt"), 0);
    EXPECT_EQ(snapshot(), before) << "the second updater repaired nothing";
    EXPECT_EQ(Read(*folder_ / "boxes.txt"), "box VistrelUpdate: Another update of the program in " + app.string() +
                                                "/ is running: this start changes nothing.\n");

    ::close(toProbe[1]);  // the first goes on
    EXPECT_EQ(testsupport::WaitExit(first, std::chrono::minutes(2)), 0);
    guard.pid = -1;
    ::close(fromProbe[0]);
    ExpectWhole(app, true, false);
}

struct BoxRow {
    std::string name;
    bool hostileRecord;  // a record that is a named pipe, else an install cut off
    int exitCode;
};

void PrintTo(const BoxRow& row, std::ostream* os) { *os << row.name; }

class BoxAtTheStart : public UpdaterFolder, public ::testing::WithParamInterface<BoxRow> {};

// The box of the start, on a real X server, when an end signal comes: the box closes and the
// program ends there, without going on to the update it was asked for.
TEST_P(BoxAtTheStart, ClosesOnAnEndSignalAndTheProgramEnds) {
    const BoxRow& row = GetParam();
    const fs::path app = *folder_ / "app";
    PrepareOldVersion(app, false);
    if (row.hostileRecord) {
        ASSERT_EQ(::mkfifo((app / ".VistrelUpdate.install").c_str(), 0600), 0);
    } else {
        ASSERT_EQ(
            RunProbe({"install", app.string(), (*folder_ / "VistrelV1.3.QVX").string(), "1.3", "replaced zh_CN.dll"}),
            128 + SIGKILL);
    }
    Write(app / "config.ini", "[GlobalKestrin]\nVERSION=1.2\nUpdateRun=YES\n");
    testsupport::XServer x;
    ASSERT_TRUE(x.Running());
    const pid_t updater = testsupport::Spawn(
        {(app / "VistrelUpdate").string()},
        {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + (*folder_ / "run").string(),
         "VISTREL_TEST_CONNECTED=1",
         // libxkbcommon-x11 reads key map names with strndup past their end, which the strict
         // string checks of the sanitizer report; the program's own code keeps every other check.
         "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1",
         "LSAN_OPTIONS=suppressions=" VISTREL_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0"});
    ASSERT_GT(updater, 0);
    testsupport::ChildGuard guard{updater};
    const std::string box = testsupport::PollFor(
        "DISPLAY=" + x.Display() + " xdotool search --onlyvisible --name '^VistrelUpdate$' 2>/dev/null | head -1",
        std::chrono::minutes(1));
    ASSERT_FALSE(box.empty()) << "the box shows";
    ::kill(updater, SIGTERM);
    EXPECT_EQ(testsupport::WaitExit(updater, std::chrono::minutes(1)), row.exitCode);
    guard.pid = -1;
    if (row.hostileRecord) {
        struct stat st {};
        EXPECT_EQ(::lstat((app / ".VistrelUpdate.install").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the record is left as it is";
        fs::remove(app / ".VistrelUpdate.install");
    } else {
        for (const std::string& name : kFiles) EXPECT_EQ(Read(app / name), "old " + name);
        EXPECT_FALSE(fs::exists(app / ".VistrelUpdate.install"));
    }
    EXPECT_EQ(vistrel::ReadProfileString(app / "config.ini", "GlobalKestrin", "UpdateRun", ""), "YES")
        << "the run ended before it took the request";
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxAtTheStart,
                         ::testing::Values(BoxRow{"TheRefusedRecord", true, 1}, BoxRow{"TheUpdateWasUndone", false, 0}),
                         ::testing::PrintToStringParamName());

}  // namespace
