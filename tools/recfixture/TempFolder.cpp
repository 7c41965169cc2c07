/*
 * Lets mkdtemp make the folder and leaves the path empty when that fails, which tells the
 * destructor that there is nothing to remove.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace recfixture {

TempFolder::TempFolder(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp needs the closing zero and replaces the X's in place.
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data())) m_path = buffer.data();
}

TempFolder::~TempFolder() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace recfixture
