/*
 * Checks the parsing of mount table text, the volumes of the machine the tests run on, device
 * lookup by file, the fake service and the probe for a medium's UUID and label. Card refusals are
 * asked through Volumes(), which a ScopedVolumeService points at a fake until its scope ends.
 * Tests that need a device node or mkfs.ext4 skip themselves where they cannot make one or run it.
 */
#include "platform/FakeVolumeService.h"
#include "platform/MediumProbe.h"
#include "platform/SystemVolumeService.h"
#include "testsupport/RunCommand.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// What the card checks ask of the volume holding `path`.
CardRefusal RefusalAt(const fs::path& path) {
    const std::optional<VolumeInfo> v = Volumes().VolumeOf(path);
    // A path on no volume is a refusal too, so a caller may take None alone as leave to write.
    return v ? CardRefusalOf(*v) : CardRefusal::NoVolume;
}

}  // namespace

TEST(VolumeServiceTest, MountInfoLinesAreParsedWithEscapes) {
    // The first line has an optional field (shared:1) and the others have none, so the file system
    // must be found after the lone dash and not at a fixed column. \040 is octal for a space. The
    // broken line is dropped: four lines give three entries.
    const std::string table =
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "40 22 8:17 / /media/user/MY\\040CARD rw,nosuid - vfat /dev/sdb1 rw,uid=1000\n"
        "41 22 0:5 / /proc rw - proc proc rw\n"
        "broken line\n";
    const auto entries = SystemVolumeService::ParseMountInfo(table);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[0].fileSystem, "ext4");
    EXPECT_EQ(entries[1].mountPoint, "/media/user/MY CARD");
    EXPECT_EQ(entries[1].major, 8u);
    EXPECT_EQ(entries[1].minor, 17u);
    EXPECT_EQ(entries[1].source, "/dev/sdb1");
    EXPECT_EQ(entries[2].fileSystem, "proc");
}

TEST(VolumeServiceTest, SystemVolumeIsListedFixedAndHoldsRoot) {
    SystemVolumeService service;
    const auto volumes = service.ListVolumes();
    // In a list sorted by mount point "/" comes before every other absolute path, so the first
    // system volume found has to be the root.
    const auto root = std::find_if(volumes.begin(), volumes.end(), [](const VolumeInfo& v) { return v.isSystem; });
    ASSERT_NE(root, volumes.end());
    EXPECT_EQ(root->mountPoint, "/");
    EXPECT_EQ(root->type, VolumeType::Fixed);
    EXPECT_EQ(root->totalBytes, 0u) << "no card candidate: its file system is not touched by the listing";
    EXPECT_TRUE(std::is_sorted(volumes.begin(), volumes.end(),
                               [](const VolumeInfo& a, const VolumeInfo& b) { return a.mountPoint < b.mountPoint; }));
    const auto holder = service.VolumeOf("/");
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder->isSystem);
    EXPECT_GT(holder->totalBytes, 0u) << "a path asked for is measured";
    // Every absolute path begins with "/", so a match by prefix alone would answer with the root
    // volume here.
    EXPECT_FALSE(service.VolumeOf("/no/such/path"));
}

// A mount's source is looked up as a device only where device files live: any other source (a
// FUSE file system's image file, which may lie on a mount that does not answer) is left alone.
TEST(VolumeServiceTest, OnlyASourceInDevIsLookedUpAsADevice) {
    testsupport::TempDir tmp("vistrel-volume");
    const std::string outside = tmp.Path() + "/loop0";
    // Making a device node usually needs root, so an ordinary run skips here. Block device 7:0 is
    // loop0: the node has the right number and only its place is wrong.
    if (::mknod(outside.c_str(), S_IFBLK | 0600, ::makedev(7, 0)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    const auto tree = MakeUdevDeviceTree();
    EXPECT_FALSE(tree->BlockDeviceOfFile(outside)) << "a block device node outside /dev";
    EXPECT_FALSE(tree->BlockDeviceOfFile("relative/image.fat"));
    struct stat st {};
    if (::stat("/dev/loop0", &st) == 0 && S_ISBLK(st.st_mode) && tree->BlockDevice(7, 0))
        EXPECT_EQ(tree->BlockDeviceOfFile("/dev/loop0"), tree->BlockDevice(7, 0)) << "the same device in /dev";
}

TEST(VolumeServiceTest, FakeDeclaresARemovableFolderWhoseFreeSpaceShrinks) {
    testsupport::TempDir tmp("vistrel-volume");
    const fs::path dir = tmp.Path();
    FakeVolumeService fake;
    fake.Declare(dir, VolumeType::Removable, 100u << 20);
    {
        ScopedVolumeService scope(fake);
        EXPECT_EQ(RefusalAt(dir), CardRefusal::None);
        EXPECT_NE(RefusalAt("/"), CardRefusal::None);
        {
            // The inner block closes the stream, so all ten chunks of 1 MiB are in the file before
            // free space is asked for.
            std::ofstream out(dir / "data", std::ios::binary);
            const std::string chunk(1 << 20, 'x');
            for (int i = 0; i < 10; ++i) out << chunk;
        }
        fs::create_directory(dir / "sub");
        const auto v = Volumes().VolumeOf(dir / "sub");
        ASSERT_TRUE(v);
        // 100 MiB declared less 10 MiB written leaves exactly 90 MiB: the new folder "sub" costs
        // nothing, and asking from inside it still finds the volume declared above it.
        EXPECT_EQ(v->freeBytes, 90u << 20);
        EXPECT_EQ(v->type, VolumeType::Removable);
    }
    EXPECT_NE(RefusalAt(dir), CardRefusal::None) << "the system service is back after the scope";
}

TEST(VolumeServiceTest, CardRefusalsNameTheirReason) {
    testsupport::TempDir tmp("vistrel-volume");
    const fs::path dir = tmp.Path();
    for (const char* name : {"card", "fixed", "system"}) fs::create_directory(dir / name);
    FakeVolumeService fake;
    fake.Declare(dir / "card", VolumeType::Removable, 100u << 20);
    fake.Declare(dir / "fixed", VolumeType::Fixed, 100u << 20);
    // Declared removable on purpose: being on the system disk must outweigh a type that would pass
    // as a card.
    fake.Declare(dir / "system", VolumeType::Removable, 100u << 20, 0, /*isSystem=*/true);
    // Declared after the fake and so destroyed before it: Volumes() never points at a dead
    // service.
    ScopedVolumeService scope(fake);
    struct Row {
        const char* name;
        fs::path path;
        CardRefusal refusal;
    } rows[] = {
        {"removable_card", dir / "card", CardRefusal::None},
        {"fixed_volume", dir / "fixed", CardRefusal::FixedVolume},
        {"removable_partition_of_the_system_disk", dir / "system", CardRefusal::SystemDisk},
        {"no_volume", "/no/such/volume", CardRefusal::NoVolume},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RefusalAt(row.path), row.refusal) << row.name;
    }
}

// The medium names itself where udev has no record: a file system image stands in for a card's
// device (no real volume is read).
TEST(VolumeServiceTest, TheMediumIsProbedForItsUuidAndLabel) {
    testsupport::TempDir tmp("vistrel-volume");
    const fs::path image = fs::path(tmp.Path()) / "card.img";
    std::string out;
    // The chain fails both when mkfs.ext4 is absent and when it cannot format the file, and either
    // way the test skips. -F is needed because the target is a plain file and not a block device.
    if (testsupport::RunCommand("command -v mkfs.ext4 >/dev/null && truncate -s 4M " +
                                    testsupport::Quote(image.string()) +
                                    " && mkfs.ext4 -q -F -U 0b5e7a11-1234-4abc-8def-0123456789ab -L VCARD " +
                                    testsupport::Quote(image.string()) + " 2>&1",
                                out) != 0)
        GTEST_SKIP() << "no mkfs.ext4 to make an image: " << out;
    std::string uuid, label;
    ASSERT_TRUE(ProbeMedium(image.string(), &uuid, &label));
    EXPECT_EQ(uuid, "0b5e7a11-1234-4abc-8def-0123456789ab");
    EXPECT_EQ(label, "VCARD");
    std::string none, nothing;
    EXPECT_FALSE(ProbeMedium((fs::path(tmp.Path()) / "missing").string(), &none, &nothing));
    // A failed probe must not leave a half-read UUID behind for the caller to take as real.
    EXPECT_TRUE(none.empty());
}
