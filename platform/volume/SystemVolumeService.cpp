#include "platform/SystemVolumeService.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// Mount table fields escape blanks, tabs, new lines and backslashes as \ooo.
std::string Unescape(const std::string& s)
{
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

std::string ReadFirstLine(const fs::path& p)
{
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}


VolumeInfo Describe(const SystemVolumeService::MountEntry& e)
{
    VolumeInfo v;
    v.mountPoint = e.mountPoint;
    v.device = e.source;
    v.fileSystem = e.fileSystem;
    v.isSystem = e.mountPoint == "/";
    const bool blockBacked = fs::exists("/sys/dev/block/" + std::to_string(e.major) + ":" + std::to_string(e.minor));
    v.type = blockBacked && !v.isSystem ? SystemVolumeService::BlockDeviceType(e.major, e.minor) : VolumeType::Fixed;
    struct statvfs st {};
    if (::statvfs(e.mountPoint.c_str(), &st) == 0) {
        v.totalBytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
        v.freeBytes = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
    }
    return v;
}

std::vector<SystemVolumeService::MountEntry> ReadMountTable()
{
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return SystemVolumeService::ParseMountInfo(text.str());
}

} // namespace

std::vector<SystemVolumeService::MountEntry> SystemVolumeService::ParseMountInfo(const std::string& text)
{
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, mountPoint;
        if (!(fields >> id >> parent >> devno >> root >> mountPoint))
            continue;
        std::string field;
        while (fields >> field && field != "-") {
        }
        MountEntry e;
        if (!(fields >> e.fileSystem >> e.source))
            continue;
        const std::size_t colon = devno.find(':');
        if (colon == std::string::npos)
            continue;
        try {
            e.major = static_cast<unsigned>(std::stoul(devno.substr(0, colon)));
            e.minor = static_cast<unsigned>(std::stoul(devno.substr(colon + 1)));
        } catch (...) {
            continue;
        }
        e.mountPoint = Unescape(mountPoint);
        e.source = Unescape(e.source);
        entries.push_back(std::move(e));
    }
    return entries;
}

VolumeType SystemVolumeService::BlockDeviceType(unsigned major, unsigned minor)
{
    std::error_code ec;
    const fs::path device =
        fs::canonical("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor), ec);
    if (ec)
        return VolumeType::Fixed;
    const std::string where = device.string();
    if (where.find("/usb") != std::string::npos || where.find("/mmc") != std::string::npos)
        return VolumeType::Removable;
    // A partition has no "removable" file of its own; its disk is the parent folder.
    for (const fs::path& p : {device, device.parent_path()}) {
        if (fs::exists(p / "removable", ec))
            return ReadFirstLine(p / "removable") == "1" ? VolumeType::Removable : VolumeType::Fixed;
    }
    return VolumeType::Fixed;
}

std::vector<VolumeInfo> SystemVolumeService::ListVolumes()
{
    // The last mount on a mount point hides the ones before it.
    std::map<fs::path, MountEntry> byMountPoint;
    for (MountEntry& e : ReadMountTable()) {
        const bool blockBacked = fs::exists("/sys/dev/block/" + std::to_string(e.major) + ":" + std::to_string(e.minor));
        if (blockBacked || e.mountPoint == "/")
            byMountPoint[e.mountPoint] = e;
        else
            byMountPoint.erase(e.mountPoint);
    }
    std::vector<VolumeInfo> volumes;
    for (const auto& [mountPoint, e] : byMountPoint)
        volumes.push_back(Describe(e));
    return volumes;
}

std::optional<VolumeInfo> SystemVolumeService::VolumeOf(const fs::path& path)
{
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec)
        return std::nullopt;
    std::optional<MountEntry> best;
    for (MountEntry& e : ReadMountTable()) {
        if (!IsPathWithin(real, e.mountPoint))
            continue;
        // Later lines win for the same mount point (mounted over the earlier one).
        if (!best || std::distance(e.mountPoint.begin(), e.mountPoint.end()) >=
                         std::distance(best->mountPoint.begin(), best->mountPoint.end()))
            best = e;
    }
    if (!best)
        return std::nullopt;
    VolumeInfo v = Describe(*best);
    struct statvfs st {};
    if (::statvfs(real.c_str(), &st) == 0) {
        v.totalBytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
        v.freeBytes = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
    }
    return v;
}

} // namespace platform
