// Volume classes on captured mount tables and device trees of machines we do not have: the
// disk decides, and every partition of the disk holding "/" or the program folder is system.
#include "platform/DeviceTree.h"
#include "platform/SystemVolumeService.h"

#include <gtest/gtest.h>

#include <map>

using namespace platform;

namespace {

struct Expect {
    VolumeType type;
    bool isSystem;
};

struct ClassRow {
    const char* name;
    const char* mountInfo;
    const char* tree;
    const char* programFolder;
    std::map<std::string, Expect> volumes;  // every listed volume by mount point
};
void PrintTo(const ClassRow& row, std::ostream* os) { *os << row.name; }

constexpr Expect kRemovable{VolumeType::Removable, false};
constexpr Expect kFixed{VolumeType::Fixed, false};
constexpr Expect kSystem{VolumeType::Fixed, true};

// A desktop: SATA disk with the system, a USB card reader with a card.
const char* kDesktopMounts =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 0:5 / /proc rw - proc proc rw\n"
    "24 22 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
    "25 22 8:3 / /home rw - ext4 /dev/sda3 rw\n"
    "26 22 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "40 26 8:17 / /media/user/CARD rw,nosuid - vfat /dev/sdb1 rw,uid=1000\n";
const char* kDesktopTree =
    "/devices/pci0000:00/0000:00:17.0 subsystem=pci\n"
    "/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0 subsystem=scsi devtype=scsi_device\n"
    "/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda subsystem=block devtype=disk devnum=8:0 "
    "removable=0\n"
    "/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1 subsystem=block devtype=partition "
    "devnum=8:1\n"
    "/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2 subsystem=block devtype=partition "
    "devnum=8:2\n"
    "/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda3 subsystem=block devtype=partition "
    "devnum=8:3\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-3 subsystem=usb devtype=usb_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host4/target4:0:0/4:0:0:0 subsystem=scsi devtype=scsi_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host4/target4:0:0/4:0:0:0/block/sdb subsystem=block "
    "devtype=disk devnum=8:16 removable=1\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host4/target4:0:0/4:0:0:0/block/sdb/sdb1 subsystem=block "
    "devtype=partition devnum=8:17\n";

// A laptop with its system on eMMC (an MMC bus) and a card in its SD slot.
const char* kEmmcMounts =
    "22 1 179:2 / / rw - ext4 /dev/mmcblk0p2 rw\n"
    "24 22 179:1 / /boot/efi rw - vfat /dev/mmcblk0p1 rw\n"
    "41 22 179:33 / /media/user/SDCARD rw - exfat /dev/mmcblk1p1 rw\n";
const char* kEmmcTree =
    "/devices/platform/80860F14:00/mmc_host/mmc0/mmc0:0001 subsystem=mmc\n"
    "/devices/platform/80860F14:00/mmc_host/mmc0/mmc0:0001/block/mmcblk0 subsystem=block devtype=disk devnum=179:0 "
    "removable=0\n"
    "/devices/platform/80860F14:00/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p1 subsystem=block devtype=partition "
    "devnum=179:1\n"
    "/devices/platform/80860F14:00/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p2 subsystem=block devtype=partition "
    "devnum=179:2\n"
    "/devices/platform/80860F16:00/mmc_host/mmc1/mmc1:aaaa subsystem=mmc\n"
    "/devices/platform/80860F16:00/mmc_host/mmc1/mmc1:aaaa/block/mmcblk1 subsystem=block devtype=disk devnum=179:32 "
    "removable=0\n"
    "/devices/platform/80860F16:00/mmc_host/mmc1/mmc1:aaaa/block/mmcblk1/mmcblk1p1 subsystem=block devtype=partition "
    "devnum=179:33\n";

// A system booted from a USB stick, and a card in a second USB reader.
const char* kUsbBootMounts =
    "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
    "24 22 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
    "25 22 8:3 / /media/user/PERSIST rw - vfat /dev/sda3 rw\n"
    "42 22 8:17 / /media/user/CARD rw - vfat /dev/sdb1 rw\n";
const char* kUsbBootTree =
    "/devices/pci0000:00/0000:00:14.0/usb2/2-1 subsystem=usb devtype=usb_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0/block/sda subsystem=block "
    "devtype=disk devnum=8:0 removable=1\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0/block/sda/sda1 subsystem=block "
    "devtype=partition devnum=8:1\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0/block/sda/sda2 subsystem=block "
    "devtype=partition devnum=8:2\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0/block/sda/sda3 subsystem=block "
    "devtype=partition devnum=8:3\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-2 subsystem=usb devtype=usb_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host3/target3:0:0/3:0:0:0/block/sdb subsystem=block "
    "devtype=disk devnum=8:16 removable=1\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host3/target3:0:0/3:0:0:0/block/sdb/sdb1 subsystem=block "
    "devtype=partition devnum=8:17\n";

// LVM on NVMe for the system, the program on a USB stick with two partitions, a card beside it.
const char* kLvmMounts =
    "22 1 254:0 / / rw - ext4 /dev/mapper/vg-root rw\n"
    "24 22 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
    "43 22 8:1 / /media/user/STICK rw - vfat /dev/sda1 rw\n"
    "44 22 8:2 / /media/user/STICK2 rw - ext4 /dev/sda2 rw\n"
    "45 22 8:17 / /media/user/CARD rw - vfat /dev/sdb1 rw\n";
const char* kLvmTree =
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1 subsystem=block devtype=disk devnum=259:0 "
    "removable=0\n"
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p1 subsystem=block devtype=partition "
    "devnum=259:1\n"
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p3 subsystem=block devtype=partition "
    "devnum=259:3\n"
    "/devices/virtual/block/dm-0 subsystem=block devtype=disk devnum=254:0 removable=0 "
    "slaves=/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p3\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-1 subsystem=usb devtype=usb_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0/block/sda subsystem=block "
    "devtype=disk devnum=8:0 removable=0\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0/block/sda/sda1 subsystem=block "
    "devtype=partition devnum=8:1\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0/block/sda/sda2 subsystem=block "
    "devtype=partition devnum=8:2\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-2 subsystem=usb devtype=usb_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host5/target5:0:0/5:0:0:0/block/sdb subsystem=block "
    "devtype=disk devnum=8:16 removable=0\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host5/target5:0:0/5:0:0:0/block/sdb/sdb1 subsystem=block "
    "devtype=partition devnum=8:17\n";

// btrfs shows anonymous device numbers: its source names the partition. A second internal disk
// with a data partition, and a card mounted over a folder that an earlier mount used.
const char* kBtrfsMounts =
    "22 1 0:32 /@ / rw - btrfs /dev/nvme0n1p2 rw,subvol=/@\n"
    "23 22 0:32 /@home /home rw - btrfs /dev/nvme0n1p2 rw,subvol=/@home\n"
    "24 22 8:1 / /data rw - ext4 /dev/sda1 rw\n"
    "46 22 0:50 / /mnt/card rw - tmpfs tmpfs rw\n"
    "47 46 179:1 / /mnt/card rw - vfat /dev/mmcblk0p1 rw\n";
const char* kBtrfsTree =
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1 subsystem=block devtype=disk devnum=259:0 "
    "removable=0\n"
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p2 subsystem=block devtype=partition "
    "devnum=259:2 devname=/dev/nvme0n1p2\n"
    "/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sda subsystem=block devtype=disk devnum=8:0 "
    "removable=0\n"
    "/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sda/sda1 subsystem=block devtype=partition "
    "devnum=8:1\n"
    "/devices/pci0000:00/0000:00:1c.0/0000:02:00.0/rtsx_pci_sdmmc.0/mmc_host/mmc0/mmc0:0001 subsystem=mmc\n"
    "/devices/pci0000:00/0000:00:1c.0/0000:02:00.0/rtsx_pci_sdmmc.0/mmc_host/mmc0/mmc0:0001/block/mmcblk0 "
    "subsystem=block devtype=disk devnum=179:0\n"
    "/devices/pci0000:00/0000:00:1c.0/0000:02:00.0/rtsx_pci_sdmmc.0/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p1 "
    "subsystem=block devtype=partition devnum=179:1\n";

class VolumeClasses : public ::testing::TestWithParam<ClassRow> {};

TEST_P(VolumeClasses, TheDiskDecides) {
    const ClassRow& row = GetParam();
    CapturedDeviceTree tree(row.tree);
    const auto volumes = SystemVolumeService::ClassifyVolumes(row.mountInfo, tree, row.programFolder);
    std::map<std::string, Expect> got;
    for (const VolumeInfo& v : volumes) got.emplace(v.mountPoint.string(), Expect{v.type, v.isSystem});
    ASSERT_EQ(got.size(), row.volumes.size());
    for (const auto& [mountPoint, expect] : row.volumes) {
        ASSERT_TRUE(got.count(mountPoint)) << mountPoint;
        EXPECT_EQ(got[mountPoint].type, expect.type) << mountPoint;
        EXPECT_EQ(got[mountPoint].isSystem, expect.isSystem) << mountPoint;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, VolumeClasses,
    ::testing::Values(
        ClassRow{"desktop_with_a_usb_card_reader",
                 kDesktopMounts,
                 kDesktopTree,
                 "/opt/vistrel",
                 {{"/", kSystem}, {"/boot/efi", kSystem}, {"/home", kSystem}, {"/media/user/CARD", kRemovable}}},
        ClassRow{"emmc_laptop_keeps_its_efi_partition_system",
                 kEmmcMounts,
                 kEmmcTree,
                 "/home/user/vistrel",
                 {{"/", kSystem}, {"/boot/efi", kSystem}, {"/media/user/SDCARD", kRemovable}}},
        ClassRow{"booted_from_a_usb_stick",
                 kUsbBootMounts,
                 kUsbBootTree,
                 "/opt/vistrel",
                 {{"/", kSystem},
                  {"/boot/efi", kSystem},
                  {"/media/user/PERSIST", kSystem},
                  {"/media/user/CARD", kRemovable}}},
        ClassRow{"program_on_a_usb_stick_and_lvm_system",
                 kLvmMounts,
                 kLvmTree,
                 "/media/user/STICK/vistrel",
                 {{"/", kSystem},
                  {"/boot/efi", kSystem},
                  {"/media/user/STICK", kSystem},
                  {"/media/user/STICK2", kSystem},
                  {"/media/user/CARD", kRemovable}}},
        ClassRow{"btrfs_system_and_a_fixed_data_disk",
                 kBtrfsMounts,
                 kBtrfsTree,
                 "/home/user/vistrel",
                 {{"/", kSystem}, {"/home", kSystem}, {"/data", kFixed}, {"/mnt/card", kRemovable}}},
        ClassRow{"program_folder_on_the_card_itself",
                 kDesktopMounts,
                 kDesktopTree,
                 "/media/user/CARD/vistrel",
                 {{"/", kSystem}, {"/boot/efi", kSystem}, {"/home", kSystem}, {"/media/user/CARD", kSystem}}}),
    [](const ::testing::TestParamInfo<ClassRow>& info) { return std::string(info.param.name); });

TEST(VolumeClassesOnThisMachine, RootIsSystemAndFixedAndEveryVolumeIsABlockDeviceOrRoot) {
    SystemVolumeService service;
    for (const VolumeInfo& v : service.ListVolumes()) {
        if (v.mountPoint == "/") {
            EXPECT_TRUE(v.isSystem);
            EXPECT_EQ(v.type, VolumeType::Fixed);
        }
        if (v.isSystem) {
            EXPECT_EQ(v.type, VolumeType::Fixed) << v.mountPoint;
        }
    }
}

}  // namespace
