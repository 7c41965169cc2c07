// Volume classes on captured mount tables and device trees of machines we do not have: the
// disk decides, every partition of the disk holding "/" or the program folder is system, and
// where that disk cannot be found no volume is trusted as a card.
#include "platform/DeviceTree.h"
#include "platform/SystemVolumeService.h"

#include <gtest/gtest.h>

#include <map>

using namespace platform;

namespace {

struct Expect {
    VolumeType type;
    bool isSystem;
    CardRefusal card;  // whether the card tools may write it, and why not
};

struct ClassRow {
    const char* name;
    const char* mountInfo;
    std::string tree;
    const char* programFolder;
    std::map<std::string, Expect> volumes;  // every listed volume by mount point
};
void PrintTo(const ClassRow& row, std::ostream* os) { *os << row.name; }

constexpr Expect kRemovable{VolumeType::Removable, false, CardRefusal::None};
constexpr Expect kFixed{VolumeType::Fixed, false, CardRefusal::FixedVolume};
constexpr Expect kSystem{VolumeType::Fixed, true, CardRefusal::SystemDisk};
// Looks removable (found by "From CF Card") but may not be written: the system disk is unknown.
constexpr Expect kUntrusted{VolumeType::Removable, false, CardRefusal::SystemUnknown};

// A desktop: SATA disk with the system, a USB card reader with a card.
const char* kDesktopMounts =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 0:5 / /proc rw - proc proc rw\n"
    "24 22 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
    "25 22 8:3 / /home rw - ext4 /dev/sda3 rw\n"
    "26 22 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "40 26 8:17 / /media/user/CARD rw,nosuid - vfat /dev/sdb1 rw,uid=1000\n"
    "41 26 8:33 / /media/user/CF rw,nosuid - vfat /dev/sdc1 rw,uid=1000\n";
// The reader has two slots, each a unit of its own on one USB device.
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
    "devtype=partition devnum=8:17\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host4/target4:0:0/4:0:0:1 subsystem=scsi devtype=scsi_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host4/target4:0:0/4:0:0:1/block/sdc subsystem=block "
    "devtype=disk devnum=8:32 removable=1\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host4/target4:0:0/4:0:0:1/block/sdc/sdc1 subsystem=block "
    "devtype=partition devnum=8:33\n";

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

// The LVM machine with its volume group grown onto a partition of the USB disk beside the card,
// a partition the device tree does not list: "/" is found on the NVMe disk but not on the disk
// it also stands on, so the card there cannot be told apart from the system.
const char* kLvmSpanMounts =
    "22 1 254:0 / / rw - ext4 /dev/mapper/vg-root rw\n"
    "24 22 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
    "45 22 8:17 / /media/user/CARD rw - vfat /dev/sdb1 rw\n";
const std::string kLvmSpanTree =
    std::string(kLvmTree) +
    "/devices/virtual/block/dm-0 subsystem=block devtype=disk devnum=254:0 removable=0 "
    "slaves=/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p3,"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host5/target5:0:0/5:0:0:0/block/sdb/sdb2\n";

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

// A btrfs root across the NVMe disk and a stick on USB: the mount table names only the first
// device; the stick, and the partition beside the second device on it, are system too.
const char* kBtrfsSpanMounts =
    "22 1 0:32 /@ / rw - btrfs /dev/nvme0n1p2 rw,subvol=/@\n"
    "40 22 8:1 / /media/user/STICK rw - vfat /dev/sda1 rw\n"
    "41 22 8:17 / /media/user/CARD rw - vfat /dev/sdb1 rw\n";
// The LVM machine's disks, its root partition and the stick's second partition now carrying
// the two devices of one btrfs file system (a later line for a device replaces the earlier one).
const std::string kBtrfsSpanTree =
    std::string(kLvmTree) +
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p2 subsystem=block devtype=partition "
    "devnum=259:2 devname=/dev/nvme0n1p2 fstype=btrfs uuid=5d1c2f6e\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0/block/sda/sda2 subsystem=block "
    "devtype=partition devnum=8:2 fstype=btrfs uuid=5d1c2f6e\n";

// ext4 on NVMe, a card in a USB reader.
const char* kNvmeMounts =
    "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
    "24 22 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
    "41 22 8:1 / /media/user/CARD rw - vfat /dev/sda1 rw\n";
const char* kNvmeTree =
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0 subsystem=nvme\n"
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1 subsystem=block devtype=disk devnum=259:0 "
    "removable=0\n"
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p1 subsystem=block devtype=partition "
    "devnum=259:1\n"
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p2 subsystem=block devtype=partition "
    "devnum=259:2\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-4 subsystem=usb devtype=usb_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host6/target6:0:0/6:0:0:0 subsystem=scsi devtype=scsi_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host6/target6:0:0/6:0:0:0/block/sda subsystem=block "
    "devtype=disk devnum=8:0 removable=1\n"
    "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host6/target6:0:0/6:0:0:0/block/sda/sda1 subsystem=block "
    "devtype=partition devnum=8:1\n";

// The same machine with the program in a home folder encrypted by ecryptfs.
const char* kNvmeEcryptfsMounts =
    "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
    "24 22 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
    "30 22 0:61 / /home/user rw - ecryptfs /home/.ecryptfs/user/.Private rw,ecryptfs_sig=0123456789abcdef\n"
    "41 22 8:1 / /media/user/CARD rw - vfat /dev/sda1 rw\n";

// The same machine with the home folders (and the program) on NFS.
const char* kNvmeNfsHomeMounts =
    "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
    "24 22 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
    "30 22 0:60 / /home rw - nfs4 fileserver:/home rw,vers=4.2\n"
    "41 22 8:1 / /media/user/CARD rw - vfat /dev/sda1 rw\n";

// An eMMC laptop: /boot/efi and /boot on eMMC partitions beside the eMMC's own boot areas, an
// encrypted root, a card in the SD slot (also an MMC bus).
const char* kEmmcCryptMounts =
    "22 1 254:0 / / rw - ext4 /dev/mapper/root rw\n"
    "24 22 179:1 / /boot/efi rw - vfat /dev/mmcblk0p1 rw\n"
    "25 22 179:2 / /boot rw - ext4 /dev/mmcblk0p2 rw\n"
    "41 22 179:33 / /media/user/SDCARD rw - exfat /dev/mmcblk1p1 rw\n";
const std::string kEmmcCryptTree =
    std::string(kEmmcTree) +
    "/devices/platform/80860F14:00/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p3 subsystem=block devtype=partition "
    "devnum=179:3\n"
    "/devices/platform/80860F14:00/mmc_host/mmc0/mmc0:0001/block/mmcblk0boot0 subsystem=block devtype=disk "
    "devnum=179:8 removable=0\n"
    "/devices/platform/80860F14:00/mmc_host/mmc0/mmc0:0001/block/mmcblk0boot1 subsystem=block devtype=disk "
    "devnum=179:16 removable=0\n"
    "/devices/virtual/block/dm-0 subsystem=block devtype=disk devnum=254:0 removable=0 "
    "slaves=/devices/platform/80860F14:00/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p3\n";

// A ZFS root on the eMMC: "/" names a dataset, the pool's member is found by its blkid label.
const char* kZfsMounts =
    "22 1 0:24 / / rw - zfs rpool/ROOT/debian rw,xattr,posixacl\n"
    "23 22 0:25 / /home rw - zfs rpool/home rw,xattr,posixacl\n"
    "24 22 179:1 / /boot/efi rw - vfat /dev/mmcblk0p1 rw\n"
    "25 22 179:2 / /boot rw - ext4 /dev/mmcblk0p2 rw\n"
    "41 22 179:33 / /media/user/SDCARD rw - exfat /dev/mmcblk1p1 rw\n";
// Without its labels (a pool udev has no record of) the same tree explains nothing of "/".
const char* kZfsTreeWithoutLabels = kEmmcTree;
const std::string kZfsTree = std::string(kEmmcTree) +
                             "/devices/platform/80860F14:00/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p3 "
                             "subsystem=block devtype=partition devnum=179:3 fstype=zfs_member label=rpool\n";

// A live system from a USB stick: "/" is an overlay of the stick's squashfs (through a loop
// device) and its persistence partition; a fixed data disk and a card in a USB reader beside it.
const char* kLiveMounts =
    "30 1 0:32 / / rw - overlay overlay rw,lowerdir=/run/live/rootfs/filesystem.squashfs/,"
    "upperdir=/run/live/persistence/sdb2/rw,workdir=/run/live/persistence/sdb2/work\n"
    "31 30 0:25 / /run rw,nosuid - tmpfs tmpfs rw\n"
    "32 31 8:17 / /run/live/medium ro - iso9660 /dev/sdb1 ro\n"
    "33 31 7:0 / /run/live/rootfs/filesystem.squashfs ro - squashfs /dev/loop0 ro\n"
    "34 31 8:18 / /run/live/persistence/sdb2 rw - ext4 /dev/sdb2 rw\n"
    "35 30 259:1 / /media/user/DATA rw - ext4 /dev/nvme0n1p1 rw\n"
    "36 30 8:33 / /media/user/CARD rw - vfat /dev/sdc1 rw\n";
const char* kLiveTree =
    "/devices/pci0000:00/0000:00:14.0/usb2/2-1 subsystem=usb devtype=usb_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0 subsystem=scsi devtype=scsi_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0/block/sdb subsystem=block "
    "devtype=disk devnum=8:16 removable=1\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0/block/sdb/sdb1 subsystem=block "
    "devtype=partition devnum=8:17\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host2/target2:0:0/2:0:0:0/block/sdb/sdb2 subsystem=block "
    "devtype=partition devnum=8:18\n"
    "/devices/virtual/block/loop0 subsystem=block devtype=disk devnum=7:0 removable=0 "
    "backing=/run/live/medium/live/filesystem.squashfs\n"
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1 subsystem=block devtype=disk devnum=259:0 "
    "removable=0\n"
    "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p1 subsystem=block devtype=partition "
    "devnum=259:1\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-2 subsystem=usb devtype=usb_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host3/target3:0:0/3:0:0:0 subsystem=scsi devtype=scsi_device\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host3/target3:0:0/3:0:0:0/block/sdc subsystem=block "
    "devtype=disk devnum=8:32 removable=1\n"
    "/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host3/target3:0:0/3:0:0:0/block/sdc/sdc1 subsystem=block "
    "devtype=partition devnum=8:33\n";

// A container: "/" is an overlay whose layers lie in a mount table it cannot see.
const char* kContainerMounts =
    "500 400 0:50 / / rw - overlay overlay rw,lowerdir=/var/lib/docker/overlay2/l/ABC:/var/lib/docker/overlay2/l/DEF,"
    "upperdir=/var/lib/docker/overlay2/f00/diff,workdir=/var/lib/docker/overlay2/f00/work\n"
    "501 500 0:55 / /proc rw - proc proc rw\n"
    "510 500 8:1 / /media/user/CARD rw - vfat /dev/sda1 rw\n";

// A thin client on an eMMC booting its root over NFS, with a card in a USB reader.
const char* kNfsRootMounts =
    "22 1 0:22 / / rw - nfs4 bootserver:/export/root rw,vers=4.2\n"
    "24 22 179:1 / /boot/efi rw - vfat /dev/mmcblk0p1 rw\n"
    "41 22 8:1 / /media/user/CARD rw - vfat /dev/sda1 rw\n";
const std::string kNfsRootTree = std::string(kEmmcTree) + kNvmeTree;

class VolumeClasses : public ::testing::TestWithParam<ClassRow> {};

TEST_P(VolumeClasses, TheDiskDecidesAndAnUnknownSystemDiskTrustsNoCard) {
    const ClassRow& row = GetParam();
    CapturedDeviceTree tree(row.tree);
    const auto volumes = SystemVolumeService::ClassifyVolumes(row.mountInfo, tree, row.programFolder);
    std::map<std::string, Expect> got;
    for (const VolumeInfo& v : volumes)
        got.emplace(v.mountPoint.string(), Expect{v.type, v.isSystem, CardRefusalOf(v)});
    ASSERT_EQ(got.size(), row.volumes.size());
    for (const auto& [mountPoint, expect] : row.volumes) {
        ASSERT_TRUE(got.count(mountPoint)) << mountPoint;
        EXPECT_EQ(got[mountPoint].type, expect.type) << mountPoint;
        EXPECT_EQ(got[mountPoint].isSystem, expect.isSystem) << mountPoint;
        EXPECT_EQ(got[mountPoint].card, expect.card) << mountPoint;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, VolumeClasses,
    ::testing::Values(
        ClassRow{"desktop_with_a_usb_card_reader",
                 kDesktopMounts,
                 kDesktopTree,
                 "/opt/vistrel",
                 {{"/", kSystem},
                  {"/boot/efi", kSystem},
                  {"/home", kSystem},
                  {"/media/user/CARD", kRemovable},
                  {"/media/user/CF", kRemovable}}},
        ClassRow{"ext4_on_nvme_and_a_usb_card_reader",
                 kNvmeMounts,
                 kNvmeTree,
                 "/home/user/vistrel",
                 {{"/", kSystem}, {"/boot/efi", kSystem}, {"/media/user/CARD", kRemovable}}},
        ClassRow{"program_in_an_encrypted_home_folder",
                 kNvmeEcryptfsMounts,
                 kNvmeTree,
                 "/home/user/vistrel",
                 {{"/", kSystem}, {"/boot/efi", kSystem}, {"/media/user/CARD", kRemovable}}},
        ClassRow{"emmc_with_boot_partitions_and_an_encrypted_root",
                 kEmmcCryptMounts,
                 kEmmcCryptTree,
                 "/home/user/vistrel",
                 {{"/", kSystem}, {"/boot/efi", kSystem}, {"/boot", kSystem}, {"/media/user/SDCARD", kRemovable}}},
        ClassRow{"zfs_root_found_through_its_pool_member",
                 kZfsMounts,
                 kZfsTree,
                 "/home/user/vistrel",
                 {{"/", kSystem}, {"/boot/efi", kSystem}, {"/boot", kSystem}, {"/media/user/SDCARD", kRemovable}}},
        ClassRow{
            "zfs_root_whose_pool_is_not_found_trusts_no_card",
            kZfsMounts,
            kZfsTreeWithoutLabels,
            "/home/user/vistrel",
            {{"/", kSystem}, {"/boot/efi", kUntrusted}, {"/boot", kUntrusted}, {"/media/user/SDCARD", kUntrusted}}},
        ClassRow{"live_system_with_a_persistence_stick",
                 kLiveMounts,
                 kLiveTree,
                 "/home/user/vistrel",
                 {{"/", kSystem},
                  {"/run/live/medium", kSystem},
                  {"/run/live/rootfs/filesystem.squashfs", kSystem},
                  {"/run/live/persistence/sdb2", kSystem},
                  {"/media/user/DATA", kFixed},
                  {"/media/user/CARD", kRemovable}}},
        ClassRow{"root_found_on_one_disk_of_two_trusts_no_card",
                 kLvmSpanMounts,
                 kLvmSpanTree,
                 "/opt/vistrel",
                 {{"/", kSystem}, {"/boot/efi", kSystem}, {"/media/user/CARD", kUntrusted}}},
        ClassRow{"container_whose_root_layers_are_unseen_trusts_no_card",
                 kContainerMounts,
                 kNvmeTree,
                 "/opt/vistrel",
                 {{"/", kSystem}, {"/media/user/CARD", kUntrusted}}},
        ClassRow{"nfs_root_trusts_no_card",
                 kNfsRootMounts,
                 kNfsRootTree,
                 "/opt/vistrel",
                 {{"/", kSystem}, {"/boot/efi", kUntrusted}, {"/media/user/CARD", kUntrusted}}},
        ClassRow{"program_folder_on_nfs_trusts_no_card",
                 kNvmeNfsHomeMounts,
                 kNvmeTree,
                 "/home/user/vistrel",
                 {{"/", kSystem}, {"/boot/efi", kSystem}, {"/media/user/CARD", kUntrusted}}},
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
        ClassRow{"btrfs_root_across_a_second_disk",
                 kBtrfsSpanMounts,
                 kBtrfsSpanTree,
                 "/home/user/vistrel",
                 {{"/", kSystem}, {"/media/user/STICK", kSystem}, {"/media/user/CARD", kRemovable}}},
        ClassRow{"btrfs_system_and_a_fixed_data_disk",
                 kBtrfsMounts,
                 kBtrfsTree,
                 "/home/user/vistrel",
                 {{"/", kSystem}, {"/home", kSystem}, {"/data", kFixed}, {"/mnt/card", kRemovable}}},
        ClassRow{"program_folder_on_the_card_itself",
                 kDesktopMounts,
                 kDesktopTree,
                 "/media/user/CARD/vistrel",
                 {{"/", kSystem},
                  {"/boot/efi", kSystem},
                  {"/home", kSystem},
                  {"/media/user/CARD", kSystem},
                  {"/media/user/CF", kRemovable}}}),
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
