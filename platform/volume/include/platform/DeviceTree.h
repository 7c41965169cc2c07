#pragma once
// The kernel's device tree as the volume service reads it: which block device a mount stands
// on, its disk, and what that disk sits on. libudev answers for the running system; captured
// trees answer in tests, so that classification can be tested on machines we do not have.
// No Qt in this header.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct DeviceNode {
    std::string path;                 // device path below /sys, e.g. "/devices/pci0000:00/.../block/sdb/sdb1"
    std::string subsystem;            // "block", "scsi", "usb", "mmc", "pci", ...
    std::string devtype;              // "disk", "partition", "usb_device", ... (may be empty)
    std::string parent;               // device path of the parent; empty at the top
    bool removable = false;           // its "removable" attribute reads 1
    std::vector<std::string> slaves;  // device paths of the block devices a mapped device (dm, md) stands on
    std::string backingFile;          // the file a loop device reads (its loop/backing_file), may be empty
    std::string fsType;               // what blkid found on it ("btrfs", "zfs_member", ...), may be empty
    std::string fsLabel;
    std::string fsUuid;
};

class DeviceTree {
public:
    virtual ~DeviceTree() = default;
    // The block device with this device number, or the one a device file names ("/dev/sdb1").
    virtual std::optional<std::string> BlockDevice(unsigned major, unsigned minor) = 0;
    virtual std::optional<std::string> BlockDeviceOfFile(const std::string& deviceFile) = 0;
    virtual std::optional<DeviceNode> Node(const std::string& path) = 0;
    // The block devices on which blkid found a file system of this type with this label, or this
    // UUID where one is given: the members of a ZFS pool ("zfs_member" and the pool's name), the
    // devices of a btrfs file system ("btrfs" and its UUID).
    virtual std::vector<std::string> FileSystemMembers(const std::string& type, const std::string& label,
                                                       const std::string& uuid = {}) = 0;
};

// The running system's tree, through libudev. One per thread at a time.
std::unique_ptr<DeviceTree> MakeUdevDeviceTree();

// A tree written down as text, one device a line, as `udevadm info --attribute-walk` shows the
// facts: the device path, then key=value words: subsystem=, devtype=, devnum=MAJOR:MINOR,
// devname=/dev/..., removable=0|1, slaves=PATH[,PATH...], backing=FILE (a loop device's file),
// fstype=, label= and uuid= (what blkid found on it). A device's parent is the nearest listed device
// whose path is a folder above its own. Lines starting with # are skipped.
class CapturedDeviceTree : public DeviceTree {
public:
    explicit CapturedDeviceTree(const std::string& text);
    std::optional<std::string> BlockDevice(unsigned major, unsigned minor) override;
    std::optional<std::string> BlockDeviceOfFile(const std::string& deviceFile) override;
    std::optional<DeviceNode> Node(const std::string& path) override;
    std::vector<std::string> FileSystemMembers(const std::string& type, const std::string& label,
                                               const std::string& uuid = {}) override;

private:
    std::map<std::string, DeviceNode> m_nodes;
    std::map<std::pair<unsigned, unsigned>, std::string> m_byNumber;
    std::map<std::string, std::string> m_byFile;
};

}  // namespace platform
