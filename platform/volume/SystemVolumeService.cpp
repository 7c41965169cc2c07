#include "platform/SystemVolumeService.h"

#include "platform/BoundedCall.h"
#include "platform/MediumProbe.h"
#include "platform/VolumeArrivalWatch.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>
#include <set>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace platform {

namespace {

// Mount table fields escape blanks, tabs, new lines and backslashes as \ooo.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

fs::path RunningProgramFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// Through the volume's file system: may block for as long as that file system does not answer.
void Measure(VolumeInfo& v, const fs::path& where) {
    struct statvfs st {};
    if (::statvfs(where.c_str(), &st) == 0) {
        v.totalBytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
        v.freeBytes = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
    }
}

VolumeInfo Describe(const SystemVolumeService::Classified& c) {
    VolumeInfo v;
    v.mountPoint = c.entry.mountPoint;
    v.device = c.entry.source;
    v.fileSystem = c.entry.fileSystem;
    v.type = c.type;
    v.isSystem = c.isSystem;
    v.systemKnown = c.systemKnown;
    v.fileSystemUuid = c.fileSystemUuid;
    v.label = c.label;
    return v;
}

// Without udev's record a card candidate's medium is asked itself (otherwise two cards of one
// label and size would be the same card). It reads the device, which may not answer either:
// only ever called within a bound, and never for a volume that is not a candidate.
void ProbeCandidateMedium(VolumeInfo& v) {
    if (v.type == VolumeType::Removable && v.fileSystemUuid.empty() && v.label.empty() &&
        v.device.rfind("/dev/", 0) == 0)
        ProbeMedium(v.device, &v.fileSystemUuid, &v.label);
}

std::string ReadMountText() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> BlockDeviceOf(DeviceTree& tree, const SystemVolumeService::MountEntry& e) {
    // File systems such as btrfs show an anonymous device number; their source names the device.
    if (e.major != 0)
        if (auto path = tree.BlockDevice(e.major, e.minor)) return path;
    return tree.BlockDeviceOfFile(e.source);
}

bool DiskIsRemovable(DeviceTree& tree, const std::string& disk) {
    std::optional<DeviceNode> node = tree.Node(disk);
    if (!node) return false;
    if (node->removable) return true;
    for (int depth = 0; node && depth < 64; ++depth) {
        if (node->subsystem == "usb" || node->subsystem == "mmc") return true;
        if (node->parent.empty()) break;
        node = tree.Node(node->parent);
    }
    return false;
}

// The mount holding `path`: the longest mount point above it, the later line winning a tie.
const SystemVolumeService::MountEntry* MountHolding(const std::vector<SystemVolumeService::MountEntry>& mounts,
                                                    const fs::path& path) {
    const SystemVolumeService::MountEntry* best = nullptr;
    for (const auto& e : mounts) {
        if (!IsPathWithin(path, e.mountPoint)) continue;
        if (!best || std::distance(e.mountPoint.begin(), e.mountPoint.end()) >=
                         std::distance(best->mountPoint.begin(), best->mountPoint.end()))
            best = &e;
    }
    return best;
}

bool IsMemoryFileSystem(const std::string& type) { return type == "tmpfs" || type == "ramfs"; }

std::vector<std::string> OptionValues(const std::string& options, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream list(options);
    std::string option;
    while (std::getline(list, option, ','))
        if (option.rfind(key + "=", 0) == 0) {
            std::istringstream paths(option.substr(key.size() + 1));
            std::string path;
            while (std::getline(paths, path, ':'))
                if (!path.empty()) values.push_back(path);
        }
    return values;
}

// The whole disks under a mount, followed through the device tree: a partition's disk, the disks
// under a mapped device (LVM, encryption, md), the disk holding a loop device's file, the disks
// of an overlay's layers and of an encrypted folder's own folder, of a ZFS pool's members and of
// every device of a btrfs file system. `complete` is false when
// some part could not be followed to a disk; a memory file system stands on no disk and is complete.
struct MountDisks {
    std::set<std::string> disks;
    bool complete = true;
};

class DiskResolver {
public:
    DiskResolver(const std::vector<SystemVolumeService::MountEntry>& mounts, DeviceTree& tree)
        : m_mounts(mounts), m_tree(tree) {}

    MountDisks OfMount(std::size_t index) {
        MountDisks out;
        Mount(index, out, 0);
        return out;
    }

private:
    static constexpr int kMaxDepth = 16;

    void Mount(std::size_t index, MountDisks& out, int depth) {
        const SystemVolumeService::MountEntry& e = m_mounts[index];
        if (depth > kMaxDepth || m_visiting.count(index)) {
            out.complete = false;
            return;
        }
        m_visiting.insert(index);
        if (e.fileSystem == "overlay") {
            std::vector<std::string> layers = OptionValues(e.options, "lowerdir");
            for (const std::string& upper : OptionValues(e.options, "upperdir")) layers.push_back(upper);
            if (layers.empty()) out.complete = false;
            for (const std::string& layer : layers) File(layer, out, depth + 1);
        } else if (e.fileSystem == "ecryptfs") {
            File(e.source, out, depth + 1);  // an encrypted home stacked on a folder of another mount
        } else if (e.fileSystem == "zfs") {
            const std::string pool = e.source.substr(0, e.source.find('/'));
            const std::vector<std::string> members = m_tree.FileSystemMembers("zfs_member", pool);
            if (members.empty()) out.complete = false;
            for (const std::string& member : members) Device(member, out, depth + 1);
        } else if (const auto device = BlockDeviceOf(m_tree, e)) {
            Device(*device, out, depth + 1);
            // A btrfs file system may span several devices; the mount table names only one.
            if (e.fileSystem == "btrfs")
                if (const std::optional<DeviceNode> node = m_tree.Node(*device); node && !node->fsUuid.empty())
                    for (const std::string& member : m_tree.FileSystemMembers("btrfs", "", node->fsUuid))
                        if (member != *device) Device(member, out, depth + 1);
        } else if (!IsMemoryFileSystem(e.fileSystem)) {
            out.complete = false;  // NFS, FUSE and the like: no disk of this machine to be found
        }
        m_visiting.erase(index);
    }

    // The disks under the mount holding `file`.
    void File(const fs::path& file, MountDisks& out, int depth) {
        const SystemVolumeService::MountEntry* holder = MountHolding(m_mounts, file);
        if (!holder) {
            out.complete = false;
            return;
        }
        Mount(static_cast<std::size_t>(holder - m_mounts.data()), out, depth);
    }

    void Device(const std::string& path, MountDisks& out, int depth) {
        const std::optional<DeviceNode> node = m_tree.Node(path);
        if (!node || depth > kMaxDepth) {
            out.complete = false;
        } else if (!node->slaves.empty()) {
            for (const std::string& slave : node->slaves) Device(slave, out, depth + 1);
        } else if (!node->backingFile.empty()) {
            File(node->backingFile, out, depth + 1);
        } else if (node->devtype == "partition" && !node->parent.empty()) {
            Device(node->parent, out, depth + 1);
        } else if (path.rfind("/devices/virtual/", 0) == 0) {
            out.complete = false;  // a loop or mapped device whose backing is not known
        } else {
            out.disks.insert(path);
        }
    }

    const std::vector<SystemVolumeService::MountEntry>& m_mounts;
    DeviceTree& m_tree;
    std::set<std::size_t> m_visiting;
};

}  // namespace

std::vector<SystemVolumeService::MountEntry> SystemVolumeService::ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, mountPoint;
        if (!(fields >> id >> parent >> devno >> root >> mountPoint)) continue;
        std::string field;
        while (fields >> field && field != "-") {}
        MountEntry e;
        if (!(fields >> e.fileSystem >> e.source)) continue;
        fields >> e.options;
        const std::size_t colon = devno.find(':');
        if (colon == std::string::npos) continue;
        try {
            e.major = static_cast<unsigned>(std::stoul(devno.substr(0, colon)));
            e.minor = static_cast<unsigned>(std::stoul(devno.substr(colon + 1)));
        } catch (...) {
            continue;
        }
        e.mountPoint = Unescape(mountPoint);
        e.source = Unescape(e.source);
        e.options = Unescape(e.options);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<SystemVolumeService::Classified> SystemVolumeService::Classify(const std::vector<MountEntry>& mounts,
                                                                           DeviceTree& tree,
                                                                           const fs::path& programFolder) {
    std::vector<Classified> out;
    std::vector<MountDisks> disksOf;
    DiskResolver resolver(mounts, tree);
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        Classified c;
        c.entry = mounts[i];
        const std::optional<std::string> device = BlockDeviceOf(tree, mounts[i]);
        c.blockBacked = device.has_value();
        if (device)
            if (const std::optional<DeviceNode> node = tree.Node(*device)) {
                c.fileSystemUuid = node->fsUuid;
                c.label = node->fsLabel;
            }
        out.push_back(c);
        disksOf.push_back(resolver.OfMount(i));
    }
    // The disks that hold the system and the program: every partition on them is system. When
    // they cannot all be found, no other disk can be told apart from them.
    std::set<std::string> systemDisks;
    std::set<fs::path> systemMounts;
    bool systemKnown = true;
    for (const fs::path& held : {fs::path("/"), programFolder}) {
        if (held.empty()) continue;
        const MountEntry* m = MountHolding(mounts, held);
        if (!m) {
            systemKnown = false;
            continue;
        }
        const MountDisks& disks = disksOf[static_cast<std::size_t>(m - mounts.data())];
        systemKnown = systemKnown && disks.complete && !disks.disks.empty();
        systemDisks.insert(disks.disks.begin(), disks.disks.end());
        systemMounts.insert(m->mountPoint);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        Classified& c = out[i];
        c.isSystem = systemMounts.count(c.entry.mountPoint) > 0;
        c.systemKnown = systemKnown;
        bool removable = false;
        for (const std::string& disk : disksOf[i].disks) {
            c.isSystem = c.isSystem || systemDisks.count(disk) > 0;
            removable = removable || DiskIsRemovable(tree, disk);
        }
        c.type = removable && !c.isSystem ? VolumeType::Removable : VolumeType::Fixed;
    }
    return out;
}

namespace {

std::vector<VolumeInfo> ListClassified(const std::vector<SystemVolumeService::Classified>& classified) {
    // The last mount on a mount point hides the ones before it.
    std::map<fs::path, const SystemVolumeService::Classified*> byMountPoint;
    for (const auto& c : classified) {
        if (c.blockBacked || c.entry.mountPoint == "/")
            byMountPoint[c.entry.mountPoint] = &c;
        else
            byMountPoint.erase(c.entry.mountPoint);
    }
    std::vector<VolumeInfo> volumes;
    for (const auto& [mountPoint, c] : byMountPoint) volumes.push_back(Describe(*c));
    return volumes;
}

}  // namespace

std::vector<VolumeInfo> SystemVolumeService::ClassifyVolumes(const std::string& mountInfo, DeviceTree& tree,
                                                             const fs::path& programFolder) {
    return ListClassified(Classify(ParseMountInfo(mountInfo), tree, programFolder));
}

namespace {

// The volumes as the mount table and the device tree class them; no file system is touched.
std::vector<VolumeInfo> ListFromTables() {
    const auto tree = MakeUdevDeviceTree();
    std::error_code ec;
    const fs::path program = fs::weakly_canonical(RunningProgramFolder(), ec);
    return SystemVolumeService::ClassifyVolumes(ReadMountText(), *tree, program);
}

void MeasureAtMountPoint(VolumeInfo& v) {
    Measure(v, v.mountPoint);
    ProbeCandidateMedium(v);
}

}  // namespace

std::vector<VolumeInfo> SystemVolumeService::ListVolumes() {
    std::vector<VolumeInfo> volumes = ListFromTables();
    MeasureCardCandidates(volumes, MeasureAtMountPoint);
    return volumes;
}

std::optional<VolumeInfo> SystemVolumeService::VolumeOf(const fs::path& path) {
    // The path is looked up, and its volume measured, through file systems that may not answer.
    struct Answer {
        fs::path real;
        VolumeInfo sizes;
    };
    auto answer = std::make_shared<Answer>();
    const bool answered = CallWithin([answer, path] {
        std::error_code ec;
        const fs::path real = fs::canonical(path, ec);
        if (ec) return;
        Measure(answer->sizes, real);
        answer->real = real;
    });
    if (!answered || answer->real.empty()) return std::nullopt;
    std::error_code ec;
    const auto tree = MakeUdevDeviceTree();
    const fs::path program = fs::weakly_canonical(RunningProgramFolder(), ec);
    const std::vector<MountEntry> mounts = ParseMountInfo(ReadMountText());
    const MountEntry* holder = MountHolding(mounts, answer->real);
    if (!holder) return std::nullopt;
    const std::vector<Classified> classified = Classify(mounts, *tree, program);
    VolumeInfo v = Describe(classified[static_cast<std::size_t>(holder - mounts.data())]);
    v.totalBytes = answer->sizes.totalBytes;
    v.freeBytes = answer->sizes.freeBytes;
    if (v.type == VolumeType::Removable && v.fileSystemUuid.empty() && v.label.empty()) {
        auto medium = std::make_shared<VolumeInfo>(v);
        if (CallWithin([medium] { ProbeCandidateMedium(*medium); })) {
            v.fileSystemUuid = medium->fileSystemUuid;
            v.label = medium->label;
        }
    }
    return v;
}

namespace {

// The mount table and the udev monitor as sources of the arrival watch; both stay open for
// the watch's life.
class SystemVolumeWatch : public VolumeWatch {
public:
    explicit SystemVolumeWatch(VolumeArrivalHandler onArrival) {
        std::vector<VolumeArrivalWatch::Source> sources;
        // The kernel flags the mount table with POLLPRI (and POLLERR) when it changes.
        m_mountFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (m_mountFd >= 0)
            sources.push_back({m_mountFd, POLLPRI, [fd = m_mountFd] {
                                   char buffer[4096];
                                   ::lseek(fd, 0, SEEK_SET);
                                   while (::read(fd, buffer, sizeof buffer) > 0) {}
                               }});
        m_udev = udev_new();
        if (m_udev) m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (m_monitor && udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", nullptr) >= 0 &&
            udev_monitor_enable_receiving(m_monitor) >= 0) {
            sources.push_back({udev_monitor_get_fd(m_monitor), POLLIN, [monitor = m_monitor] {
                                   while (udev_device* dev = udev_monitor_receive_device(monitor))
                                       udev_device_unref(dev);
                               }});
        }
        // The listing that tells an arrival reads the tables only (it runs once on the thread that
        // makes the watch); an arrived card candidate is measured on the watch's thread, and a
        // measure that hangs is given up when the watch stops.
        m_watch = std::make_unique<VolumeArrivalWatch>(
            ListFromTables, std::move(sources), [this, onArrival = std::move(onArrival)](const VolumeInfo& arrived) {
                std::vector<VolumeInfo> one{arrived};
                MeasureCardCandidates(one, MeasureAtMountPoint, &m_stop);
                if (!m_stop.IsSet() && onArrival) onArrival(one.front());
            });
    }
    ~SystemVolumeWatch() override {
        m_stop.Set();
        m_watch.reset();
        if (m_monitor) udev_monitor_unref(m_monitor);
        if (m_udev) udev_unref(m_udev);
        if (m_mountFd >= 0) ::close(m_mountFd);
    }
    SystemVolumeWatch(const SystemVolumeWatch&) = delete;
    SystemVolumeWatch& operator=(const SystemVolumeWatch&) = delete;

private:
    BoundedCallStop m_stop;
    int m_mountFd = -1;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::unique_ptr<VolumeArrivalWatch> m_watch;
};

}  // namespace

std::unique_ptr<VolumeWatch> SystemVolumeService::WatchArrivals(VolumeArrivalHandler onArrival) {
    return std::make_unique<SystemVolumeWatch>(std::move(onArrival));
}

}  // namespace platform
