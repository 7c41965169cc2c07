// An install killed (SIGKILL) at each of its moments, then the next start of the real
// VistrelUpdate: the program folder is wholly the old version with the old VERSION, or wholly
// the new one with the new VERSION, and nothing an install leaves beside its files remains.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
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

class InstallCutOff : public ::testing::TestWithParam<CrashRow> {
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

std::unique_ptr<testsupport::TempDir> InstallCutOff::folder_;

TEST_P(InstallCutOff, TheNextStartLeavesOneWholeVersion) {
    const CrashRow& row = GetParam();
    const fs::path app = *folder_ / "app";
    for (const auto& entry : fs::directory_iterator(app))
        if (entry.path().filename() != "VistrelUpdate") fs::remove_all(entry.path());
    Write(app / "config.ini", "[GlobalKestrin]\nVERSION=1.2\nUpdateRun=NO\n");
    std::vector<std::string> files = {"Vistrel", "zh_CN.dll", "zh_TW.dll"};
    for (const std::string& name : files)
        if (name != "zh_TW.dll" || !row.addsTheLastFile) Write(app / name, "old " + name);

    const pid_t install = testsupport::Spawn(
        {INSTALL_CRASH_PROBE, app.string(), (*folder_ / "VistrelV1.3.QVX").string(), "1.3", row.moment}, {});
    ASSERT_GT(install, 0);
    const int installed = testsupport::WaitExit(install, std::chrono::minutes(2));
    ASSERT_EQ(installed, row.moment.empty() ? 0 : 128 + SIGKILL) << "the install was cut off at " << row.moment;

    // The next start of the updater; no update was asked for, so it ends after the repair.
    const pid_t updater =
        testsupport::Spawn({(app / "VistrelUpdate").string()},
                           {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (*folder_ / "run").string()});
    ASSERT_GT(updater, 0);
    EXPECT_EQ(testsupport::WaitExit(updater, std::chrono::minutes(2)), 0);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"Vistrel", "VistrelUpdate", "config.ini", "zh_CN.dll", "zh_TW.dll"};
    if (row.wholeNew || !row.addsTheLastFile) {
        EXPECT_EQ(names, expected) << "nothing but the program's files remains";
    } else {
        EXPECT_EQ(names, (std::vector<std::string>{"Vistrel", "VistrelUpdate", "config.ini", "zh_CN.dll"}))
            << "the file the update added is gone again";
    }
    for (const std::string& name : files) {
        if (!fs::exists(app / name)) continue;
        EXPECT_EQ(Read(app / name), (row.wholeNew ? "new " : "old ") + name);
    }
    EXPECT_EQ(vistrel::ReadProfileString(app / "config.ini", "GlobalKestrin", "VERSION", ""),
              row.wholeNew ? "1.3" : "1.2");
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

}  // namespace
