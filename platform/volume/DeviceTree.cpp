/*
 * Answers which device node a number or device file names, what that node is, and which nodes
 * share one file system. One tree asks udev anew on every call; the other is filled once from text
 * by its constructor and then only searches its maps. Nodes are named by devpath, the sysfs path
 * without its leading "/sys", so a path returned by one method, or a parent or slave found in a
 * node, can be passed to Node to walk the tree.
 */
#include "platform/DeviceTree.h"

#include <libudev.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace platform {

namespace {

class UdevDeviceTree : public DeviceTree {
public:
    // udev_new may return null. The queries check for that and answer empty, so the constructor
    // does not fail.
    UdevDeviceTree() : m_udev(udev_new()) {}
    ~UdevDeviceTree() override {
        if (m_udev) udev_unref(m_udev);
    }
    // A copy would hold the same m_udev and unref it a second time.
    UdevDeviceTree(const UdevDeviceTree&) = delete;
    UdevDeviceTree& operator=(const UdevDeviceTree&) = delete;

    std::optional<std::string> BlockDevice(unsigned major, unsigned minor) override {
        if (!m_udev) return std::nullopt;
        udev_device* dev = udev_device_new_from_devnum(m_udev, 'b', makedev(major, minor));
        if (!dev) return std::nullopt;
        std::optional<std::string> path;
        // The string belongs to dev, so it is copied before the unref below.
        if (const char* p = udev_device_get_devpath(dev)) path = p;
        udev_device_unref(dev);
        return path;
    }

    std::optional<std::string> BlockDeviceOfFile(const std::string& deviceFile) override {
        // Device files live in /dev; any other source (a FUSE file system's image file or its
        // name) is not looked up, so no file system that may hang is touched.
        struct stat st {};
        // stat follows links, so a link under /dev is judged by its target. Character devices such
        // as /dev/null are turned away.
        if (deviceFile.rfind("/dev/", 0) != 0 || ::stat(deviceFile.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
            return std::nullopt;
        // st_rdev is the number of the device the file stands for; st_dev would be that of the
        // file system holding /dev.
        return BlockDevice(::major(st.st_rdev), ::minor(st.st_rdev));
    }

    std::optional<DeviceNode> Node(const std::string& path) override {
        if (!m_udev) return std::nullopt;
        // The path must begin with a slash: "/devices/virtual/block/dm-0" is opened as
        // "/sys/devices/virtual/block/dm-0".
        udev_device* dev = udev_device_new_from_syspath(m_udev, ("/sys" + path).c_str());
        if (!dev) return std::nullopt;
        DeviceNode node;
        node.path = path;
        if (const char* s = udev_device_get_subsystem(dev)) node.subsystem = s;
        if (const char* t = udev_device_get_devtype(dev)) node.devtype = t;
        if (udev_device* parent = udev_device_get_parent(dev))  // owned by dev
            if (const char* p = udev_device_get_devpath(parent)) node.parent = p;
        // The attribute sits on the whole disk. A partition has none of its own, so its node keeps
        // the default and the disk has to be asked.
        if (const char* r = udev_device_get_sysattr_value(dev, "removable")) node.removable = std::string(r) == "1";
        if (const char* t = udev_device_get_property_value(dev, "ID_FS_TYPE")) node.fsType = t;
        if (const char* l = udev_device_get_property_value(dev, "ID_FS_LABEL")) node.fsLabel = l;
        if (const char* u = udev_device_get_property_value(dev, "ID_FS_UUID")) node.fsUuid = u;
        // Present only while a loop device is bound to a file. One trailing newline is dropped,
        // since it would otherwise count as part of the file name.
        if (const char* b = udev_device_get_sysattr_value(dev, "loop/backing_file")) {
            node.backingFile = b;
            if (!node.backingFile.empty() && node.backingFile.back() == '\n') node.backingFile.pop_back();
        }
        std::error_code ec;
        // A node without a slaves folder sets ec at once and the loop does not run. A link that
        // cannot be resolved is skipped; increment then sets ec anew, so the remaining links are
        // still read.
        for (fs::directory_iterator it("/sys" + path + "/slaves", ec), end; !ec && it != end; it.increment(ec)) {
            // The entries are links, and their targets are the real nodes:
            // "/sys/devices/virtual/block/dm-0" loses its first four characters and becomes a
            // devpath that Node accepts.
            const fs::path target = fs::canonical(it->path(), ec);
            if (!ec && target.string().rfind("/sys/", 0) == 0) node.slaves.push_back(target.string().substr(4));
        }
        udev_device_unref(dev);
        return node;
    }

    std::vector<std::string> FileSystemMembers(const std::string& type, const std::string& label,
                                               const std::string& uuid) override {
        std::vector<std::string> members;
        if (!m_udev) return members;
        udev_enumerate* list = udev_enumerate_new(m_udev);
        if (!list) return members;
        udev_enumerate_add_match_subsystem(list, "block");
        // udev treats several property matches as alternatives, so a second one for the UUID or
        // label would widen the result. That value is compared in the loop instead.
        udev_enumerate_add_match_property(list, "ID_FS_TYPE", type.c_str());
        udev_enumerate_scan_devices(list);
        // The entries belong to the enumeration, which must therefore live until the loop is done.
        for (udev_list_entry* e = udev_enumerate_get_list_entry(list); e; e = udev_list_entry_get_next(e)) {
            udev_device* dev = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(e));
            // A device can vanish between the scan and this lookup; it is skipped.
            if (!dev) continue;
            // A given UUID decides alone and the label is ignored. With type "zfs_member", label
            // "tank" and no UUID, the devices whose ID_FS_LABEL is "tank" are returned. A device
            // lacking the property matches nothing.
            const char* found = udev_device_get_property_value(dev, uuid.empty() ? "ID_FS_LABEL" : "ID_FS_UUID");
            if (found && (uuid.empty() ? label : uuid) == found)
                if (const char* p = udev_device_get_devpath(dev)) members.push_back(p);
            udev_device_unref(dev);
        }
        udev_enumerate_unref(list);
        return members;
    }

private:
    udev* m_udev;
};

}  // namespace

std::unique_ptr<DeviceTree> MakeUdevDeviceTree() { return std::make_unique<UdevDeviceTree>(); }

// Reads one node per line: its path, then key=value words in no fixed order, such as
// "/devices/x/sda devtype=disk devnum=8:0 devname=/dev/sda". Words are split at blanks, so a value
// cannot contain one. Blank lines, lines starting with '#', words without '=' and unknown keys are
// passed over.
CapturedDeviceTree::CapturedDeviceTree(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        DeviceNode node;
        if (!(words >> node.path) || node.path[0] == '#') continue;
        std::string word;
        while (words >> word) {
            const std::size_t eq = word.find('=');
            if (eq == std::string::npos) continue;
            // Only the first '=' splits the word, so "label=a=b" gives the value "a=b".
            const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            if (key == "subsystem")
                node.subsystem = value;
            else if (key == "devtype")
                node.devtype = value;
            else if (key == "removable")
                node.removable = value == "1";
            else if (key == "devname")
                m_byFile[value] = node.path;
            else if (key == "backing")
                node.backingFile = value;
            else if (key == "fstype")
                node.fsType = value;
            else if (key == "label")
                node.fsLabel = value;
            else if (key == "uuid")
                node.fsUuid = value;
            else if (key == "slaves") {
                std::istringstream list(value);
                std::string slave;
                while (std::getline(list, slave, ',')) node.slaves.push_back(slave);
            } else if (key == "devnum") {
                unsigned major = 0, minor = 0;
                char colon = 0;
                std::istringstream number(value);
                // "8:1" is stored as the pair 8, 1. A value that does not parse adds no number,
                // but the node itself is kept.
                if (number >> major >> colon >> minor && colon == ':') m_byNumber[{major, minor}] = node.path;
            }
        }
        // A later line with the same path replaces the whole node.
        m_nodes[node.path] = node;
    }
    // Parents are set in a second pass, because a parent's line may come after its child's.
    for (auto& [path, node] : m_nodes) {
        // The nearest ancestor that has a line of its own becomes the parent, so levels left out
        // of the text are stepped over. With none, parent stays empty.
        for (fs::path up = fs::path(path).parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path())
            if (m_nodes.count(up.string())) {
                node.parent = up.string();
                break;
            }
    }
}

std::optional<std::string> CapturedDeviceTree::BlockDevice(unsigned major, unsigned minor) {
    const auto it = m_byNumber.find({major, minor});
    return it == m_byNumber.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Matches the exact devname text; no link is followed and no file is touched.
std::optional<std::string> CapturedDeviceTree::BlockDeviceOfFile(const std::string& deviceFile) {
    const auto it = m_byFile.find(deviceFile);
    return it == m_byFile.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<DeviceNode> CapturedDeviceTree::Node(const std::string& path) {
    const auto it = m_nodes.find(path);
    return it == m_nodes.end() ? std::nullopt : std::optional<DeviceNode>(it->second);
}

std::vector<std::string> CapturedDeviceTree::FileSystemMembers(const std::string& type, const std::string& label,
                                                               const std::string& uuid) {
    std::vector<std::string> members;
    for (const auto& [path, node] : m_nodes)
        if (node.fsType == type && (uuid.empty() ? node.fsLabel == label : node.fsUuid == uuid))
            members.push_back(path);
    return members;
}

}  // namespace platform
