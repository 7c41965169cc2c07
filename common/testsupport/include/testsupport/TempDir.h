#pragma once
// The one temporary-folder helper of the tests and fixture tools: a fresh private folder under
// $TMPDIR (or /tmp), removed with everything in it when the object goes. Also the small file
// helpers the suites share (whole-file bytes, a sorted listing). No Qt; any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vistrel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a trailing slash; empty when it could not be made.
    const std::string& Path() const { return m_path; }
    // Path() + "/" + name.
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::filesystem::path operator/(const std::string& name) const { return std::filesystem::path(m_path) / name; }

private:
    std::string m_path;
};

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Every path below `folder`, relative to it, sorted.
std::vector<std::string> ListNames(const std::filesystem::path& folder);

}  // namespace testsupport
