#pragma once
// Shared by the card-tools tests: volumes declared by the test (with the system flag the test
// wants), a program folder holding small real packages, and sentinel files.
#include "CardFormat.h"
#include "packagewriter/CardPackageWriter.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace utilitytest {

namespace fs = std::filesystem;

// Folders declared as volumes, each a mount root of the given type.
class TestVolumes : public platform::VolumeService {
public:
    void Declare(const fs::path& root, platform::VolumeType type, bool isSystem, std::uint64_t freeBytes,
                 bool systemKnown = true) {
        std::lock_guard<std::mutex> lock(m_lock);
        platform::VolumeInfo info;
        info.systemKnown = systemKnown;
        info.mountPoint = fs::weakly_canonical(root);
        info.device = "/dev/test" + std::to_string(m_volumes.size());
        info.fileSystem = "vfat";
        info.type = type;
        info.isSystem = isSystem;
        info.totalBytes = freeBytes + (64u << 20);
        info.freeBytes = freeBytes;
        info.fileSystemUuid = "CA2D-000" + std::to_string(m_volumes.size());
        m_volumes.push_back(info);
    }
    // Another card is put into the slot of the volume at `root`: the same device and mount
    // point, another file system.
    void SwapMedium(const fs::path& root, const std::string& uuid) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (platform::VolumeInfo& v : m_volumes)
            if (v.mountPoint == fs::weakly_canonical(root)) v.fileSystemUuid = uuid;
    }
    // The volume at `root` has this size now.
    void SetTotal(const fs::path& root, std::uint64_t totalBytes) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (platform::VolumeInfo& v : m_volumes)
            if (v.mountPoint == fs::weakly_canonical(root)) v.totalBytes = totalBytes;
    }
    std::vector<platform::VolumeInfo> ListVolumes() override {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_volumes;
    }
    // The service knows no volume for `folder` and what lies below it (as for a folder on a
    // file system the device tree does not explain).
    void Unknown(const fs::path& folder) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_unknown.push_back(fs::weakly_canonical(folder));
    }
    // The volume at `root` goes away (unmounted); its folder stays.
    void Forget(const fs::path& root) {
        std::lock_guard<std::mutex> lock(m_lock);
        const fs::path canonical = fs::weakly_canonical(root);
        std::erase_if(m_volumes, [&](const platform::VolumeInfo& v) { return v.mountPoint == canonical; });
    }
    std::optional<platform::VolumeInfo> VolumeOf(const fs::path& path) override {
        std::lock_guard<std::mutex> lock(m_lock);
        const fs::path canonical = fs::weakly_canonical(path);
        for (const fs::path& unknown : m_unknown)
            if (platform::IsPathWithin(canonical, unknown)) return std::nullopt;
        std::optional<platform::VolumeInfo> best;
        for (const platform::VolumeInfo& v : m_volumes)
            if (platform::IsPathWithin(canonical, v.mountPoint) &&
                (!best || v.mountPoint.string().size() > best->mountPoint.string().size()))
                best = v;
        return best;
    }

private:
    std::mutex m_lock;
    std::vector<platform::VolumeInfo> m_volumes;
    std::vector<fs::path> m_unknown;
};

inline std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Bytes that do not compress: members that differ from each other and from any other file.
inline std::vector<std::uint8_t> NoiseBytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> out(count);
    for (std::uint8_t& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

// The bytes of a package member in the test program folder.
inline std::vector<std::uint8_t> MemberData(const std::string& name) {
    std::vector<std::uint8_t> out = Bytes("content of " + name + "\n");
    const std::vector<std::uint8_t> noise =
        NoiseBytes(4096, static_cast<std::uint32_t>(std::hash<std::string>{}(name)));
    out.insert(out.end(), noise.begin(), noise.end());
    return out;
}

// A program folder with both packages and the updater: the program package holds the six system
// files and one more member, the map package two map files.
inline void WriteProgramFolder(const fs::path& folder, bool withMapPackage = true) {
    fs::create_directories(folder);
    packagewriter::CardPackageWriter program;
    for (const char* name : kSystemFileNames) program.Add(name, MemberData(name));
    program.Add("readme.txt", MemberData("readme.txt"));
    ASSERT_TRUE(program.Write(folder / kProgramPackageName));
    if (withMapPackage) {
        packagewriter::CardPackageWriter map;
        map.Add("FileList.cfg", MemberData("FileList.cfg"));
        map.Add("Map", MemberData("Map"));
        ASSERT_TRUE(map.Write(folder / kMapPackageName));
    }
    testsupport::WriteBytes(folder / kUpdaterFileName, Bytes("updater program"));
}

inline void WriteSentinel(const fs::path& folder) {
    fs::create_directories(folder);
    testsupport::WriteBytes(folder / "sentinel.txt", Bytes("keep me"));
}

inline bool SentinelKept(const fs::path& folder) {
    return fs::exists(folder / "sentinel.txt") && testsupport::ReadBytes(folder / "sentinel.txt") == Bytes("keep me");
}

// Every file below `root`, relative, sorted.
inline std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace utilitytest
