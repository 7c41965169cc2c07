/*
 * Checks the program's own folder and the private folders that the platform creates, against the
 * real file system. The PrivateFolder fixture gives each of its tests a new parent under /tmp and
 * removes it afterwards. The squat rows first put something in the way of the wanted name, then
 * call PreparePrivateFolder and examine type and permission bits of what came back. Returned
 * folders end in a slash, which callers rely on when they append a file name.
 */
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
    const std::string folder = platform::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // Appending an empty path adds the trailing slash, so both sides have the same form.
    EXPECT_EQ(fs::path(folder), self.parent_path() / "");
    EXPECT_TRUE(fs::exists(folder + self.filename().string()));
}

class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place; parent_ is copied
        // from it afterwards.
        char pattern[] = "/tmp/vistrel-folders-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        parent_ = pattern;
    }
    void TearDown() override { fs::remove_all(parent_); }

    // Uses lstat, so a link is reported as a link and not as the folder it points to.
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0);
        return st.st_mode;
    }

    std::string parent_;
};

enum class Squatter { None, OurOpenFolder, Link, File };

struct SquatRow {
    const char* name;
    Squatter squatter;
    // False when the folder must get another name because the wanted one is taken by a link or a
    // file.
    bool keepsStableName;
};

void PrintTo(const SquatRow& row, std::ostream* os) { *os << row.name; }

class PrivateFolderSquat : public PrivateFolder, public ::testing::WithParamInterface<SquatRow> {};

TEST_P(PrivateFolderSquat, GivesAFolderOnlyTheUserCanEnter) {
    const SquatRow& r = GetParam();
    const std::string stable = parent_ + "/vistrel";
    const std::string elsewhere = parent_ + "/elsewhere";
    fs::create_directory(elsewhere);
    switch (r.squatter) {
    case Squatter::None: break;
    case Squatter::OurOpenFolder:
        fs::create_directory(stable);
        // Set separately because the umask limits the rights create_directory gives.
        chmod(stable.c_str(), 0777);
        break;
    case Squatter::Link: fs::create_directory_symlink(elsewhere, stable); break;
    case Squatter::File: std::ofstream(stable) << "x"; break;
    }

    // Taken before the call, so a change made through the link would show in the comparison at the
    // end.
    const mode_t elsewhereBefore = Mode(elsewhere);

    std::string error;
    const std::string folder = platform::PreparePrivateFolder(parent_, "vistrel", &error);
    ASSERT_FALSE(folder.empty()) << error;
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder == stable + "/", r.keepsStableName);
    // The slash is cut off because lstat on a path ending in one would follow a link.
    const mode_t mode = Mode(folder.substr(0, folder.size() - 1));
    EXPECT_TRUE(S_ISDIR(mode));
    EXPECT_EQ(mode & 0777, 0700u);
    // The link's target was left alone.
    EXPECT_EQ(Mode(elsewhere), elsewhereBefore);
}

INSTANTIATE_TEST_SUITE_P(Rows, PrivateFolderSquat,
                         ::testing::Values(SquatRow{"Fresh", Squatter::None, true},
                                           SquatRow{"OwnFolderWithLooseRightsIsTightened", Squatter::OurOpenFolder,
                                                    true},
                                           SquatRow{"LinkIsNotFollowed", Squatter::Link, false},
                                           SquatRow{"FileInTheWay", Squatter::File, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The parent is not created on demand: the result is empty and the error text names the path.
TEST_F(PrivateFolder, MissingParentIsAnErrorWithThePath) {
    std::string error;
    EXPECT_TRUE(platform::PreparePrivateFolder(parent_ + "/missing", "vistrel", &error).empty());
    EXPECT_NE(error.find(parent_ + "/missing"), std::string::npos) << error;
}

TEST(PrivateTempFolder, IsStableWithinTheProcess) {
    std::string error;
    const std::string a = platform::PrivateTempFolder(&error);
    ASSERT_FALSE(a.empty()) << error;
    EXPECT_EQ(platform::PrivateTempFolder(), a);
    EXPECT_TRUE(fs::is_directory(a));
}

}  // namespace
