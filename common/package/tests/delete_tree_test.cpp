/*
 * Exercises the deleting walks on real folders under a temporary directory. Tests lay out a tree
 * with MakeTree, call DeleteTree or DeleteTreeContents, then look at the disk as well as the
 * returned bool, since a refusal must also leave the contents in place. Links, another folder's
 * identity, protected folders and a nested mount cover the cases where the walk has to stop or
 * hold back.
 */
#include "PackageFiles.h"
#include "platform/Folders.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace {
// Makes seven entries below `root`: the folders a, a/b, a/b/c and empty, and three one-byte files
// at different depths. RefusesFoldersItMustNeverRemove expects that count, so an entry added here
// changes the number there.
void MakeTree(const fs::path& root) {
    fs::create_directories(root / "a" / "b" / "c");
    fs::create_directories(root / "empty");
    testsupport::WriteBytes(root / "top.txt", {1});
    testsupport::WriteBytes(root / "a" / "x", {2});
    testsupport::WriteBytes(root / "a" / "b" / "c" / "deep", {3});
}
}  // namespace

TEST(DeleteTreeTest, RemovesNestedFoldersAndFilesAndTheFolder) {
    testsupport::TempDir dir;
    MakeTree(dir / "tree");
    EXPECT_TRUE(DeleteTree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(DeleteTreeTest, ContentsVariantKeepsTheFolder) {
    testsupport::TempDir dir;
    MakeTree(dir / "card");
    EXPECT_TRUE(DeleteTreeContents(dir / "card"));
    EXPECT_TRUE(fs::is_directory(dir / "card"));
    EXPECT_TRUE(fs::is_empty(dir / "card"));
}

// The wipe of a card is given the identity of the card's root folder as it was confirmed: handed
// another folder's identity (another card mounted at the same place), it deletes nothing.
TEST(DeleteTreeTest, ContentsOfAnotherFolderThanTheOneExpectedAreKept) {
    testsupport::TempDir dir;
    MakeTree(dir / "card");
    fs::create_directories(dir / "confirmed");
    const std::optional<FolderIdentity> confirmed = IdentityOf(dir / "confirmed");
    ASSERT_TRUE(confirmed);
    const std::size_t before = std::distance(fs::recursive_directory_iterator(dir / "card"), {});
    EXPECT_FALSE(DeleteTreeContents(dir / "card", *confirmed));
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir / "card"), {}), before);
    // The same call with the folder's own identity empties it, so the refusal above came from the
    // mismatch and not from the tree.
    EXPECT_TRUE(DeleteTreeContents(dir / "card", IdentityOf(dir / "card")));
    EXPECT_TRUE(fs::is_empty(dir / "card"));
}

TEST(DeleteTreeTest, LinksAreRemovedNeverFollowed) {
    testsupport::TempDir dir;
    MakeTree(dir / "tree");
    fs::create_directories(dir / "outside" / "sub");
    testsupport::WriteBytes(dir / "outside" / "keep", {9});
    testsupport::WriteBytes(dir / "outside" / "sub" / "keep2", {9});
    // Following this link would delete sub/keep2 and keep as well, which is why the final listing
    // of `outside` is compared down to its sub-folder.
    fs::create_directory_symlink(dir / "outside", dir / "tree" / "a" / "dirlink");
    fs::create_symlink(dir / "outside" / "keep", dir / "tree" / "filelink");
    EXPECT_TRUE(DeleteTree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(testsupport::ListNames(dir / "outside"), (std::vector<std::string>{"keep", "sub", "sub/keep2"}));
}

TEST(DeleteTreeTest, RefusesFoldersItMustNeverRemove) {
    testsupport::TempDir dir;
    MakeTree(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "link");
    struct Row {
        const char* edge;
        fs::path folder;
    } rows[] = {
        {"symbolic_link_to_a_folder", dir / "link"},
        {"mount_root", "/proc"},
        {"program_folder", fs::path(platform::ProgramFolder()).parent_path()},
        {"folder_holding_the_program", fs::path(platform::ProgramFolder()).parent_path().parent_path()},
        {"missing_folder", dir / "nosuch"},
        {"empty_path", fs::path()},
    };
    for (const Row& row : rows) {
        EXPECT_FALSE(DeleteTree(row.folder)) << row.edge;
        // Only DeleteTree refuses a mount root. DeleteTreeContents is meant to empty one, so
        // calling it on /proc would start a real walk there.
        if (row.folder != "/proc") {
            EXPECT_FALSE(DeleteTreeContents(row.folder)) << row.edge;
        }
    }
    EXPECT_TRUE(fs::exists(fs::path(platform::ProgramFolder()).parent_path()));
    // The link row points at this tree, so the seven entries from MakeTree must still be there.
    EXPECT_EQ(testsupport::ListNames(dir / "outside").size(), 7u);
}

// A file system mounted inside the tree (a card reader's second partition, a tmpfs) is never
// entered: the walk leaves the mount point and everything in it, and reports that the tree could
// not be emptied.
TEST(DeleteTreeTest, ContentsWalkStopsAtAFileSystemMountedInside) {
    testsupport::TempDir dir;
    MakeTree(dir / "card");
    fs::create_directory(dir / "card" / "a" / "mnt");
    const fs::path mountPoint = dir / "card" / "a" / "mnt";
    if (::mount("vistrel-test", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "): needs root and mount rights";
    // Declared after `dir`, so it is destroyed first: the tmpfs is detached before the temporary
    // folder goes, also when the test ends early.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    testsupport::WriteBytes(mountPoint / "kept", {7});

    EXPECT_FALSE(DeleteTreeContents(dir / "card"));
    EXPECT_EQ(testsupport::ReadBytes(mountPoint / "kept"), std::vector<std::uint8_t>{7});
    // top.txt, empty, a/x and a/b are gone; `a` stays because it still holds the mount point.
    EXPECT_EQ(testsupport::ListNames(dir / "card"), (std::vector<std::string>{"a", "a/mnt", "a/mnt/kept"}));
}
